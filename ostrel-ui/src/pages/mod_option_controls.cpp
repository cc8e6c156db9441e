/*
 * Draws the edit controls for a mod feature's options, passes changed values to the mod provider,
 * and opens the pickers for a feature's files. Each option's helper reports true once it has value
 * text to store in the caller's buffer, and the provider's setter is then called in one place; a
 * browsed text path is stored by the picker's callback instead. Key and mouse rebinding spans two
 * paths: the event handler leaves a token in a shared capture record, and the control that owns it
 * picks the token up when next drawn. Widget ids come from the ImGui id stack, so the option id
 * must be pushed before a helper runs.
 */
#include "mod_option_controls.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "host/host_sdl_lib.h"
#include "launcher_mod_options.h"
#include "launcher_model_prep.h"
#include "launcher_support.h"
#include "lobby_state.h"
#include "shell_widgets.h"

namespace {

// The single rebinding in progress, shared by capture_mod_binding and draw_mod_binding_option. One
// record is enough because starting a capture resets the previous one.
struct ModBindingCapture {
    ImGuiID owner = 0;  // the capturing control; 0: none
    int slot = 0;
    // The frame in which the owner was last drawn; a gap of more than one frame ends the capture.
    int last_frame = 0;
    bool wheel = false;
    // The captured token, empty until an event arrives, held for the owner's next draw.
    std::string pending;
};
ModBindingCapture s_mod_binding_capture;

// An integer being edited across frames, with the provider text it was loaded from, so that a
// change on the provider's side can be told from the user's own edit.
struct IntegerEdit {
    int64_t value = 0;
    std::string provider_value;
};

// Splits at commas and drops empty pieces, so "*.a,,*.b" gives two patterns. Spaces are kept, and
// the text must not be null.
std::vector<std::string> split_patterns(const char* text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = text;; ++c) {
        if (!*c || *c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (!*c) break;
        } else {
            cur += *c;
        }
    }
    return out;
}

void refresh_bios(LauncherModel* m)
{
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
}

// The integer the value text names, else min; within the limits.
int64_t parse_integer(const char* text, int64_t min, int64_t max)
{
    // strtoll sets errno on failure but does not clear it on success, so an old error would make
    // good text look out of range.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    // The whole text must be a number: with limits 1 to 10, "7x" and empty text give 1, while "12"
    // parses and is cut to 10 below.
    if (errno || end == text || *end) v = min;
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

}  // namespace

// Places the label and leaves the cursor and next item width ready, so the control must be drawn
// straight after this call.
void mod_option_control(const char* label)
{
    const float start = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float label_w = ImGui::CalcTextSize(label).x;
    // Side by side needs the 260 label column plus the 230 control. A label of at most 240 leaves
    // a gap before the control; otherwise it wraps on a line above.
    if (avail >= px(490) && label_w <= px(240)) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::SameLine(start + px(260));
    } else {
        ImGui::TextWrapped("%s", label);
    }
    float w = ImGui::GetContentRegionAvail().x;
    if (w > px(230)) w = px(230);
    // ImGui gives zero and negative widths a special meaning, so a cramped layout falls back to
    // one pixel.
    ImGui::SetNextItemWidth(w < 1 ? 1 : w);
}

