#pragma once
// The Vulkan renderer on the SDL game window: bring-up and teardown, the
// present of a blank frame, the performance export, and the few switches
// the session and the tests reach. Its drawing is the operation table
// VK_BACKEND (vk_backend_get, gpu/gpu_render_backend.h). One context per
// process, main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host_sdl.h"
#include "vk/vk_api.h"

extern "C" {

// 1 when the renderer is ready on `window`; 0 after printing one
// "tarnwheel: vulkan: " line with the reason (the session then stays on
// the software renderer).
int vk_renderer_init_context(HostSdlWindow* window);
// Tears everything down; nothing when no device exists (safe twice).
void vk_renderer_shutdown(void);
// The CPU copy of VRAM (1024 x 512) the GPU image is staged from.
void vk_renderer_set_cpu_vram(uint16_t* vram);
// 0 asks for immediate presentation, any other value mailbox (FIFO when
// the surface offers neither); read by the next swapchain creation.
void vk_renderer_set_present_mode(int interval);
void vk_renderer_set_refresh_hz(double hz);
// Restages the whole GPU image from the CPU copy (after a state load).
void vk_renderer_restage_vram_after_savestate(void);
// Brings the CPU copy of VRAM up to date from the GPU image when the GPU
// drew since the last time (before a reader outside the table looks).
void vk_renderer_sync_cpu(void);
// While `active` answers 1 the CPU copy stays authoritative: GPU drawing is
// never copied back into it (set by the session).
void vk_renderer_set_netplay_query(int (*active)(void));
// Live switches of the batches: each writes its message (at most cap
// bytes) and returns 0. Texture mix and one-pass requests apply at the
// next primitive, semi-transparent batching at once.
int gpu_vk_texmix_live_set(int on, char* msg, int cap);
int gpu_vk_onepass_live_set(int on, char* msg, int cap);
int gpu_vk_semi_batch_live_set(int on, char* msg, int cap);
// Presents a black frame.
void vk_renderer_present_blank(void);
// The newest `count` performance records as JSON into out (at most cap
// bytes, always closed with "]"); the text's length.
int vk_perf_json(char* out, size_t cap, int count);

// Totals since start: microseconds waited for the GPU, textured batch
// flushes (read by the frame's reports on other threads).
extern std::atomic<uint64_t> g_diag_vk_wait_us_total;
extern std::atomic<uint64_t> g_diag_vk_tex_flushes_total;
}

// The entry the renderer loads everything through. Null restores SDL's;
// set before vk_renderer_init_context (a test's table of fakes or wrappers).
void vk_renderer_set_loader(PFN_vkGetInstanceProcAddr get_instance_proc_addr);
