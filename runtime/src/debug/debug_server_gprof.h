#pragma once
// Debug commands over the guest profile rings: gcp_ring, starv_ring,
// ce_profile. Main thread.
extern "C" {
void handle_gcp_ring(int id, const char* json);
void handle_starv_ring(int id, const char* json);
void handle_ce_profile(int id, const char* json);
// The "ce" object into out (at most cap bytes); its length.
int ce_profile_json(char* out, int cap);
}
