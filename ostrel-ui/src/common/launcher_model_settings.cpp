// Settings operations. Each acts on the working copy `s` and keeps its
// field inside the values the host offers.
#include "launcher_model_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher_model_seats.h"
#include "launcher_profiles.h"

namespace {

// The order of each number table is the order its cycle function steps through. next_in wraps from
// the last entry to the first, so moving an entry changes what a click does as well as where the
// value sits.
const int kWindowWidths[4] = {960, 1280, 1600, 1920};
const int kFreqTable[4] = {32040, 32000, 44100, 48000};
// 0 stands for the display's own refresh rate. The host's interp_fps_count picks a leading part of
// this table, so a count of 3 offers 0, 90 and 120. Inserting an entry shifts what such a host
// offers.
const int kInterpFps[7] = {0, 90, 120, 144, 165, 240, 360};
const int kRewindDepths[4] = {50, 100, 150, 200};
const int kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};
// The index here is also the bit number in aspect_mask and the case tested in
// launcher_model_window_size_label, so the three must keep the same order.
const char* const kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};

// Returns the first position when a value is listed twice, and -1 when it is absent or the list is
// empty.
int index_in(int v, const int* list, int n)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return i;
    return -1;
}

// The next listed value, wrapping; an unlisted value becomes `unlisted`.
int next_in(int v, const int* list, int n, int unlisted)
{
    // With the window widths, 960 gives 1280 and 1920 wraps to 960, while an unlisted 1000 gives
    // the caller's fallback. The list must have at least one entry for the modulo to be reached.
    const int i = index_in(v, list, n);
    return i < 0 ? unlisted : list[(i + 1) % n];
}

// When the host supplies its own labels they replace the three built-in aspects, and aspect_mask
// is no longer consulted for cycling or counting.
bool host_aspects(const LauncherModel* m) { return m->aspect_labels && m->num_aspect_labels > 0; }

// Zero means the host offers no aspect choice at all, which makes the view mode fall back to the
// plain widescreen flag. A nonzero mask counts at least one, as index 0 is offered regardless of
// its bit: mask 4 gives two choices, 4:3 and 21:9.
int aspect_choice_count(const LauncherModel* m)
{
    if (host_aspects(m)) return m->num_aspect_labels;
    if (!m->aspect_mask) return 0;
    int n = 0;
    for (int i = 0; i < 3; ++i) n += launcher_model_aspect_offered(m, i);
    return n;
}

// Does not wrap. The -1 after the last choice tells launcher_model_cycle_view_mode that the
// aspects are used up, so it can put Adaptive in before starting again.
int next_offered_aspect(const LauncherModel* m, int current)
{
    if (host_aspects(m)) return current + 1 < m->num_aspect_labels ? current + 1 : -1;
    for (int i = current + 1; i < 3; ++i)
        if (launcher_model_aspect_offered(m, i)) return i;
    return -1;
}

// A host with ids has its choice stored twice, as an index and as an id string; a host with labels
// alone has only the index.
bool host_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool host_renderer_labels(const LauncherModel* m) { return m->renderer_labels && m->num_renderers > 0; }

// Keeps renderer_id in step with the renderer index, so it has to run after each change of the
// index. An index outside the host's list, a null entry or a host without ids leaves the id empty,
// so the name of an earlier choice does not linger beside a new index.
void sync_renderer_id(LauncherModel* m)
{
    if (host_ids(m) && m->s.renderer >= 0 && m->s.renderer < m->num_renderers && m->renderer_ids[m->s.renderer])
        safe_copy(m->s.renderer_id, sizeof m->s.renderer_id, m->renderer_ids[m->s.renderer]);
    else
        m->s.renderer_id[0] = 0;
}

// Labels and values are parallel arrays, and both must be present with at least one entry. The
// resolution functions below rely on this check before they index either one.
bool resolutions_offered(const LauncherModel* m)
{
    return m->has_supersampling && m->internal_resolution_labels && m->internal_resolution_values &&
           m->num_internal_resolutions > 0;
}

// Sets *names on both paths and returns at least 1, so callers can clamp to n - 1 and take a
// modulo without testing for an empty list. The model must not be null.
int screen_kinds(const LauncherModel* m, const char* const** names)
{
    const SystemProfile* p = m->profile;
    if (p && p->screen_kind_names && p->screen_kind_count > 0) {
        *names = p->screen_kind_names;
        return p->screen_kind_count;
    }
    *names = kScreenKindNames;
    return 4;
}

