// The widescreen layer at start-up. The game description's lists reach
// their tables once, before the guest runs; a table the widescreen layer
// refuses is reported by it and left empty. The projection refresh later
// calls widescreen_startup_configure whenever the aspect or mode changes.
#include "startup/widescreen_startup.h"

#include <cstdio>
#include <vector>

#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "game_config.h"
#include "geometry/gte_projection_ext.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_wide_cone.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_backdrop_preload.h"
#include "geometry/ws_cull_sites.h"
#include "geometry/ws_hud.h"
#include "geometry/ws_masks.h"
#include "geometry/ws_scene.h"
#include "gl/gl_wide.h"
#include "startup/mod_services.h"

namespace {

// Passes the widescreen part of a game description on to the GTE, the widescreen layer and the
// OpenGL renderer, and keeps three of its values for later calls. widescreen_startup_apply fills
// these statics while it hands out switches, state gates and site tables. After that,
// widescreen_startup_configure reads the anchor and the HUD flag at each projection change, the
// proportional hook reads the third, and the summary reads the first two. So apply has to run
// before the others: until then the statics are zero and act as if the description had set
// nothing.
uint32_t s_anchor_addr;
int s_hud_sprt;
int s_auto_ui_proportional_cfg;  // the game description's, for a mod's reset

// The setters take a raw pointer and an int count. data() of an empty vector may be null, so the
// count of 0 is what marks an empty table.
int count_of(const std::vector<uint32_t>& v) { return (int)v.size(); }

// Turns each list of site records into parallel arrays, in which index i describes the same site
// in every column. The vectors are shared between tables and have to be cleared before each
// refill, or the rows of the previous table would go out again with the next one.
void apply_matched_tables(const TarnwheelV4::GameConfig& g)
{
    std::vector<uint32_t> a, e, m;
    for (const auto& s : g.ws_cull_masked_reject_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
        m.push_back(s.reject_mask);
    }
    gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), (int)a.size());
    // The third column is left as it is here, because the packed-x table has none; it is cleared
    // further down, before its next use.
    a.clear();
    e.clear();
    for (const auto& s : g.ws_cull_packed_x_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
    }
    gpu_ws_set_packed_x_sites(a.data(), e.data(), (int)a.size());
    a.clear();
    e.clear();
    m.clear();
    for (const auto& s : g.ws_cull_keep_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
        m.push_back(s.result);
    }
    gpu_ws_set_cull_keep_sites(a.data(), e.data(), m.data(), (int)a.size());
    a.clear();
    e.clear();
    m.clear();
    std::vector<int32_t> half;
    for (const auto& s : g.ws_cull_scale_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
        m.push_back(s.operand);
        half.push_back((int32_t)s.half_extent);
    }
    gpu_ws_set_cull_scale_sites(a.data(), e.data(), m.data(), half.data(), (int)a.size());
    a.clear();
    e.clear();
    for (const auto& s : g.ws_cull_angle_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
    }
    gpu_ws_set_angle_sites(a.data(), e.data(), (int)a.size());
    a.clear();
    e.clear();
    for (const auto& s : g.ws_signed_x_bound_sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), (int)a.size());

    // Each site owns four slots, so three sites give twelve entries in fa, fe and fr. The
    // declaration order matters: fe and fr take their size from fa, which therefore has to come
    // first.
    std::vector<uint32_t> verts, fa(4 * g.ws_cull_sxy_sites.size()), fe(fa.size()), fr(fa.size()), ca, ce;
    for (size_t i = 0; i < g.ws_cull_sxy_sites.size(); ++i) {
        const auto& s = g.ws_cull_sxy_sites[i];
        verts.push_back(s.vertices);
        // Site i fills slots 4i to 4i+3. A short list is padded with 0 and entries past the fourth
        // are dropped: site 1 with three fold addresses fills slots 4, 5 and 6 and leaves 0 in
        // slot 7.
        for (size_t k = 0; k < 4; ++k) {
            fa[4 * i + k] = k < s.fold_addresses.size() ? s.fold_addresses[k] : 0;
            fe[4 * i + k] = k < s.fold_expected.size() ? s.fold_expected[k] : 0;
            fr[4 * i + k] = k < s.vertex_regs.size() ? s.vertex_regs[k] : 0;
        }
        ca.push_back(s.consumer_address);
        ce.push_back(s.consumer_expected);
    }
    // The count is the number of sites, not of slots: for three sites it is 3, although the fold
    // arrays hold twelve entries.
    gpu_ws_set_sxy_cull_sites(verts.data(), fa.data(), fe.data(), fr.data(), ca.data(), ce.data(), (int)verts.size());
}

