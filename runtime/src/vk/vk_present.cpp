// The present operations and their shared skeleton: flush the frame's
// draw work, wait for the GPU, acquire a swapchain image, draw the source
// letterboxed into it, compose the overlays, submit, and present inline or
// through the present thread.
//
// Waits are bounded: a frame fence or an acquire that does not finish
// within a second marks the device hung (one line), and from then on every
// present returns at once without touching the device.
#include "vk/vk_present.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "diagnostics/video_telemetry.h"
#include "vk/vk_fence_pace.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_osd.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler_thread.h"

namespace vkr {

namespace {

// Bounds both the frame fence wait and the image acquire. The hung message spells out "1 s" as
// text, so the two have to change together.
constexpr uint64_t kWaitNs = 1000000000ull;

// The last VRAM present showed the geometry output; what it showed, for
// the extra presents between guest frames.
int s_last_generated;
// How the last generated picture was shown. vk_renderer_present_vram fills these and
// vk_renderer_present_geometry_extra replays them, after checking that the output version is still
// the one it was asked for.
int s_ex_crop[4], s_ex_linear, s_ex_force43, s_ex_valid;
uint64_t s_ex_version;
// Also read by the sampler thread's presents.
std::atomic<int> s_aspect_num{4}, s_aspect_den{3};
// Latched by present_report_hung and cleared by present_reset. The entry points test it before
// they touch the device.
int s_hung;
// One flag per frame slot, set once a submission carrying that slot's fence succeeded and cleared
// once the fence was seen signalled. A fence that was reset but never submitted cannot signal, so
// waiting for it would look like a hang.
int s_fence_armed[2];
uint64_t s_submitted;

// CPU image cache.
int s_cpres_w, s_cpres_h;
// Staging buffer and image for one source size, kept between calls. A cached size of 0 means there
// is nothing to reuse.
VkBuffer s_cpres_buf;
VkDeviceMemory s_cpres_mem;
void* s_cpres_map;
VkImage s_cpres_img;
VkDeviceMemory s_cpres_imem;
VkImageLayout s_cpres_layout;

}  // namespace

void present_report_hung(const char* what)
{
    // Only the first report prints; later calls leave the latched state as it is.
    if (s_hung)
        return;
    s_hung = 1;
    std::printf("tarnwheel: vulkan: the GPU did not finish the %s within 1 s; presenting stops (device hung)\n",
                what);
    std::fflush(stdout);
}

namespace {

void report_hung(const char* what) { present_report_hung(what); }

// 1 when the fence signalled (or was never armed by a submission).
int wait_slot_fence(int fr)
{
    // With no submission pending there is nothing to wait for, and a fence that has been reset
    // would run into the full timeout.
    if (!s_fence_armed[fr])
        return 1;
    const uint64_t t = host_sdl_performance_counter();
    const VkResult r = p_vkWaitForFences(s_dev, 1, &s_fence[fr], VK_TRUE, kWaitNs);
    s_perf_cur.wait_us += perf_elapsed_us(t);
    if (r == VK_SUCCESS) {
        s_fence_armed[fr] = 0;
        return 1;
    }
    // A failed wait counts as hung just like a timeout. The fence stays armed, since its
    // submission was not seen to finish.
    report_hung(r == VK_TIMEOUT ? "frame fence" : "frame fence (device lost)");
    return 0;
}

// The swapchain image from undefined to transfer destination, filled.
void sc_clear(VkCommandBuffer cb, VkImage sc, const float rgba[4])
{
    // Coming from the undefined layout discards the old contents, which the clear overwrites
    // anyway. The transfer source stage matches the stage at which submit_present waits for the
    // acquire semaphore, so the transition cannot run before the image is available.
    img_barrier(cb, sc, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearColorValue c{};
    for (int i = 0; i < 4; ++i)
        c.float32[i] = rgba[i];
    const VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &r);
    // A following blit or copy lands after the clear.
    img_barrier(cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
}

void sc_clear_black(VkCommandBuffer cb, VkImage sc)
{
    const float black[4] = {0, 0, 0, 1};
    sc_clear(cb, sc, black);
}

// The frame's draw work flushed and the GPU paced: with fence pacing only
// the previous frame is waited for, else the whole queue.
int present_sync(int paced)
{
    // Flushing comes before either kind of wait, so that the wait can take in this frame's work as
    // well.
    flush_cpu_upload();
    flush_tex_batch_at(100221);
    flush_geometry();
    // The paced result matters to callers, which give up on 0. The callers of the unpaced form
    // ignore it, because a hang found there makes acquire_present return 0.
    if (paced)
        return fp_present_sync();
    vk_gpu_sync_internal();
    // The overlay staging buffer is rewritten by this present; without
    // pending work the idle wait above may not have covered the last one.
    return present_wait_previous();
}

// Gets a swapchain image and a command buffer in the recording state, rebuilding the surface or
// swapchain when needed. The outputs are written only when it returns 1, and the caller must then
// go through finish_present: the acquire semaphore has a pending signal that the submission has to
// consume.
int acquire_present(VkImage* out_sc, VkCommandBuffer* out_cb, uint32_t* out_idx, int* out_fr)
{
    if (s_hung)
        return 0;
    // What the present thread saw of the last presents.
    const int faults = dp_take_present_faults();
    // Bit 2 means the surface was lost and bit 1 that the swapchain no longer fits. A lost surface
    // takes precedence, because a new swapchain on it would be of no use.
    if (faults & 2)
        s_surface_lost = 1;
    if ((faults & 1) && s_swapchain && !s_surface_lost) {
        p_vkDeviceWaitIdle(s_dev);
        destroy_swapchain();
    }
    // A resized window does not always make the driver report the
    // swapchain out of date (X11): it is made again at the new size.
    if (s_swapchain && !s_surface_lost && s_win) {
        int w = 0, h = 0;
        host_sdl_vk_drawable_size(s_win, &w, &h);
        // A drawable size of zero, as a minimised window can report, does not count as a resize,
        // so the swapchain is kept.
        if (w > 0 && h > 0 && ((uint32_t)w != s_sc_extent.width || (uint32_t)h != s_sc_extent.height)) {
            // Queued items hold this swapchain's handle and present semaphores, so they have to be
            // presented before it is destroyed.
            dp_drain();
            p_vkDeviceWaitIdle(s_dev);
            destroy_swapchain();
        }
    }
    if (s_surface_lost) {
        if (!recreate_surface())
            return 0;
    } else if (!s_swapchain && !create_swapchain()) {
        return 0;
    }
    // Two slots alternate. Waiting for this slot's fence shows that its command buffer is no
    // longer executing and may be recorded again.
    const int fr = s_frame_slot & 1;
    if (!wait_slot_fence(fr))
        return 0;
    uint32_t idx = 0;
    const uint64_t ta = host_sdl_performance_counter();
    const VkResult r = p_vkAcquireNextImageKHR(s_dev, s_swapchain, kWaitNs, s_sem_acquire[fr], VK_NULL_HANDLE, &idx);
    s_perf_cur.acquire_us += perf_elapsed_us(ta);
    if (r == VK_ERROR_SURFACE_LOST_KHR) {
        // Only the flag is set here; the next call recreates the surface. This frame is dropped.
        s_surface_lost = 1;
        return 0;
    }
    // No image was acquired, so this frame is given up. The swapchain is rebuilt at once and the
    // next present finds it ready.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        p_vkDeviceWaitIdle(s_dev);
        destroy_swapchain();
        (void)create_swapchain();
        return 0;
    }
    if (r == VK_TIMEOUT || r == VK_NOT_READY) {
        report_hung("swapchain image acquire");
        return 0;
    }
    // A suboptimal acquire still delivers an image and signals the semaphore, so the frame goes
    // on. The index is checked before it is used on s_sc_images.
    if ((r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) || idx >= s_sc_count)
        return 0;
    // A fence must be unsignalled when it is handed to vkQueueSubmit, and this one may still be
    // signalled from the slot's last frame.
    p_vkResetFences(s_dev, 1, &s_fence[fr]);
    VkCommandBuffer cb = s_cmd[fr];
    p_vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(cb, &bi);
    *out_sc = s_sc_images[idx];
    *out_cb = cb;
    *out_idx = idx;
    *out_fr = fr;
    return 1;
}

// A submission failed after the acquire: its semaphore stays signalled and
// the image acquired, so both are replaced.
void drop_failed_frame(int fr)
{
    // Nothing may still use the semaphore or the swapchain images when they are destroyed. The
    // slot is not advanced and its fence stays unarmed, so the next acquire reuses the slot
    // without waiting for a fence that was never submitted.
    p_vkDeviceWaitIdle(s_dev);
    p_vkDestroySemaphore(s_dev, s_sem_acquire[fr], nullptr);
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[fr]) != VK_SUCCESS)
        s_sem_acquire[fr] = VK_NULL_HANDLE;
    destroy_swapchain();
}

