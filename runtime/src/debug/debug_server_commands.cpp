// The debug server's command table and request execution.
//
// Every name a client may send is in the table, in a fixed order; a name
// whose family is not in this build answers "not built". Lookup is a
// linear walk (case-sensitive). A command runs on the main thread inside
// the host-store bracket, so its memory accesses are not taken for guest
// accesses; an exception escaping a handler becomes an error reply.
#include "debug_server_commands.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "debug_server_gprof.h"
#include "machine/psx_memory_watchers.h"
#include "debug_server_diagcmds.h"
#include "debug_server_gpu.h"
#include "debug_server_gpucap.h"
#include "debug_server_hostprof.h"
#include "debug_server_phase.h"
#include "debug_server_pgxp.h"
#include "debug_server_protocol.h"
#include "debug_server_render_opts.h"
#include "debug_server_video.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/unknown_dispatch_ring.h"
#include "dispatch/psx_fntrace.h"
#include "psx_memory.h"
#include "xlate/text_xlate.h"

namespace {

using CmdHandler = void (*)(int id, const char* json);
// One row pairs a request name with the function that answers it. The two fields may be null
// independently and mean different things: a null name ends the table, while a null handler marks
// a name that is known but has nothing to run.
struct CmdEntry {
    // Compared by strcmp over its full length, so a prefix such as "wtrace" matches no row. Only
    // the closing row may hold null here, because the lookup loop stops at the first null name and
    // rows after it would never be found.
    const char* name;
    // Receives the reply id, already parsed, and the complete request line, from which it reads
    // its own arguments. That line is not necessarily JSON: a bare-word request such as "ping"
    // arrives here as typed, so a handler has to cope with keys that are absent.
    CmdHandler handler;
};

// Position matters in two ways. The first row whose name matches wins, and a row's position is the
// index by which debug_server_command_name hands it out, so inserting in the middle shifts the
// later indices. Several names share a handler: "dump_ram" runs the same code as "read_ram", and
// "wtrace_add", "wtrace_del" and "wtrace_clear" the same as "wtrace_arm", "wtrace_disarm" and
// "wtrace_reset". New rows go above the closing null pair, which both the lookup and the count
// rely on.
const CmdEntry s_commands[] = {
    {"phase_profile", handle_phase_profile},
    {"starv_ring", handle_starv_ring},
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"warm_cd_route", cmd_warm_cd_route},
    {"phase_hot", handle_phase_hot},
    {"gcp_ring", handle_gcp_ring},
    {"idle_skip", cmd_idle_skip},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"ping", cmd_ping},
    {"xlate", cmd_xlate},
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"latency", handle_latency},
    {"vk_perf", cmd_vk_perf},
    {"game_options", cmd_game_options},
    {"stack_profile", cmd_stack_profile},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {"ce_profile", handle_ce_profile},
    {"frame", cmd_frame},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"write_bulk", cmd_write_bulk},
    {"gpu_state", handle_gpu_state},
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"pgxp_tri_ring", handle_pgxp_tri_ring},
    {"pgxp_store_ring", handle_pgxp_store_ring},
    {"pgxp_shadow", handle_pgxp_shadow},
    {"host_profile", cmd_host_profile},
    {"hr_profile_dump", cmd_hr_profile_dump},
    {"static_call_stats", cmd_static_call_stats},
    {"hr_counters", cmd_hr_counters},
    {"direct_memory_stats", cmd_direct_memory_stats},
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {"pgxp_miss_ring", handle_pgxp_miss_ring},
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_tag_stats", handle_ws_tag_stats},
    {"mod_counters", cmd_mod_counters},
    {"mod_cmd", cmd_mod_cmd},
    {"host_launch_timings", cmd_host_launch_timings},
    {"resident_status", cmd_resident_status},
    {"netplay_status", cmd_netplay_status},
    {"resident_events", cmd_resident_events},
    {"capture_mark", handle_capture_mark},
    {"present_image_ring_stats", handle_present_image_ring_stats},
    {"render_thread", handle_render_thread},
    {"frame_gen", handle_frame_gen},
    {"present_image_ring_get", handle_present_image_ring_get},
    {"kernel_bless", cmd_kernel_bless},
    {"ws_aspect", handle_ws_aspect},
    {"display_aspect", handle_display_aspect},
    {"perf", handle_perf},
    {"pacer_stats", handle_pacer_stats},
    {"present_latency", handle_present_latency},
    {"vblank_lock", handle_vblank_lock},
    {"hd_uploads", handle_hd_uploads},
    {"fmv_hd", handle_fmv_hd},
    {"window_size", cmd_window_size},
    {"ws_nw", handle_ws_nw},
    {"debug_key", cmd_debug_key},
    {"host_pause", cmd_host_pause},
    {"host_key", cmd_host_key},
    {"host_button", cmd_host_button},
    {"menu_host", cmd_menu_host},
    {"host_mouse", cmd_host_mouse},
    {"scanline", cmd_scanline},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_census", handle_ws_census},
    {"qvx6_freshfix", handle_qvx6_freshfix},
    {"mem_words", handle_mem_words},
    {"vram_peek", handle_vram_peek},
    {"func_override", handle_func_override},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"present_ring", handle_present_ring},
    {"gpu_timeline", handle_gpu_timeline},
    {"nclip_stats", handle_nclip_stats},
    {"frame_perf", handle_frame_perf},
    {"batch_sites", handle_batch_sites},
    {"post_aa", handle_post_aa},
    {"post_shader", handle_post_shader},
    {"fmv_chroma", handle_fmv_chroma},
    {"texture_lod", handle_texture_lod},
    {"accurate_blending", handle_accurate_blending},
    {"texture_filter", handle_texture_filter},
    {"bloom", handle_bloom},
    {"dithering", handle_dithering},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"render_pass_stats", handle_render_pass_stats},
    {"openxr_stats", handle_openxr_stats},
    {"openxr_views", handle_openxr_views},
    {"openxr_control", handle_openxr_control},
    {"openxr_input", handle_openxr_input},
    {"openxr_hands", handle_openxr_hands},
    {"stereo_stats", handle_stereo_stats},
    {"frame_trace", handle_frame_trace},
    {"stereo_dump", handle_stereo_dump},
    {"render_pass_dump", handle_render_pass_dump},
    {"render_pass_refuse", handle_render_pass_refuse},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_texwin_batch", handle_gl_texwin_batch},
    {"synth_recurse", handle_synth_recurse},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"presentation_peek", handle_presentation_peek},
    {"present_seq", handle_present_seq},
    {"gl_vram_diff", handle_gl_vram_diff},
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {"sio_state", cmd_sio_state},
    {"mc_status", cmd_mc_status},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump},
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"imask_trace", cmd_imask_trace},
    {"card_handoff", cmd_card_handoff},
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_dump", cmd_wtrace_dump},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_del", cmd_wtrace_disarm},
    {"wtrace_clear", cmd_wtrace_reset},
    {"freeze_check", cmd_freeze_check},
    {"d44_ring", cmd_d44_ring},
    {"irqctx_ring", cmd_irqctx_ring},
    {"irq_exc_stats", cmd_irq_exc_stats},
    {"dma_hold_stats", cmd_dma_hold_stats},
    {"pgxp_hook_stats", cmd_pgxp_hook_stats},
    {"dma_hold_ring", cmd_dma_hold_ring},
    {"sp_ring", cmd_sp_ring},
    {"disp_ring", cmd_disp_ring},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"capture_freeze", cmd_capture_freeze},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"gp1_dump", handle_gp1_dump},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"fmv_state", cmd_fmv_state},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"set_input", cmd_set_input},
    {"press", cmd_press},
    {"pad_status", cmd_pad_status},
    {"rewind_status", cmd_rewind_status},
    {"overlay_status", cmd_overlay_status},
    {"overlay_image", cmd_overlay_image},
    {"clear_input", cmd_clear_input},
    {"input_route_clear", cmd_input_route_clear},
    {"input_route_append", cmd_input_route_append},
    {"input_route_start", cmd_input_route_start},
    {"input_route_stop", cmd_input_route_stop},
    {"input_route_status", cmd_input_route_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"snapshot_status", cmd_snapshot_status},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {"screenshot", handle_present_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", handle_screenshot_hires},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"host_osd_shot", handle_host_osd_shot},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats},
    {"dump_buffer", cmd_dump_buffer},
    {"wide_full", handle_wide_full},
    {"video_info", handle_video_info},
    {"video_set", handle_video_set},
    {"display_timing", handle_display_timing},
    {"hd_textures", handle_hd_textures},
    {"dynres", handle_dynres},
    {"dynres_force", handle_dynres_force},
    {"dynres_check", handle_dynres_check},
    {"screenshot_wide_hires", handle_screenshot_wide_hires},
    {"wide_shot", handle_wide_shot},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gr_record_start", handle_gr_record_start},
    {"gr_record_stop", handle_gr_record_stop},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"gte_state", handle_gte_state},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
    {"quit", cmd_quit},
    {"dispatch_stats", cmd_dispatch_stats},
    {"segment_misses", cmd_segment_misses},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"overlay_dump", cmd_overlay_dump},
    {"cd_read_log", cmd_cd_read_log},
    {"runtime_menu", cmd_runtime_menu},
    {"disc_tray_log", cmd_disc_tray_log},
    {"disc_select", cmd_disc_select},
    {"cd_reinsert", cmd_cd_reinsert},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_static_entries", cmd_overlay_static_entries},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"callret_watch", cmd_callret_watch},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_timing", cmd_cdrom_timing},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_rescan", cmd_overlay_rescan},
    {nullptr, nullptr},
};