// Flattens the cone's sites into parallel columns, filling in the cone-wide register wherever a
// site names none of its own.
void apply_aspect_cone(const TarnwheelV4::WidescreenAspectConeConfig& c)
{
    std::vector<uint32_t> a, e, thr, obj, x, z, y, guard;
    // All bits set means that the site has no register of its own. Register 0 is passed on as an
    // explicit choice, so 0 cannot be used as the marker.
    auto reg = [](uint32_t site, uint32_t dflt) { return site == 0xFFFFFFFFu ? dflt : site; };
    for (const auto& s : c.sites) {
        a.push_back(s.address);
        e.push_back(s.expected);
        thr.push_back(s.cosine_threshold);
        obj.push_back(reg(s.object_reg, c.object_reg));
        x.push_back(reg(s.x_reg, c.x_reg));
        z.push_back(reg(s.z_reg, c.z_reg));
        y.push_back(reg(s.y_reg, c.y_reg));
        guard.push_back(s.queue_guard ? 1 : 0);
    }
    // The site count covers the per-site columns alone. The forward offsets and the queue arrays
    // go without a count, so their lengths have to agree with what the callee reads.
    gpu_ws_set_aspect_cone(a.data(), e.data(), thr.data(), obj.data(), x.data(), z.data(), y.data(), guard.data(),
                           (int)a.size(), c.forward_addr, c.forward_offsets.data(), c.object_type_offset,
                           c.hysteresis_pixels, c.queue_reserve, c.queue_count_addrs.data(),
                           c.queue_capacities.data(), c.queue_type_masks.data());
}

// A native-wide picture shown at 4:3 keeps its 4:3 rectangle while the
// widescreen services hand out native-wide drawing (for a native-wide
// local viewport: the native-wide projection).
int nw_pin(int local_native_wide)
{
    // Both globals are read at each query, so a change of mode takes effect without registering
    // the query again.
    return local_native_wide ? g_ws_projection_mode == 2 : g_ws_native_wide != 0;
}

}  // namespace