// Ends the recording, submits it and presents. The acquire semaphore belongs to the frame slot but
// the present semaphore to the image: the frame fence does not tell when the presentation engine
// is done with a semaphore, whereas acquiring the same image again does.
int submit_present(VkCommandBuffer cb, uint32_t idx, int fr)
{
    p_vkEndCommandBuffer(cb);
    // The first write to the swapchain image can be a colour attachment output or a transfer, so
    // both stages are held back until the image is available.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[fr];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_present[idx];
    s_perf_cur.submits += 1;
    if (p_vkQueueSubmit(s_queue, 1, &si, s_fence[fr]) != VK_SUCCESS) {
        drop_failed_frame(fr);
        return 0;
    }
    // Done only after a successful submission. From here s_frame_slot ^ 1 names the slot just
    // submitted, which is what present_wait_previous relies on.
    s_fence_armed[fr] = 1;
    s_frame_slot ^= 1;
    ++s_submitted;
    const auto compose = [] {
        psx_video_telemetry_compose(3, s_scale, 0, 0, (int)s_sc_extent.width, (int)s_sc_extent.height, 0, 0);
    };
    // On 1 the present thread owns the present, and success is reported before the driver has seen
    // it; a later failure shows up in the fault bits and the failed count. On 0 the present is
    // made here, though the deadline and kind have been consumed either way.
    if (dp_queue_present(idx)) {
        compose();
        psx_video_telemetry_present(1);
        perf_snapshot_present();
        return 1;
    }
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_present[idx];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &idx;
    compose();
    const uint64_t tp = host_sdl_performance_counter();
    const VkResult r = p_vkQueuePresentKHR(s_queue, &pi);
    psx_video_telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR ? 1 : 0);
    s_perf_cur.present_us += perf_elapsed_us(tp);
    perf_cadence_present();
    perf_snapshot_present();
    // Out of date, suboptimal and lost are acted on by the next acquire.
    return dp_note_present_result(r);
}

