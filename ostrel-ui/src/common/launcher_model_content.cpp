/*
 * Drives an import through the host's provider callbacks and keeps its state in the model. A start
 * polls first, refuses while an import is busy, drops old review records and sets state 1. In
 * state 4 the review can be answered or cancelled: loading builds two parallel arrays, the field
 * descriptions and the values, and submitting hands the values back. The arrays belong to the
 * model and are released by content_review_reset. Failed calls leave a message in content_error,
 * while the record getters only return false.
 */
#include "launcher_model_content.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kLoadFailed[] = "Some import details could not be loaded. Cancel and try again.";

// Takes the array by reference so its size comes from the type; a plain pointer does not compile
// here.
template <size_t N>
void cut(char (&text)[N])
{
    text[N - 1] = 0;
}

void content_note_error(LauncherModel* m, const char* fallback)
{
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    const char* e = p && p->last_error ? p->last_error(p->ctx) : nullptr;
    safe_copy(m->content_error, sizeof m->content_error, e && e[0] ? e : fallback);
}

// Clears the whole status, so nothing from an earlier import shows beside the new message.
void set_busy(LauncherModel* m, const char* message)
{
    memset(&m->content_status, 0, sizeof m->content_status);
    m->content_status.state = 1;
    m->content_status.progress = -1;
    safe_copy(m->content_status.message, sizeof m->content_status.message, message);
}

}  // namespace

// All four callbacks are required. review_option_get is left out because only choice fields need
// it, and the loader checks it there.
bool launcher_model_custom_content_review_available(const LauncherModel* m)
{
    const OstrelLauncherCCustomContentProvider* p = m ? m->custom_content : nullptr;
    return p && p->review_field_count && p->review_field_get && p->review_submit && p->review_cancel;
}

// Can be called repeatedly: the pointers are nulled after being freed, and freeing null does
// nothing. Any pointer into the old records is invalid afterwards.
void content_review_reset(LauncherModel* m)
{
    m->content_review_initialized = 0;
    m->content_review_count = 0;
    free(m->content_review_fields);
    free(m->content_review_values);
    m->content_review_fields = nullptr;
    m->content_review_values = nullptr;
}

void content_review_load(LauncherModel* m)
{
    if (!launcher_model_custom_content_review_available(m)) return;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    content_review_reset(m);
    const int count = p->review_field_count(p->ctx);
    // The limit bounds both the allocation and the duplicate check, which compares pairs: 256
    // fields take at most 256 * 255 / 2 = 32640 comparisons.
    if (count < 0 || count > 256) {
        safe_copy(m->content_error, sizeof m->content_error,
                  "Too many import details to review. Cancel and try again.");
        return;
    }
    // A review without fields is valid. It still allocates one record, so a null result can only
    // mean that memory ran out.
    const size_t n = count > 0 ? (size_t)count : 1;
    m->content_review_fields = (OstrelLauncherCCustomContentField*)calloc(n, sizeof *m->content_review_fields);
    m->content_review_values = (OstrelLauncherCCustomContentValue*)calloc(n, sizeof *m->content_review_values);
    if (!m->content_review_fields || !m->content_review_values) {
        content_review_reset(m);
        safe_copy(m->content_error, sizeof m->content_error, kLoadFailed);
        return;
    }
    // A failure inside this loop leaves content_review_initialized at 0 and the count at 0. The
    // half-filled arrays are then not submitted, and the next reset frees them.
    for (int i = 0; i < count; ++i) {
        OstrelLauncherCCustomContentField& f = m->content_review_fields[i];
        if (!p->review_field_get(p->ctx, i, &f)) {
            safe_copy(m->content_error, sizeof m->content_error, kLoadFailed);
            return;
        }
        // The host's texts are terminated before anything compares or copies them.
        cut(f.id), cut(f.label), cut(f.description), cut(f.value), cut(f.path), cut(f.file_patterns),
            cut(f.file_description);
        // An id is required, and the range test relies on the field types being numbered without
        // gaps from TEXT to FILE.
        bool ok = f.id[0] && f.type >= OSTREL_CONTENT_FIELD_TEXT && f.type <= OSTREL_CONTENT_FIELD_FILE;
        if (f.type == OSTREL_CONTENT_FIELD_CHOICE) ok = ok && f.option_count >= 1 && p->review_option_get;
        // Ids must be unique because options are looked up, and values returned, by field id.
        for (int k = 0; ok && k < i; ++k) ok = strcmp(m->content_review_fields[k].id, f.id) != 0;
        if (!ok) {
            safe_copy(m->content_error, sizeof m->content_error, kLoadFailed);
            return;
        }
        // Values start as the host's defaults, so submitting an untouched form sends those back.
        OstrelLauncherCCustomContentValue& v = m->content_review_values[i];
        safe_copy(v.id, sizeof v.id, f.id);
        safe_copy(v.value, sizeof v.value, f.value);
        safe_copy(v.path, sizeof v.path, f.path);
    }
    // Set last, once each record has passed its checks; submitting depends on the initialized
    // flag.
    m->content_review_count = count;
    m->content_review_initialized = 1;
}

