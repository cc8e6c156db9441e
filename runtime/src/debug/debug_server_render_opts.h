#pragma once
// Debug commands that switch render options live: post_aa, fmv_chroma,
// accurate_blending, texture_filter, dithering, gl_ws_ablate, gl_wide_fast,
// gl_texwin_batch, texture_lod, post_shader, bloom, synth_recurse. Main
// thread.
extern "C" {
void handle_post_aa(int id, const char* json);
void handle_fmv_chroma(int id, const char* json);
void handle_accurate_blending(int id, const char* json);
void handle_texture_filter(int id, const char* json);
void handle_dithering(int id, const char* json);
void handle_gl_ws_ablate(int id, const char* json);
void handle_gl_wide_fast(int id, const char* json);
void handle_gl_texwin_batch(int id, const char* json);
void handle_texture_lod(int id, const char* json);
void handle_post_shader(int id, const char* json);
void handle_bloom(int id, const char* json);
void handle_synth_recurse(int id, const char* json);
}