// Expects the swapchain image in transfer destination layout, whichever way the picture was drawn.
// The overlays go in before the barrier that hands the image to presentation.
int finish_present(VkCommandBuffer cb, VkImage sc, uint32_t idx, int fr)
{
    vk_osd_blit(cb, sc);
    img_barrier(cb, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    return submit_present(cb, idx, fr);
}

// Both rectangles are corner pairs (x0, y0, x1, y1), not position and size. The source layout is
// tracked through the pointer, while the swapchain image must already be a transfer destination.
void blit(VkCommandBuffer cb, VkImage src, VkImageLayout* src_layout, VkImage sc, const int src_rect[4],
          const int dst[4], int linear)
{
    img_to(cb, src, src_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstSubresource = b.srcSubresource;
    b.srcOffsets[0] = {src_rect[0], src_rect[1], 0};
    b.srcOffsets[1] = {src_rect[2], src_rect[3], 1};
    b.dstOffsets[0] = {dst[0], dst[1], 0};
    b.dstOffsets[1] = {dst[2], dst[3], 1};
    p_vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, sc, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                     linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

}  // namespace

// Fits by width first and by height if that is too tall. For 1920x1080 at 4:3 the width gives 1440
// lines, more than 1080, so the height wins: 1440x1080, off = {240, 0, 1680, 1080}. At 1024x1024
// the width fits: {0, 128, 1024, 896}.
void letterbox(int sw, int sh, int aw, int ah, int off[4])
{
    if (aw <= 0 || ah <= 0) {
        aw = 4;
        ah = 3;
    }
    // The product is formed in 64 bits, because a large aspect term times the width can exceed an
    // int.
    int h = (int)((int64_t)sw * ah / aw), w = sw;
    if (h > sh) {
        h = sh;
        w = (int)((int64_t)sh * aw / ah);
    }
    off[0] = (sw - w) / 2;
    off[1] = (sh - h) / 2;
    off[2] = off[0] + w;
    off[3] = off[1] + h;
}

int present_clear(const float rgba[4])
{
    // s_ready is not required, so a plain colour can be shown with just a working context.
    if (!s_ctx_ok || s_hung)
        return 0;
    (void)present_sync(0);
    VkImage sc;
    VkCommandBuffer cb;
    uint32_t idx;
    int fr;
    if (!acquire_present(&sc, &cb, &idx, &fr))
        return 0;
    sc_clear(cb, sc, rgba);
    return finish_present(cb, sc, idx, fr);
}

// The GPU must be done with the buffer and image. Each handle is tested by itself, so a half-built
// cache can be released too, and the zeroed size makes the next vk_renderer_present_cpu build a
// new one.
void present_cpu_destroy(void)
{
    if (s_cpres_buf)
        staging_destroy(s_cpres_buf, s_cpres_mem);
    if (s_cpres_img)
        p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem)
        p_vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_w = s_cpres_h = 0;
}

// The other slot is the one submitted last. Before the first submission it is unarmed and this
// returns 1 at once.
int present_wait_previous(void) { return wait_slot_fence(s_frame_slot ^ 1); }

void present_reset(void)
{
    // s_submitted and the record kept for extra presents are left alone.
    s_hung = 0;
    s_fence_armed[0] = s_fence_armed[1] = 0;
}

namespace {

// Draws crop of img (VRAM texels, scale host pixels each) letterboxed into
// the swapchain image: through the post chain, else a plain blit.
void draw_crop(VkCommandBuffer cb, VkImage sc, uint32_t idx, int fr, VkImage img, VkImageView view,
               VkImageLayout* layout, const int crop[4], int scale, int linear, int force_4_3)
{
    // Forcing 4:3 overrides the display aspect for this picture only; the stored setting does not
    // change.
    const int an = force_4_3 ? 4 : s_aspect_num.load(), ad = force_4_3 ? 3 : s_aspect_den.load();
    s_perf_cur.aspect_num = an;
    s_perf_cur.aspect_den = ad;
    int dst[4];
    letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, an, ad, dst);
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const int* c = crop;
    const VkOffset3D off[2] = {{dst[0], dst[1], 0}, {dst[2], dst[3], 1}};
    // Texture coordinates over the 1024x512 VRAM area, independent of the scale. A crop of {320,
    // 0, 320, 240} becomes {0.3125, 0, 0.625, 0.46875}.
    const float rect[4] = {c[0] / 1024.0f, c[1] / 512.0f, (c[0] + c[2]) / 1024.0f, (c[1] + c[3]) / 512.0f};
    // When the post chain does not draw, the clear puts the swapchain image into transfer layout
    // and blackens the bars before the blit.
    if (!pp_draw(cb, idx, fr, view, linear, off, rect)) {
        sc_clear_black(cb, sc);
        // The blit works in host pixels: at scale 4 the crop {320, 0, 320, 240} becomes the
        // corners {1280, 0, 2560, 960}.
        const int src[4] = {c[0] * scale, c[1] * scale, (c[0] + c[2]) * scale, (c[1] + c[3]) * scale};
        blit(cb, img, layout, sc, src, dst, linear);
    }
}

}  // namespace

}  // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_set_display_aspect(int num, int den)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    // The terms are compared as given, not reduced, so 8:6 after 4:3 counts as a change. Setting
    // the same pair again leaves the geometry output alone.
    if (num != s_aspect_num.load() || den != s_aspect_den.load())
        vk_geometry_invalidate();
    s_aspect_num = num;
    s_aspect_den = den;
}

