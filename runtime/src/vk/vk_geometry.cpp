// The geometry output: snapshot textures of VRAM, the output image with
// its depth-stencil image and framebuffer on the VRAM render pass, the
// render of presentation triangles into it, its readiness, read-back and
// the choice of the displayed image.
//
// One counter numbers both snapshots and output versions, so no two are
// equal. A failure to make the resources is final until the renderer
// shuts down.
#include "vk/vk_geometry.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "gpu/gpu_display_readout.h"
#include "vk/vk_internal.h"

namespace vkr {

namespace {

// One snapshot slot. The slot is free while references is 0, whatever id still holds. Its image
// and descriptor are made once by make_resources and used again by each later snapshot that takes
// the slot.
struct VkGeometryTexture {
    VkGeometryImage image;
    VkDescriptorSet descriptor;
    uint64_t id;
    uint32_t references;
};

// A non-null pool also marks the resources as made, which create_geometry_resources relies on.
// output is 0 while no finished or pending render may be shown. scale is the one the images were
// made at and can differ from s_scale later. failed blocks any new attempt until
// vk_geometry_shutdown clears the record.
struct GeometryRecord {
    VkGeometryTexture textures[4];
    VkDescriptorPool pool;
    VkGeometryImage color, stencil;
    VkFramebuffer framebuffer;
    VkBuffer vertices;
    VkDeviceMemory memory;
    unsigned char* mapped;
    VkFence ready;
    uint64_t output;
    int scale, failed, have_display;
    int display[4];
};

// This is the capacity of each vertex kind: 64000 triangles of 3 vertices. The buffer holds both
// areas in full: 192000 * 24 bytes of Vert plus 192000 * 76 bytes of TexVert is 4608000 + 14592000
// = 19200000. Changing either number or either vertex struct means working out the other again.
constexpr uint32_t kMaxVerts = 192000;
constexpr VkDeviceSize kBufBytes = 19200000;

GeometryRecord s_geometry;
// Counting starts at 1 so that 0 can mean "no version" in every return value and check. It is not
// reset at shutdown, so an id kept from before can't match a later snapshot or output.
uint64_t s_geometry_next_id = 1;
PsxPresentationProvider s_geometry_provider;
void* s_geometry_provider_user;
uint64_t s_geometry_alias_from, s_geometry_alias_to;

std::atomic<const GeometryThreadHooks*> s_thread_hooks{nullptr};

}  // namespace

// The image covers the whole 1024 x 512 VRAM area times scale. The tracked layout starts as
// UNDEFINED, so the first barrier() on the image keeps no old contents; a clear or a full copy has
// to follow it.
int create_geometry_image(VkGeometryImage* g, VkFormat format, int scale, VkImageUsageFlags usage,
                          VkImageAspectFlags aspect)
{
    *g = VkGeometryImage{};
    g->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return make_image(format, 1024u * (uint32_t)scale, 512u * (uint32_t)scale, usage, aspect, &g->image, &g->memory,
                      &g->view);
}

// The view goes before the image it refers to, and the memory last. Null handles are skipped and
// the struct is cleared, so a second call does nothing.
void destroy_geometry_image(VkGeometryImage* g)
{
    if (g->view)
        p_vkDestroyImageView(s_dev, g->view, nullptr);
    if (g->image)
        p_vkDestroyImage(s_dev, g->image, nullptr);
    if (g->memory)
        p_vkFreeMemory(s_dev, g->memory, nullptr);
    *g = VkGeometryImage{};
}

namespace {

// Polls without waiting. The fence is created signalled, so this is also true before the first
// render; an error status counts as not signalled.
int fence_signalled(void) { return s_geometry.ready && p_vkGetFenceStatus(s_dev, s_geometry.ready) == VK_SUCCESS; }

// Stops at the first failure and leaves what was made so far in the record. The caller must then
// run vk_geometry_shutdown, which frees whichever handles are set.
int make_resources(void)
{
    GeometryRecord& g = s_geometry;
    VkDescriptorPoolSize sz{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 4;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &sz;
    if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &g.pool) != VK_SUCCESS) {
        // The handle is tested later, both as the "made" mark and at shutdown, so a failed create
        // must leave it null.
        g.pool = VK_NULL_HANDLE;
        return 0;
    }
    // Snapshots are 16-bit VRAM words at scale 1, whatever the output scale is. The descriptor
    // names SHADER_READ_ONLY_OPTIMAL although the image is not in that layout yet;
    // vk_geometry_snapshot brings it there before the id is handed out.
    for (VkGeometryTexture& t : g.textures) {
        if (!create_geometry_image(&t.image, VK_FORMAT_R16_UINT, 1,
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                   VK_IMAGE_ASPECT_COLOR_BIT))
            return 0;
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = g.pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &s_dsl_tex;
        if (p_vkAllocateDescriptorSets(s_dev, &ai, &t.descriptor) != VK_SUCCESS)
            return 0;
        VkDescriptorImageInfo ii{s_samp, t.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = t.descriptor;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    }
    // The transfer-destination usage is for the clears at the start of each render,
    // transfer-source is for vk_geometry_read_rgba, and sampled is for showing the colour image.
    if (!create_geometry_image(&g.color, VK_FORMAT_R8G8B8A8_UNORM, g.scale,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT) ||
        !create_geometry_image(&g.stencil, s_ds_format, g.scale,
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
        return 0;
    const VkImageView views[2] = {g.color.view, g.stencil.view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    // The framebuffer is built on the VRAM render pass so that the pipelines made for VRAM drawing
    // can be bound here too. The two attachments must therefore keep that pass's formats and
    // order.
    fb.renderPass = s_rpass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    fb.width = 1024u * (uint32_t)g.scale;
    fb.height = 512u * (uint32_t)g.scale;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, &g.framebuffer) != VK_SUCCESS) {
        g.framebuffer = VK_NULL_HANDLE;
        return 0;
    }
    void* map = nullptr;
    if (!create_buffer_mapped(kBufBytes, &g.vertices, &g.memory, &map))
        return 0;
    g.mapped = (unsigned char*)map;
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Starting signalled lets the first vk_geometry_render pass its fence_signalled test; an
    // unsignalled fence would refuse every render, since only a render submits it.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (p_vkCreateFence(s_dev, &fi, nullptr, &g.ready) != VK_SUCCESS) {
        g.ready = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Makes the resources on first use. Once they exist, it succeeds only while s_scale still equals
// the scale they were made at; after a scale change it returns 0 until vk_geometry_shutdown has
// run. It also refuses while the display is in 24-bit mode.
int create_geometry_resources(void)
{
    GeometryRecord& g = s_geometry;
    if (!s_ctx_ok || !s_ready || !s_rpass || g.failed || gpu_display_is_depth24())
        return 0;
    if (g.pool)
        return g.scale == s_scale;
    g.scale = s_scale;
    if (!make_resources()) {
        // The shutdown clears the whole record, failed included, so the mark has to be set after
        // it.
        vk_geometry_shutdown();
        s_geometry.failed = 1;
        return 0;
    }
    return 1;
}

// Finds a snapshot that still has references. The reference test matters because a released slot
// keeps its old id until it is taken again.
VkGeometryTexture* live_texture(uint64_t id)
{
    if (!id)
        return nullptr;
    for (VkGeometryTexture& t : s_geometry.textures)
        if (t.references && t.id == id)
            return &t;
    return nullptr;
}

bool finite_vertex(const PsxPresentationDrawVertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.reciprocal_z) && std::isfinite(v.uv[0]) &&
           std::isfinite(v.uv[1]);
}

// With lookup_only the pipeline is only read from s_pipe_cache and never created, so a missing one
// gives null. The key must match the way the cache is filled: program 1, blend 3, stencil 2 gives
// 4 + 18 + 60 = 82. Even keys are used because these are the pipelines with the stencil-only
// argument 0.
VkPipeline pipeline_for(const VkGeomTarget& t, int prog, int blend, int stencil)
{
    if (!t.lookup_only)
        return get_pipeline(prog, 0, blend, stencil, 0);
    const int key = 2 * stencil + 6 * blend + 60 * prog;
    return key >= 0 && key < 240 ? s_pipe_cache[key] : VK_NULL_HANDLE;
}

// Without the mask check the mode is 0 even when the set flag is given; the write bit then travels
// in the stencil reference (set_stencil_ref).
int stencil_mode(uint32_t flags)
{
    const bool check = flags & PSX_PRESENTATION_MAT_CHECK_MASK, set = flags & PSX_PRESENTATION_MAT_SET_MASK;
    return !check ? 0 : set ? 2 : 1;
}

}  // namespace

// Checks the whole list before anything is recorded, because geometry_record has no way to fail:
// it indexes materials, uses the live_texture result and binds pipelines without testing them.
// any_mask_check is written only on success and must be passed on to geometry_record unchanged.
int geometry_validate(const VkGeomTarget& t, const PsxPresentationTriangle* tri, uint32_t count,
                      const PsxPresentationMaterial* mat, uint32_t materials, int* any_mask_check)
{
    if (!tri || !mat || count == 0 || count > t.max_vertices / 3)
        return 0;
    int check = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (tri[i].resource >= materials)
            return 0;
        const PsxPresentationMaterial& m = mat[tri[i].resource];
        // semi is -1 for opaque or a blend mode 0 to 3. The clip corners are inclusive, so the
        // largest rectangle is 0, 0, 1023, 511 and one with equal corners is a single pixel.
        if (m.semi < -1 || m.semi > 3 || m.clip[0] < 0 || m.clip[1] < 0 || m.clip[2] < m.clip[0] ||
            m.clip[3] < m.clip[1] || m.clip[2] >= 1024 || m.clip[3] >= 512)
            return 0;
        if ((m.flags & PSX_PRESENTATION_MAT_TEXTURED) && (!live_texture(m.texture_version) || m.filter >= 2))
            return 0;
        for (const auto& v : tri[i].vertices)
            if (!finite_vertex(v))
                return 0;
        if (m.flags & PSX_PRESENTATION_MAT_CHECK_MASK)
            check = 1;
    }
    // A second loop is needed because check depends on the whole list: one mask-checking triangle
    // anywhere makes opaque textured triangles need a second pass too. The pipelines asked for
    // here must be the same ones geometry_record binds.
    for (uint32_t i = 0; i < count; ++i) {
        const PsxPresentationMaterial& m = mat[tri[i].resource];
        const bool tex = m.flags & PSX_PRESENTATION_MAT_TEXTURED;
        if (!pipeline_for(t, tex ? 1 : 0, tex ? 0 : m.semi + 1, stencil_mode(m.flags)))
            return 0;
        if (tex && (m.semi >= 0 || check) &&
            !pipeline_for(t, 1, m.semi + 1, (m.flags & PSX_PRESENTATION_MAT_CHECK_MASK) ? 2 : 0))
            return 0;
    }
    *any_mask_check = check;
    return 1;
}

namespace {

// Compares just what is set per draw: blend, stencil, scissor, texture, window and filter. Texture
// page, palette position, raw flag and uv limits may differ inside a batch, since tex_vertices
// stores them in each vertex.
bool same_batch(const PsxPresentationMaterial& a, const PsxPresentationMaterial& b)
{
    const uint32_t bits = PSX_PRESENTATION_MAT_TEXTURED | PSX_PRESENTATION_MAT_SET_MASK |
                          PSX_PRESENTATION_MAT_CHECK_MASK;
    if (a.semi != b.semi || (a.flags & bits) != (b.flags & bits) || std::memcmp(a.clip, b.clip, sizeof a.clip) != 0)
        return false;
    if (a.flags & PSX_PRESENTATION_MAT_TEXTURED)
        return a.texture_version == b.texture_version && a.texture_window == b.texture_window &&
               a.filter == b.filter;
    return true;
}

// Fills the 19 floats of a textured vertex. The material's values are repeated in all three
// vertices, which is what lets triangles of different pages share one draw.
void tex_vertices(const PsxPresentationTriangle& t, const PsxPresentationMaterial& m, TexVert* out)
{
    for (int k = 0; k < 3; ++k) {
        const PsxPresentationDrawVertex& v = t.vertices[k];
        float* f = out[k].v;
        f[0] = (float)v.x, f[1] = (float)v.y;
        f[2] = v.uv[0], f[3] = v.uv[1];
        for (int c = 0; c < 4; ++c)
            f[4 + c] = v.color[c] / 255.0f;
        // The low four bits give the page's x in steps of 64 and the next bit its y, 0 or 256;
        // bits 7 and 8 go to f[12]. For example, texpage 0x9A gives x 640, y 256 and f[12] = 1.
        f[8] = (float)((m.texpage & 15) * 64), f[9] = (m.texpage & 16) ? 256.0f : 0.0f;
        f[10] = m.clut_x, f[11] = m.clut_y;
        f[12] = (float)((m.texpage >> 7) & 3);
        f[13] = (m.flags & PSX_PRESENTATION_MAT_RAW) ? 1.0f : 0.0f;
        for (int c = 0; c < 4; ++c)
            f[14 + c] = m.uv_limits[c];
        // An affine triangle sends 0 in place of the reciprocal depth.
        f[18] = (t.flags & PSX_PRESENTATION_TRIANGLE_AFFINE) ? 0.0f : (float)v.reciprocal_z;
    }
}

// Follows the same rule as bind_masked. With the check the reference is 0 whatever write is, so
// that only pixels with a clear mask pass; without it the reference is the mask bit to store.
void set_stencil_ref(VkCommandBuffer cb, int check, int write)
{
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, check ? 0u : (uint32_t)(write != 0));
}

// The renderer's table, with the depth-stencil attachment layout added.
void access_of(VkImageLayout l, VkAccessFlags* access, VkPipelineStageFlags* stage)
{
    if (l == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL) {
        *access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
        return;
    }
    layout_access(l, access, stage);
}

// Takes the old layout from g->layout and updates it at recording time, not when the GPU runs.
// Calls must therefore be recorded in the order they will execute, and a recorded buffer that is
// dropped would leave the tracked layout wrong.
void barrier(VkCommandBuffer cb, VkGeometryImage* g, VkImageLayout to, VkImageAspectFlags aspect)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    VkPipelineStageFlags src_stage, dst_stage;
    access_of(g->layout, &b.srcAccessMask, &src_stage);
    access_of(to, &b.dstAccessMask, &dst_stage);
    b.oldLayout = g->layout;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = g->image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    g->layout = to;
}

}  // namespace