// Raised while a command runs: its stores are the host's, not the guest's.
struct HostStoreBracket {
    // A depth count rather than a flag, so brackets can nest: an inner one that closes takes the
    // count from 2 to 1, and the outer bracket still holds.
    HostStoreBracket() { ++g_host_store_depth; }
    // Runs on a normal return and during exception unwinding alike, so a handler that throws
    // cannot leave the count raised and have later guest stores taken for the host's.
    ~HostStoreBracket() { --g_host_store_depth; }
};

}  // namespace

extern "C" {

// The count is worked out from the array's size, so it follows the table without upkeep. The
// subtraction drops the closing null row: an array of 3 rows reports 2 commands. Names without a
// handler are included, since they are still rows.
int debug_server_command_count(void) { return (int)(sizeof s_commands / sizeof s_commands[0]) - 1; }

// Together with the count this lets a caller list the table by index, from 0 to count - 1. The
// result points to a string literal, which lives as long as the program and must not be freed or
// written to.
const char* debug_server_command_name(int i)
{
    // Both ends are checked before the array is touched. With 2 commands, 0 and 1 give names,
    // while -1 and 2 give null.
    return i >= 0 && i < debug_server_command_count() ? s_commands[i].name : nullptr;
}

// The text translation's report, embedded as the value of "xlate".
void cmd_xlate(int id, const char* json)
{
    // Room for 31 characters and the terminator.
    char sub[32];
    // A request without "sub", including the bare word "xlate", falls back to the "stats" report,
    // so the call below is never given an unset buffer.
    if (!json_get_str(json, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
    // 1 << 20 is 1048576 bytes of report text. The buffer has one byte more, so that a report
    // which fills the capacity exactly still has a place for its terminator.
    constexpr int kCap = 1 << 20;
    // Static because a megabyte is too much to put on the stack. The price is that all calls share
    // one buffer: each call overwrites the last report, and two calls must not overlap. The text
    // is copied into the reply string before the function returns, so nothing refers to the buffer
    // afterwards.
    static char s_buf[kCap + 1];
    int n = text_xlate_debug_json(sub, s_buf, kCap);
    // A negative result is treated like an empty report, which ends up as null in the reply.
    // Without this the terminator would be written in front of the buffer.
    if (n < 0) n = 0;
    // The returned length may not be used as an index until it is capped. A result of 1048600, for
    // example, becomes 1048576, the last valid index of the buffer.
    if (n > kCap) n = kCap;
    // Ends the text at this call's length. The buffer keeps its contents between calls, so without
    // the terminator the tail of an earlier, longer report could follow a short one.
    s_buf[n] = 0;
    // The reply is built in a growing string because the report can be far larger than a
    // reasonable local buffer.
    std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"xlate\":";
    // The report is inserted without quotes or escaping, so it has to be a complete JSON value
    // itself. For an empty report the word null is put in, because nothing at all after the colon
    // would make the whole reply invalid JSON.
    line += n ? s_buf : "null";
    line += "}";
    debug_server_send_line(line.c_str());
}

// The request line is ignored, so "ping" behaves the same as a bare word or as JSON; only the id
// differs. The counters are read at the moment of the call and nothing is changed, which makes
// this suitable for polling.
void cmd_ping(int id, const char*)
{
    // The casts make each counter match %llu whatever its declared width; in a variable argument
    // list a mismatch would be undefined behaviour.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}",
                          id, (unsigned long long)s_frame_count,
                          (unsigned long long)crash_trace_unknown_seq_get(), debug_unknown_dispatch_unique(),
                          (unsigned long long)psx_segment_miss_total());
}

// Accepts two request forms. A JSON line names its command under "cmd" and may carry "id" and
// arguments; anything else is taken as a bare command word. Whichever form is used, the table is
// then searched and the unaltered line is passed on to the handler. The line must not be null,
// which execute_owner_request checks beforehand.
void process_command(const char* line)
{
    // Holds 63 characters, well above the longest name in the table,
    // "overlay_native_event_granularity" with 32.
    char name[64];
    // A JSON line lacking "cmd" also takes the fallback. Its whole text then becomes the name,
    // matches no row and is answered with "unknown command".
    if (!json_get_str(line, "cmd", name, sizeof name)) {
        // The client's text is passed as an argument, not as the format, so a percent sign in it
        // is copied literally. Text beyond 63 characters is cut off, which cannot turn it into a
        // valid name because every table name is shorter than that.
        std::snprintf(name, sizeof name, "%s", line);
        size_t n = std::strlen(name);
        // Strips what a terminal or a CRLF line ending leaves behind: "ping \r" loses the return,
        // then the space, and becomes "ping". Only the end is trimmed, so " ping" and "ping 5"
        // stay as they are and match nothing. The n > 0 test stops the loop when the text consists
        // of nothing else.
        while (n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' '))
            name[--n] = 0;
    }
    // A request without an id is answered with id 0, so a client that needs to match replies to
    // requests should send its own non-zero ids.
    const int id = json_get_int(line, "id", 0);
    // The loop ends on a null name, not on a null handler; a row without a handler in the middle
    // of the table therefore does not hide the rows below it.
    for (const CmdEntry* e = s_commands; e->name; ++e) {
        if (std::strcmp(e->name, name) != 0)
            continue;
        // Tested before the call, since calling through a null function pointer would crash. The
        // separate reply lets a client tell a command this build lacks from a misspelt one.
        if (!e->handler) {
            send_err(id, "not built");
            return;
        }
        try {
            // Declared inside the try block on purpose. When the handler throws, unwinding
            // destroys the bracket before a catch body starts, so the error reply is sent with the
            // store depth already restored.
            HostStoreBracket bracket;
            e->handler(id, line);
        } catch (const std::exception& ex) {
            // The prefix takes 16 characters, which leaves 143 for the exception's own text;
            // snprintf cuts a longer message and still terminates it.
            char msg[160];
            std::snprintf(msg, sizeof msg, "command failed: %s", ex.what());
            send_err(id, msg);
        } catch (...) {
            // Catches thrown values that do not derive from std::exception and so offer no text to
            // quote. Stopping them here also lets execute_owner_request go on to close its reply.
            send_err(id, "command failed");
        }
        // Leaves after the first match, whether the handler returned or threw; falling out of the
        // loop is thus reserved for names that were not found.
        return;
    }
    send_err(id, "unknown command");
}

// Runs one request from start to finish and fits it to a callback shape whose first argument, a
// context pointer, is not used here. The settling step comes first for a second reason as well:
// the bracket is opened later, in process_command, so the held-back stores are settled before this
// request raises the host-store depth.
void execute_owner_request(void*, const char* request, od_mailbox_reply* reply)
{
    // A command may read what the stores held back feed.
    psx_debug_store_settle();
    // Handlers are given no reply object; they just call the send functions. The reply therefore
    // has to be opened before any command runs, and closed only once it has finished.
    debug_server_begin_reply(reply);
    // A null or empty request runs no command and produces no error text, but the reply is still
    // opened and closed around it.
    if (request && *request)
        process_command(request);
    // Reached for failed commands too, because process_command turns a handler's exception into an
    // error reply instead of letting it pass through. An early return added above would have to
    // keep begin and end paired.
    debug_server_end_reply();
}
}
