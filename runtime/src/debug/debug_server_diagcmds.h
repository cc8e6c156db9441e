#pragma once
// Debug commands over the diagnostics' rings: parity_dump, parity_ctl,
// devtrace_dump, devtrace_ctl, latency, perf, frame_trace. Main thread.
extern "C" {
void handle_parity_dump(int id, const char* json);
void handle_parity_ctl(int id, const char* json);
void handle_devtrace_dump(int id, const char* json);
void handle_devtrace_ctl(int id, const char* json);
void handle_latency(int id, const char* json);
void handle_perf(int id, const char* json);
void handle_frame_trace(int id, const char* json);
}