// Gives -1 for a stored value the host does not list as well as for a missing value table; the
// callers then fall back to the first entry.
int texture_filter_index(const LauncherModel* m)
{
    if (!m->texture_filter_values) return -1;
    return index_in(m->s.texture_filter, m->texture_filter_values, m->num_texture_filters);
}

// Scratch model for launcher_model_each_cycle_label, which steps through a setting here so that
// the caller's model stays unchanged. There is a single copy, so a visit callback must not start
// another walk.
LauncherModel s_cycle_probe;

}  // namespace

// ---- Display -------------------------------------------------------------------

void launcher_model_cycle_scale(LauncherModel* m)
{
    // The window scale is frozen while any fullscreen mode is on.
    if (!m || m->s.fullscreen) return;
    // Steps 1 to 6 and back to 1. A negative stored value is still below 1 after the increment,
    // for example -3 becomes -2, and the next line lifts it to 1.
    int v = m->s.window_scale < 6 ? m->s.window_scale + 1 : 1;
    m->s.window_scale = v <= 0 ? 1 : v;
}

void launcher_model_set_scale(LauncherModel* m, int scale)
{
    if (m && !m->s.fullscreen) m->s.window_scale = clampi(scale, 1, 6);
}

void launcher_model_toggle_filter(LauncherModel* m)
{
    if (!m) return;
    m->s.linear_filter = !m->s.linear_filter;
    // Linear and sharp are alternatives, so turning linear on drops sharp. Turning linear off
    // leaves the sharp flag as it was.
    if (m->s.linear_filter && m->has_sharp_filter) m->s.sharp_filter = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m)
{
    if (!m || !m->has_sharp_filter) return;
    // The round is Nearest, Linear, Sharp, Nearest. Sharp is tested first, so a record with both
    // flags set counts as Sharp, as in the label, and moves on to Nearest with both cleared.
    if (m->s.sharp_filter) {
        m->s.linear_filter = m->s.sharp_filter = 0;
    } else if (m->s.linear_filter) {
        m->s.linear_filter = 0;
        m->s.sharp_filter = 1;
    } else {
        m->s.linear_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m)
{
    if (m && m->s.sharp_filter) return "Sharp fractional";
    return m && m->s.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m)
{
    if (m && m->has_affine_filter) m->s.affine_filter = !m->s.affine_filter;
}

void launcher_model_toggle_frame_blend(LauncherModel* m)
{
    if (m && m->has_frame_blend) m->s.frame_blend = !m->s.frame_blend;
}

void launcher_model_set_run_ahead(LauncherModel* m, int frames)
{
    if (m && m->has_run_ahead) m->s.run_ahead = clampi(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m)
{
    if (m && m->widescreen_supported) m->s.widescreen = !m->s.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m)
{
    if (m && m->adaptive_view_supported) m->s.adaptive_view = !m->s.adaptive_view;
}

void launcher_model_cycle_display_layout(LauncherModel* m)
{
    if (!m || !m->display_layout_labels || m->num_display_layouts <= 0) return;
    const int n = m->num_display_layouts;
    // The clamp comes before the step so that a stale index from a longer list still lands inside
    // this one: with 3 layouts, a stored 9 counts as 2 and steps to 0.
    m->s.display_layout = (clampi(m->s.display_layout, 0, n - 1) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m)
{
    if (!m || !m->display_layout_labels || m->num_display_layouts <= 0) return "Default";
    const char* l = m->display_layout_labels[clampi(m->s.display_layout, 0, m->num_display_layouts - 1)];
    return l ? l : "Default";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta)
{
    if (!m || !m->profile || !m->profile->video.widescreen_cells) return;
    // A stored 0 means unset and counts as 8, the same number the label shows, so the first step
    // up gives 9. The clamp starts at 1, so a step never writes the unset value back.
    const int cur = m->s.widescreen_cells == 0 ? 8 : m->s.widescreen_cells;
    m->s.widescreen_cells = clampi(cur + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m)
{
    // The text lives in a static buffer that the next call overwrites, so a caller that needs it
    // longer must copy it. The other labels built with snprintf here work the same way.
    static char buf[16];
    const int v = !m || m->s.widescreen_cells == 0 ? 8 : clampi(m->s.widescreen_cells, 1, 16);
    snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

void launcher_model_cycle_window_size(LauncherModel* m)
{
    // An unset width of 0 is shown as 960 by the label, and the fallback of 1280 is the entry
    // after 960, so the first step looks like an ordinary one.
    if (m) m->s.window_width = next_in(m->s.window_width, kWindowWidths, 4, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m)
{
    static char buf[32];
    const int w = !m || m->s.window_width <= 0 ? 960 : m->s.window_width;
    const int a = m ? clampi(m->s.aspect_index, 0, 2) : 0;
    // Multiplies before dividing, because 9 / 16 in integers would be 0. A width of 1280 gives 960
    // for 4:3, 720 for 16:9 and 548 for 21:9, with the fraction dropped.
    const int h = a == 1 ? w * 9 / 16 : a == 2 ? w * 9 / 21 : w * 3 / 4;
    // The two escaped bytes are the UTF-8 form of the multiplication sign, so the text must be
    // drawn as UTF-8.
    snprintf(buf, sizeof buf, "%d \xc3\x97 %d", w, h);
    return buf;
}

void launcher_model_cycle_fullscreen(LauncherModel* m)
{
    if (m) m->s.fullscreen = (clampi(m->s.fullscreen, 0, 2) + 1) % 3;
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode)
{
    if (m) m->s.fullscreen = clampi(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m)
{
    // Only switches between Off and Borderless: leaving Exclusive goes to Off, and toggling again
    // gives Borderless, not Exclusive.
    if (m) m->s.fullscreen = m->s.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m)
{
    return kFullscreenNames[m ? clampi(m->s.fullscreen, 0, 2) : 0];
}

// ---- Aspect and view mode --------------------------------------------------------

bool launcher_model_aspect_offered(const LauncherModel* m, int index)
{
    if (!m) return false;
    // 4:3 is offered whatever the mask says, which guarantees that the search in
    // launcher_model_cycle_aspect finds something. For the other two the bit decides: mask 2
    // offers 16:9 but not 21:9.
    if (index == 0) return true;
    if (index == 1 || index == 2) return (m->aspect_mask >> index) & 1;
    return false;
}

const char* launcher_model_aspect_label(const LauncherModel* m)
{
    if (!m) return kAspectLabels[0];
    if (host_aspects(m)) {
        const char* l = m->aspect_labels[clampi(m->s.aspect_index, 0, m->num_aspect_labels - 1)];
        return l ? l : "";
    }
    return kAspectLabels[clampi(m->s.aspect_index, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* m)
{
    if (!m) return;
    // In fullscreen with the adaptive view on, the aspect choice is locked; in a window it can
    // still be changed.
    if (m->adaptive_view_supported && m->s.adaptive_view && m->s.fullscreen) return;
    if (host_aspects(m)) {
        const int n = m->num_aspect_labels;
        m->s.aspect_index = (clampi(m->s.aspect_index, 0, n - 1) + 1) % n;
        return;
    }
    if (!m->aspect_mask) return;
    int i = clampi(m->s.aspect_index, 0, 2);
    // Three steps visit all three indices, ending with the starting one. With mask 4, index 0
    // skips 1 and lands on 2, and the next call wraps to 0.
    for (int tries = 0; tries < 3; ++tries) {
        i = (i + 1) % 3;
        if (launcher_model_aspect_offered(m, i)) {
            m->s.aspect_index = i;
            return;
        }
    }
}

// Folds three settings into one round. With aspect choices it runs through the offered aspects,
// then Adaptive, then the first aspect: mask 6 gives 4:3, 16:9, 21:9, Adaptive. Without them it
// runs Native, 16:9 fixed, Adaptive, skipping whatever the host does not support.
void launcher_model_cycle_view_mode(LauncherModel* m)
{
    if (!m) return;
    const int choices = aspect_choice_count(m);
    const int first = 0;
    if (m->adaptive_view_supported && m->s.adaptive_view) {
        m->s.adaptive_view = 0;
        // Leaving Adaptive also resets the setting underneath. Otherwise aspect_index would still
        // hold the last aspect, and the next step would go straight back to Adaptive.
        if (choices > 0)
            m->s.aspect_index = first;
        else
            m->s.widescreen = 0;
        return;
    }
    // When there are aspect choices the widescreen flag is neither read nor changed here.
    if (choices > 0) {
        const int next = next_offered_aspect(m, m->s.aspect_index);
        if (next >= 0)
            m->s.aspect_index = next;
        else if (m->adaptive_view_supported)
            m->s.adaptive_view = 1;
        else
            m->s.aspect_index = first;
        return;
    }
    if (m->widescreen_supported && !m->s.widescreen) {
        m->s.widescreen = 1;
    } else if (m->adaptive_view_supported) {
        // Widescreen is cleared on the way into Adaptive so that the two flags are not left on
        // together.
        m->s.widescreen = 0;
        m->s.adaptive_view = 1;
    } else {
        m->s.widescreen = 0;
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m)
{
    if (!m) return "Native";
    // Adaptive has to be tested first, since aspect_index keeps its last value while the adaptive
    // view is on.
    if (m->adaptive_view_supported && m->s.adaptive_view) return "Adaptive";
    if (aspect_choice_count(m) > 0) return launcher_model_aspect_label(m);
    return m->s.widescreen ? "16:9 fixed" : "Native";
}

// ---- Renderer ------------------------------------------------------------------

int launcher_model_renderer_count(const LauncherModel* m)
{
    if (!m) return 0;
    // A host that gives ids but no entries really has no renderers, so the count is 0 and the
    // choice is not offered. Without ids or usable labels the built-in pair applies, hence the 2
    // below.
    if (host_ids(m)) return m->num_renderers < 1 ? 0 : m->num_renderers;
    if (host_renderer_labels(m)) return m->num_renderers;
    return 2;
}

bool launcher_model_renderer_offered(const LauncherModel* m)
{
    return m && m->has_renderer && launcher_model_renderer_count(m) > 0;
}

void launcher_model_set_renderer(LauncherModel* m, int index)
{
    if (!m || !m->has_renderer) return;
    const int n = launcher_model_renderer_count(m);
    if (n <= 0) return;
    // An index past the end is clamped to the nearest entry, not ignored, and the id is refreshed
    // after it.
    m->s.renderer = clampi(index, 0, n - 1);
    sync_renderer_id(m);
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id)
{
    if (!m || !m->has_renderer || !host_ids(m) || !id || !*id) return;
    // An id that matches no entry leaves the current renderer as it is. Null entries in the host's
    // list are skipped.
    for (int i = 0; i < m->num_renderers; ++i)
        if (m->renderer_ids[i] && strcmp(m->renderer_ids[i], id) == 0) {
            launcher_model_set_renderer(m, i);
            return;
        }
}

void launcher_model_toggle_renderer(LauncherModel* m)
{
    if (!m) return;
    const int n = launcher_model_renderer_count(m);
    // The n > 0 test keeps the modulo below from dividing by zero when the host lists ids but no
    // renderers.
    if (host_ids(m) && n > 0) {
        m->s.renderer = (clampi(m->s.renderer, 0, n - 1) + 1) % n;
        sync_renderer_id(m);
    } else if (host_renderer_labels(m)) {
        m->s.renderer = (clampi(m->s.renderer, 0, n - 1) + 1) % n;
    } else {
        m->s.renderer = m->s.renderer ? 0 : 1;
    }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->s.renderer_id : ""; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i)
{
    if (!m) return "";
    if (host_ids(m)) {
        if (i < 0 || i >= m->num_renderers) return "";
        // A missing or empty label falls back to the renderer's id, so an entry shows some name as
        // long as the host gave either one.
        if (m->renderer_labels && m->renderer_labels[i] && m->renderer_labels[i][0]) return m->renderer_labels[i];
        return m->renderer_ids[i] ? m->renderer_ids[i] : "";
    }
    if (host_renderer_labels(m)) {
        if (i < 0 || i >= m->num_renderers) return "";
        return m->renderer_labels[i] ? m->renderer_labels[i] : "";
    }
    // The profile's table is read as a pair: index 0 takes the first label and any other index the
    // second.
    if (m->profile && m->profile->renderer_labels) {
        const char* l = m->profile->renderer_labels[i == 0 ? 0 : 1];
        return l ? l : "";
    }
    return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m)
{
    if (!m) return "Software";
    // With ids the stored index is passed on unclamped, so one outside the list shows an empty
    // label. With labels alone it is clamped to a real entry.
    if (host_ids(m)) return launcher_model_renderer_label_at(m, m->s.renderer);
    if (host_renderer_labels(m))
        return launcher_model_renderer_label_at(m, clampi(m->s.renderer, 0, m->num_renderers - 1));
    return launcher_model_renderer_label_at(m, m->s.renderer == 0 ? 0 : 1);
}

bool launcher_model_render_pipeline_offered(const LauncherModel* m)
{
    // The pipeline settings apply only to renderer index 1; with any other choice they are not
    // offered, and their dependent settings are disabled too.
    return m && m->has_render_pipeline && m->s.renderer == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m)
{
    return launcher_model_render_pipeline_offered(m) && m->s.render_thread;
}

// ---- Resolution, filtering, post-processing -----------------------------------------

void launcher_model_cycle_supersampling(LauncherModel* m)
{
    if (!m) return;
    // An unset 0 counts as 1x, as in the label. The step v % 4 + 1 then turns 1 into 2 and 4 back
    // into 1.
    const int v = clampi(m->s.supersampling == 0 ? 1 : m->s.supersampling, 1, 4);
    m->s.supersampling = v % 4 + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m)
{
    static char buf[24];
    const int v = m ? clampi(m->s.supersampling == 0 ? 1 : m->s.supersampling, 1, 4) : 1;
    if (v == 1) return "1x";
    snprintf(buf, sizeof buf, "%dx", v);
    return buf;
}

void launcher_model_toggle_automatic_quality(LauncherModel* m)
{
    if (m && m->has_automatic_quality) m->s.automatic_quality = !m->s.automatic_quality;
}

void launcher_model_cycle_aa(LauncherModel* m)
{
    if (!m) return;
    const int v = m->s.antialiasing;
    // Goes 0, 2, 4, 8 and back to 0. Any other stored value is labelled "On" and steps to Off.
    m->s.antialiasing = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m)
{
    const int v = m ? m->s.antialiasing : 0;
    return v == 0 ? "Off" : v == 2 ? "2x" : v == 4 ? "4x" : v == 8 ? "8x" : "On";
}

void launcher_model_toggle_texture_filter(LauncherModel* m)
{
    if (!m) return;
    // Without a host list the field is a plain on/off flag, and the label reads it as Nearest or
    // Bilinear.
    if (m->num_texture_filters < 1 || !m->texture_filter_values) {
        m->s.texture_filter = m->s.texture_filter ? 0 : 1;
        return;
    }
    const int i = texture_filter_index(m);
    // The field holds the host's value, not its index. An unlisted value moves to the first entry,
    // otherwise the next one is taken with wrapping.
    m->s.texture_filter = m->texture_filter_values[i < 0 ? 0 : (i + 1) % m->num_texture_filters];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m)
{
    if (!m || !m->texture_filter_labels || m->num_texture_filters < 1)
        return m && m->s.texture_filter ? "Bilinear" : "Nearest";
    const int i = texture_filter_index(m);
    const char* l = m->texture_filter_labels[i < 0 ? 0 : i];
    return l ? l : "";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m)
{
    if (!m || !m->has_fmv_filter) return;
    // Anything outside 1 to 4 counts as 4, matching the label, which shows Bicubic for it. So an
    // unset 0 reads Bicubic and steps to Nearest.
    const int v = m->s.fmv_filter >= 1 && m->s.fmv_filter <= 4 ? m->s.fmv_filter : 4;
    m->s.fmv_filter = v % 4 + 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m)
{
    const int v = m ? m->s.fmv_filter : 0;
    return v == 1 ? "Nearest" : v == 2 ? "Bilinear" : v == 3 ? "Sharp" : "Bicubic";
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path)
{
    if (!m || !m->has_shader) return;
    safe_copy(m->s.shader_path, sizeof m->s.shader_path, path ? path : "");
    // Choosing a shader also sets output method 2 and renderer 1, and the id is synced after the
    // index changes. Clearing the path leaves both settings where they are; the earlier values are
    // not kept.
    if (m->s.shader_path[0]) {
        m->s.output_method = 2;
        m->s.renderer = 1;
        sync_renderer_id(m);
    }
}

void launcher_model_clear_shader_path(LauncherModel* m) { launcher_model_set_shader_path(m, ""); }

void launcher_model_toggle_scanlines(LauncherModel* m)
{
    if (!m || !m->has_scanlines) return;
    m->s.scanlines = !m->s.scanlines;
    // A strength of 0 means none was chosen, and switching scanlines on turns it into 50. The
    // setter clamps from 1, so it does not produce that 0 itself.
    if (m->s.scanlines && m->s.scanline_strength_pct == 0) m->s.scanline_strength_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct)
{
    if (m && m->has_scanlines) m->s.scanline_strength_pct = clampi(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m)
{
    // A stored strength outside 1 to 100 is reported as 50 but is not corrected in the record.
    return m && m->s.scanline_strength_pct >= 1 && m->s.scanline_strength_pct <= 100 ? m->s.scanline_strength_pct : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m)
{
    if (m) m->s.frame_interp = !m->s.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m)
{
    if (!m || m->interp_fps_count <= 1) return;
    // The host's count is capped at the table's seven entries, so a larger one cannot read past
    // the end.
    const int n = m->interp_fps_count < 7 ? m->interp_fps_count : 7;
    // The search covers only the offered part. With a count of 3, a stored 240 is not found,
    // counts as the first entry and steps to 90.
    const int i = index_in(m->s.frame_interp_fps, kInterpFps, n);
    m->s.frame_interp_fps = kInterpFps[((i < 0 ? 0 : i) + 1) % n];
}

const char* launcher_model_interp_fps_label(const LauncherModel* m)
{
    static char buf[24];
    const int v = m ? m->s.frame_interp_fps : 0;
    if (v == 0) return "Display refresh";
    snprintf(buf, sizeof buf, "%d fps", v);
    return buf;
}

// ---- Internal resolution -------------------------------------------------------------

bool launcher_model_internal_resolution_offered(const LauncherModel* m) { return m && resolutions_offered(m); }

int launcher_model_internal_resolution_count(const LauncherModel* m)
{
    return launcher_model_internal_resolution_offered(m) ? m->num_internal_resolutions : 0;
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m)
{
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i)
{
    // The range check also handles the -1 that the index function returns for an unlisted value,
    // so the current label is then empty.
    if (!launcher_model_internal_resolution_offered(m) || i < 0 || i >= m->num_internal_resolutions) return "";
    return m->internal_resolution_labels[i] ? m->internal_resolution_labels[i] : "";
}

int launcher_model_internal_resolution_index(const LauncherModel* m)
{
    if (!launcher_model_internal_resolution_offered(m)) return -1;
    return index_in(m->s.internal_resolution, m->internal_resolution_values, m->num_internal_resolutions);
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m)
{
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i)
{
    // An index outside the list is ignored instead of clamped, and what gets stored is the host's
    // value at that index.
    if (launcher_model_internal_resolution_offered(m) && i >= 0 && i < m->num_internal_resolutions)
        m->s.internal_resolution = m->internal_resolution_values[i];
}

// ---- Screen kind ------------------------------------------------------------------

void launcher_model_cycle_screen_kind(LauncherModel* m)
{
    if (!m) return;
    const char* const* names;
    const int n = screen_kinds(m, &names);
    m->s.screen_kind = (clampi(m->s.screen_kind, 0, n - 1) + 1) % n;
}

void launcher_model_set_screen_kind(LauncherModel* m, int index)
{
    if (!m || !m->has_screen_kind) return;
    const char* const* names;
    m->s.screen_kind = clampi(index, 0, screen_kinds(m, &names) - 1);
}

int launcher_model_screen_kind_count(const LauncherModel* m)
{
    // names is filled in only because screen_kinds needs somewhere to write; the count alone is
    // used.
    const char* const* names;
    return m ? screen_kinds(m, &names) : 4;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int index)
{
    if (!m) return kScreenKindNames[clampi(index, 0, 3)];
    const char* const* names;
    const int n = screen_kinds(m, &names);
    const char* s = names[clampi(index, 0, n - 1)];
    return s ? s : "";
}

const char* launcher_model_screen_kind_label(const LauncherModel* m)
{
    return launcher_model_screen_kind_name(m, m ? m->s.screen_kind : 0);
}

// ---- Audio ---------------------------------------------------------------------------

void launcher_model_cycle_freq(LauncherModel* m)
{
    // The round is 32040, 32000, 44100, 48000 and back to 32040. An unlisted rate moves to 32000.
    if (m) m->s.audio_freq = next_in(m->s.audio_freq, kFreqTable, 4, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int delta)
{
    if (m) m->s.volume = clampi(m->s.volume + delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel* m)
{
    if (m) m->s.spu_hq = !m->s.spu_hq;
}

// ---- System ----------------------------------------------------------------------------

void launcher_model_toggle_rewind_enabled(LauncherModel* m)
{
    if (m && m->has_rewind_depth) m->s.rewind_enabled = !m->s.rewind_enabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m)
{
    // The label shows 50 for an unlisted depth, so the fallback here is 100, the entry after it.
    // The interval does the same with 15 shown and 30 as the next step. A change to either
    // fallback needs a matching change in its label.
    if (m && m->has_rewind_depth) m->s.rewind_depth = next_in(m->s.rewind_depth, kRewindDepths, 4, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m)
{
    static char buf[16];
    int v = m ? m->s.rewind_depth : 0;
    if (v <= 0 || index_in(v, kRewindDepths, 4) < 0) v = 50;
    snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m)
{
    if (m && m->has_rewind_depth) m->s.rewind_interval = next_in(m->s.rewind_interval, kRewindIntervals, 6, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m)
{
    static char buf[16];
    int v = m ? m->s.rewind_interval : 0;
    if (v <= 0 || index_in(v, kRewindIntervals, 6) < 0) v = 15;
    snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

void launcher_model_set_vsync(LauncherModel* m, int value)
{
    if (!m || !m->has_vsync) return;
    // The values are 1 On, 2 Off, 3 Adaptive and 4 VRR. Anything else, or VRR on a host without
    // it, leaves the setting unchanged.
    if ((value >= 1 && value <= 3) || (value == 4 && m->has_vsync_vrr)) m->s.vsync = value;
}

void launcher_model_cycle_vsync(LauncherModel* m)
{
    if (!m || !m->has_vsync) return;
    const int n = m->has_vsync_vrr ? 4 : 3;
    // A stored value the host does not offer counts as On: VRR on a host without it steps to Off,
    // not to another leftover value.
    const int v = m->s.vsync < 1 || m->s.vsync > n ? 1 : m->s.vsync;
    m->s.vsync = v % n + 1;
}

void launcher_model_toggle_vsync(LauncherModel* m)
{
    // Any value other than Off becomes Off, and Off becomes On, so Adaptive or VRR is not restored
    // by toggling twice.
    if (m && m->has_vsync) m->s.vsync = m->s.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m)
{
    const int v = m ? m->s.vsync : 1;
    return v == 2 ? "Off" : v == 3 ? "Adaptive" : v == 4 ? "VRR" : "On";
}

const char* launcher_model_vsync_forced_off_by(const LauncherModel* m)
{
    // The first enabled mod feature that needs vertical sync off names it.
    static char name[128];
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return nullptr;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        // Cleared before each call so that fields the provider does not fill read as zero or empty
        // instead of holding the previous feature's data.
        memset(&f, 0, sizeof f);
        if (!p->feature_get(p->ctx, i, &f) || !f.enabled || !f.forces_vsync_off) continue;
        // The provider may fill the arrays to the last byte, so both strings are terminated here
        // before they are read as text.
        f.name[sizeof f.name - 1] = 0;
        f.id[sizeof f.id - 1] = 0;
        // Copied into the static buffer because f ends with the loop pass. A feature without a
        // name is shown by its id.
        snprintf(name, sizeof name, "%s", f.name[0] ? f.name : f.id);
        return name;
    }
    return nullptr;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m)
{
    if (m) m->s.auto_skip_fmv = !m->s.auto_skip_fmv;
}

void launcher_model_toggle_turbo_loads(LauncherModel* m)
{
    if (m) m->s.turbo_loads = !m->s.turbo_loads;
}

void launcher_model_cycle_language(LauncherModel* m)
{
    if (m && m->num_languages > 0) m->s.language_index = (m->s.language_index + 1) % m->num_languages;
}

const char* launcher_model_language_label(const LauncherModel* m)
{
    if (!m || m->num_languages <= 0 || !m->language_labels) return "";
    const char* l = m->language_labels[clampi(m->s.language_index, 0, m->num_languages - 1)];
    return l ? l : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m)
{
    if (!m) return;
    // Rounds down to a multiple of 5 before adding 5, so 12 becomes 15, and 50 becomes 55 and then
    // wraps to 0. The new value is worked out from the first seat and written to the first two,
    // replacing any difference between them.
    int v = clampi(m->s.deadzone[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    m->s.deadzone[0] = m->s.deadzone[1] = v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m)
{
    static char buf[8];
    snprintf(buf, sizeof buf, "%d%%", m ? clampi(m->s.deadzone[0], 0, 50) : 0);
    return buf;
}

// Lists the labels a cycle function leads through, starting with the current one, by stepping a
// copy of the model. It returns how many it visited. The walk covers only what the cycle changes
// in the model itself.
int launcher_model_each_cycle_label(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*),
                                    void (*visit)(const char* label, void* ctx), void* ctx)
{
    if (!m || !cycle || !label || !visit) return 0;
    static char seen[64][64];
    s_cycle_probe = *m;
    int n = 0;
    for (int i = 0; i < 64; ++i) {
        const char* l = label(&s_cycle_probe);
        char text[64];
        // The label may point into a static buffer that the next label call overwrites, so it is
        // copied before it is compared or shown. The visitor gets this local copy and must not
        // keep the pointer.
        safe_copy(text, sizeof text, l ? l : "");
        bool repeat = false;
        for (int k = 0; k < n && !repeat; ++k) repeat = strcmp(seen[k], text) == 0;
        // Stops at any label seen before, not just the first one. A setting that starts on an
        // unlisted value may never come back to it, and would otherwise run to the limit of 64.
        // Two values that share a label also end the walk.
        if (repeat) break;
        memcpy(seen[n++], text, sizeof text);
        visit(text, ctx);
        cycle(&s_cycle_probe);
    }
    return n;
}

const char* launcher_model_freq_label(const LauncherModel* m)
{
    static char buf[16];
    snprintf(buf, sizeof buf, "%d Hz", m ? m->s.audio_freq : 0);
    return buf;
}

const char* launcher_model_scale_label(const LauncherModel* m)
{
    static char buf[16];
    const int v = m ? m->s.window_scale : 1;
    snprintf(buf, sizeof buf, "%dx", v < 1 ? 1 : v);
    return buf;
}

void launcher_model_request_skip_toggle(LauncherModel* m)
{
    if (!m) return;
    // Turning the launcher off hides it for good, so that side asks first.
    if (m->s.skip_launcher) m->s.skip_launcher = 0;
    else m->skip_modal_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m)
{
    if (!m) return;
    m->s.skip_launcher = 1;
    m->skip_modal_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m)
{
    if (m) m->skip_modal_open = 0;
}

namespace {

// The names are in the order of the LNG_BTN values, as the tables below are for theirs. The enum's
// count fixes the array size, so a new enum value without a name leaves a null entry, which the
// range check in the lookup does not catch.
const char* const kButtonNames[LNG_BTN_COUNT] = {"Up", "Down", "Left", "Right", "A",     "B",
                                                 "X",  "Y",    "L",    "R",     "Start", "Select"};
const char* const kHotkeyNames[LNG_HK_COUNT] = {
    "Fullscreen",     "Reset",           "Pause",          "Pause (dimmed)",   "Fast-forward",
    "Window bigger",  "Window smaller",  "Volume up",      "Volume down",      "FPS readout",
    "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar", "Rewind",
    "Save states menu", "Open launcher", "Fast-forward toggle", "Quick save",  "Quick load",
    "Screenshot",
};
const char* const kViewNames[LNG_VIEW__COUNT] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                                 "Mods",      "Assist Tools", "Credits",    "Lobby",
                                                 "Netplay mode", "Sign in",   "Custom Content"};

}  // namespace

const char* launcher_button_name(int b) { return b >= 0 && b < LNG_BTN_COUNT ? kButtonNames[b] : "?"; }

const char* launcher_hotkey_name(int h) { return h >= 0 && h < LNG_HK_COUNT ? kHotkeyNames[h] : "?"; }

const char* launcher_view_name(int v) { return v >= 0 && v < LNG_VIEW__COUNT ? kViewNames[v] : "?"; }

namespace {

// Reads the model without a null check, so callers test m first.
bool psx_profile(const LauncherModel* m) { return m->profile && lps_streq_ci(m->profile->id, "psx"); }

}  // namespace

int launcher_model_multitap_available(const LauncherModel* m) { return m && m->player_count > 2 && psx_profile(m); }

int launcher_model_multitap_enabled(const LauncherModel* m)
{
    // A stored flag counts only while the multitap is available, so a record that has it set has
    // no effect on a game with two players or another system.
    return launcher_model_multitap_available(m) && m->s.multitap_enabled != 0;
}

void launcher_model_toggle_multitap(LauncherModel* m)
{
    if (!launcher_model_multitap_available(m)) return;
    m->s.multitap_enabled = !m->s.multitap_enabled;
    // The player being configured stays among the visible ones.
    const int visible = launcher_model_visible_player_count(m);
    // Player indices start at 0 and the count is taken after the flag has changed. If player index
    // 3 was being configured and two seats remain visible, the index moves to 1.
    if (m->cfg_player >= visible) m->cfg_player = visible > 0 ? visible - 1 : 0;
}

int launcher_model_multitap_analog_available(const LauncherModel* m)
{
    // A pad mode locked to 2 rules the option out, unless the player may choose the mode.
    return m && m->player_count > 2 && (m->pad_mode_selectable || m->locked_pad_mode != 2) && psx_profile(m);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m)
{
    return launcher_model_multitap_analog_available(m) && m->s.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m)
{
    if (launcher_model_multitap_analog_available(m)) m->s.multitap_analog = !m->s.multitap_analog;
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->has_virtual_stylus; }

int launcher_model_virtual_stylus_enabled(const LauncherModel* m)
{
    // Any value from 0 up means on and a negative one off, so an untouched 0 counts as on. The
    // toggle writes only 1 or -1.
    return launcher_model_virtual_stylus_available(m) && m->s.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m)
{
    if (launcher_model_virtual_stylus_available(m)) m->s.virtual_stylus = m->s.virtual_stylus >= 0 ? -1 : 1;
}