bool launcher_model_custom_content_import(LauncherModel* m, const char* type_id, const char* source_path,
                                          const char* display_name)
{
    if (!launcher_model_custom_content_available(m)) return false;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    // Polled first so that the busy test sees the importer's present state; an import that has
    // just ended does not block a new one.
    launcher_model_custom_content_poll(m);
    if (launcher_model_custom_content_busy(m)) {
        safe_copy(m->content_error, sizeof m->content_error,
                  m->content_status.state == 4 ? "Complete or cancel the content review first."
                                               : "Wait for the current import to finish.");
        return false;
    }
    // A review-only type may start without a source path. A type id that is not listed leaves this
    // false, so it needs a path, and the host decides whether it accepts the id.
    bool review_only = false;
    if (type_id && type_id[0] && p->type_count && p->type_get) {
        const int n = p->type_count(p->ctx);
        for (int i = 0; i < n; ++i) {
            OstrelLauncherCCustomContentType t;
            memset(&t, 0, sizeof t);
            if (!p->type_get(p->ctx, i, &t)) continue;
            cut(t.id);
            if (strcmp(t.id, type_id) == 0) {
                review_only = t.review_only != 0;
                break;
            }
        }
    }
    if (!p->import_start || !p->import_status || !type_id || !type_id[0] ||
        (!review_only && (!source_path || !source_path[0]))) {
        safe_copy(m->content_error, sizeof m->content_error, "Choose a supported file or folder to import.");
        return false;
    }
    m->content_error[0] = 0;
    // Records of an earlier review go before the importer starts, even if the start then fails.
    content_review_reset(m);
    if (!p->import_start(p->ctx, type_id, source_path ? source_path : "", m->rom_full,
                         display_name ? display_name : "")) {
        content_note_error(m, "The importer could not start.");
        return false;
    }
    set_busy(m, "Importing custom content...");
    return true;
}

// A refused submit keeps the form and its values, so the user can correct them and send again. The
// records are freed only after the host has accepted them.
bool launcher_model_custom_content_review_submit(LauncherModel* m)
{
    if (!launcher_model_custom_content_review_available(m) || m->content_status.state != 4 ||
        !m->content_review_initialized)
        return false;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    if (!p->review_submit(p->ctx, m->content_review_values, m->content_review_count)) {
        content_note_error(m, "Check the details below and try again.");
        return false;
    }
    m->content_error[0] = 0;
    content_review_reset(m);
    set_busy(m, "Importing...");
    return true;
}

// Does not need the form to be initialized, so a review whose fields failed to load can still be
// cancelled.
bool launcher_model_custom_content_review_cancel(LauncherModel* m)
{
    if (!launcher_model_custom_content_review_available(m) || m->content_status.state != 4) return false;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    if (!p->review_cancel(p->ctx)) {
        content_note_error(m, "This import could not be cancelled. Please try again.");
        return false;
    }
    content_review_reset(m);
    m->content_error[0] = 0;
    // Zeroing sets the state to 0, which leaves state 4 without waiting for a poll.
    memset(&m->content_status, 0, sizeof m->content_status);
    m->content_status.progress = -1;
    return true;
}

bool launcher_model_custom_content_open_folder(LauncherModel* m, const char* entry_id)
{
    if (!launcher_model_custom_content_available(m) || !m->custom_content->open_folder) return false;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    if (!p->open_folder(p->ctx, entry_id ? entry_id : "")) {
        content_note_error(m, "The content folder could not be opened.");
        return false;
    }
    m->content_error[0] = 0;
    return true;
}

bool launcher_model_custom_content_type_get(const LauncherModel* m, int index, OstrelLauncherCCustomContentType* out)
{
    if (!out) return false;
    // Cleared before the provider is checked, so without a provider the caller gets an empty
    // record along with false.
    memset(out, 0, sizeof *out);
    const OstrelLauncherCCustomContentProvider* p = m ? m->custom_content : nullptr;
    if (!p || !p->type_get || !p->type_get(p->ctx, index, out)) return false;
    cut(out->id), cut(out->label), cut(out->description), cut(out->file_patterns), cut(out->file_description);
    return true;
}

bool launcher_model_custom_content_entry_get(const LauncherModel* m, int index,
                                             OstrelLauncherCCustomContentEntry* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    const OstrelLauncherCCustomContentProvider* p = m ? m->custom_content : nullptr;
    if (!p || !p->entry_get || !p->entry_get(p->ctx, index, out)) return false;
    cut(out->id), cut(out->name), cut(out->kind), cut(out->description), cut(out->path), cut(out->status),
        cut(out->notice), cut(out->notice_tooltip);
    return true;
}

bool launcher_model_custom_content_option_get(const LauncherModel* m, const char* field_id, int index,
                                              OstrelLauncherCCustomContentOption* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    const OstrelLauncherCCustomContentProvider* p = m ? m->custom_content : nullptr;
    if (!p || !p->review_option_get || !field_id || !p->review_option_get(p->ctx, field_id, index, out)) return false;
    cut(out->value), cut(out->label);
    return true;
}

// Reads from the music provider, which is separate from the custom content provider.
bool launcher_model_music_choice_get(const LauncherModel* m, int index, OstrelLauncherCMusicChoice* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    const OstrelLauncherCMusicProvider* p = m ? m->managed_music : nullptr;
    if (!p || !p->choice_get || !p->choice_get(p->ctx, index, out)) return false;
    cut(out->id), cut(out->name);
    return true;
}
