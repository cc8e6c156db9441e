// Draw passes on the VRAM image, the mask emulation, the masked blit and
// the two primitive batches.
//
// The mask bit lives twice on the GPU image: in stencil bit 0 and in the
// colour alpha. A pipeline's stencil mode (0 write, 1 test, 2 test and
// set) with the dynamic reference gives the console's rule: without check
// every drawn pixel's mask becomes the write bit; with check only pixels
// whose mask is clear are drawn. The programs write alpha by the same rule.
// Without the check, where the device exports stencil, opaque textured
// batches and blits give each fragment's own bit as the reference, so
// texels with and without the bit are drawn in one pass; with dual-source
// blending too, a semi-transparent batch of mode 0, 1 or 3 draws its
// opaque and blended texels in one pass, each blended by its own factors.
//
// Primitives are queued in two batches (untextured vertices, textured
// vertices) and drawn in one render pass per flush: when the next
// primitive's key differs, when the order between or inside the batches
// would show (vk_textured decides), when a buffer is full, and before
// anything that needs the GPU image complete. Every flush names its site;
// the per-site table says which causes cost the most.
//
// Consecutive flushes and blits share one open render pass on the VRAM
// image (draws inside a subpass are ordered as submitted); the pass closes
// before any other command is recorded (a layout change, a copy, a pack)
// and before the work command buffer is submitted, so the VRAM image is
// left in the colour-attachment layout until something else needs it.
#include <cmath>

#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

TexSite s_tex_sites[32];
int s_tex_site_n;
uint32_t s_tex_site_other;
int s_tb_semi = -2, s_tb_mask, s_tb_check, s_tb_filter, s_tb_twin[4];
int s_tb_has_tex, s_tb_has_semi_untex;
int s_tb_modes, s_tb_raw;
int s_tex_variant_on = 1;
int s_geo_merge, s_geo_merge_op;
int s_geo_mirror_suppress;
DirtyRect s_geo_bbox;
VkCommandBuffer s_pass_cb;