// Clears the target, then draws the triangles in list order as batches and leaves the colour image
// ready for sampling. The input must have passed geometry_validate for the same target, no render
// pass may be open on cb, and the GPU must be done with t.mapped, which is rewritten here while
// recording.
void geometry_record(VkCommandBuffer cb, const VkGeomTarget& t, const PsxPresentationTriangle* tri, uint32_t count,
                     const PsxPresentationMaterial* mat, int any_mask_check)
{
    // The target's own scale: the renderer's may have changed since (the
    // sampler thread renders into images made at an earlier one).
    const int S = t.scale;
    // Half an output pixel, measured in VRAM pixels: at scale 4 this is 0.125.
    const float shift = 0.5f / (float)S;
    barrier(cb, t.color, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange cr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Vulkan allows this clear only outside a render pass, so both clears come before the pass
    // begins.
    p_vkCmdClearColorImage(cb, t.color->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &cr);
    barrier(cb, t.color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    const VkImageAspectFlags ds = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    barrier(cb, t.stencil, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, ds);
    // Stencil 0 means that every pixel's mask starts clear, so mask-checking triangles are held
    // back only by what this same list has drawn.
    const VkClearDepthStencilValue dsv{1.0f, 0};
    const VkImageSubresourceRange dr{ds, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, t.stencil->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &dsv, 1, &dr);
    barrier(cb, t.stencil, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, ds);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = s_rpass;
    rb.framebuffer = t.framebuffer;
    rb.renderArea.extent = {1024u * (uint32_t)S, 512u * (uint32_t)S};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{0, 0, 1024.0f * (float)S, 512.0f * (float)S, 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    Vert* verts = (Vert*)t.mapped;
    // Textured vertices follow the target's untextured area (the sampler's
    // smaller buffers hold as many of each as their target takes).
    const VkDeviceSize tex_offset = (VkDeviceSize)t.max_vertices * sizeof(Vert);
    TexVert* tverts = (TexVert*)(t.mapped + tex_offset);
    for (uint32_t first = 0; first < count;) {
        const PsxPresentationMaterial& m = mat[tri[first].resource];
        const bool tex = m.flags & PSX_PRESENTATION_MAT_TEXTURED;
        uint32_t end = first + 1;
        // Triangles that need two passes are drawn one at a time. If A and B were merged, both
        // first passes would run before both second passes, and A's blended texels would land on
        // top of B. Single-pass triangles keep their order inside one draw, so they can be merged.
        if (!tex || (m.semi < 0 && !any_mask_check))
            while (end < count && same_batch(m, mat[tri[end].resource]))
                ++end;
        // A triangle's place in the buffer follows from its index in the list, in both areas;
        // triangles 10 and 11 as a batch give base 30 and n 6. Its place in the other area stays
        // unused, so no running vertex counters are needed.
        const uint32_t n = (end - first) * 3, base = first * 3;
        // The + 1 turns inclusive corners into a size: a clip of 0 to 319 at scale 2 is 640 pixels
        // wide.
        VkRect2D sc{{m.clip[0] * S, m.clip[1] * S},
                    {(uint32_t)((m.clip[2] - m.clip[0] + 1) * S), (uint32_t)((m.clip[3] - m.clip[1] + 1) * S)}};
        p_vkCmdSetScissor(cb, 0, 1, &sc);
        const int check = (m.flags & PSX_PRESENTATION_MAT_CHECK_MASK) ? 1 : 0;
        const int mask = (m.flags & PSX_PRESENTATION_MAT_SET_MASK) ? 1 : 0;
        if (tex) {
            // Uses each triangle's own material rather than m, as the page and palette can differ
            // within the batch.
            for (uint32_t i = first; i < end; ++i)
                tex_vertices(tri[i], mat[tri[i].resource], &tverts[i * 3]);
            const VkGeometryTexture* tx = live_texture(m.texture_version);
            p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &tx->descriptor, 0,
                                      nullptr);
            // Binding at tex_offset makes base count from the start of the textured area.
            p_vkCmdBindVertexBuffers(cb, 0, 1, &t.vertices, &tex_offset);
            TexPush push{};
            push.shift = shift;
            push.xhalf = 512.0f;
            push.maskset = mask;
            push.filter = m.filter;
            push.quarter = m.semi == 3 ? 1 : 0;
            // Four 5-bit fields, lowest first: 0x421 unpacks to 1, 1, 1, 0.
            for (int k = 0; k < 4; ++k)
                push.twin[k] = (int32_t)((m.texture_window >> (5 * k)) & 31);
            // Texels whose own mask bit is set need separate treatment when they blend or when
            // some triangle tests the mask. Otherwise nothing reads the stencil in this list, and
            // one draw of all texels (semipass 0) is enough.
            const bool split = m.semi >= 0 || any_mask_check;
            push.semipass = split ? 1 : 0;
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_for(t, 1, 0, stencil_mode(m.flags)));
            set_stencil_ref(cb, check, mask);
            p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof push, &push);
            p_vkCmdDraw(cb, n, 1, base, 0);
            if (split) {
                push.semipass = 2;
                // The second pass draws the texels that carry the mask bit, so it stores a set
                // mask whatever the material's set flag says: through mode 2 with the check, and
                // through reference 1 without it.
                p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                    pipeline_for(t, 1, m.semi + 1, check ? 2 : 0));
                set_stencil_ref(cb, check, 1);
                p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                     sizeof push, &push);
                p_vkCmdDraw(cb, n, 1, base, 0);
            }
        } else {
            // The mask bit goes out twice, as the stencil reference and as the last float of each
            // vertex, so that stencil and colour alpha can agree.
            for (uint32_t i = first; i < end; ++i)
                for (int k = 0; k < 3; ++k) {
                    const PsxPresentationDrawVertex& v = tri[i].vertices[k];
                    verts[i * 3 + k] = Vert{(float)v.x, (float)v.y, v.color[0] / 255.0f, v.color[1] / 255.0f,
                                            v.color[2] / 255.0f, (float)mask};
                }
            const GeoPush push{shift, 0.0f, 512.0f};
            p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                pipeline_for(t, 0, m.semi + 1, stencil_mode(m.flags)));
            set_stencil_ref(cb, check, mask);
            const VkDeviceSize off = 0;
            p_vkCmdBindVertexBuffers(cb, 0, 1, &t.vertices, &off);
            p_vkCmdDraw(cb, n, 1, base, 0);
        }
        first = end;
    }
    p_vkCmdEndRenderPass(cb);
    barrier(cb, t.color, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
}