// Tests the last item drawn, so it must follow the control directly. Disabled controls also show
// their description.
void mod_option_tooltip(const OstrelLauncherCModOption& o)
{
    if (!o.description[0] || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(px(420));
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Returns true in a frame where the value was edited. The value stays in undivided units whichever
// widget shows it.
bool oui_mod_integer_control(int64_t* value, int64_t min, int64_t max, int64_t step, bool slider, int64_t divisor)
{
    // The largest range in which a double holds each integer exactly; wider limits skip the
    // divided slider, which would lose units.
    const int64_t exact = (int64_t(1) << 53) - 1;
    if (slider && divisor > 1 && min >= -exact && max <= exact) {
        // Shown divided, with one decimal per factor of ten in the divisor.
        int decimals = 0;
        // A divisor of 100 gives two decimals, so 150 is shown as 1.50. A divisor of 250 gives
        // one, as 25 no longer divides by ten.
        for (int64_t d = divisor; d >= 10 && d % 10 == 0; d /= 10) ++decimals;
        char format[16];
        snprintf(format, sizeof format, "%%.%df", decimals);
        double shown = (double)*value / (double)divisor;
        const double lo = (double)min / (double)divisor, hi = (double)max / (double)divisor;
        if (!ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                                 ImGuiSliderFlags_AlwaysClamp))
            return false;
        *value = (int64_t)llround(shown * (double)divisor);
        return true;
    }
    // ImGui's 64-bit slider accepts limits only within half the type's range; wider ones use the
    // input box below. Neither call clamps typed numbers, so the caller applies the limits on
    // commit.
    if (slider && min >= INT64_MIN / 2 && max <= INT64_MAX / 2)
        return ImGui::SliderScalar("##integer", ImGuiDataType_S64, value, &min, &max, "%lld");
    return ImGui::InputScalar("##integer", ImGuiDataType_S64, value, &step, &step, "%lld");
}

// Keeps the edit between frames and reports it once it is finished, so dragging a slider does not
// call the provider on each movement.
bool draw_mod_integer_option(const OstrelLauncherCModOption& o, char* next, size_t next_size)
{
    static std::map<ImGuiID, IntegerEdit> edits;
    mod_option_control(o.label);
    const int64_t current = parse_integer(o.value, o.min_value, o.max_value);
    IntegerEdit& e = edits[ImGui::GetID("##integer")];
    // Reloads only when the provider's text differs from the text last seen, which lets an
    // unfinished edit survive redraws. After a commit the new text is remembered, so if the
    // provider still reports the old one, the control returns to it.
    if (e.provider_value != o.value) {
        e.value = current;
        e.provider_value = o.value;
    }
    const int64_t step = o.step < 1 ? 1 : o.step;
    const int64_t before = e.value;
    const bool changed = oui_mod_integer_control(&e.value, o.min_value, o.max_value, step, o.slider != 0,
                                                 o.display_divisor);
    const bool active = ImGui::IsItemActive();
    // A drag or typed number commits when the item is released; a change made while the item is
    // not active commits at once.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !active && e.value != before);
    if (!commit) return false;
    const int64_t v = mod_integer_commit_value(e.value, o.min_value, o.max_value, step);
    snprintf(next, next_size, "%lld", (long long)v);
    e.value = v;
    e.provider_value = next;
    return true;
}

bool draw_mod_text_option(LauncherModel* m, const char* package_id, const char* feature_id,
                          const OstrelLauncherCModOption& o, char* next, size_t next_size)
{
    // One edit buffer, owned by the field being edited; written when the
    // edit ends, not on every key.
    static char buffer[128];
    // The id of the field being edited, 0 when there is none.
    static ImGuiID owner;
    mod_option_control(o.label);
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    OstrelLauncherCModTextPathV1 path_info;
    memset(&path_info, 0, sizeof path_info);
    const bool browse = p && ostrel_launcher_get_mod_text_path_v1(p, package_id, feature_id ? feature_id : "", o.id,
                                                                   &path_info);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The width of both buttons: two texts, padding on both sides of each, and the spacing between
    // them.
    const float block = ImGui::CalcTextSize("Browse").x + ImGui::CalcTextSize("Clear").x + 4 * st.FramePadding.x +
                        st.ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool same_line = browse && avail >= 96 + block + st.ItemSpacing.x;
    if (same_line) ImGui::SetNextItemWidth(std::max(1.0f, std::min(ImGui::CalcItemWidth(), avail - block - st.ItemSpacing.x)));
    const ImGuiID id = ImGui::GetID("##text");
    // A field that is not being edited reloads the shared buffer just before it is drawn, so it
    // shows its own value. The owner skips this, or its typed text would be overwritten each
    // frame.
    if (owner != id) snprintf(buffer, sizeof buffer, "%s", o.value);
    ImGui::InputText("##text", buffer, sizeof buffer);
    if (ImGui::IsItemActivated()) owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        snprintf(next, next_size, "%s", buffer);
        changed = true;
    }
    // The owner check keeps a field that loses focus from releasing a claim another field has just
    // made in the same frame.
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    if (!browse) return changed;
    if (same_line) ImGui::SameLine();
    const bool browse_pressed = ImGui::Button("Browse");
    if (ImGui::GetContentRegionAvail().x >= block) ImGui::SameLine();
    if (ImGui::Button("Clear")) {
        next[0] = 0;
        changed = true;
    }
    if (!browse_pressed) return changed;
    // The browse stores by itself: a pending edit first, then the pick.
    const std::string pkg = package_id, feat = feature_id ? feature_id : "", opt = o.id;
    auto completed = [m](bool stored) {
        if (!stored)
            mod_note_error(m);
        else
            refresh_bios(m);
    };
    if (changed) completed(launcher_mod_text_path_set(p, pkg.c_str(), feat.c_str(), opt.c_str(), next) != 0);
    std::vector<std::string> patterns;
    for (int i = 0; i < path_info.pattern_count && i < 8; ++i) {
        // Forces a terminator into the provider-filled text, so reading it cannot run past the
        // array.
        path_info.patterns[i][63] = 0;
        if (path_info.patterns[i][0]) patterns.push_back(path_info.patterns[i]);
    }
    path_info.filter_description[127] = 0;
    ui_pick_file(m, o.label, patterns, path_info.filter_description[0] ? path_info.filter_description : nullptr,
                 [m, pkg, feat, opt, completed](const char* picked) {
                     if (!picked || !picked[0]) return;
                     completed(launcher_mod_text_path_set(m->mods, pkg.c_str(), feat.c_str(), opt.c_str(), picked) != 0);
                 });
    // The value was stored here or will be by the callback; returning true would make the caller
    // store it again.
    return false;
}