namespace {
int s_geo_semi = -2, s_geo_mask, s_geo_check;

// What the open VRAM pass has bound (valid only while s_pass_cb is set).
struct PassBinds {
    VkPipeline pipeline;
    uint32_t stencil_ref;
    int has_ref, has_viewport, has_scissor;
    VkRect2D scissor;
    VkBuffer vertices;
    VkPipelineLayout set_layout;
    VkDescriptorSet set;
};
PassBinds s_pb;

bool in_pass(VkCommandBuffer cb) { return cb && cb == s_pass_cb; }

void pass_scissor(VkCommandBuffer cb, const VkRect2D& sc)
{
    if (in_pass(cb) && s_pb.has_scissor && s_pb.scissor.offset.x == sc.offset.x &&
        s_pb.scissor.offset.y == sc.offset.y && s_pb.scissor.extent.width == sc.extent.width &&
        s_pb.scissor.extent.height == sc.extent.height)
        return;
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    if (in_pass(cb)) {
        s_pb.scissor = sc;
        s_pb.has_scissor = 1;
    }
}

void pass_pipeline(VkCommandBuffer cb, VkPipeline p, uint32_t ref)
{
    if (p && !(in_pass(cb) && s_pb.pipeline == p)) {
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        if (in_pass(cb))
            s_pb.pipeline = p;
    }
    if (in_pass(cb) && s_pb.has_ref && s_pb.stencil_ref == ref)
        return;
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    if (in_pass(cb)) {
        s_pb.stencil_ref = ref;
        s_pb.has_ref = 1;
    }
}

int imin(int a, int b) { return a < b ? a : b; }
int imax(int a, int b) { return a > b ? a : b; }

Vert* vmap() { return (Vert*)s_vmap; }

void push_vert(float x, float y, const float* rgb)
{
    vmap()[s_vbase + s_vcount] = Vert{x, y, rgb[0], rgb[1], rgb[2], (float)s_geo_mask};
    ++s_vcount;
    rect_add(&s_geo_bbox, (int)std::floor(x), (int)std::floor(y), (int)std::ceil(x), (int)std::ceil(y));
}

void ensure_room(uint32_t need)
{
    if (s_vbase + s_vcount + need > kVertCap)
        flush_geometry();
    if (s_vbase + need > kVertCap)
        vk_gpu_sync_internal();
}

void add_clipped_to_pack(const DirtyRect& b)
{
    rect_add(&s_pack_dirty, imax(b.x0, s_da_x1), imax(b.y0, s_da_y1), imin(b.x1, s_da_x2), imin(b.y1, s_da_y2));
}

void bind_tex(VkCommandBuffer cb, int blend, int check, int write, int stencil_only, const TexVariant& variant)
{
    const int stencil = !check ? 0 : write ? 2 : 1;
    pass_pipeline(cb, get_tex_pipeline(blend, stencil, stencil_only, variant), check ? 0u : (uint32_t)(write != 0));
}

void draw_tex_passes(VkCommandBuffer cb, TexPush* push, uint32_t base, uint32_t n, int blend, int has_semi_untex)
{
    if (s_tb_semi == 8) {
        onepass_draw_segments(cb, push, base);
        return;
    }
    // Every pass's pipeline is specialised for the batch's state.
    TexVariant variant{};
    variant.filt = push->filter != 0;
    variant.window = push->twin[0] != 0 || push->twin[1] != 0;
    variant.modes = s_tb_modes;
    variant.maskset = push->maskset == 1;
    variant.quarter = push->quarter != 0;
    variant.raw = s_tb_raw == 2 ? 1 : s_tb_raw == 1 ? 0 : -1;
    auto pass = [&](int semipass, int stencil_only, int pass_blend, int write) {
        variant.semipass = semipass;
        if (!s_tex_variant_on && stencil_only)
            bind_masked_stencil_only(cb, 1, 0, s_tb_check, write);
        else if (!s_tex_variant_on)
            bind_masked(cb, 1, 0, pass_blend, s_tb_check, write);
        else
            bind_tex(cb, stencil_only ? 0 : pass_blend, s_tb_check, write, stencil_only, variant);
        push->semipass = semipass;
        p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             sizeof(TexPush), push);
        p_vkCmdDraw(cb, n, 1, base, 0);
    };
    // The whole batch in one draw of a one-pass pipeline.
    auto one_pass = [&](VkPipeline p, int semipass) {
        pass_pipeline(cb, p, 0);
        push->semipass = semipass;
        p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                             sizeof(TexPush), push);
        p_vkCmdDraw(cb, n, 1, base, 0);
    };
    if (s_tex_variant_on && s_tb_semi < 0 && !s_tb_check && !s_tb_mask) {
        // Each fragment writes its own mask bit to the stencil: one pass.
        variant.semipass = 0;
        if (VkPipeline p = get_tex_pipeline(0, 0, 0, variant, 1)) {
            one_pass(p, 0);
            return;
        }
    }
    if (s_tex_variant_on && s_tb_semi >= 0 && s_tb_semi != 2 && !s_tb_check) {
        // Passes 1 and 2 at once, each fragment blended by its own factors.
        variant.semipass = 4;
        variant.blend = s_tb_semi;
        if (VkPipeline p = get_tex_pipeline(0, 0, 0, variant, 2)) {
            one_pass(p, 4);
            variant.blend = 0;
            if (has_semi_untex)
                pass(3, 0, blend, s_tb_mask);
            return;
        }
        variant.blend = 0;
    }
    if (s_tb_semi < 0) {
        pass(0, 0, 0, s_tb_mask);
        // With mask set every drawn pixel has its mask bit already.
        if (!s_tb_mask)
            pass(2, 1, 0, 1);
    } else {
        pass(1, 0, 0, s_tb_mask);
        pass(2, 0, blend, 1);
        if (has_semi_untex)
            pass(3, 0, blend, s_tb_mask);
    }
}
}  // namespace

void rect_clear(DirtyRect* r) { r->set = 0; }

void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1)
{
    if (x1 < x0 || y1 < y0)
        return;
    if (!r->set) {
        *r = DirtyRect{1, x0, y0, x1, y1};
        return;
    }
    r->x0 = imin(r->x0, x0);
    r->y0 = imin(r->y0, y0);
    r->x1 = imax(r->x1, x1);
    r->y1 = imax(r->y1, y1);
}

int rect_intersects(const DirtyRect* r, int x0, int y0, int x1, int y1)
{
    return r->set && r->x0 <= x1 && x0 <= r->x1 && r->y0 <= y1 && y0 <= r->y1;
}

// A 5-bit channel c as the byte 8 c, the form uploads store (exact blends).
void col555(uint16_t k, float* out)
{
    out[0] = (float)((k & 31) * 8) / 255.0f;
    out[1] = (float)(((k >> 5) & 31) * 8) / 255.0f;
    out[2] = (float)(((k >> 10) & 31) * 8) / 255.0f;
}

