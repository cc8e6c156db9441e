/*
 * Gives the runtime one shared set of C-linkage declarations for answering debug requests and for
 * feeding the traces those requests read. A cmd_ handler returns nothing: success, failure and
 * data all leave in the reply it writes, marked with the id it was given. Beside the handlers
 * stand recorders and on/off switches that other subsystems call while the guest runs, so data
 * goes in through those and comes out later through a dump. Start-up has an order: rings are
 * allocated, then reset, and a recorder's switch has to be on before its dump has anything new to
 * show.
 */
#pragma once
// The debug server's command table and the handlers that are built. A
// handler gets the request's id and the whole request line and writes its
// reply through debug_server_protocol.h.
#include <cstdint>

// Used here only behind a pointer, so the incomplete type is enough. Code that fills in or reads a
// reply needs the full definition.
struct od_mailbox_reply;
struct CPUState;

extern "C" {

// The owner mailbox's handler: runs one request on the main thread.
void execute_owner_request(void* user, const char* request, od_mailbox_reply* reply);
// Gets the request line alone, with no id, reply object or return value, so a caller learns
// nothing of the outcome from the call itself.
void process_command(const char* line);
// Number of names in the table; the name at index i (null past the end).
int debug_server_command_count(void);
// Valid indices run from 0 to debug_server_command_count() - 1. A caller can walk the table by
// that count or go on until it gets null.
const char* debug_server_command_name(int i);

// Start-up work of the command families: rings allocated once per process
// and reset on every start, and the switches read before the socket exists.
void debug_server_rings_init(void);
// Works on rings that debug_server_rings_init has already allocated, so that call comes first. A
// later start in the same process repeats this step but not the allocation.
void debug_server_session_rings_reset(void);
void debug_server_arm_from_env(void);
// The store and MMIO hooks do work only while this is set.
void debug_server_hooks_set_listening(int on);

// Register accessor and the bulk write offered to other callers (null on
// success, else the error text).
uint32_t debug_guest_sp(void);
// The result reads the opposite way to a truth value: null is success and a non-null pointer is
// the failure's text. Write "if (err)" for the error path, not for the good one.
const char* debug_bulk_write(const char* json);

// The handlers below share one signature, so one function-pointer type fits them all. C linkage
// leaves parameter types out of the symbol, so a definition with a different parameter list could
// still link and then misread its arguments. A file that defines a handler should include this
// header, which lets the compiler compare the two. A new handler keeps the same shape even when it
// ignores json.
void cmd_ping(int id, const char* json);
void cmd_xlate(int id, const char* json);
// The resident packs' status and read events.
void cmd_resident_status(int id, const char* json);
void cmd_resident_events(int id, const char* json);
void cmd_frame(int id, const char* json);
void cmd_frame_fingerprint(int id, const char* json);
void cmd_record_frame(int id, const char* json);
void cmd_record_frame_dump(int id, const char* json);
void cmd_record_reads_dump(int id, const char* json);
void cmd_get_registers(int id, const char* json);
void cmd_read_ram(int id, const char* json);
void cmd_write_ram(int id, const char* json);
void cmd_write_bulk(int id, const char* json);
void cmd_set_input(int id, const char* json);
void cmd_press(int id, const char* json);
void cmd_pad_status(int id, const char* json);
void cmd_clear_input(int id, const char* json);
void cmd_input_route_clear(int id, const char* json);
void cmd_input_route_append(int id, const char* json);
void cmd_input_route_start(int id, const char* json);
void cmd_input_route_stop(int id, const char* json);
void cmd_input_route_status(int id, const char* json);
void cmd_pause(int id, const char* json);
void cmd_continue(int id, const char* json);
void cmd_step(int id, const char* json);
void cmd_run_to_frame(int id, const char* json);
void cmd_savestate(int id, const char* json);
void cmd_savestate_status(int id, const char* json);
void cmd_turbo(int id, const char* json);
void cmd_turbo_state(int id, const char* json);
void cmd_dirty_break_range(int id, const char* json);
void cmd_dirty_break_clear(int id, const char* json);
void cmd_dirty_break_state(int id, const char* json);
void cmd_quit(int id, const char* json);
void cmd_screenshot_file(int id, const char* json);
void cmd_dump_buffer(int id, const char* json);
void cmd_display_ring_get(int id, const char* json);
void cmd_display_ring_aux(int id, const char* json);
void cmd_display_ring_stats(int id, const char* json);
void cmd_history(int id, const char* json);
void cmd_get_frame(int id, const char* json);
void cmd_frame_range(int id, const char* json);
void cmd_frame_timeseries(int id, const char* json);
void cmd_first_failure(int id, const char* json);
void cmd_read_frame_ram(int id, const char* json);
void cmd_set_snapshot(int id, const char* json);
void cmd_get_snapshots(int id, const char* json);
void cmd_watch(int id, const char* json);
void cmd_fntrace_arm(int id, const char* json);
void cmd_fntrace_arm_clear(int id, const char* json);
void cmd_fntrace_armed(int id, const char* json);
void cmd_fntrace_clear(int id, const char* json);
void cmd_fntrace_dump(int id, const char* json);
void cmd_call_focus_dump(int id, const char* json);
void cmd_call_focus_stats(int id, const char* json);
void cmd_call_focus_reset(int id, const char* json);
void cmd_fn_filter(int id, const char* json);
void cmd_fn_disable(int id, const char* json);
void cmd_fn_clear(int id, const char* json);
void cmd_fn_stats(int id, const char* json);
void cmd_fn_entry_dump(int id, const char* json);
void cmd_fn_entry_tail(int id, const char* json);
void cmd_fn_exit_dump(int id, const char* json);
// PSX_FN_FILTER at server start.
void fn_trace_filter_from_env(void);
// The function-entry ring: fed while on (allocated at the first on);
// its count and the function of the record numbered seq (its slot is not
// tested for staleness).
void debug_fn_entry_set_recording(int on);
// An int used as a yes/no answer, kept apart from the total: a count of 0 cannot tell a ring that
// is not there from one that has recorded nothing.
int debug_fn_entry_ready(void);
uint64_t debug_fn_entry_total(void);
// The caller has to judge whether seq is still in the ring, by comparing it with
// debug_fn_entry_total(). Once newer records have reused the slot, the call returns the function
// of the newer record and gives no sign of it.
uint32_t debug_fn_entry_func(uint64_t seq);
void cmd_restore_trace(int id, const char* json);
void cmd_restore_trace_window(int id, const char* json);
void cmd_restore_trace_clear(int id, const char* json);
void cmd_thread_trace(int id, const char* json);
void cmd_thread_trace_clear(int id, const char* json);
void cmd_thread_ctx_ring(int id, const char* json);
void cmd_sreg_trace_dump(int id, const char* json);
void cmd_sreg_trace_find(int id, const char* json);
void cmd_sreg_trace_stats(int id, const char* json);
void cmd_sreg_trace_clear(int id, const char* json);
void cmd_probe_trace(int id, const char* json);
void cmd_probe_clear(int id, const char* json);
// The restore and thread recorders take events while this is set.
void debug_threads_set_recording(int on);
void cmd_unknown_dispatch_log(int id, const char* json);
void cmd_dispatch_stats(int id, const char* json);
void cmd_segment_misses(int id, const char* json);
void cmd_dispatch_check(int id, const char* json);
void cmd_dispatch_tail(int id, const char* json);
// The dispatch trace's recorder and the distinct unknown-dispatch targets.
void debug_dispatch_trace_record(uint32_t addr);
int dispatch_trace_contains(uint32_t addr);
int debug_unknown_dispatch_unique(void);
void cmd_cyc_watch(int id, const char* json);
void cmd_cyc_watch_dump(int id, const char* json);
void cmd_cyc_watch_clear(int id, const char* json);
void cmd_pc_probe_arm(int id, const char* json);
void cmd_pc_probe_dump(int id, const char* json);
void cmd_pc_probe_clear(int id, const char* json);
// Has the same signature as the cmd_ handlers in spite of its prefix, so a search for cmd_ alone
// does not find it.
void handle_gp1_dump(int id, const char* json);
void cmd_mmio_dump(int id, const char* json);
void cmd_mmio_clear(int id, const char* json);
void cmd_rtrace_dump(int id, const char* json);
void cmd_rtrace_clear(int id, const char* json);
void cmd_rtrace_arm(int id, const char* json);
void cmd_rtrace_ranges(int id, const char* json);
void cmd_rtrace_stats(int id, const char* json);
void cmd_wtrace_arm(int id, const char* json);
void cmd_wtrace_disarm(int id, const char* json);
void cmd_wtrace_disarm_all(int id, const char* json);
void cmd_wtrace_reset(int id, const char* json);
void cmd_wtrace_ranges(int id, const char* json);
void cmd_wtrace_dump(int id, const char* json);
void cmd_wtrace_stats(int id, const char* json);
void cmd_wtrace_boot_dump(int id, const char* json);
void cmd_wtrace_boot_summary(int id, const char* json);
void cmd_wtrace_boot_stats(int id, const char* json);
void cmd_wtrace_boot_reset(int id, const char* json);
void cmd_wtrace_all_dump(int id, const char* json);
void cmd_wtrace_all_stats(int id, const char* json);
void cmd_wtrace_all_reset(int id, const char* json);
void cmd_wtrace_trans_dump(int id, const char* json);
void cmd_wtrace_trans_stats(int id, const char* json);
void cmd_wtrace_trans_reset(int id, const char* json);
void cmd_wtrace_range(int id, const char* json);
void cmd_dirty_ram_stats(int id, const char* json);
void cmd_dirty_ram_unsupported(int id, const char* json);
void cmd_dirty_block_log(int id, const char* json);
void cmd_dirty_flow_log(int id, const char* json);
void cmd_dirty_insn_log(int id, const char* json);
void cmd_dirty_insn_dump_file(int id, const char* json);
void cmd_dirty_block_dump_file(int id, const char* json);
void cmd_unwatch(int id, const char* json);
void cmd_spu_status(int id, const char* json);
void cmd_spu_voices(int id, const char* json);
void cmd_spu_ram(int id, const char* json);
void cmd_spu_events(int id, const char* json);
void cmd_spu_events_reset(int id, const char* json);
void cmd_audio_stats(int id, const char* json);
void cmd_audio_wav(int id, const char* json);
void cmd_audio_events(int id, const char* json);
void cmd_evcb_snapshot(int id, const char* json);
void cmd_evcb_walk_dump(int id, const char* json);
void cmd_evcb_walk_stats(int id, const char* json);
void cmd_imask_trace(int id, const char* json);
void cmd_mdec_state(int id, const char* json);
void cmd_mdec_trace(int id, const char* json);
void cmd_fmv_state(int id, const char* json);
void cmd_mdec_trace_clear(int id, const char* json);
void cmd_sio_state(int id, const char* json);
void cmd_sio_arm_audit(int id, const char* json);
void cmd_sio_burst_stats(int id, const char* json);
void cmd_pace_state(int id, const char* json);
void cmd_sio_trace(int id, const char* json);
void cmd_sio_trace_window(int id, const char* json);
void cmd_sio_irq_dump(int id, const char* json);
void cmd_sio_irq_window(int id, const char* json);
void cmd_mc_status(int id, const char* json);
void cmd_card_buffer_dump(int id, const char* json);
void cmd_card_txn_dump(int id, const char* json);
void cmd_card_read_summary(int id, const char* json);
void cmd_card_read_summary_reset(int id, const char* json);
void cmd_card_data_writes(int id, const char* json);
void cmd_card_data_writes_reset(int id, const char* json);
void cmd_card_handoff(int id, const char* json);
void cmd_bioscall_dump(int id, const char* json);
void cmd_guest_tty_dump(int id, const char* json);
void cmd_bios_info(int id, const char* json);
void cmd_hle_dump(int id, const char* json);
void cmd_runtime_menu(int id, const char* json);
void cmd_data_shards(int id, const char* json);
void cmd_vsync_query_hle(int id, const char* json);
void cmd_warm_cd_route(int id, const char* json);
void cmd_idle_skip(int id, const char* json);
void cmd_vk_perf(int id, const char* json);
void cmd_game_options(int id, const char* json);
void cmd_freeze_check(int id, const char* json);
// Reads no keys. The reply holds the hook counters as they stand at the call, and its active_only
// member is a constant true rather than a measured state.
void cmd_pgxp_hook_stats(int id, const char* json);
// Overlay loader, event ring and RAM-region commands.
void cmd_overlay_static_entries(int id, const char* json);
void cmd_overlay_diff_on(int id, const char* json);
void cmd_overlay_diff_off(int id, const char* json);
void cmd_overlay_shadow_dump(int id, const char* json);
void cmd_overlay_native_on(int id, const char* json);
void cmd_overlay_native_off(int id, const char* json);
void cmd_overlay_capture_dump(int id, const char* json);
void cmd_overlay_rescan(int id, const char* json);
void cmd_overlay_native_event_granularity(int id, const char* json);
void cmd_event_ring_dump(int id, const char* json);
void cmd_event_ring_tail(int id, const char* json);
void cmd_event_ring_clear(int id, const char* json);
void cmd_overlay_dump(int id, const char* json);
void cmd_autocompile_status(int id, const char* json);
void cmd_autocompile_run(int id, const char* json);
void cmd_overlay_native_block(int id, const char* json);
// Interpreter watch commands.
void cmd_dirty_insn_gate(int id, const char* json);
void cmd_insn_freeze(int id, const char* json);
void cmd_insn_freeze_status(int id, const char* json);
void cmd_insn_freeze_target(int id, const char* json);
void cmd_insn_freeze_snapshot(int id, const char* json);
void cmd_s3_smear_watch(int id, const char* json);
void cmd_callret_watch(int id, const char* json);
void cmd_ra_load_watch(int id, const char* json);
void cmd_stack_profile(int id, const char* json);
void cmd_netplay_status(int id, const char* json);
void cmd_kernel_bless(int id, const char* json);
void cmd_host_pause(int id, const char* json);
void cmd_host_key(int id, const char* json);
void cmd_host_button(int id, const char* json);
void cmd_debug_key(int id, const char* json);
void cmd_scanline(int id, const char* json);
void cmd_window_size(int id, const char* json);
void cmd_host_mouse(int id, const char* json);
// Reads no keys: the reply covers at most the 32 newest entries, and total tells how many were
// ever recorded. A total of 100 therefore means entries 68 to 99 are shown.
void cmd_d44_ring(int id, const char* json);
// Keys: count (default 128, held between 1 and the ring's size), frame_lo and frame_hi (both
// inclusive; a missing or negative bound is open). The frame range filters the newest count
// entries and does not search further back, so looking for an older frame needs a larger count
// too. The reply's emitted member gives the number that passed.
void cmd_irqctx_ring(int id, const char* json);
// Reads no keys. The current cycle and frame come with the figures, so a client can take two
// replies and subtract them to get deliveries or exception cycles over a known span.
void cmd_irq_exc_stats(int id, const char* json);
// Reads no keys. One reply joins three sets of figures: GPU DMA holds, lists handled natively, and
// the host's draw nodes and words. The exc_ members repeat the hold figures for the exception
// case.
void cmd_dma_hold_stats(int id, const char* json);
// Takes the same keys as cmd_irqctx_ring, with a default count of 256 and this ring's own size as
// the upper limit. Here too the frame range selects among the newest count holds only.
void cmd_dma_hold_ring(int id, const char* json);
// Key: count (default 64, held between 1 and the ring's size). There is no frame filter, so the
// reply has no emitted member and a client counts the array.
void cmd_sp_ring(int id, const char* json);
// Key: count, as for cmd_sp_ring. Entries carry a cycle but no frame, so they are matched with
// other rings' dumps by cycle.
void cmd_disp_ring(int id, const char* json);
// Key: frame. 0 switches the freeze off and a positive number sets the first frozen frame. A
// missing or negative frame changes nothing, so a request without the key is a plain query of the
// present setting.
void cmd_capture_freeze(int id, const char* json);
void cmd_irq_state(int id, const char* json);
void cmd_vblank_rate(int id, const char* json);
void cmd_cycles_to_next_event(int id, const char* json);
void cmd_timers_state(int id, const char* json);
void cmd_dma_state(int id, const char* json);
void cmd_dma_trace_dump(int id, const char* json);
void cmd_dma_trace_clear(int id, const char* json);
void cmd_dma_cdrom_history(int id, const char* json);
void cmd_cdrom_state(int id, const char* json);
void cmd_cdrom_sector_dump(int id, const char* json);
void cmd_cdrom_sector_history(int id, const char* json);
void cmd_cdrom_sector_history_clear(int id, const char* json);
void cmd_cdrom_command_history(int id, const char* json);
void cmd_cdrom_command_history_clear(int id, const char* json);
void cmd_cdrom_trace_dump(int id, const char* json);
void cmd_cdrom_trace_clear(int id, const char* json);
void cmd_cdrom_timing_dump(int id, const char* json);
void cmd_cdrom_timing(int id, const char* json);
void cmd_cd_overwrite(int id, const char* json);
void cmd_cd_read_log(int id, const char* json);
void cmd_card_trace_dump(int id, const char* json);
void cmd_card_mgr_trace(int id, const char* json);
void cmd_card_mgr_clear(int id, const char* json);
void cmd_sio_pc_trace(int id, const char* json);
void cmd_sio_pc_window(int id, const char* json);
void cmd_sio_ctrl_reg_trace(int id, const char* json);
void cmd_sio_ctrl_reg_window(int id, const char* json);
void cmd_sio_ctrl_reg_clear(int id, const char* json);
void cmd_chain_trace(int id, const char* json);
void cmd_disc_tray_log(int id, const char* json);
void cmd_disc_select(int id, const char* json);
void cmd_cd_reinsert(int id, const char* json);
void cmd_cdrom_instant_rate(int id, const char* json);
void cmd_cdrom_bursts(int id, const char* json);
void cmd_turbo_audio_sink(int id, const char* json);
void cmd_load_transitions(int id, const char* json);
// The card trace's windows and recorder, fed by the store hook.
int is_card_critical_addr(uint32_t phys);
// Takes both the old and the new value, so a caller has to read the old one before the store
// overwrites it. The address is a physical one, as for is_card_critical_addr, which lets a caller
// test and record with the same number.
void card_trace_record(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);
}