// Valid for one present: dp_queue_present and dp_account_skip read the deadline and set it back to
// 0.
void vk_renderer_set_present_target(uint64_t qpc_deadline) { s_dp_target_next = qpc_deadline; }

int vk_renderer_last_present_generated(void) { return s_last_generated; }
uint64_t vk_renderer_last_generated_version(void) { return s_ex_version; }
uint64_t vk_renderer_geometry_output(void) { return vk_geometry_output_version(); }
int vk_renderer_hung(void) { return s_hung; }
int vk_display_aspect_num(void) { return s_aspect_num.load(); }
int vk_display_aspect_den(void) { return s_aspect_den.load(); }
uint64_t vk_renderer_presents_submitted(void) { return s_submitted; }

int vk_renderer_present_vram(int disp_x, int disp_y, int w, int h, int linear, int force_4_3)
{
    if (!s_ctx_ok || !s_ready || s_hung || w <= 0 || h <= 0)
        return 0;
    if (!present_sync(1))
        return 0;
    // Returns 1 although nothing is submitted here. dp_account_skip still uses up the deadline and
    // counts the frame, but s_submitted does not move.
    if (ut_e_cover(disp_x, disp_y, w, h, linear, force_4_3)) {
        // The sampler thread presents this frame from its ring.
        dp_account_skip(s_dp_kind_next);
        return 1;
    }
    VkImage sc;
    VkCommandBuffer cb;
    uint32_t idx;
    int fr;
    if (!acquire_present(&sc, &cb, &idx, &fr))
        return 0;
    // The geometry output replaces the display area when its provider says
    // so; it is kept in shader-read layout.
    int crop[4] = {disp_x, disp_y, w, h};
    // VRAM is the default source. The provider gets pointers to the crop, image, view and layout,
    // so it can redirect all four together.
    VkImage src_img = s_vram_img;
    VkImageView src_view = s_vram_view;
    VkImageLayout* src_layout = &s_vram_layout;
    const int generated = vk_geometry_source(disp_x, disp_y, w, h, force_4_3, crop, &src_img, &src_view, &src_layout);
    if (generated) {
        std::memcpy(s_ex_crop, crop, sizeof s_ex_crop);
        s_ex_linear = linear;
        s_ex_force43 = force_4_3;
        s_ex_valid = 1;
        s_ex_version = vk_geometry_output_version();
        s_dp_kind_next = 1;
    }
    draw_crop(cb, sc, idx, fr, src_img, src_view, src_layout, crop, s_scale, linear, force_4_3);
    // dp_queue_present files the lateness under this kind and resets it, so it has to be set
    // before finish_present.
    s_dp_kind_next = generated ? 1 : 0;
    // The draw may have left the source in either of two layouts, depending on whether the post
    // chain or the blit ran. This brings it back to a fixed one.
    img_to(cb, src_img, src_layout,
           generated ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_last_generated = generated;
    s_perf_cur.generated = (uint32_t)generated;
    return finish_present(cb, sc, idx, fr);
}

int vk_renderer_present_geometry_extra(uint64_t version)
{
    VkImage img;
    VkImageView view;
    VkImageLayout* layout;
    int scale;
    // Version 0 is refused, so it can mean "no output". The output must also have been made at the
    // current scale. The image is looked up only once the version matched, which also sets scale
    // before it is compared.
    if (!s_ctx_ok || !s_ready || s_hung || !s_ex_valid || !version || version != vk_geometry_output_version() ||
        !vk_geometry_output_image(&img, &view, &layout, &scale) || scale != s_scale)
        return 0;
    if (!present_sync(1))
        return 0;
    VkImage sc;
    VkCommandBuffer cb;
    uint32_t idx;
    int fr;
    if (!acquire_present(&sc, &cb, &idx, &fr))
        return 0;
    draw_crop(cb, sc, idx, fr, img, view, layout, s_ex_crop, scale, s_ex_linear, s_ex_force43);
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Kind 2 is the extra present. s_last_generated stays as the last VRAM present left it.
    s_dp_kind_next = 2;
    s_perf_cur.generated = 2;
    return finish_present(cb, sc, idx, fr);
}

int vk_renderer_present_wide(int disp_x, int disp_y, int disp_h, int linear)
{
    if (!s_ctx_ok || !s_ready || s_hung || s_wide_w <= 0 || disp_h <= 0)
        return 0;
    VkImage img;
    VkImageView view;
    VkImageLayout* layout;
    // Looked up before the veto, the sync and the acquire, so that on 0 the deadline is still
    // there for the VRAM present the caller makes instead.
    if (wide_surf_find(disp_x, &img, &view, &layout) < 0)
        return 0;
    ut_e_veto_at(s_dp_target_next);
    if (!present_sync(1))
        return 0;
    VkImage sc;
    VkCommandBuffer cb;
    uint32_t idx;
    int fr;
    if (!acquire_present(&sc, &cb, &idx, &fr))
        return 0;
    int native_w = s_wide_w - 2 * s_wide_offset;
    // Margins that use up the whole width would give a useless divisor; taking the full width
    // instead yields plain 4:3.
    if (native_w < 1)
        native_w = s_wide_w;
    s_perf_cur.aspect_num = s_wide_w * 4;
    s_perf_cur.aspect_den = native_w * 3;
    int dst[4];
    letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, s_wide_w * 4, native_w * 3, dst);
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const VkOffset3D off[2] = {{dst[0], dst[1], 0}, {dst[2], dst[3], 1}};
    const float rect[4] = {0.0f, disp_y / 512.0f, 1.0f, (disp_y + disp_h) / 512.0f};
    if (!pp_draw(cb, idx, fr, view, linear, off, rect)) {
        sc_clear_black(cb, sc);
        int y0 = disp_y * s_scale, y1 = (disp_y + disp_h) * s_scale;
        // A blit's source must lie inside the image. Rows 300 to 540 at scale 2 would end at 1080
        // and are cut to 1024.
        y0 = y0 < 0 ? 0 : y0;
        y1 = y1 > 512 * s_scale ? 512 * s_scale : y1;
        const int src[4] = {0, y0, s_wide_w * s_scale, y1};
        blit(cb, img, layout, sc, src, dst, linear);
    }
    // The wide path keeps drawing into the target.
    img_to(cb, img, layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    s_dp_kind_next = 0;
    s_perf_cur.generated = 0;
    return finish_present(cb, sc, idx, fr);
}

int vk_renderer_present_cpu(const uint32_t* pixels, int src_w, int src_h, int linear, int force_4_3)
{
    if (!s_ctx_ok || s_hung)
        return 0;
    // Unusable input blanks the screen but still returns 0, since the picture itself was not
    // shown.
    if (!pixels || src_w <= 0 || src_h <= 0 || src_w > 8192 || src_h > 8192) {
        const float black[4] = {0, 0, 0, 1};
        (void)present_clear(black);
        return 0;
    }
    // Called while the deadline is still set; the submission further down clears it.
    ut_e_veto_at(s_dp_target_next);
    vk_geometry_invalidate();
    s_last_generated = 0;
    (void)present_sync(0);
    if (src_w != s_cpres_w || src_h != s_cpres_h) {
        // An earlier submission may still be reading the old buffer or image.
        p_vkQueueWaitIdle(s_queue);
        present_cpu_destroy();
        if (!make_staging((VkDeviceSize)src_w * src_h * 4, &s_cpres_buf, &s_cpres_mem, &s_cpres_map) ||
            !make_image(VK_FORMAT_B8G8R8A8_UNORM, (uint32_t)src_w, (uint32_t)src_h,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &s_cpres_img, &s_cpres_imem, nullptr)) {
            // Drops whichever half was made. The size stays 0, so the next call tries again.
            present_cpu_destroy();
            const float black[4] = {0, 0, 0, 1};
            (void)present_clear(black);
            return 0;
        }
        s_cpres_w = src_w;
        s_cpres_h = src_h;
        // A new image has no defined contents or layout; the first img_to moves it on from here.
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    std::memcpy(s_cpres_map, pixels, (size_t)src_w * src_h * 4);
    VkImage sc;
    VkCommandBuffer cb;
    uint32_t idx;
    int fr;
    if (!acquire_present(&sc, &cb, &idx, &fr))
        return 0;
    img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The zeroed row length and image height mean tightly packed rows, which is how the memcpy
    // laid them out.
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {(uint32_t)src_w, (uint32_t)src_h, 1};
    p_vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    sc_clear_black(cb, sc);
    const int an = force_4_3 ? 4 : s_aspect_num.load(), ad = force_4_3 ? 3 : s_aspect_den.load();
    s_perf_cur.aspect_num = an;
    s_perf_cur.aspect_den = ad;
    int dst[4];
    letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, an, ad, dst);
    if (src_h < 240) {
        // A short frame keeps its share of a 240-line picture.
        const int box_h = dst[3] - dst[1];
        // With a 1080-pixel box and 224 lines, the content is 1080 * 224 / 240 = 1008 pixels high
        // and moves down by 36, so it covers 36 to 1044.
        int content_h = box_h * src_h / 240;
        if (content_h < 1)
            content_h = 1;
        dst[1] += (box_h - content_h) / 2;
        dst[3] = dst[1] + content_h;
    }
    const int src[4] = {0, 0, src_w, src_h};
    blit(cb, s_cpres_img, &s_cpres_layout, sc, src, dst, linear);
    // The submission switches s_frame_slot, so the wait below uses the saved fr. If the submission
    // failed the fence is unarmed and that wait returns at once.
    const int ok = finish_present(cb, sc, idx, fr);
    // The staging buffer is rewritten by the next call.
    (void)wait_slot_fence(fr);
    return ok;
}

void vk_renderer_present_blank(void)
{
    // Comes before present_clear, whose submission resets the deadline.
    ut_e_veto_at(s_dp_target_next);
    vk_geometry_invalidate();
    s_last_generated = 0;
    const float black[4] = {0, 0, 0, 1};
    (void)present_clear(black);
}

}  // extern "C"
