#pragma once
// Debug commands over the host instruments: host PC profile and dump, host
// spans, frame-wall stamps, headroom counters, static-call and
// direct-memory counters. Main thread.
extern "C" {
void cmd_host_profile(int id, const char* json);
void cmd_hr_profile_dump(int id, const char* json);
void cmd_hr_counters(int id, const char* json);
void cmd_host_span_ring(int id, const char* json);
void cmd_frame_wall_ring(int id, const char* json);
void cmd_static_call_stats(int id, const char* json);
void cmd_direct_memory_stats(int id, const char* json);
}