void col888(uint32_t k, float* out)
{
    out[0] = (float)(k & 255) / 255.0f;
    out[1] = (float)((k >> 8) & 255) / 255.0f;
    out[2] = (float)((k >> 16) & 255) / 255.0f;
}

void ds_self_barrier(VkCommandBuffer cb, VkImage image)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
                           0, nullptr, 0, nullptr, 1, &b);
}

void color_self_barrier(VkCommandBuffer cb, VkImage image)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

void pass_binds_forget(void) { s_pb = PassBinds{}; }

void pass_bind_set(VkCommandBuffer cb, VkPipelineLayout layout, VkDescriptorSet set)
{
    if (in_pass(cb) && s_pb.set == set && s_pb.set_layout == layout)
        return;
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    if (in_pass(cb)) {
        s_pb.set = set;
        s_pb.set_layout = layout;
    }
}

void pass_bind_vertices(VkCommandBuffer cb, VkBuffer buf)
{
    if (in_pass(cb) && s_pb.vertices == buf)
        return;
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &buf, &off);
    if (in_pass(cb))
        s_pb.vertices = buf;
}

void vram_pass_close(void)
{
    pass_binds_forget();
    if (!s_pass_cb)
        return;
    VkCommandBuffer cb = s_pass_cb;
    s_pass_cb = VK_NULL_HANDLE;
    p_vkCmdEndRenderPass(cb);
}

void vram_pass_open(VkCommandBuffer cb)
{
    if (s_pass_cb == cb)
        return;
    vram_pass_close();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    pass_binds_forget();
    s_pass_cb = cb;
}