// Turns a stored token into button text. Tokens it does not recognise are shown unchanged.
std::string mod_binding_label(const std::string& token)
{
    if (token.empty() || token == "none") return "Add...";
    if (token == "wheel:up") return "Wheel up";
    if (token == "wheel:down") return "Wheel down";
    static const char* const kMouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    if (token.rfind("mouse:", 0) == 0) {
        const int b = atoi(token.c_str() + 6);
        // atoi ignores trailing characters, so the token is rebuilt and compared: "mouse:2"
        // becomes "Middle mouse", while "mouse:2x" and "mouse:02" do not match.
        if (b >= 1 && b <= 5 && token == "mouse:" + std::to_string(b)) return kMouse[b - 1];
    }
    if (token.rfind("key:", 0) == 0) {
        const int sc = atoi(token.c_str() + 4);
        if (sc > 0 && sc < 512 && token == "key:" + std::to_string(sc)) {
            const char* name = SDL_GetScancodeName((SDL_Scancode)sc);
            if (name && name[0]) return name;
        }
    }
    return token;
}

void mod_binding_capture_reset(void) { s_mod_binding_capture = ModBindingCapture(); }

// Returns true when the event was consumed by a capture. It does not change the option itself; the
// token waits in the record until the owner is drawn.
bool capture_mod_binding(const SDL_Event* e)
{
    ModBindingCapture& c = s_mod_binding_capture;
    if (!c.owner || !e) return false;
    switch (e->type) {
    case SDL_KEYDOWN:
        if (e->key.repeat) return false;
        // Escape ends the capture, so it cannot be bound itself.
        if (e->key.keysym.sym == SDLK_ESCAPE) {
            mod_binding_capture_reset();
        } else if (e->key.keysym.scancode >= 1 && e->key.keysym.scancode <= 511) {
            c.pending = "key:" + std::to_string((int)e->key.keysym.scancode);
        }
        return true;
    case SDL_MOUSEBUTTONDOWN:
        if (e->button.button >= 1 && e->button.button <= 5) c.pending = "mouse:" + std::to_string(e->button.button);
        return true;
    case SDL_MOUSEWHEEL: {
        int y = e->wheel.y;
        // A flipped wheel reports reversed signs; undoing that keeps "wheel:up" the same under
        // either scroll setting.
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
        if (c.wheel && y != 0) c.pending = y > 0 ? "wheel:up" : "wheel:down";
        return true;
    }
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP: return true;
    default: return false;
    }
}

