#pragma once
// Debug commands over the precision layer's rings and shadows:
// pgxp_tri_ring, pgxp_store_ring, pgxp_shadow, pgxp_miss_ring. Main thread.
extern "C" {
void handle_pgxp_tri_ring(int id, const char* json);
void handle_pgxp_store_ring(int id, const char* json);
void handle_pgxp_shadow(int id, const char* json);
void handle_pgxp_miss_ring(int id, const char* json);
}
