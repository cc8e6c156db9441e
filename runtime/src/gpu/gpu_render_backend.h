#pragma once
// The renderer operation table and the gr_ dispatch wrappers. The GPU core
// calls only the wrappers; the field order of the table is fixed because
// the call recorder copies the record and replaces fields by position.
#include <cstdint>

struct GpuRenderBackend {
    const char* name;
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int bilinear);
    int (*texture_filter)(void);
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_bit, int check_bit);
    void (*set_texture_window)(uint32_t raw);
    void (*set_color_modulation)(int r, int g, int b, int raw_texture);
    void (*set_precise_triangle)(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);
    void (*set_perspective_triangle)(int enabled, float q0, float q1, float q2);
    void (*set_dither)(int enabled);
    void (*fill_rect)(int x, int y, int w, int h, uint16_t color);
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
    // Gouraud and line colours are 24-bit 0xBBGGRR: the renderer reduces
    // them to 15 bits at the write, where the console dithers.
    void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                  uint32_t c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t color0, int x1, int y1, int u1,
                                          int v1, uint32_t color1, int x2, int y2, int u2, int v2, uint32_t color2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw_texture);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t color);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint32_t color);
    void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
    int (*render_display)(uint32_t* out_pixels, int out_pitch, int disp_x, int disp_y, int disp_w, int disp_h);
    int (*render_display_hires)(uint32_t* out_pixels, int out_pitch, int disp_x, int disp_y, int disp_w,
                                int disp_h);
    void (*vram_write)(int x, int y, uint16_t pixel);
    uint16_t (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* data);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* data);
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(int wide_w, int offset);
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
    void (*wide_set_target)(int base_x);
    void (*wide_disable_target)(void);
    void (*wide_clear)(int base_x, int y, int h, uint16_t color);
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t color, int sides);
    int (*render_wide_display)(uint32_t* out_pixels, int out_pitch, int base_x, int disp_y, int disp_h);
    int (*wide_dump_full)(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);
    void (*set_depth_triangle)(int enabled, float z0, float z1, float z2);
    void (*hd_texture_note)(int op, int x, int y, int w, int h, int sx, int sy);
    void (*vram_upload_open)(int open);
    void (*wide_feedback_rect)(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                               int b, int raw, int semi);
    void (*display_mode_changed)(void);
    void (*set_prim_smooth)(int on);
    // GP0(01h): the texture and palette caches empty.
    void (*clear_cache)(void);
    // A plug-in's texture bank, sampled in place of VRAM by the draws that
    // follow (0 goes back to VRAM); 0 when the bank cannot be drawn here.
    int (*select_texture_bank)(uint16_t id);
};

enum GrBackend {
    GR_BACKEND_SOFTWARE = 0,
    GR_BACKEND_OPENGL = 1,
    GR_BACKEND_VULKAN = 2,
};

extern "C" {

// The software renderer's table, active from process start.
extern const GpuRenderBackend SW_BACKEND;

// Table providers of the GPU renderers; null while a renderer is unavailable.
const GpuRenderBackend* gl_backend_get(void);
const GpuRenderBackend* vk_backend_get(void);

// Choosing and swapping the table.
void gr_set_backend(GrBackend backend);
GrBackend gr_backend(void);
int gr_backend_is_software(void);
void gr_refresh_backend(void);
const GpuRenderBackend* gr_backend_table(void);
void gr_backend_table_replace(const GpuRenderBackend* table);
void gr_record_set_stop_hook(int (*stop)(void));

// Dispatch wrappers: same arguments and result as their table field.
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int bilinear);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t raw);
void gr_set_color_modulation(int r, int g, int b, int raw_texture);
void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int enabled, float q0, float q1, float q2);
void gr_set_dither(int enabled);
void gr_set_depth_triangle(int enabled, float z0, float z1, float z2);
void gr_set_prim_smooth(int on);
void gr_clear_cache(void);
int gr_select_texture_bank(uint16_t id);
void gr_fill_rect(int x, int y, int w, int h, uint16_t color);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t color0, int x1, int y1, int u1,
                                      int v1, uint32_t color1, int x2, int y2, int u2, int v2, uint32_t color2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw_texture);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t color);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int gr_render_display(uint32_t* out_pixels, int out_pitch, int disp_x, int disp_y, int disp_w, int disp_h);
int gr_render_display_hires(uint32_t* out_pixels, int out_pitch, int disp_x, int disp_y, int disp_w, int disp_h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* data);
void gr_vram_upload_begin(int x, int y, int w, int h);
// Called as a CPU-to-VRAM upload begins, before the GPU writes its pixels
// into the CPU copy (a renderer that journals VRAM during a render pass
// sets it; null for none). The rectangle may run past the right or bottom
// edge, where the upload wraps.
void gr_set_upload_guard(void (*guard)(int x, int y, int w, int h));
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* data);
void gr_vram_upload_set_open(int open);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
int gr_wide_supported(void);
void gr_wide_configure(int wide_w, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint16_t color);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int semi);
int gr_render_wide_display(uint32_t* out_pixels, int out_pitch, int base_x, int disp_y, int disp_h);
int gr_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);
void gr_display_mode_changed(void);

}  // extern "C"
