// Pipelines and shader programs.
//
// Every draw uses one graphics pipeline of a fixed family, keyed by
// program (0 untextured, 1 textured, 2 blit, 3 textured one-pass),
// topology, blend (0 none, 1 to 4 the four semi-transparency modes),
// stencil mode (0 write, 1 test, 2 test and set) and a colour-write mask:
// key = cmask + 2 stencil + 6 blend + 30 topo + 60 prog, 240 in all, each
// made on first use through the pipeline cache and kept until teardown.
// Everything that varies per draw inside a key is dynamic or pushed, so a
// frame never makes a pipeline once its keys have been seen. Textured
// batches draw through variants of the textured key whose specialisation
// constants fix the batch's state (TexVariant), made the same way.
//
// The SPIR-V is compiled from the GLSL beside this unit at build time and
// built in as word arrays. The one-pass fragment program exists only when
// the device gave both dual-source blending and stencil export.
#include <initializer_list>

#include "vk/vk_internal.h"

namespace vkr {

namespace {
// Each array holds 32-bit words, which gives the alignment pCode needs, and its sizeof is the byte
// count make_module expects.
const uint32_t spv_geo_vert[] = {
#include "geo.vert.inc"
};
const uint32_t spv_geo_frag[] = {
#include "geo.frag.inc"
};
const uint32_t spv_geo_tex_vert[] = {
#include "geo_tex.vert.inc"
};
const uint32_t spv_geo_tex_frag[] = {
#include "geo_tex.frag.inc"
};
const uint32_t spv_geo_tex_so_frag[] = {
#include "geo_tex_so.frag.inc"
};
const uint32_t spv_geo_tex_dual_frag[] = {
#include "geo_tex_dual.frag.inc"
};
const uint32_t spv_geo_tex_op_frag[] = {
#include "geo_tex_op.frag.inc"
};
const uint32_t spv_blit_vert[] = {
#include "blit.vert.inc"
};
const uint32_t spv_blit_frag[] = {
#include "blit.frag.inc"
};
const uint32_t spv_blit_so_frag[] = {
#include "blit_so.frag.inc"
};
const uint32_t spv_pack_comp[] = {
#include "pack.comp.inc"

};

// These live until teardown because pipelines are made lazily from them in the middle of a run.
// The so, dual and op modules may stay null, and a null one means that program is not available.
VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_tex_so_f, s_mod_tex_dual_f, s_mod_tex_op_f, s_mod_blit_v,
    s_mod_blit_f, s_mod_blit_so_f;
// Kept outside s_pipe_cache because its key would be that of the plain blit: same program,
// topology, blend, stencil mode and mask, with only the fragment module differing.
VkPipeline s_pipe_blit_so;

// On failure the handle is set to null, so destroy_pipeline_objects can test it after a partial
// bring-up.
int make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n, VkDescriptorSetLayout* out)
{
    VkDescriptorSetLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    ci.bindingCount = n;
    ci.pBindings = b;
    if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Builds a layout with at most one descriptor set and one push range starting at offset 0. A null
// dsl gives a layout with no sets, as the untextured program uses. Code that pushes constants must
// name the same stages as given here.
int make_pl(VkDescriptorSetLayout dsl, VkShaderStageFlags stages, uint32_t push_bytes, VkPipelineLayout* out)
{
    VkPushConstantRange pr{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = dsl ? 1 : 0;
    ci.pSetLayouts = dsl ? &dsl : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// The set belongs to s_dpool and is never freed by itself; it goes when the pool is destroyed.
int alloc_set(VkDescriptorSetLayout dsl, VkDescriptorSet* out)
{
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = s_dpool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &dsl;
    return p_vkAllocateDescriptorSets(s_dev, &ai, out) == VK_SUCCESS;
}

// Makes one pipeline and returns it to the caller, who owns it, or null on failure. A non-null
// frag replaces the fragment module chosen by prog but keeps that program's vertex module, layout
// and vertex format. frag_variant is read only during the call, so it may point to the caller's
// stack.
VkPipeline create_graphics(int prog, int topo, int blend, int stencil, int cmask,
                           const VkSpecializationInfo* frag_variant = nullptr, VkShaderModule frag = VK_NULL_HANDLE)
{
    VkPipelineShaderStageCreateInfo st[2]{};
    for (auto& s : st) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkPipelineLayout layout = s_pl_geo;
    switch (prog) {
    case 0:
        st[0].module = s_mod_geo_v;
        st[1].module = s_mod_geo_f;
        break;
    case 1:
        st[0].module = s_mod_tex_v;
        st[1].module = s_mod_tex_f;
        layout = s_pl_tex;
        break;
    case 2:
        st[0].module = s_mod_blit_v;
        st[1].module = s_mod_blit_f;
        layout = s_pl_blit;
        break;
    default:
        st[0].module = s_mod_tex_v;
        st[1].module = s_mod_tex_op_f;
        layout = s_pl_tex;
        break;
    }
    // Tested before frag is applied, so the program's own fragment module must exist even when it
    // is about to be replaced. For prog 3 this is where a device without the one-pass module gets
    // null.
    if (!st[0].module || !st[1].module)
        return VK_NULL_HANDLE;
    if (frag)
        st[1].module = frag;
    st[1].pSpecializationInfo = frag_variant;

    // Untextured vertices are 24 bytes: two position floats, then four more at offset 8. The
    // offsets here and in the textured layout must match the vertex data the draws upload.
    VkVertexInputBindingDescription bind{0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attr[9]{};
    uint32_t nattr = 0;
    if (prog == 0) {
        attr[nattr++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attr[nattr++] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
    } else if (prog != 2) {
        // Nineteen floats: the last attribute starts at 72 and takes 4 bytes, so the stride is 76.
        // Adding a field means changing the stride, the offsets and the shader locations together.
        bind.stride = 76;
        attr[nattr++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attr[nattr++] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attr[nattr++] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attr[nattr++] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
        attr[nattr++] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
        attr[nattr++] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
        attr[nattr++] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
        attr[nattr++] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
        attr[nattr++] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
    }
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // The blit program reads no vertex buffer, so its vertex input state stays empty.
    if (prog != 2) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &bind;
        vi.vertexAttributeDescriptionCount = nattr;
        vi.pVertexAttributeDescriptions = attr;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = topo == 1 ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Only stencil bit 0 takes part, in both the test and the write. The reference value is
    // dynamic, so one pipeline serves either value of the bit.
    VkStencilOpState so{};
    so.failOp = so.depthFailOp = VK_STENCIL_OP_KEEP;
    so.compareMask = so.writeMask = 1;
    if (stencil == 0) {
        so.compareOp = VK_COMPARE_OP_ALWAYS;
        so.passOp = VK_STENCIL_OP_REPLACE;
    } else {
        so.compareOp = VK_COMPARE_OP_EQUAL;
        // Invert flips the bit just tested. With reference 0, a pixel whose bit is 0 passes and
        // becomes 1, so a later overlapping primitive in the same draw fails there.
        so.passOp = stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    }
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    ds.stencilTestEnable = VK_TRUE;
    ds.front = ds.back = so;
    VkPipelineColorBlendAttachmentState ba{};
    // A mask of 1 turns off all four channels, leaving a pass that changes only the stencil.
    ba.colorWriteMask = cmask == 1 ? 0
                                   : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                         VK_COLOR_COMPONENT_A_BIT;
    float constants = 1.0f;
    // The fragment program's second output gives both factors per pixel: its alpha scales the
    // source, its colour the destination. With add, factors 1 and 0 replace, 1 and 1 sum, 0.5 and
    // 0.5 average. A non-zero blend subtracts the source from the destination instead. frag is
    // tested for null first because s_mod_tex_dual_f may be null too, and the two would then
    // compare equal.
    if (prog == 3 || (frag && frag == s_mod_tex_dual_f)) {
        ba.blendEnable = VK_TRUE;
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_SRC1_ALPHA;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_SRC1_COLOR;
        ba.colorBlendOp = blend ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
    } else if (blend >= 1 && blend <= 4) {
        ba.blendEnable = VK_TRUE;
        // blend is the mode number plus one: 3 is mode 2, destination minus source, and 4 is the
        // mode 3 described below.
        ba.colorBlendOp = blend == 3 ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
        if (blend == 1) {
            // Averages the two colours: source 0.8 over destination 0.4 gives 0.4 + 0.2 = 0.6. The
            // constant is baked in, since blend constants are not among the dynamic states.
            ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            constants = 0.5f;
        } else {
            // Mode 3 adds a quarter of the source: the programs quarter it
            // in 5 bits themselves, so the sum stays exact.
            ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        }
    }
    // Alpha is not blended: the source alpha replaces the stored one, whatever the colour equation
    // does.
    if (ba.blendEnable) {
        ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        ba.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &ba;
    for (float& c : cb.blendConstants)
        c = constants;
    // These three must be set in the command buffer before a draw with any of these pipelines, as
    // the values in the structures above are ignored or left empty.
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.stageCount = 2;
    ci.pStages = st;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = &ds;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = layout;
    ci.renderPass = s_rpass;
    const uint64_t t = trace_pipeline_start();
    VkPipeline p = VK_NULL_HANDLE;
    // On failure neither the counter nor the trace sees the attempt.
    if (p_vkCreateGraphicsPipelines(s_dev, s_driver_pipeline_cache, 1, &ci, nullptr, &p) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    trace_pipeline_creation("draw", t);
    return p;
}
// Textured pipelines specialised for one batch state, beside the family.
struct VariantSlot {
    // Meaningful only while pipe is non-null; a null pipe marks the slot as empty.
    uint64_t key;
    VkPipeline pipe;
};
// Open-addressed hash table. Entries are removed only all together at teardown, so a probe may
// stop at the first empty slot.
VariantSlot s_variant_cache[512];
int s_variant_count;

// Packs base and program into the low 10 bits, then shifts in 6 bits per field, each stored plus
// one so that -1 becomes 0. Base 74 with program 1 gives 330, and a first field of 2 makes it 330
// * 64 + 3 = 21123. Fields must lie in -1 to 62 or they spill into their neighbours, and 64 bits
// hold nine of them.
uint64_t tex_variant_key(int base, const TexVariant& sp, int program)
{
    // Walks the variant as an array, so its fields must be consecutive 32-bit integers beginning
    // with semipass.
    const int32_t* f = &sp.semipass;
    uint64_t k = (uint64_t)base | (uint64_t)program << 8;
    for (int i = 0; i < (int)kTexVariantFields; ++i)
        k = k << 6 | (uint64_t)(f[i] + 1);
    return k;
}
}  // namespace

VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
VkDescriptorPool s_dpool;
// The 64 blit sets are only allocated in this unit. Each must be pointed at an image before a draw
// uses it.
VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
VkPipeline s_pipe_pack;
// Indexed by the key that get_pipeline computes; null means not made yet.
VkPipeline s_pipe_cache[240];

// size is in bytes, not words. Returns null on failure and leaves it to the caller whether that is
// fatal.
VkShaderModule make_module(const uint32_t* code, size_t size)
{
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = size;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return m;
}

// Needs the device, the sampler and the raw and VRAM image views to exist already, since the
// descriptors written here refer to them. If a step fails, what was made so far stays in the
// globals for destroy_pipeline_objects to release. Only the pack pipeline is built now; the
// graphics ones wait for their first use.
int create_pipeline_objects(void)
{
    const VkDescriptorSetLayoutBinding tex{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                           VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutBinding pack[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!make_dsl(&tex, 1, &s_dsl_tex))
        return vk_die("dsl tex");
    if (!make_dsl(&tex, 1, &s_dsl_blit))
        return vk_die("dsl blit");
    if (!make_dsl(pack, 2, &s_dsl_pack))
        return vk_die("dsl pack");
    // The counts are exact: one textured set, one pack set and 64 blit sets make 66, each with one
    // sampled image, and the pack set adds the single storage image. Another set allocated from
    // this pool needs larger numbers here.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 66;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        return vk_die("desc pool");
    }
    if (!alloc_set(s_dsl_tex, &s_ds_tex) || !alloc_set(s_dsl_pack, &s_ds_pack))
        return vk_die("desc set alloc");
    for (auto& set : s_ds_blit_ring)
        if (!alloc_set(s_dsl_blit, &set))
            return vk_die("blit set alloc");
    // The raw image appears in two layouts: read-only where textured draws sample it, general
    // where the pack program writes it. It has to be moved to the matching layout before each use.
    VkDescriptorImageInfo raw_ro{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo vram_ro{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo raw_gen{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3]{};
    for (auto& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].dstSet = s_ds_tex;
    w[0].pImageInfo = &raw_ro;
    w[1].dstSet = s_ds_pack;
    w[1].pImageInfo = &vram_ro;
    w[2].dstSet = s_ds_pack;
    w[2].dstBinding = 1;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &raw_gen;
    p_vkUpdateDescriptorSets(s_dev, 3, w, 0, nullptr);
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The untextured program has no descriptors and pushes 12 bytes to the vertex stage alone. The
    // textured and blit layouts push 48 bytes visible to both stages.
    if (!make_pl(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 12, &s_pl_geo))
        return vk_die("pl geo");
    if (!make_pl(s_dsl_tex, vf, 48, &s_pl_tex))
        return vk_die("pl tex");
    if (!make_pl(s_dsl_blit, vf, 48, &s_pl_blit))
        return vk_die("pl blit");
    if (!make_pl(s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12, &s_pl_pack))
        return vk_die("pl pack");
    s_mod_geo_v = make_module(spv_geo_vert, sizeof spv_geo_vert);
    s_mod_geo_f = make_module(spv_geo_frag, sizeof spv_geo_frag);
    s_mod_tex_v = make_module(spv_geo_tex_vert, sizeof spv_geo_tex_vert);
    s_mod_tex_f = make_module(spv_geo_tex_frag, sizeof spv_geo_tex_frag);
    s_mod_blit_v = make_module(spv_blit_vert, sizeof spv_blit_vert);
    s_mod_blit_f = make_module(spv_blit_frag, sizeof spv_blit_frag);
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return vk_die("shader module failed");
    // Modules from here to the one-pass program are optional. Failing to make one does not stop
    // bring-up; it stays null and the getters find it missing.
    s_mod_tex_op_f = s_mod_tex_so_f = s_mod_tex_dual_f = VK_NULL_HANDLE;
    s_mod_blit_so_f = VK_NULL_HANDLE;
    if (s_cap_stencil_export) {
        s_mod_tex_so_f = make_module(spv_geo_tex_so_frag, sizeof spv_geo_tex_so_frag);
        if (s_cap_dual_src)
            s_mod_tex_dual_f = make_module(spv_geo_tex_dual_frag, sizeof spv_geo_tex_dual_frag);
        s_mod_blit_so_f = make_module(spv_blit_so_frag, sizeof spv_blit_so_frag);
    }
    if (s_cap_dual_src && s_cap_stencil_export)
        s_mod_tex_op_f = make_module(spv_geo_tex_op_frag, sizeof spv_geo_tex_op_frag);
    VkShaderModule pack_mod = make_module(spv_pack_comp, sizeof spv_pack_comp);
    if (!pack_mod)
        return vk_die("pack module failed");
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = pack_mod;
    ci.stage.pName = "main";
    ci.layout = s_pl_pack;
    const uint64_t t = trace_pipeline_start();
    const VkResult r = p_vkCreateComputePipelines(s_dev, s_driver_pipeline_cache, 1, &ci, nullptr, &s_pipe_pack);
    // Vulkan lets a module go once the pipeline is created, and this one is needed only once, so
    // it is destroyed before the result is examined and neither path leaks it.
    p_vkDestroyShaderModule(s_dev, pack_mod, nullptr);
    if (r != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return vk_die("pack pipeline failed");
    }
    trace_pipeline_creation("pack", t);
    return 1;
}

// Returns a pipeline owned by the cache, which callers must not destroy. For program 1, triangles,
// blend 2, stencil 1 and mask 0 the key is 2 + 12 + 60 = 74. Ask for program 3 only when its
// module exists, because a failed creation goes to vk_die.
VkPipeline get_pipeline(int prog, int topo, int blend, int stencil, int cmask)
{
    const int key = cmask + 2 * stencil + 6 * blend + 30 * topo + 60 * prog;
    // The highest valid combination gives 1 + 4 + 24 + 30 + 180 = 239. Only the sum is checked, so
    // each argument must be in its own range: mask 2 with stencil 0 would share key 2 with stencil
    // 1.
    if (key < 0 || key >= 240)
        return VK_NULL_HANDLE;
    if (s_pipe_cache[key])
        return s_pipe_cache[key];
    VkPipeline p = create_graphics(prog, topo, blend, stencil, cmask);
    if (!p) {
        vk_die("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    s_pipe_cache[key] = p;
    return p;
}

// program picks the fragment module: 0 the general textured one, 1 the stencil-writing one, 2 the
// dual-source one. A null return for 1 or 2 is a normal answer, not an error.
VkPipeline get_tex_pipeline(int blend, int stencil, int cmask, const TexVariant& sp, int program)
{
    VkShaderModule frag = program == 1 ? s_mod_tex_so_f : program == 2 ? s_mod_tex_dual_f : VK_NULL_HANDLE;
    if (program && !frag)
        return VK_NULL_HANDLE;
    // The same key get_pipeline would use for program 1 with triangles; lines have no variants.
    const int base = cmask + 2 * stencil + 6 * blend + 60;
    const uint64_t key = tex_variant_key(base, sp, program);
    // The top 9 bits of the product give a start slot from 0 to 511, and the mask in the loop
    // wraps the probe at the table's end.
    uint32_t h = (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 55);
    for (int probe = 0; probe < 512; ++probe, h = (h + 1) & 511) {
        VariantSlot& slot = s_variant_cache[h];
        if (slot.pipe && slot.key == key)
            return slot.pipe;
        // Occupied by another key, so try the next slot. Passing this test means the key is not in
        // the table and this slot can take it.
        if (slot.pipe)
            continue;
        // Past three quarters full the general pipelines serve the rest.
        if (s_variant_count >= 384)
            break;
        // Field i becomes specialisation constant i, read as 4 bytes at offset 4 * i. The constant
        // IDs in the shaders must therefore follow the field order of TexVariant.
        VkSpecializationMapEntry map[kTexVariantFields];
        for (uint32_t i = 0; i < kTexVariantFields; ++i)
            map[i] = {i, i * 4, 4};
        const VkSpecializationInfo info{kTexVariantFields, map, sizeof sp, &sp};
        VkPipeline p = create_graphics(1, 0, blend, stencil, cmask, &info, frag);
        // Nothing is stored on failure, so the same key is tried again at its next request. Unlike
        // get_pipeline, this does not call vk_die, as there is a fallback.
        if (!p)
            break;
        slot = VariantSlot{key, p};
        ++s_variant_count;
        return p;
    }
    // The stencil-writing programs have no general pipeline: the caller
    // draws the separate passes instead.
    return program ? VK_NULL_HANDLE : get_pipeline(1, 0, blend, stencil, cmask);
}

// Made at the first call and reused. Stencil mode 0 always passes and replaces, so a stencil value
// exported by the fragment program is what gets stored. Returns null when the module is missing or
// creation fails.
VkPipeline get_blit_stencil_out_pipeline(void)
{
    if (!s_pipe_blit_so && s_mod_blit_so_f)
        s_pipe_blit_so = create_graphics(2, 0, 0, 0, 0, nullptr, s_mod_blit_so_f);
    return s_pipe_blit_so;
}

// Copes with a bring-up that stopped part way, as each handle is tested before it is destroyed,
// and clears them so that a second call does no harm. The device must have finished all work using
// these objects.
void destroy_pipeline_objects(void)
{
    if (!s_dev)
        return;
    if (s_pipe_blit_so)
        p_vkDestroyPipeline(s_dev, s_pipe_blit_so, nullptr);
    s_pipe_blit_so = VK_NULL_HANDLE;
    for (auto& slot : s_variant_cache) {
        if (slot.pipe)
            p_vkDestroyPipeline(s_dev, slot.pipe, nullptr);
        // Slots and count are cleared together; a count left high would make get_tex_pipeline stop
        // adding variants too early after a new bring-up.
        slot = VariantSlot{};
    }
    s_variant_count = 0;
    for (auto& p : s_pipe_cache) {
        if (p)
            p_vkDestroyPipeline(s_dev, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    if (s_pipe_pack)
        p_vkDestroyPipeline(s_dev, s_pipe_pack, nullptr);
    s_pipe_pack = VK_NULL_HANDLE;
    for (VkShaderModule* m : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_tex_so_f, &s_mod_tex_dual_f, &s_mod_tex_op_f, &s_mod_blit_v, &s_mod_blit_so_f,
                              &s_mod_blit_f}) {
        if (*m)
            p_vkDestroyShaderModule(s_dev, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack}) {
        if (*l)
            p_vkDestroyPipelineLayout(s_dev, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    // Takes every descriptor set with it, so the s_ds handles are dead from here until
    // create_pipeline_objects allocates new ones.
    if (s_dpool)
        p_vkDestroyDescriptorPool(s_dev, s_dpool, nullptr);
    s_dpool = VK_NULL_HANDLE;
    for (VkDescriptorSetLayout* d : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack}) {
        if (*d)
            p_vkDestroyDescriptorSetLayout(s_dev, *d, nullptr);
        *d = VK_NULL_HANDLE;
    }
}

}  // namespace vkr