// Null takes the hooks out again. The pointer is kept, not the struct, so the struct has to
// outlive its use.
void geometry_set_thread_hooks(const GeometryThreadHooks* hooks) { s_thread_hooks.store(hooks); }

namespace {
// Gives the hooks only to a caller for which on_thread() is true; any other thread goes on to work
// with s_geometry.
const GeometryThreadHooks* thread_hooks(void)
{
    const GeometryThreadHooks* h = s_thread_hooks.load();
    return h && h->on_thread() ? h : nullptr;
}
}  // namespace

}  // namespace vkr

using namespace vkr;

extern "C" {

// Invalidating makes sure that output rendered for the former provider is not offered through the
// new one.
void vk_geometry_set_provider(PsxPresentationProvider provider, void* user)
{
    s_geometry_provider = provider;
    s_geometry_provider_user = user;
    vk_geometry_invalidate();
}

// Forgets the output and the last display rectangle but frees nothing. Snapshots keep their ids
// and references.
void vk_geometry_invalidate(void)
{
    s_geometry.have_display = 0;
    s_geometry.output = 0;
}

uint64_t vk_geometry_output_version(void)
{
    if (const GeometryThreadHooks* h = thread_hooks())
        return h->output_version();
    return s_geometry.output;
}

// Copies the present VRAM into a free slot and returns its new id, with one reference owned by the
// caller. Returns 0 when all four slots are held, so callers must release what they no longer draw
// from.
uint64_t vk_geometry_snapshot(void)
{
    if (!create_geometry_resources())
        return 0;
    VkGeometryTexture* t = nullptr;
    for (VkGeometryTexture& x : s_geometry.textures)
        if (!x.references) {
            t = &x;
            break;
        }
    if (!t)
        return 0;
    // The copy reads s_raw_img, so pending uploads and both queued batches have to be carried out,
    // and the drawn pixels packed, before it is recorded.
    flush_cpu_upload();
    flush_tex_batch_at(100222);
    flush_geometry();
    pack_flush();
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return 0;
    // A copy or layout change can't be recorded inside the open VRAM pass.
    vram_pass_close();
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    barrier(cb, &t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageCopy c{};
    c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.extent = {1024, 512, 1};
    p_vkCmdCopyImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(cb, &t->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    end_oneshot(cb);
    // The slot is claimed only after recording, so every earlier return leaves it free.
    t->references = 1;
    t->id = s_geometry_next_id++;
    return t->id;
}

// Refuses an unknown or fully released id. At the largest count one more reference would wrap to 0
// and free a slot still in use.
int vk_geometry_retain(uint64_t version)
{
    VkGeometryTexture* t = live_texture(version);
    if (!t || t->references == 0xFFFFFFFFu)
        return 0;
    ++t->references;
    return 1;
}

// Giving back the last reference only makes the slot free for another snapshot; the image stays.
// Unknown ids and 0 are ignored.
void vk_geometry_release(uint64_t version)
{
    if (VkGeometryTexture* t = live_texture(version))
        --t->references;
}

// Draws the list into the output image and submits it, without waiting for the result. It returns
// 0 at once when the previous render is unfinished, because that render still reads the one shared
// vertex buffer. On success the new version comes from vk_geometry_output_version, and
// vk_geometry_output_ready tells when it can be shown.
int vk_geometry_render(const PsxPresentationTriangle* tri, uint32_t count, const PsxPresentationMaterial* mat,
                       uint32_t materials)
{
    if (const GeometryThreadHooks* h = thread_hooks())
        return h->render(tri, count, mat, materials);
    if (!tri || !mat || count == 0 || count > 64000 || !create_geometry_resources() || !fence_signalled())
        return 0;
    GeometryRecord& g = s_geometry;
    const VkGeomTarget t{&g.color, &g.stencil, g.framebuffer, g.vertices, g.mapped, kMaxVerts, 0, g.scale};
    int any_check = 0;
    if (!geometry_validate(t, tri, count, mat, materials, &any_check))
        return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return 0;
    vram_pass_close();
    geometry_record(cb, t, tri, count, mat, any_check);
    end_oneshot(cb);
    // The old picture is about to be overwritten, so its version must stop being valid even if the
    // submit fails.
    g.output = 0;
    // The fence may be reset only because fence_signalled held above. If the submit then fails,
    // nothing will signal it again, so the failure is made final rather than leaving later renders
    // to poll a dead fence.
    if (p_vkResetFences(s_dev, 1, &g.ready) != VK_SUCCESS || !submit_work(g.ready)) {
        g.failed = 1;
        return 0;
    }
    g.output = s_geometry_next_id++;
    return 1;
}

// Never waits. An aliased version counts as its target only while that target is the current
// output: with an alias from 7 to 9 and output 9, asking for 7 is answered as 9. Output made at
// another scale is not ready.
int vk_geometry_output_ready(uint64_t version)
{
    if (version && version == s_geometry_alias_from && s_geometry.output == s_geometry_alias_to)
        version = s_geometry_alias_to;
    return version && version == s_geometry.output && s_geometry.scale == s_scale && fence_signalled();
}

void vk_renderer_geometry_alias(uint64_t from, uint64_t to)
{
    s_geometry_alias_from = from;
    s_geometry_alias_to = to;
}

// Returns 1 when the render was already done, 2 when it finished during the wait, and 0 on
// timeout, error or missing resources.
int vk_renderer_geometry_wait(uint64_t timeout_ns)
{
    if (!s_ctx_ok || !s_ready || !s_geometry.ready)
        return 0;
    if (fence_signalled())
        return 1;
    return p_vkWaitForFences(s_dev, 1, &s_geometry.ready, VK_TRUE, timeout_ns) == VK_SUCCESS ? 2 : 0;
}

// Reads w x h pixels in VRAM units, taking the top left output pixel of each scale x scale block.
// It waits for the GPU to go idle, so it is slow.
int vk_geometry_read_rgba(uint8_t* out, size_t capacity, int x, int y, int w, int h)
{
    GeometryRecord& g = s_geometry;
    // Comparing x with 1024 - w, and dividing capacity instead of multiplying the size, keeps
    // large arguments from overflowing the checks.
    if (!out || !g.output || x < 0 || y < 0 || w <= 0 || h <= 0 || x > 1024 - w || y > 512 - h ||
        capacity / 4 < (size_t)w * (size_t)h || !g.color.image)
        return 0;
    const int S = g.scale;
    const VkDeviceSize bytes = (VkDeviceSize)w * S * h * S * 4;
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(bytes, &buf, &mem, &map))
        return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        free_staging(buf, mem);
        return 0;
    }
    vram_pass_close();
    barrier(cb, &g.color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {x * S, y * S, 0};
    c.imageExtent = {(uint32_t)(w * S), (uint32_t)(h * S), 1};
    p_vkCmdCopyImageToBuffer(cb, g.color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    VkBufferMemoryBarrier bb{};
    bb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    bb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    bb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    bb.srcQueueFamilyIndex = bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bb.buffer = buf;
    bb.size = VK_WHOLE_SIZE;
    // Waiting for the GPU does not by itself make the copied bytes visible to the CPU; this
    // barrier does.
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &bb, 0,
                           nullptr);
    barrier(cb, &g.color, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    end_oneshot(cb);
    // The mapped memory may be read, and the staging buffer freed, only once the copy has run.
    vk_gpu_sync_internal();
    const uint8_t* src = (const uint8_t*)map;
    // A source row is w * S pixels long. With w 320 and S 2, row 1, column 3 reads pixel 1280 + 6
    // = 1286 and writes pixel 323.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            std::memcpy(out + 4 * ((size_t)w * row + col), src + 4 * ((size_t)row * S * w * S + (size_t)col * S), 4);
    free_staging(buf, mem);
    return 1;
}

// Offers the output image in place of VRAM only when the same rectangle is asked for twice
// running. Each call records its rectangle, and a force_4_3 call clears the record, so the call
// after it is refused as well.
int vk_geometry_source(int x, int y, int w, int h, int force_4_3, int crop[4], VkImage* image, VkImageView* view,
                       VkImageLayout** layout)
{
    GeometryRecord& g = s_geometry;
    if (!s_geometry_provider)
        return 0;
    const int repeated = g.have_display && g.display[0] == x && g.display[1] == y && g.display[2] == w &&
                         g.display[3] == h;
    g.display[0] = x, g.display[1] = y, g.display[2] = w, g.display[3] = h;
    g.have_display = !force_4_3;
    if (!repeated || force_4_3 || !vk_geometry_output_ready(g.output))
        return 0;
    int c[4] = {0, 0, 0, 0};
    // The provider may move the crop but not resize it, and it must stay inside VRAM. The caller's
    // crop is left alone unless all of this holds.
    if (!s_geometry_provider(s_geometry_provider_user, x, y, w, h, repeated, c) || c[0] < 0 || c[1] < 0 ||
        c[2] != w || c[3] != h || c[0] > 1024 - w || c[1] > 512 - h)
        return 0;
    std::memcpy(crop, c, sizeof c);
    *image = g.color.image;
    *view = g.color.view;
    *layout = &g.color.layout;
    return 1;
}

// Gives the image whether or not a render is valid or finished. The layout is a pointer into the
// record, so a caller that changes the layout must write it back there, or the next barrier()
// starts from a wrong one.
int vk_geometry_output_image(VkImage* image, VkImageView* view, VkImageLayout** layout, int* scale)
{
    GeometryRecord& g = s_geometry;
    if (!g.color.view)
        return 0;
    *image = g.color.image;
    *view = g.color.view;
    *layout = &g.color.layout;
    *scale = g.scale;
    return 1;
}

// Waits up to 2 ms for the render, then asks the provider as for a repeated rectangle. The
// rectangle remembered by vk_geometry_source is not touched.
int vk_geometry_cover_crop(int dx, int dy, int w, int h, int crop[4])
{
    if (!s_geometry_provider || !vk_renderer_geometry_wait(2000000))
        return 0;
    return s_geometry_provider(s_geometry_provider_user, dx, dy, w, h, 1, crop);
}

// The GPU must be done with these objects first, as nothing here waits. Destroying the pool also
// frees the snapshot descriptors. Clearing the record drops all snapshot references and lifts a
// final failure, while the provider and the version counter stay.
void vk_geometry_shutdown(void)
{
    GeometryRecord& g = s_geometry;
    if (s_dev) {
        if (g.pool)
            p_vkDestroyDescriptorPool(s_dev, g.pool, nullptr);
        for (VkGeometryTexture& t : g.textures)
            destroy_geometry_image(&t.image);
        if (g.ready)
            p_vkDestroyFence(s_dev, g.ready, nullptr);
        if (g.framebuffer)
            p_vkDestroyFramebuffer(s_dev, g.framebuffer, nullptr);
        if (g.mapped)
            p_vkUnmapMemory(s_dev, g.memory);
        if (g.vertices)
            p_vkDestroyBuffer(s_dev, g.vertices, nullptr);
        if (g.memory)
            p_vkFreeMemory(s_dev, g.memory, nullptr);
        destroy_geometry_image(&g.color);
        destroy_geometry_image(&g.stencil);
    }
    g = GeometryRecord{};
}

}  // extern "C"
