/*
 * Draws the controller pak cards and the peripheral list, and hands each choice the user makes to
 * the launcher model. A small table maps a pak kind to its label and card body; panel_tpak_draw
 * collects the ports whose kind has a body and draw_pak_card calls that body through the table.
 * The Transfer Pak body shows either the host's cartridge library as a drop-down or plain Browse
 * and Clear buttons, then the battery save. File choices come back through picker callbacks, which
 * hold the model pointer and the port or slot by value and write through the model's setters. No
 * state is kept here: each draw reads the model afresh.
 */
#include "pak_cards.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <imgui.h>

#include "launcher_backend.h"
#include "launcher_model_extras.h"
#include "launcher_model_paks.h"
#include "shell_widgets.h"

namespace {

// The first entry doubles as the fallback of pak_kind_def, so it has to stay first. Kinds above 0
// also select a bit in the options mask that pak_kind_picker tests, so renumbering one changes
// which bit offers it.
const PakKindDef kPakKinds[] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
    {2, "Rumble Pak", nullptr},
};

// Points into path instead of copying, so the result lives as long as path does. "/roms/a.gb"
// gives "a.gb", and a name without a slash comes back whole.
const char* base_name(const char* path)
{
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// The shortened text may sit in the local buffer, so it is drawn before this returns. Going
// through "%s" keeps a percent sign in a file name from being read as a format.
void elided(const char* s, float w, const LngColor& c)
{
    char out[512];
    ImGui::TextColored(col(c), "%s", elide_left(s, w, out, sizeof out));
}

// A null name from the picker leaves the port's cartridge as it was.
void pick_rom(LauncherModel* m, int port)
{
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* f) {
                     if (f) launcher_model_set_tpak_rom(m, port, f);
                 });
}

// Like pick_rom, a null name changes nothing; clearing the save is a separate button.
void pick_save(LauncherModel* m, int port)
{
    ui_pick_file(m, "Select battery save", {"*.sav", "*.srm"}, "Game Boy battery save (.sav .srm)",
                 [m, port](const char* f) {
                     if (f) launcher_model_set_tpak_save(m, port, f);
                 });
}

// Setting kind 1 after the clear makes the port end on the Transfer Pak whatever the clear does to
// the kind, so its card stays on screen for the next choice.
void remove_cartridge(LauncherModel* m, int port)
{
    launcher_model_clear_tpak(m, port);
    launcher_model_set_n64_pak_kind(m, port, 1);
}