// Edits up to three bindings held as one comma-separated value, and writes the joined text when a
// slot changes.
bool draw_mod_binding_option(const OstrelLauncherCModOption& o, char* next, size_t next_size)
{
    ModBindingCapture& cap = s_mod_binding_capture;
    const int frame = ImGui::GetFrameCount();
    // If the owner was last drawn in frame 100 and this runs in frame 102, its control has gone
    // from view, so the capture ends instead of continuing to swallow input.
    if (cap.owner && frame - cap.last_frame > 1) mod_binding_capture_reset();
    const ImGuiID id = ImGui::GetID("##binding");
    std::string slots[3] = {"none", "none", "none"};
    {
        size_t at = 0;
        const std::string v = o.value;
        // An empty piece leaves its slot at "none", so "key:4,,mouse:1" fills the first and third.
        // Pieces after the third are ignored.
        for (int i = 0; i < 3 && at <= v.size(); ++i) {
            size_t end = v.find(',', at);
            if (end == std::string::npos) end = v.size();
            if (end > at) slots[i] = v.substr(at, end - at);
            at = end + 1;
        }
    }
    bool changed = false;
    if (cap.owner == id) {
        cap.last_frame = frame;
        if (!cap.pending.empty()) {
            // The slot must be filled before the reset, which clears both the slot index and the
            // pending token.
            slots[cap.slot] = cap.pending;
            mod_binding_capture_reset();
            changed = true;
        }
    }
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(start + px(260));
    for (int i = 0; i < 3; ++i) {
        // Unused slots share the text "Add...", so the index is needed to give their buttons
        // separate ids.
        ImGui::PushID(i);
        if (i) ImGui::SameLine();
        const bool capturing = cap.owner == id && cap.slot == i;
        const std::string text = capturing ? "Press..." : mod_binding_label(slots[i]);
        if (ImGui::Button(text.c_str(), ImVec2(px(120), 0))) {
            mod_binding_capture_reset();
            cap.owner = id;
            cap.slot = i;
            cap.wheel = o.allow_wheel != 0;
            cap.last_frame = frame;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", text.c_str(),
                              o.allow_wheel ? " Wheel input is allowed." : "");
        if (!capturing && ImGui::IsItemClicked(ImGuiMouseButton_Right) && slots[i] != "none") {
            slots[i] = "none";
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset")) {
        mod_binding_capture_reset();
        snprintf(next, next_size, "%s", o.default_value);
        return true;
    }
    if (!changed) return false;
    // Trailing "none" slots are dropped but earlier ones stay to hold positions: a lone third
    // binding gives "none,none,key:5", a lone first gives "key:4", and three empty slots give
    // "none".
    int last = 0;
    for (int i = 0; i < 3; ++i)
        if (slots[i] != "none") last = i;
    std::string joined = slots[0];
    for (int i = 1; i <= last; ++i) joined += "," + slots[i];
    snprintf(next, next_size, "%s", joined.c_str());
    return true;
}

// Draws one option by type and stores its new value. The model must have a provider, since it is
// used without a null check.
void draw_mod_feature_option(LauncherModel* m, const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o)
{
    const OstrelLauncherCModProvider* p = m->mods;
    ImGui::PushID(o.id);
    char next[128];
    snprintf(next, sizeof next, "%s", o.value);
    if (o.disabled) ImGui::BeginDisabled();
    bool changed = false;
    switch (o.type) {
    case OSTREL_MOD_OPTION_BOOLEAN: {
        bool on = strcmp(o.value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            snprintf(next, sizeof next, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case OSTREL_MOD_OPTION_CHOICE: {
        mod_option_control(o.label);
        std::vector<OstrelLauncherCModChoice> choices;
        for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
            OstrelLauncherCModChoice c;
            memset(&c, 0, sizeof c);
            if (p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, &c)) choices.push_back(c);
        }
        // The raw value is shown when no choice matches it, or when the matching one has no label.
        const char* preview = o.value;
        for (const auto& c : choices)
            if (strcmp(c.value, o.value) == 0) preview = c.label[0] ? c.label : c.value;
        if (ImGui::BeginCombo("##choice", preview)) {
            for (const auto& c : choices) {
                const bool sel = strcmp(c.value, o.value) == 0;
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, sel)) {
                    snprintf(next, sizeof next, "%s", c.value);
                    changed = true;
                }
                if (sel) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case OSTREL_MOD_OPTION_BINDING:
        changed = draw_mod_binding_option(o, next, sizeof next);
        break;
    case OSTREL_MOD_OPTION_TEXT:
        changed = draw_mod_text_option(m, f.package_id, f.id, o, next, sizeof next);
        break;
    // Types not listed above are treated as integers.
    default:
        changed = draw_mod_integer_option(o, next, sizeof next);
        break;
    }
    mod_option_tooltip(o);
    if (o.disabled) ImGui::EndDisabled();
    if (changed && !o.disabled && p->feature_set_option) {
        if (!p->feature_set_option(p->ctx, f.package_id, f.id, o.id, next)) mod_note_error(m);
        refresh_bios(m);
    }
    ImGui::PopID();
}

bool mod_resource_is_directory(const OstrelLauncherCModResource& r)
{
    return strcmp(r.format, "directory") == 0 || strcmp(r.format, "folder") == 0;
}

bool ostrel_mod_resource_is_managed(const OstrelLauncherCModResource* r)
{
    return r && strcmp(r->format, "managed") == 0;
}

// Opens a picker and reports through on_done: a null path for a cancelled pick, true for a stored
// path, and false with a path for a failed store or an import. If no picker can be opened, on_done
// is not called.
void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const OstrelLauncherCModResource& resource,
                               std::function<void(const char* path, bool stored)> on_done)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || ostrel_mod_resource_is_managed(&resource)) return;
    const bool import = resource.import_on_select && p->feature_resource_import;
    if (!import && !p->feature_resource_set_path) return;
    const std::string pkg = package_id, feat = feature_id;
    const OstrelLauncherCModResource r = resource;
    auto chosen = [m, pkg, feat, r, on_done, import](const char* path) {
        // The provider is read again from the model when the pick ends, not kept from when it was
        // opened.
        const OstrelLauncherCModProvider* q = m->mods;
        if (!path || !path[0]) {
            if (on_done) on_done(nullptr, false);
            return;
        }
        if (import) {
            launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), r.id, path);
            // Reports false since no path was set here, which also means
            // prompt_missing_mod_resources does not move on to another file after an import.
            if (on_done) on_done(path, false);
            return;
        }
        if (q && q->feature_resource_set_path &&
            q->feature_resource_set_path(q->ctx, pkg.c_str(), feat.c_str(), r.id, path)) {
            snprintf(m->mod_status, sizeof m->mod_status, "%s verified. Changes apply on PLAY.", r.label);
            if (on_done) on_done(path, true);
            return;
        }
        mod_note_error(m);
        if (on_done) on_done(path, false);
    };
    if (mod_resource_is_directory(resource))
        ui_pick_folder(m, resource.label, chosen);
    else
        ui_pick_file(m, resource.label, split_patterns(resource.file_patterns),
                     resource.file_description[0] ? resource.file_description : nullptr, chosen);
}

// Asks for required files that have no path yet, one picker at a time, starting at the given
// index.
void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int first_index)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_resource_count || !p->feature_resource_get ||
        (!p->feature_resource_set_path && !p->feature_resource_import))
        return;
    const int n = p->feature_resource_count(p->ctx, package_id, feature_id);
    for (int i = first_index < 0 ? 0 : first_index; i < n; ++i) {
        OstrelLauncherCModResource r;
        memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->ctx, package_id, feature_id, i, &r) || !r.required || r.path[0] ||
            ostrel_mod_resource_is_managed(&r))
            continue;
        const std::string pkg = package_id, feat = feature_id;
        const std::string label = r.label;
        // Storing a path continues from the next index, so a resource is not asked for twice in
        // one run. Cancelling stops the chain with a status message; a failed store also stops it,
        // its error already noted.
        pick_mod_feature_resource(m, package_id, feature_id, r, [m, pkg, feat, label, i](const char* path, bool stored) {
            if (stored)
                prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
            else if (!path)
                snprintf(m->mod_status, sizeof m->mod_status, "%s not selected. Select it under Files before PLAY.",
                         label.c_str());
        });
        // Stops after opening one picker; the callback carries on the search.
        return;
    }
}
