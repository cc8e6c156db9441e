#pragma once
// The GPU command processor: the GP0 and GP1 ports, GPUSTAT and GPUREAD,
// VRAM, the drawing environment, VBlank and the display geometry.
#include <cstdint>

#include "gpu_display.h"

struct GpuDrawArea {
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
    int32_t offset_x;
    int32_t offset_y;
};

struct GpuDrawingEnvironment {
    GpuDrawArea area;
    uint32_t mode;  // GPUSTAT bit positions of the draw-mode fields
    uint32_t texture_window;
    // GP0(E1h) bits 12 and 13, which GPUSTAT does not report.
    uint32_t rect_flip_x, rect_flip_y;
};

extern "C" {

// Power-on and reset.
void gpu_init(void);
void gpu_reset_state(int clear_vram);
void gpu_set_power_on_video_mode(int pal);
int psx_gp1_display_mode_is_pal(uint32_t word);

// GP0 intake.
void gpu_write_gp0(uint32_t word);
void gpu_write_gp0_body(uint32_t word);
void gpu_set_gp0_source(uint32_t addr);
void gpu_submit_gp0_node(uint32_t addr, uint32_t count, const uint32_t* words);
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t word_count);
// 1 when these payload words, sent again right after they were sent,
// would change nothing but the counters (the GPU waits for a command and
// each word is a one-word no-op); then gpu_gp0_count_repeats counts
// `times` sends of them (the last read from `last_source`) and of
// `empty_nodes` empty nodes each time, and leaves the GPU as such a send
// leaves it.
int gpu_gp0_words_repeat_free(const uint32_t* words, uint32_t count);
void gpu_gp0_count_repeats(const uint32_t* words, uint32_t count, uint32_t last_source, uint32_t empty_nodes,
                           uint32_t times);
int gp0_command_word_count(uint32_t opcode);
int gpu_gp0_command_word_count(uint32_t opcode);
// Where word 0 of the command being collected or executed came from.
uint32_t gpu_gp0_command_source(void);
// Ordering-table rank of the current list; 0xFFFF while no list runs.
extern uint16_t gp0_ot_rank;

// GP1, GPUSTAT, GPUREAD.
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
// GPUSTAT built field by field, without the read's side effects: the
// reference the packed read is checked against.
uint32_t gpu_gpustat_from_fields(void);
// 1 while GPUSTAT holds nothing that moves with the devices (its line bit
// follows the vertical blank only in 480-line interlace; the ready bits
// follow the clock, asked at the read's own cycle).
int gpu_gpustat_sees_no_time(void);
// The cycle before which GPUSTAT reads as it does now while nothing writes
// the GPU or services the devices: the ready cycle while it draws,
// UINT64_MAX when idle, 0 when it moves with time.
uint64_t gpu_gpustat_holds_until(void);
// Counts n more reads of GPUSTAT: 0, with nothing done, when one of them
// may be a read the poll counter acts on.
int gpu_gpustat_reads_kept(uint32_t n);
uint32_t gpu_read_gpuread(void);
extern uint64_t g_pollhack_vblank_count;
// Smallest and largest drawing-offset Y and the number of drawing-offset
// commands of the last frame that set any.
void gpu_draw_offset_last_frame(int32_t* min_y, int32_t* max_y, uint32_t* count);

// VRAM.
uint8_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
uint16_t gpu_vram_peek(int x, int y);

// Counters; they survive every reset.
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);

// Drawing-state read-back.
void gpu_get_draw_area(GpuDrawArea* out);
void gpu_get_drawing_environment(GpuDrawingEnvironment* out);

// VBlank.
void gpu_vblank_tick(void);
void gpu_set_vblank_callback(void (*fn)(void));
// Called at every VBlank edge before the interrupt and the host frame: the
// mod runtime's per-VBlank plug-in callbacks.
void gpu_set_mod_vblank_hook(void (*fn)(void));
// Text translation's look at each committed CPU-to-VRAM transfer; null: none.
void gpu_set_text_xlate_vram_hook(void (*fn)(int x, int y, int w, int h));
// Whether netplay runs (it moves presents to safe points); the netplay
// layer registers it at start, and without it netplay is off.
void gpu_set_netplay_query(int (*active)(void));
void gpu_vblank_flush_present(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);

// Display geometry.
uint32_t gpu_h_display_width(void);
void gpu_get_display_info(GpuDisplayInfo* out);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1_out,
                        uint32_t* hres2_out);
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

// Perspective texture correction of textured triangles.
void gpu_texture_correction_set(int enabled);
int gpu_texture_correction_enabled(void);
// Textured triangles drawn with perspective weights.
uint32_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth);
}
