/*
 * Guards the launcher's save import from preview to confirmed import. Provider data is checked
 * before use, and the user's choice is kept in the LauncherModel. A preview call stores the path
 * and raises request 1; a successful finish may pick the only valid save and open the
 * confirmation; confirming raises request 2. While a request is pending, new previews, selections
 * and confirmations are refused.
 */
#include "launcher_model_save_import.h"

#include <stdio.h>
#include <string.h>

#include "launcher_model.h"

namespace {

// Reads the model without a null check, so callers test m first.
bool busy(const LauncherModel* m)
{
    return m->in_session || m->setup_preparing || launcher_model_launch_announced(m);
}

bool terminated(const char* s, size_t cap) { return memchr(s, 0, cap) != nullptr; }

const OstrelLauncherCSaveImportFile* find_file(const OstrelLauncherCSaveImportPreview& p, int number)
{
    for (int i = 0; i < p.file_count; ++i)
        if (p.files[i].number == number) return &p.files[i];
    return nullptr;
}

// When only is given it ends up holding the last valid number, so it is meaningful just when the
// count is 1.
int valid_count(const OstrelLauncherCSaveImportPreview& p, int* only)
{
    int n = 0;
    for (int i = 0; i < p.file_count; ++i)
        if (p.files[i].valid) {
            ++n;
            if (only) *only = p.files[i].number;
        }
    return n;
}

bool ready(const LauncherModel* m, int source, OstrelLauncherCSaveImportPreview* p)
{
    return launcher_model_save_import_get(m, source, p) && p->state == OSTREL_LAUNCHER_SAVE_IMPORT_READY;
}

}  // namespace

bool launcher_model_save_import_get(const LauncherModel* m, int source, OstrelLauncherCSaveImportPreview* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    if (!m) return false;
    const OstrelLauncherCSaveImportProvider* p = m->save_imports;
    if (!p || !p->get || !p->preview || !p->commit) return false;
    if (source < 0 || source >= launcher_model_rom_source_count(m) || source >= 8) return false;
    if (!p->get(p->ctx, source, out)) return false;
    // The two arrays inside the struct can be terminated here, but the file entries are reached
    // through a pointer to const, so their strings are only checked below.
    out->path[sizeof out->path - 1] = 0;
    out->status_text[sizeof out->status_text - 1] = 0;
    const bool shape = out->available && out->file_count >= 0 && (out->file_count == 0 || out->files) &&
                       out->state >= OSTREL_LAUNCHER_SAVE_IMPORT_EMPTY && out->state <= OSTREL_LAUNCHER_SAVE_IMPORT_DONE &&
                       !(out->state == OSTREL_LAUNCHER_SAVE_IMPORT_READY && !out->path[0]) &&
                       out->num_patterns >= 0 && (out->num_patterns == 0 || out->patterns);
    bool ok = shape;
    for (int i = 0; ok && i < out->file_count; ++i) {
        const OstrelLauncherCSaveImportFile& f = out->files[i];
        // Zero is reserved for "no save chosen", so file numbers must be positive.
        ok = f.number > 0 && terminated(f.label, sizeof f.label) && terminated(f.summary, sizeof f.summary);
        // Numbers must be unique because find_file returns the first match.
        for (int k = 0; ok && k < i; ++k) ok = out->files[k].number != f.number;
    }
    if (!ok) memset(out, 0, sizeof *out);
    return ok;
}

void launcher_model_save_import_preview(LauncherModel* m, int source, const char* path)
{
    if (!m || !path || busy(m) || m->save_import_request) return;
    OstrelLauncherCSaveImportPreview p;
    if (!launcher_model_save_import_get(m, source, &p)) return;
    m->save_import_source = source;
    // Equality is refused too, since the terminator needs one byte. The earlier path and choice
    // survive this exit.
    if (strlen(path) >= sizeof m->save_import_path) {
        snprintf(m->save_import_error, sizeof m->save_import_error, "The save path is too long.");
        return;
    }
    snprintf(m->save_import_path, sizeof m->save_import_path, "%s", path);
    // A number chosen from the previous preview may mean a different save in the new one.
    m->save_import_file[source] = 0;
    m->save_import_confirm_open = 0;
    m->save_import_confirm_file = 0;
    // An empty path still raises a request, but its finish won't open the confirmation.
    m->save_import_reveal = path[0] ? 1 : 0;
    m->save_import_error[0] = 0;
    m->save_import_request = 1;
}

bool launcher_model_save_import_select_file(LauncherModel* m, int source, int number)
{
    if (!m || m->save_import_request) return false;
    OstrelLauncherCSaveImportPreview p;
    if (!ready(m, source, &p)) return false;
    const OstrelLauncherCSaveImportFile* f = find_file(p, number);
    if (!f || !f->valid) return false;
    m->save_import_file[source] = number;
    // An open confirmation follows the new choice, as confirming requires both numbers to match.
    if (m->save_import_confirm_open) m->save_import_confirm_file = number;
    return true;
}

bool launcher_model_save_import_request_confirm(LauncherModel* m, int source)
{
    if (!m || busy(m) || m->save_import_request) return false;
    OstrelLauncherCSaveImportPreview p;
    if (!ready(m, source, &p)) return false;
    const int chosen = m->save_import_file[source];
    const OstrelLauncherCSaveImportFile* f = chosen ? find_file(p, chosen) : nullptr;
    // File 0 opens the confirmation with the choice still pending. With saves 1 and 3 valid and
    // none chosen, it opens with 0; selecting 3 sets both fields, and confirming can then proceed.
    int file = 0;
    if (f && f->valid)
        file = chosen;
    else if (chosen != 0 || valid_count(p, nullptr) == 0)
        return false;
    m->save_import_source = source;
    m->save_import_confirm_file = file;
    snprintf(m->save_import_path, sizeof m->save_import_path, "%s", p.path);
    m->save_import_confirm_open = 1;
    m->save_import_error[0] = 0;
    return true;
}

bool launcher_model_save_import_confirm(LauncherModel* m, int source)
{
    if (!m || !m->save_import_confirm_open || m->save_import_confirm_file == 0) return false;
    if (source < 0 || source > 7 || source != m->save_import_source) return false;
    if (m->save_import_confirm_file != m->save_import_file[source]) return false;
    OstrelLauncherCSaveImportPreview p;
    // The provider's path must still equal the one stored when the confirmation opened, otherwise
    // the user would be approving a different save.
    if (!ready(m, source, &p) || strcmp(p.path, m->save_import_path) != 0) return false;
    // Repeats the busy, pending and validity checks. It also reopens the confirmation and refuses
    // when a request is set, so closing and raising request 2 must come afterwards.
    if (!launcher_model_save_import_request_confirm(m, source)) return false;
    m->save_import_confirm_open = 0;
    m->save_import_request = 2;
    m->save_import_reveal = 1;
    return true;
}

void launcher_model_save_import_finished(LauncherModel* m, int source, bool success)
{
    if (!m || !success || source < 0 || source > 7) return;
    OstrelLauncherCSaveImportPreview p;
    // A finished import that reports DONE stops here, so the confirmation doesn't reopen.
    if (!ready(m, source, &p)) return;
    int only = 0;
    if (valid_count(p, &only) == 1) m->save_import_file[source] = only;
    if (m->save_import_reveal && source == m->save_import_source) launcher_model_save_import_request_confirm(m, source);
}

void launcher_model_save_import_cancel(LauncherModel* m)
{
    if (!m) return;
    // The chosen save stays: a confirmed import still needs its number.
    m->save_import_confirm_open = 0;
}
