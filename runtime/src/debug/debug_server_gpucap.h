#pragma once
// Debug commands over what the GPU and the GTE were asked to do:
// gpu_opcodes, gr_record_start/stop, gpu_ring_stats, gpu_frame_dump,
// a0_history, c0_history, capture_quads, get_quads, gte_state and the GTE
// history dumps. Main thread.
extern "C" {
void handle_gpu_opcodes(int id, const char* json);
void handle_gr_record_start(int id, const char* json);
void handle_gr_record_stop(int id, const char* json);
void handle_gpu_ring_stats(int id, const char* json);
void handle_gpu_frame_dump(int id, const char* json);
void handle_a0_history(int id, const char* json);
void handle_c0_history(int id, const char* json);
void handle_capture_quads(int id, const char* json);
void handle_get_quads(int id, const char* json);
void handle_gte_state(int id, const char* json);
void handle_gte_ring_dump(int id, const char* json);
void handle_gte_intpl_dump(int id, const char* json);
void handle_gte_frame_stats(int id, const char* json);
void handle_gte_latch_dump(int id, const char* json);
}