void begin_geo_pass(VkCommandBuffer cb)
{
    ds_self_barrier(cb, s_ds_img);
    color_self_barrier(cb, s_vram_img);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = s_rpass;
    rb.framebuffer = s_fbo;
    rb.renderArea.extent = {1024u * s_scale, 512u * s_scale};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

void set_vp_full(VkCommandBuffer cb)
{
    // The full viewport depends only on the scale, which cannot change
    // inside an open pass.
    if (in_pass(cb) && s_pb.has_viewport)
        return;
    VkViewport vp{0, 0, 1024.0f * s_scale, 512.0f * s_scale, 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    if (in_pass(cb))
        s_pb.has_viewport = 1;
}

void set_vp_scissor(VkCommandBuffer cb)
{
    set_vp_full(cb);
    const int x1 = imax(s_da_x1, 0), y1 = imax(s_da_y1, 0), x2 = imin(s_da_x2, 1023), y2 = imin(s_da_y2, 511);
    const int w = imax(x2 - x1 + 1, 0), h = imax(y2 - y1 + 1, 0);
    VkRect2D sc{{x1 * s_scale, y1 * s_scale}, {(uint32_t)(w * s_scale), (uint32_t)(h * s_scale)}};
    pass_scissor(cb, sc);
}

void set_scissor_px(VkCommandBuffer cb, int x, int y, int w, int h)
{
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = imax(imin(w, 1024 - x), 0);
    h = imax(imin(h, 512 - y), 0);
    VkRect2D sc{{x * s_scale, y * s_scale}, {(uint32_t)(w * s_scale), (uint32_t)(h * s_scale)}};
    pass_scissor(cb, sc);
}

void bind_masked(VkCommandBuffer cb, int program, int topology, int blend, int check, int write)
{
    const int stencil = !check ? 0 : write ? 2 : 1;
    pass_pipeline(cb, get_pipeline(program, topology, blend, stencil, 0), check ? 0u : (uint32_t)(write != 0));
}

void bind_masked_stencil_only(VkCommandBuffer cb, int program, int topology, int check, int write)
{
    const int stencil = !check ? 0 : write ? 2 : 1;
    pass_pipeline(cb, get_pipeline(program, topology, 0, stencil, 1), check ? 0u : (uint32_t)(write != 0));
}

int blit_one_pass(VkCommandBuffer cb, BlitPush* push, int check)
{
    if (check || !s_tex_variant_on)
        return 0;
    VkPipeline p = get_blit_stencil_out_pipeline();
    if (!p)
        return 0;
    pass_pipeline(cb, p, 0);
    push->stp_pass = 0;
    p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof *push,
                         push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    return 1;
}

void blit_region(int x, int y, int w, int h, VkImageView src_view, VkImage src_image, VkImageLayout* src_layout,
                 int src_div, int sox, int soy, int plain, int mark_pack)
{
    if (w <= 0 || h <= 0)
        return;
    s_perf_cur.blits += 1;
    VkDescriptorSet set = next_blit_set(src_view);
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    img_to(cb, src_image, src_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_pass_open(cb);
    set_vp_full(cb);
    set_scissor_px(cb, x, y, w, h);
    pass_bind_set(cb, s_pl_blit, set);
    BlitPush push{};
    push.shift = px_shift();
    push.maskset = plain ? 0 : s_mask_set;
    push.src_div = src_div;
    push.src_off[0] = sox;
    push.src_off[1] = soy;
    push.rect[0] = x;
    push.rect[1] = y;
    push.rect[2] = x + w;
    push.rect[3] = y + h;
    const int check = plain ? 0 : s_mask_check;
    const VkShaderStageFlags st = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (blit_one_pass(cb, &push, check)) {
        end_oneshot(cb);
        if (mark_pack)
            rect_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
        s_gpu_dirty = 1;
        return;
    }
    bind_masked(cb, 2, 0, 0, check, push.maskset);
    push.stp_pass = 1;
    p_vkCmdPushConstants(cb, s_pl_blit, st, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    bind_masked(cb, 2, 0, 0, check, 1);
    push.stp_pass = 2;
    p_vkCmdPushConstants(cb, s_pl_blit, st, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    end_oneshot(cb);
    if (mark_pack)
        rect_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    s_gpu_dirty = 1;
}

int geo_batch_count(void) { return (int)s_vcount; }

void geo_prim_begin_ex(int allow_merge)
{
    flush_cpu_upload();
    const int semi = semi_value();
    s_geo_merge = s_geo_merge_op = 0;
    if (texmix_enabled()) {
        if (allow_merge && texmix_untextured_begin(semi))
            return;
    } else {
        flush_tex_batch_at(4473);
    }
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (!s_vcount) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
}

static void queue_tri(float ax, float ay, const float* ca, float bx, float by, const float* cb, float cx, float cy,
                      const float* cc);

void tri3(float ax, float ay, const float* ca, float bx, float by, const float* cb, float cx, float cy,
          const float* cc)
{
    if (!s_ready)
        return;
    if (semi_value() == 3) {
        // Mode 3 adds a quarter of the colour; the programs truncate it to 5 bits.
        const float qa[3] = {ca[0] / 4, ca[1] / 4, ca[2] / 4}, qb[3] = {cb[0] / 4, cb[1] / 4, cb[2] / 4};
        const float qc[3] = {cc[0] / 4, cc[1] / 4, cc[2] / 4};
        queue_tri(ax, ay, qa, bx, by, qb, cx, cy, qc);
        return;
    }
    queue_tri(ax, ay, ca, bx, by, cb, cx, cy, cc);
}

static void queue_tri(float ax, float ay, const float* ca, float bx, float by, const float* cb, float cx, float cy,
                      const float* cc)
{
    const float xs[3] = {ax, bx, cx}, ys[3] = {ay, by, cy};
    // Queued is as good as drawn for a read-back: it must flush and pack
    // this batch even when nothing was drawn since the last one.
    s_gpu_dirty = 1;
    if (s_geo_merge) {
        const float c[3][3] = {{ca[0], ca[1], ca[2]}, {cb[0], cb[1], cb[2]}, {cc[0], cc[1], cc[2]}};
        tex_append_untextured(xs, ys, c);
        return;
    }
    ensure_room(3);
    if (texmix_enabled())
        texmix_untextured_queued(xs, ys);
    push_vert(ax, ay, ca);
    push_vert(bx, by, cb);
    push_vert(cx, cy, cc);
}

void quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, const float* c)
{
    tri3(x0, y0, c, x1, y1, c, x2, y2, c);
    tri3(x0, y0, c, x2, y2, c, x3, y3, c);
}

void line_quad(float x0, float y0, float x1, float y1, const float* ca, const float* cb)
{
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float nx = 0.5f, ny = 0.5f;
    if (len2 > 0.0001f) {
        const float k = 0.5f / std::sqrt(len2);
        nx = -dy * k;
        ny = dx * k;
    }
    ensure_room(6);
    const float ax = x0 + nx, ay = y0 + ny, bx = x1 + nx, by = y1 + ny;
    const float cx = x1 - nx, cy = y1 - ny, ex = x0 - nx, ey = y0 - ny;
    tri3(ax, ay, ca, bx, by, cb, cx, cy, cb);
    tri3(ax, ay, ca, cx, cy, cb, ex, ey, ca);
}

void flush_geometry(void)
{
    if (!s_vcount || !s_ready)
        return;
    s_perf_cur.geo_flushes += 1;
    const uint32_t base = s_vbase, n = s_vcount;
    s_vbase += n;
    s_vcount = 0;
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    VkCommandBuffer cb = begin_oneshot();
    if (cb) {
        vram_pass_open(cb);
        set_vp_scissor(cb);
        bind_masked(cb, 0, 0, blend, s_geo_check, s_geo_mask);
        const GeoPush push{px_shift(), 0.0f, 512.0f};
        p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        pass_bind_vertices(cb, s_vbuf);
        p_vkCmdDraw(cb, n, 1, base, 0);
        if (s_wide_cur >= 0 && !s_geo_mirror_suppress) {
            if (VkCommandBuffer wcb = wide_pass_begin()) {
                bind_masked(wcb, 0, 0, blend, s_geo_check, s_geo_mask);
                const GeoPush wpush{px_shift(), wide_dx(), (float)s_wide_w / 2.0f};
                p_vkCmdPushConstants(wcb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof wpush, &wpush);
                const VkDeviceSize off = 0;
                p_vkCmdBindVertexBuffers(wcb, 0, 1, &s_vbuf, &off);
                p_vkCmdDraw(wcb, n, 1, base, 0);
                p_vkCmdEndRenderPass(wcb);
            }
        }
        end_oneshot(cb);
    }
    s_geo_mirror_suppress = 0;
    if (s_geo_bbox.set) {
        add_clipped_to_pack(s_geo_bbox);
        rect_clear(&s_geo_bbox);
    }
    s_gpu_dirty = 1;
}

void perf_tex_site(int site, uint32_t verts)
{
    for (int i = 0; i < s_tex_site_n; ++i)
        if (s_tex_sites[i].site == site) {
            s_tex_sites[i].flushes += 1;
            s_tex_sites[i].verts += verts;
            return;
        }
    if (s_tex_site_n < 32)
        s_tex_sites[s_tex_site_n++] = TexSite{site, 1, verts};
    else
        ++s_tex_site_other;
}

void tex_ensure_room(uint32_t need, int site)
{
    if (s_tbase + s_tcount + need > kTexVertCap)
        flush_tex_batch_at(site);
    if (s_tbase + need > kTexVertCap)
        vk_gpu_sync_internal();
}

TexVert* tex_slot(void) { return (TexVert*)s_tmap + s_tbase + s_tcount; }

void flush_tex_batch_at(int site)
{
    if (!s_tcount || !s_ready)
        return;
    s_perf_cur.tex_flushes += 1;
    g_diag_vk_tex_flushes_total.fetch_add(1, std::memory_order_relaxed);
    perf_tex_site(site, s_tcount);
    const uint32_t base = s_tbase, n = s_tcount;
    s_tbase += n;
    s_tcount = 0;
    const int blend = s_tb_semi < 0 ? 0 : s_tb_semi + 1;
    const int has_semi_untex = s_tb_has_semi_untex;
    s_tb_has_semi_untex = 0;
    VkCommandBuffer cb = begin_oneshot();
    if (cb) {
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        vram_pass_open(cb);
        set_vp_scissor(cb);
        pass_bind_set(cb, s_pl_tex, s_ds_tex);
        pass_bind_vertices(cb, s_tbuf);
        const VkDeviceSize off = 0;
        TexPush push{};
        push.shift = px_shift();
        push.xhalf = 512.0f;
        push.maskset = s_tb_mask;
        push.filter = s_tb_filter;
        push.quarter = s_tb_semi == 3 ? 1 : 0;
        for (int i = 0; i < 4; ++i)
            push.twin[i] = s_tb_twin[i];
        draw_tex_passes(cb, &push, base, n, blend, has_semi_untex);
        if (s_wide_cur >= 0) {
            if (VkCommandBuffer wcb = wide_pass_begin()) {
                p_vkCmdBindDescriptorSets(wcb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0,
                                          nullptr);
                p_vkCmdBindVertexBuffers(wcb, 0, 1, &s_tbuf, &off);
                push.xoff = wide_dx();
                push.xhalf = (float)s_wide_w / 2.0f;
                draw_tex_passes(wcb, &push, base, n, blend, has_semi_untex);
                p_vkCmdEndRenderPass(wcb);
            }
        }
        end_oneshot(cb);
    }
    s_gpu_dirty = 1;
}

}  // namespace vkr