// An empty prefix matches any string, which is why library_cartridge tests cart_label[0] before it
// compares.
bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The host's cartridge list: the drop-down of known cartridges, each
// verified one taken at once and the others located by the user. A
// loaded file that no entry names shows as no cartridge, but drawing never
// clears it: only a choice in the list does. True when the card goes on
// with the resolved cartridge's details.
bool library_cartridge(LauncherModel* m, const LauncherTheme& th, int port, float W, int kind)
{
    const OstrelLauncherCCartridgeLibrary* lib = m->cartridge_library;
    const OstrelLauncherCTpak& info = m->tpak_info[port];
    // The path alone does not resolve a cartridge: the file must also be inspected, not refused,
    // carry a label and, where files are required, be readable. The loaded label is matched as a
    // prefix, so a library entry may add text after it: "Foo" matches an entry "Foo (found)".
    const bool has_cart = m->s.tpak_rom_path[port][0];
    const bool rom_ok = !m->require_tpak_files || m->tpak_rom_readable[port];
    char label[96], path[4096];
    bool resolved = false;
    if (has_cart && m->tpak_inspected[port] && !info.rom_refused && info.cart_label[0] && rom_ok)
        for (int i = 0; i < lib->count && !resolved; ++i) {
            int verified = 0;
            label[0] = path[0] = 0;
            if (lib->get(lib->ctx, i, label, sizeof label, path, sizeof path, &verified) &&
                starts_with(label, info.cart_label))
                resolved = true;
        }
    const char* preview = resolved ? info.cart_label : "No Cartridge";
    ImGui::SetNextItemWidth(W);
    if (ImGui::BeginCombo("##cartridge", preview)) {
        if (ImGui::Selectable("No Cartridge", !resolved)) remove_cartridge(m, port);
        for (int i = 0; i < lib->count; ++i) {
            int verified = 0;
            label[0] = path[0] = 0;
            if (!lib->get(lib->ctx, i, label, sizeof label, path, sizeof path, &verified)) continue;
            // The host fills these buffers, so the last byte of each is forced to zero before they
            // are used as strings.
            label[sizeof label - 1] = path[sizeof path - 1] = 0;
            ImGui::PushID(i);
            // Without the resolved test, the placeholder text in preview would be compared with
            // the library's labels.
            if (ImGui::Selectable(label, resolved && starts_with(label, preview))) {
                // A verified entry already has a usable path and is taken at once; any other asks
                // the user for the file first.
                if (verified) {
                    launcher_model_set_tpak_rom(m, port, path);
                } else {
                    char title[128];
                    snprintf(title, sizeof title, "Locate %s", label);
                    ui_pick_file(m, title, {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                                 [m, port, i](const char* file) {
                                     // The library is read from the model again when the picker
                                     // answers, and its pointers are tested anew. The entry is
                                     // known by its index i, so set_path relies on the library
                                     // keeping its order while the picker is open.
                                     const OstrelLauncherCCartridgeLibrary* l = m->cartridge_library;
                                     if (file && l && l->set_path && l->set_path(l->ctx, i, file)) {
                                         launcher_model_set_tpak_rom(m, port, file);
                                         return;
                                     }
                                     // Reached on a cancelled picker as well as on a refused file,
                                     // so both end with no cartridge, but a cancel leaves no
                                     // message. The reason is written after the removal, so
                                     // nothing the removal does to the port can wipe it.
                                     remove_cartridge(m, port);
                                     if (!file) return;
                                     const char* why = l && l->status ? l->status(l->ctx) : nullptr;
                                     snprintf(m->tpak_refusal[port], sizeof m->tpak_refusal[port], "%s",
                                              why && why[0] ? why : "That file is not this cartridge.");
                                 });
                }
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // The refusal has to be drawn here, because returning false makes pak_body_transfer stop
    // before it reaches its own refusal text.
    if (!resolved) {
        image_fit_centered(shell_textures()->cart[0], 120, 78, W);
        if (m->tpak_refusal[port][0]) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + W);
            ImGui::TextColored(col(th.warn), "%s", m->tpak_refusal[port]);
            ImGui::PopTextWrapPos();
        }
        return false;
    }
    // The caller has already limited kind to 0 to 4, so it can index the cartridge pictures
    // directly.
    image_fit_centered(shell_textures()->cart[kind], 120, 78, W);
    return true;
}

}  // namespace

// An unknown kind gets the "None" entry, so callers can use the reference without a check. It
// points into a static table and stays valid.
const PakKindDef& pak_kind_def(int kind)
{
    for (const PakKindDef& d : kPakKinds)
        if (d.kind == kind) return d;
    return kPakKinds[0];
}

int pak_kind_of(const LauncherModel* m, int port) { return launcher_model_n64_pak_kind(m, port); }

void pak_kind_picker(LauncherModel* m, int port, float w)
{
    // The ID does not include the port, so pickers that share a window need a per-port ID pushed
    // by the caller.
    ImGui::PushID("pak");
    const int cur = pak_kind_of(m, port);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##pakkind", ui_text(pak_kind_def(cur).label))) {
        const unsigned options = launcher_model_n64_pak_options();
        for (const PakKindDef& d : kPakKinds) {
            // Kind 1 tests bit 0 and kind 2 tests bit 1, so a mask of 2 offers None and Rumble
            // Pak. Kind 0 is tested first because it has no bit and would shift by -1.
            if (d.kind != 0 && !(options & (1u << (d.kind - 1)))) continue;
            if (ImGui::Selectable(ui_text(d.label), d.kind == cur)) launcher_model_set_n64_pak_kind(m, port, d.kind);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

void pak_section_heading(int port, const char* kind_label)
{
    // Port 0 with "Transfer Pak" reads "PLAYER 1 - TRANSFER PAK". Only ASCII letters are raised,
    // so the bytes of multi-byte UTF-8 characters in a translation pass through unchanged.
    char h[64];
    snprintf(h, sizeof h, "%s %d - %s", ui_text("PLAYER"), port + 1, ui_text(kind_label));
    for (char* c = h; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    eyebrow_tracked(h);
}

void draw_pak_card(LauncherModel* m, const LauncherTheme& th, int port, float w)
{
    char id[16];
    snprintf(id, sizeof id, "pak%d", port);
    // The group turns the whole card into one item, so that SameLine in panel_tpak_draw places the
    // next card beside it. end_panel runs whether or not begin_panel returned true.
    ImGui::BeginGroup();
    if (begin_panel(id, w, false, false)) {
        ImGui::PushID(port);
        const PakKindDef& d = pak_kind_def(pak_kind_of(m, port));
        pak_section_heading(port, d.label);
        if (d.body) d.body(m, th, port);
        ImGui::PopID();
    }
    end_panel();
    ImGui::EndGroup();
}

// Drawing never changes the port's files: only the buttons do.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port)
{
    // The port indexes the model's per-port arrays below, so it is checked before the first
    // access.
    if (port < 0 || port > 3) return;
    float W = ImGui::GetContentRegionAvail().x;
    if (W > 340) W = 340;
    const float g = th.spacing_sm;
    // Two buttons and the gap fill the width: at 340 with a gap of 8 each is 166 wide.
    const ImVec2 bs((W - g) / 2, 32);
    const char* rom = m->s.tpak_rom_path[port];
    const char* save = m->s.tpak_save_path[port];
    const bool has_cart = rom[0], has_save = save[0];
    // When the host does not require the files, a path is enough; otherwise the file must be
    // readable too.
    const bool cart_ready = has_cart && (!m->require_tpak_files || m->tpak_rom_readable[port]);
    const OstrelLauncherCTpak& info = m->tpak_info[port];
    // Until the port has been inspected the kind is taken as 0. The limit to 0 to 4 keeps an odd
    // value from indexing past the pictures.
    int kind = m->tpak_inspected[port] ? info.cart_kind : 0;
    kind = kind < 0 ? 0 : kind > 4 ? 4 : kind;
    const OstrelLauncherCCartridgeLibrary* lib = m->cartridge_library;
    if (lib && lib->get && lib->count > 0) {
        // With a library but no resolved cartridge the card ends here, so the battery save
        // controls are not shown either.
        if (!library_cartridge(m, th, port, W, kind)) return;
    } else {
        image_fit_centered(shell_textures()->cart[kind], 120, 78, W);
        // The name comes from the inspected label, else from the file name, else from the
        // placeholder.
        const char* name = info.cart_label[0] && m->tpak_inspected[port] ? info.cart_label :
                           has_cart                                     ? base_name(rom) :
                                                                          ui_text("No cartridge");
        elided(name, W, cart_ready ? th.text : th.text_muted);
    }
    if (m->tpak_inspected[port] && info.trainer_name[0]) {
        char t[96];
        // An ID of 0 is left out; 42 is shown as 00042. The escaped bytes are a middle dot in
        // UTF-8.
        if (info.trainer_id) snprintf(t, sizeof t, "%s  \xC2\xB7  ID %05d", info.trainer_name, info.trainer_id);
        else snprintf(t, sizeof t, "%s", info.trainer_name);
        elided(t, W, th.text_muted);
    }
    if (has_cart && !cart_ready) ImGui::TextColored(col(th.text_muted), "%s", ui_text("Cartridge file unavailable"));
    if (!(lib && lib->get && lib->count > 0)) {
        // The battery save below has buttons with the same labels, so each pair needs its own ID
        // scope or ImGui would treat them as the same widgets.
        ImGui::PushID("cartridge");
        if (ImGui::Button(ui_text("Browse"), bs)) pick_rom(m, port);
        ImGui::SameLine(0, g);
        // Clear stays usable when just a save path is left, so a port without a cartridge can
        // still be emptied.
        ImGui::BeginDisabled(!has_cart && !has_save);
        if (ImGui::Button(ui_text("Clear"), bs)) remove_cartridge(m, port);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(1, 6));
    ImGui::TextUnformatted(ui_text("Battery save"));
    elided(has_save ? base_name(save) : ui_text("No save selected"), W, th.text_muted);
    if (has_save && m->require_tpak_files && !m->tpak_save_readable[port])
        ImGui::TextColored(col(th.text_muted), "%s", ui_text("Battery save file unavailable"));
    // A message stored on the port wins over the one from the inspection, which counts only if the
    // ROM or the save was refused.
    const char* refusal = m->tpak_refusal[port][0] ? m->tpak_refusal[port] :
                          (m->tpak_inspected[port] && (info.rom_refused || info.save_refused) && info.refusal[0])
                              ? info.refusal :
                              nullptr;
    if (refusal) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + W);
        ImGui::TextColored(col(th.warn), "%s", refusal);
        ImGui::PopTextWrapPos();
    }
    ImGui::PushID("battery-save");
    // Choosing a save needs a usable cartridge, but clearing one does not, so a leftover save can
    // still be removed.
    ImGui::BeginDisabled(!cart_ready);
    if (ImGui::Button(ui_text("Browse"), bs)) pick_save(m, port);
    ImGui::EndDisabled();
    ImGui::SameLine(0, g);
    ImGui::BeginDisabled(!has_save);
    if (ImGui::Button(ui_text("Clear"), bs)) launcher_model_set_tpak_save(m, port, "");
    ImGui::EndDisabled();
    ImGui::PopID();
}

// Uses the same test as panel_tpak_draw, a kind with a card body, so the panel is not offered when
// it would have nothing to draw.
int avail_tpak(const LauncherModel* m)
{
    if (!m || !m->lock_device) return 0;
    const int n = launcher_model_pak_ports(m);
    for (int p = 0; p < n; ++p)
        if (pak_kind_def(pak_kind_of(m, p)).body) return 1;
    return 0;
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th) return;
    int ports[4], n = 0;
    const int count = launcher_model_pak_ports(m);
    for (int p = 0; p < count && n < 4; ++p)
        if (pak_kind_def(pak_kind_of(m, p)).body) ports[n++] = p;
    if (n == 0) return;
    const float gap = th->spacing_md, avail = ImGui::GetContentRegionAvail().x;
    // A row of k cards needs 300k + gap(k - 1), hence the extra gap on both sides of the division.
    // With 930 available and a gap of 12, 942 / 312 gives 3 cards of 302 each; with two ports the
    // limit n makes it 2 cards of 459.
    int per_row = (int)((avail + gap) / (300 + gap));
    per_row = per_row < 1 ? 1 : per_row > n ? n : per_row;
    float w = (avail - gap * (per_row - 1)) / per_row;
    if (w < 1) w = avail;
    for (int i = 0; i < n; ++i) {
        if (i % per_row != 0) ImGui::SameLine(0, gap);
        else if (i > 0) ImGui::Dummy(ImVec2(1, gap));
        draw_pak_card(m, *th, ports[i], w);
    }
}

void request_peripheral_image(LauncherModel* m, int slot, const OstrelLauncherCPeripheralConfig& config)
{
    // The callback carries its own copy, as the config passed in may be a local of the caller that
    // is gone when the picker answers.
    const OstrelLauncherCPeripheralConfig copy = config;
    ui_pick_file(m, "Mount storage image", {"*.img", "*.raw", "*.bin", "*.sd"},
                 "Raw storage image (.img, .raw, .bin, .sd)", [m, slot, copy](const char* f) {
                     // The slot is checked when the answer arrives, against the device count of
                     // that moment.
                     if (!f || slot < 0 || slot >= m->num_peripherals) return;
                     // A path over 1023 bytes is refused with a note on the device, which
                     // draw_peripherals shows; the mounted configuration stays as it was.
                     if (strlen(f) > 1023) {
                         snprintf(m->peripherals[slot].error, sizeof m->peripherals[slot].error, "%s",
                                  "The image path is too long.");
                         return;
                     }
                     OstrelLauncherCPeripheralConfig c = copy;
                     snprintf(c.image_path, sizeof c.image_path, "%s", f);
                     launcher_model_set_peripheral(m, slot, &c);
                 });
}

void draw_peripherals(LauncherModel* m, const LauncherTheme& th)
{
    if (!m->peripherals || !m->peripheral_apply_cb || m->num_peripherals <= 0) return;
    ImGui::Dummy(ImVec2(1, th.spacing_md));
    if (begin_panel("peripherals", 0, false, false)) {
        ImGui::TextColored(col(th.accent), "%s", m->peripherals_title ? m->peripherals_title : "Peripherals");
        const bool compact = m->system_media_title != nullptr;
        for (int i = 0; i < m->num_peripherals; ++i) {
            OstrelLauncherCPeripheral& d = m->peripherals[i];
            // Skipped before PushID, so the ID stack stays balanced.
            if (d.num_kinds <= 0 || !d.kinds) continue;
            ImGui::PushID(i);
            ImGui::Separator();
            const float x0 = ImGui::GetCursorPosX();
            if (compact) ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(d.label ? d.label : "Device");
            if (compact) ImGui::SameLine(x0 + 64);
            // An index outside the list is shown as kind 0, which keeps the lookups in kinds
            // within bounds.
            const int cur = d.config.kind >= 0 && d.config.kind < d.num_kinds ? d.config.kind : 0;
            ImGui::SetNextItemWidth(-1);
            if (ImGui::BeginCombo("##kind", d.kinds[cur].label ? d.kinds[cur].label : "")) {
                for (int k = 0; k < d.num_kinds; ++k) {
                    if (!ImGui::Selectable(d.kinds[k].label ? d.kinds[k].label : "", k == cur)) continue;
                    OstrelLauncherCPeripheralConfig c = d.config;
                    c.kind = k;
                    // Moving between two kinds that need an image keeps the path, and a kind that
                    // needs none drops it. If an image is needed and none is set, nothing is
                    // applied until the user picks a file, so a cancel keeps the old kind.
                    if (!d.kinds[k].needs_image || c.image_path[0]) {
                        if (!d.kinds[k].needs_image) c.image_path[0] = 0;
                        launcher_model_set_peripheral(m, i, &c);
                    } else {
                        // A newly chosen image starts read-only; the checkbox below lifts that.
                        c.read_only = 1;
                        request_peripheral_image(m, i, c);
                    }
                }
                ImGui::EndCombo();
            }
            if (d.kinds[cur].needs_image) {
                ImGui::TextWrapped("%s", base_name(d.config.image_path));
                bool ro = d.config.read_only != 0;
                if (ImGui::Checkbox("Read only", &ro)) {
                    // Changes go out as a whole edited copy; the shown configuration is not
                    // touched here, so the widgets follow whatever the model holds afterwards.
                    OstrelLauncherCPeripheralConfig c = d.config;
                    c.read_only = ro ? 1 : 0;
                    launcher_model_set_peripheral(m, i, &c);
                }
                if (ImGui::Button("Change image...")) request_peripheral_image(m, i, d.config);
                ImGui::SameLine();
                if (ImGui::Button("Eject")) {
                    // Kind 0 with an empty path is the ejected state.
                    OstrelLauncherCPeripheralConfig c = d.config;
                    c.kind = 0;
                    c.image_path[0] = 0;
                    launcher_model_set_peripheral(m, i, &c);
                }
            }
            // The compact layout drops the status of an empty device and the launch notice; errors
            // are shown in either layout.
            const bool hide = compact && (cur == 0 || strstr(d.status, "connects at launch"));
            if (d.status[0] && !hide) ImGui::TextColored(col(th.text_muted), "%s", d.status);
            if (d.error[0]) {
                ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
                ImGui::TextWrapped("%s", d.error);
                ImGui::PopStyleColor();
            }
            ImGui::PopID();
        }
    }
    end_panel();
}
