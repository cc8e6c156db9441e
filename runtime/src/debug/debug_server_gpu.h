#pragma once
// Debug commands over the GPU and geometry state: gpu_state,
// geom_correction, pgxp, vram_peek, mem_words, func_override. Main thread.
extern "C" {
void handle_gpu_state(int id, const char* json);
void handle_geom_correction(int id, const char* json);
void handle_pgxp(int id, const char* json);
void handle_vram_peek(int id, const char* json);
void handle_mem_words(int id, const char* json);
void handle_func_override(int id, const char* json);
}
