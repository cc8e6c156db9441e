#pragma once
// Perspective-correct (projective) drawing of a render pass: a mod asks for
// it, the pass opens a PGXP projective scope around its re-run, and the GTE
// projects through the render view only while all three hold. Also the
// mods' query whether texture banks can be had.
extern "C" {
void psx_mod_set_render_projective(int enabled);
// 0 when the scope could not be opened (the pass then draws flat); 1 also
// when nothing needed doing.
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);
int gpu_render_projective_enabled(void);
// Projections are tracked while projective drawing or native-wide
// projection correction is on; either switch calls this.
void gpu_projection_tracking_rederive(void);
// 1 when the active renderer is OpenGL and it can hold texture banks.
int psx_mod_texture_banks_supported(void);
}