void widescreen_startup_apply(const TarnwheelV4::GameConfig& g)
{
    present_step_set_nw_pin_query(nw_pin);
    s_anchor_addr = g.ws_sprite_anchor_addr;
    s_hud_sprt = g.ws_hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(g.ws_auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.ws_auto_ui_in_place);
    s_auto_ui_proportional_cfg = g.ws_auto_ui_proportional ? 1 : 0;
    gpu_ws_set_auto_ui_proportional(s_auto_ui_proportional_cfg);
    gpu_ws_set_full_2d(g.ws_full_2d);
    gpu_ws_set_gte_game_mode(g.ws_gte_game_mode);
    gpu_ws_set_precise_nclip(g.ws_precise_nclip);
    // nw_pin and the summary read this global directly, so it has to be set before either is
    // asked.
    g_ws_native_wide = g.ws_native_wide ? 1 : 0;
    gpu_ws_set_gameplay_state_gate(g.ws_gameplay_state_addr, g.ws_gameplay_state_values.data(),
                                   count_of(g.ws_gameplay_state_values));
    gpu_ws_set_clear_reveal(g.ws_clear_reveal);
    gpu_ws_bg2d_configure(g.ws_bg2d_layer_base, g.ws_bg2d_ring_base, g.ws_bg2d_map_size_addr,
                          g.ws_bg2d_layer_stride_addr, g.ws_bg2d_ring_cols, g.ws_bg2d_layer_count,
                          g.ws_bg2d_layer_struct_stride, g.ws_bg2d_packet_cap);
    gpu_ws_set_cull_guard_pixels(g.ws_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(g.ws_cull_activation_guard_pixels);
    gpu_ws_set_local_viewport_state_gate(g.netplay_local_viewport_state_addr,
                                         g.netplay_local_viewport_state_values.data(),
                                         count_of(g.netplay_local_viewport_state_values));
    // A split local viewport is drawn native-wide unless it is projected.
    gpu_ws_set_local_viewport_native_wide(g.netplay_local_viewport == "vertical_split" &&
                                          g.netplay_local_viewport_renderer != "projection");

    gpu_ws_set_nw_hud_corners(g.ws_nw_hud_corners);
    gpu_ws_set_nw_backdrop(g.ws_nw_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.ws_nw_phase_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.ws_nw_flat_backdrop);
    gpu_ws_set_nw_textured_edges(g.ws_nw_textured_edges, g.ws_nw_textured_edge_scale);
    // A title that needs its whole wide picture mirrored turns the fast centre off.
    gl_renderer_set_wide_fast(!g.ws_nw_full_mirror);
    gpu_ws_set_nw_left_hud_packet_range(g.ws_nw_left_hud_packet_lo, g.ws_nw_left_hud_packet_hi);
    gte_ws_configure_dome_sites(g.ws_dome_call_sites.data(), count_of(g.ws_dome_call_sites));

    // The reset comes before the site setters below; after them it could take away what they have
    // just set.
    gpu_ws_cull_sites_reset();
    gpu_ws_set_local_viewport_width_sites(g.netplay_local_viewport_width_sites.data(),
                                          count_of(g.netplay_local_viewport_width_sites));
    gpu_ws_set_cull_screen_x_sites(g.ws_cull_screen_x_sites.data(), count_of(g.ws_cull_screen_x_sites));
    // The lists here have the same type, so a swapped pair would still compile. Keep each pointer
    // next to its own count.
    gpu_ws_set_explicit_cull_sites(g.ws_cull_bias_sites.data(), count_of(g.ws_cull_bias_sites),
                                   g.ws_cull_slti_sites.data(), count_of(g.ws_cull_slti_sites),
                                   g.ws_cull_range_sites.data(), count_of(g.ws_cull_range_sites));
    gpu_ws_set_bias_lower_cull_sites(g.ws_cull_bias_lower_sites.data(), count_of(g.ws_cull_bias_lower_sites));
    gpu_ws_set_slti_lower_cull_sites(g.ws_cull_slti_lower_sites.data(), count_of(g.ws_cull_slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(g.ws_cull_negsub_sites.data(), count_of(g.ws_cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(g.ws_cull_vxrange_sites.data(), count_of(g.ws_cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(g.ws_cull_depth_sites.data(), count_of(g.ws_cull_depth_sites));
    gpu_ws_set_plane_nx_sites(g.ws_cull_plane_nx_sites.data(), count_of(g.ws_cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(g.ws_cull_xclip_load_sites.data(), count_of(g.ws_cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(g.ws_cull_bltz_sites.data(), count_of(g.ws_cull_bltz_sites),
                                 g.ws_cull_bgez_sites.data(), count_of(g.ws_cull_bgez_sites),
                                 g.ws_cull_branch_keep_sites.data(), count_of(g.ws_cull_branch_keep_sites));
    gpu_ws_set_clip_edge_x_load_sites(g.ws_cull_clip_edge_x_load_sites.data(),
                                      count_of(g.ws_cull_clip_edge_x_load_sites), ws_cull_clip_edge_width(g));
    apply_matched_tables(g);
    // A default-built description serves as the yardstick: when both lists equal its lists, no
    // call is made. When just one differs, both are sent.
    const auto defaults = TarnwheelV4::GameConfig{};
    if (g.ws_cull_w_imms != defaults.ws_cull_w_imms || g.ws_cull_h_imms != defaults.ws_cull_h_imms)
        gpu_ws_set_cull_imms(g.ws_cull_w_imms.data(), count_of(g.ws_cull_w_imms), g.ws_cull_h_imms.data(),
                             count_of(g.ws_cull_h_imms));
    gpu_ws_set_auto_hooks(g.ws_auto_screen_x_cull, g.ws_auto_backdrop_preload);
    // Unlike the setters above, this one is not called at all for an empty list.
    if (!g.ws_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(g.ws_backdrop_x_sites.data(), count_of(g.ws_backdrop_x_sites));
    // The same preload switch also went into the automatic hooks above, so a change to its source
    // has to reach both calls.
    gpu_ws_set_adaptive_backdrop_preload(g.ws_auto_backdrop_preload);
    apply_aspect_cone(g.ws_aspect_cone);
}

// Any negative request restores the description's value. With a description that says 1, a mod
// asking for 0 and then -1 sends 0 and then 1.
void widescreen_startup_set_hud_proportional(int proportional)
{
    gpu_ws_set_auto_ui_proportional(proportional < 0 ? s_auto_ui_proportional_cfg : proportional);
}

void widescreen_startup_summary()
{
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Cross-multiplying avoids a division, and 64 bits avoid overflow. 4:3 gives 12 and 12, and
    // 8:6 gives 24 and 24, so both stay silent; 16:9 gives 48 against 36 and is printed.
    if ((int64_t)num * 3 == (int64_t)den * 4)
        return;
    // An anchor address of 0 counts as having no sprite tags.
    std::printf("tarnwheel: widescreen %d:%d (%s%s%s; engages at game entry)\n", num, den,
                g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                s_anchor_addr ? " + sprite tags" : "", s_hud_sprt ? " + HUD squash" : "");
    // Flushed so that the line shows at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
}

void widescreen_startup_configure(int gte_num, int gte_den, int num, int den, int mode)
{
    gte_set_display_aspect(gte_num, gte_den);
    // The HUD squash is withheld in mode 0, while the anchor address goes along in every mode. The
    // layer's aspect is a separate pair from the one the GTE has just received.
    gpu_ws_configure(num, den, s_anchor_addr, mode ? s_hud_sprt : 0, mode);
}
