// Vulkan context bring-up and teardown on the game window.
//
// Everything is loaded by name: three global entry points and fifteen
// instance ones through vkGetInstanceProcAddr, eighty device ones through
// vkGetDeviceProcAddr; one missing name fails the bring-up with "missing "
// and the name. The loader comes from SDL unless a table was set first
// (vk_renderer_set_loader), which is how the failure paths are driven.
//
// Bring-up runs the creation steps of the other units in a fixed order
// and stops at the first failure with one "tarnwheel: vulkan: " line; the
// caller then stays on the software renderer. Device choice takes, in
// enumeration order, the first family of each device with graphics and
// present; a discrete GPU scores 2, anything else 1, and only a strictly
// higher score replaces the best, so among equals the first wins.
// Teardown destroys only non-null handles, so it is safe after a partial
// bring-up, and does nothing once the device is gone.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "vk/vk_fence_pace.h"
#include "vk/vk_geometry.h"
#include "vk/vk_internal.h"
#include "vk/vk_osd.h"
#include "vk/vk_present.h"
#include "vk/vk_present_thread.h"
#include "vk/vk_renderer.h"
#include "vk/vk_sampler_ring.h"
#include "vk/vk_sampler_thread.h"

namespace vkr {

// Each list is an X-macro, expanded once here to give every entry point a p_ pointer and again in
// the loaders below to fill it. A name added to a list therefore gets both its storage and its
// lookup. The pointers start null, being at namespace scope, and must not be called before their
// loader has run.
#define VK_DEFINE_FN(name) PFN_##name p_##name;
VK_GLOBAL_FUNCS(VK_DEFINE_FN)
VK_INSTANCE_FUNCS(VK_DEFINE_FN)
VK_DEVICE_FUNCS(VK_DEFINE_FN)
#undef VK_DEFINE_FN

HostSdlWindow* s_win;
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;
VkInstance s_instance;
VkSurfaceKHR s_surface;
VkPhysicalDevice s_phys;
VkPhysicalDeviceProperties s_phys_props;
uint32_t s_qfam;
VkPhysicalDeviceMemoryProperties s_memprops;
VkDevice s_dev;
VkQueue s_queue;
VkCommandPool s_cmd_pool, s_work_pool;
VkCommandBuffer s_cmd[2];
VkSemaphore s_sem_acquire[2];
VkFence s_fence[2];
int s_frame_slot;
int s_cap_dual_src, s_cap_stencil_export;
// s_ctx_ok goes up only after every bring-up step has succeeded; the backend tests it before it
// queues uploads. s_ready is a separate gate, tested before a copy is done on the GPU image.
int s_ctx_ok, s_ready;
// Image pixels per VRAM pixel along each axis; vkb_set_scale accepts 1 to 4. At 2, a 16 x 8 piece
// at (10, 20) is copied as 32 x 16 at (20, 40).
int s_scale = 1;
// Borrowed pointer to the CPU copy, 1024 pixels to a row. Shutdown neither frees nor clears it.
uint16_t* s_vram;

namespace {
PFN_vkGetInstanceProcAddr s_loader_override;
// The counter at process start: the log lines' time base.
const uint64_t s_process_t0 = host_sdl_performance_counter();

// Whole milliseconds, rounded down: 1999 us is logged as 1.
uint32_t ms_since(uint64_t start) { return perf_elapsed_us(start) / 1000; }

// Declared apart from its body because GCC does not take the attribute in this place on a
// definition. It makes the compiler check the arguments against the format.
void shutdown_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void shutdown_line(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    // Flushed line by line, so that if a later wait hangs, the last line printed tells which step
    // was reached.
    std::fflush(stderr);
}

int load_global_funcs()
{
// The return inside the macro leaves the enclosing function at the first name not found. The
// instance argument is null because these are the calls that work before an instance exists.
#define VK_LOAD_GLOBAL(name)                                                              \
    p_##name = (PFN_##name)p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name);                \
    if (!p_##name)                                                                        \
        return vk_die("missing " #name);
    VK_GLOBAL_FUNCS(VK_LOAD_GLOBAL)
#undef VK_LOAD_GLOBAL
    return 1;
}

// Must follow create_instance, as the lookups are made on s_instance.
int load_instance_funcs()
{
#define VK_LOAD_INSTANCE(name)                                                            \
    p_##name = (PFN_##name)p_vkGetInstanceProcAddr(s_instance, #name);                    \
    if (!p_##name)                                                                        \
        return vk_die("missing " #name);
    VK_INSTANCE_FUNCS(VK_LOAD_INSTANCE)
#undef VK_LOAD_INSTANCE
    return 1;
}

// Needs the instance functions first, since the lookup itself goes through p_vkGetDeviceProcAddr.
// The pointers belong to this s_dev alone, so a new device needs them loaded again. The wrappers
// go in last, when every pointer is known to be non-null.
int load_device_funcs()
{
#define VK_LOAD_DEVICE(name)                                                              \
    p_##name = (PFN_##name)p_vkGetDeviceProcAddr(s_dev, #name);                           \
    if (!p_##name)                                                                        \
        return vk_die("missing " #name);
    VK_DEVICE_FUNCS(VK_LOAD_DEVICE)
#undef VK_LOAD_DEVICE
    dp_install_wrappers();
    return 1;
}

// Asks SDL twice, first for the count and then for the names. Only the string pointers are copied,
// so the strings have to stay alive until vkCreateInstance returns.
int create_instance()
{
    const char* names[16] = {};
    unsigned n = 0;
    if (host_sdl_vk_instance_extensions(s_win, &n, nullptr) != 0)
        return vk_die("SDL_Vulkan_GetInstanceExtensions failed");
    const char* all[64] = {};
    // The second call is told the room in the array, so it cannot write past 64 entries.
    unsigned got = n > 64 ? 64 : n;
    if (host_sdl_vk_instance_extensions(s_win, &got, all) != 0)
        return vk_die("SDL_Vulkan_GetInstanceExtensions failed");
    n = got > 16 ? 16 : got;
    for (unsigned i = 0; i < n; ++i)
        names[i] = all[i];
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "tarnwheel";
    // An implementation limited to Vulkan 1.0 may refuse this with VK_ERROR_INCOMPATIBLE_DRIVER,
    // which then ends in the failure below.
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = n;
    ci.ppEnabledExtensionNames = names;
    if (p_vkCreateInstance(&ci, nullptr, &s_instance) != VK_SUCCESS) {
        // The handle has no dependable value after a failed create, and teardown decides by null
        // tests, so it is put back to null. The other creation steps do the same.
        s_instance = VK_NULL_HANDLE;
        return vk_die("vkCreateInstance failed");
    }
    return 1;
}

// Needs s_surface, because a queue family's present support is asked for that surface. The s_
// results are written only once a device has been chosen.
int pick_device()
{
    uint32_t n = 0;
    if (p_vkEnumeratePhysicalDevices(s_instance, &n, nullptr) != VK_SUCCESS || n == 0)
        return vk_die("no Vulkan physical devices");
    VkPhysicalDevice devs[8] = {};
    if (n > 8)
        n = 8;
    // Tests for a negative result because VK_INCOMPLETE is positive: with ten devices and room for
    // eight, the call returns it and the first eight are still considered.
    if (p_vkEnumeratePhysicalDevices(s_instance, &n, devs) < 0 || n == 0)
        return vk_die("no Vulkan physical devices");
    int best_score = -1;
    VkPhysicalDevice best = VK_NULL_HANDLE;
    uint32_t best_fam = 0;
    VkPhysicalDeviceProperties best_props{};
    for (uint32_t d = 0; d < n; ++d) {
        VkPhysicalDeviceProperties props{};
        p_vkGetPhysicalDeviceProperties(devs[d], &props);
        uint32_t nf = 0;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, nullptr);
        if (nf > 16)
            nf = 16;
        VkQueueFamilyProperties fams[16] = {};
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, fams);
        int fam = -1;
        // The fam < 0 condition ends the search at the first family that can do both. A failed
        // support query counts as no support.
        for (uint32_t f = 0; f < nf && fam < 0; ++f) {
            if (!(fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT))
                continue;
            VkBool32 present = VK_FALSE;
            if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], f, s_surface, &present) == VK_SUCCESS && present)
                fam = (int)f;
        }
        if (fam < 0)
            continue;
        const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // Starting from -1 lets any usable device win at first. Integrated, discrete, discrete
        // score 1, 2, 2, and the second device is kept.
        if (score > best_score) {
            best_score = score;
            best = devs[d];
            best_fam = (uint32_t)fam;
            best_props = props;
        }
    }
    if (!best)
        return vk_die("no graphics+present queue family");
    s_phys = best;
    s_qfam = best_fam;
    s_phys_props = best_props;
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("tarnwheel: vulkan: device = %s\n", s_phys_props.deviceName);
    std::fflush(stdout);
    return 1;
}

// Optional abilities are requested only when the device reports them, since asking for an
// unsupported feature or extension makes vkCreateDevice fail. The s_cap_ flags record what was
// enabled.
int create_device()
{
    const float prio = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueFamilyIndex = s_qfam;
    q.queueCount = 1;
    q.pQueuePriorities = &prio;
    VkPhysicalDeviceFeatures have{}, want{};
    p_vkGetPhysicalDeviceFeatures(s_phys, &have);
    s_cap_dual_src = 0;
    if (have.dualSrcBlend) {
        want.dualSrcBlend = VK_TRUE;
        s_cap_dual_src = 1;
    }
    // The swapchain extension is required and not looked up beforehand, so a device without it
    // fails in vkCreateDevice. next is both the free slot and the final count: 1, or 2 with
    // stencil export.
    const char* exts[2] = {"VK_KHR_swapchain", nullptr};
    uint32_t next = 1;
    uint32_t ne = 0;
    s_cap_stencil_export = 0;
    if (p_vkEnumerateDeviceExtensionProperties(s_phys, nullptr, &ne, nullptr) == VK_SUCCESS && ne) {
        VkExtensionProperties* list = (VkExtensionProperties*)std::calloc(ne, sizeof(VkExtensionProperties));
        // A failed allocation or query just leaves the capability off. VK_INCOMPLETE is accepted,
        // as the zeroed entries it may leave have empty names and match nothing.
        if (list && p_vkEnumerateDeviceExtensionProperties(s_phys, nullptr, &ne, list) >= 0) {
            for (uint32_t i = 0; i < ne; ++i)
                if (std::strcmp(list[i].extensionName, "VK_EXT_shader_stencil_export") == 0)
                    s_cap_stencil_export = 1;
        }
        std::free(list);
    }
    if (s_cap_stencil_export)
        exts[next++] = "VK_EXT_shader_stencil_export";
    std::fprintf(stderr, "[vkonepass] device caps: dualSrcBlend=%d shader_stencil_export=%d\n", s_cap_dual_src,
                 s_cap_stencil_export);
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = next;
    ci.ppEnabledExtensionNames = exts;
    ci.pEnabledFeatures = &want;
    if (p_vkCreateDevice(s_phys, &ci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return vk_die("vkCreateDevice failed");
    }
    if (!load_device_funcs())
        return 0;
    // Index 0 is the only queue requested. It belongs to the device and is never destroyed by
    // itself.
    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    return 1;
}

int create_pools()
{
    VkCommandPoolCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    ci.queueFamilyIndex = s_qfam;
    // Lets a command buffer from s_cmd_pool be reset and recorded again on its own. The work pool
    // below lacks the flag, so its buffers can be reset only through the whole pool.
    ci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (p_vkCreateCommandPool(s_dev, &ci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        s_cmd_pool = VK_NULL_HANDLE;
        return vk_die("vkCreateCommandPool failed");
    }
    ci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &ci, nullptr, &s_work_pool) != VK_SUCCESS) {
        s_work_pool = VK_NULL_HANDLE;
        return vk_die("vkCreateCommandPool(work) failed");
    }
    return 1;
}

int create_sync()
{
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = s_cmd_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(s_dev, &ai, s_cmd) != VK_SUCCESS) {
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        return vk_die("vkAllocateCommandBuffers failed");
    }
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Created signalled, so a wait on a fence that has never been submitted returns at once
    // instead of blocking.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int i = 0; i < 2; ++i) {
        if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[i]) != VK_SUCCESS) {
            s_sem_acquire[i] = VK_NULL_HANDLE;
            return vk_die("sync object creation failed");
        }
        if (p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[i]) != VK_SUCCESS) {
            s_fence[i] = VK_NULL_HANDLE;
            return vk_die("sync object creation failed");
        }
    }
    return 1;
}

// The order follows the dependencies: global functions, instance, instance functions, surface,
// device, then everything made on the device.
int bring_up(HostSdlWindow* window)
{
    s_win = window;
    if (s_loader_override) {
        p_vkGetInstanceProcAddr = s_loader_override;
    } else {
        if (host_sdl_vk_load_library() != 0)
            return vk_die("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
        p_vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)host_sdl_vk_get_instance_proc_addr();
    }
    if (!p_vkGetInstanceProcAddr)
        return vk_die("no vkGetInstanceProcAddr from SDL");
    if (!load_global_funcs() || !create_instance() || !load_instance_funcs())
        return 0;
    uint64_t surface = 0;
    if (host_sdl_vk_create_surface(s_win, (void*)s_instance, &surface) != 0)
        return vk_die("SDL_Vulkan_CreateSurface failed");
    s_surface = (VkSurfaceKHR)surface;
    if (!pick_device() || !create_device())
        return 0;
    // The result is not tested, so the pipeline cache cannot stop the bring-up from here.
    create_driver_pipeline_cache();
    if (!create_pools() || !create_swapchain())
        return 0;
    if (!create_sync() || !create_vram_image() || !create_render_targets()) {
        // Only the swapchain is taken down here; the other device objects keep their handles for
        // vk_renderer_shutdown.
        destroy_swapchain();
        return 0;
    }
    s_ctx_ok = 1;
    ut_ring_install();
    vk_log("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}
}  // namespace

// Returns 0 so that a failing step can log and report failure in one return statement.
int vk_die(const char* why)
{
    std::printf("tarnwheel: vulkan: %s\n", why);
    std::fflush(stdout);
    return 0;
}

void vk_log(const char* msg)
{
    std::printf("tarnwheel: vulkan: %s\n", msg);
    std::fflush(stdout);
}

double vk_seconds(void)
{
    const uint64_t f = host_sdl_performance_frequency();
    // The ticks are subtracted as integers before conversion, which keeps precision when the
    // counter is large. A zero frequency gives 0.0.
    return f ? (double)(host_sdl_performance_counter() - s_process_t0) / (double)f : 0.0;
}


extern "C" {

void vk_renderer_set_cpu_vram(uint16_t* vram) { s_vram = vram; }

// Once the context is up, a further call succeeds at once and ignores its window argument.
int vk_renderer_init_context(HostSdlWindow* window)
{
    if (s_ctx_ok)
        return 1;
    return bring_up(window);
}

void vk_renderer_shutdown(void)
{
    if (!s_dev)
        return;
    // The threads stop first: the line then reports work neither can add to.
    ut_stop();
    dp_stop();
    const uint64_t t0 = host_sdl_performance_counter();
    shutdown_line("[vkshutdown] t=%.3fs enter work_pending=%d pending_staging=%d open_cb=%d\n", vk_seconds(),
                  s_work_pending, s_pending_n, s_work_cb ? 1 : 0);
    const uint64_t t1 = host_sdl_performance_counter();
    // Comes before the device wait because that wait covers only submitted work, and a command
    // buffer still open has not been submitted.
    vk_gpu_sync_internal();
    shutdown_line("[vkshutdown] early sync (submit open cb + QueueWaitIdle) after %ums\n", ms_since(t1));
    // The result is logged and not acted on: teardown goes on even after VK_ERROR_DEVICE_LOST,
    // which prints as -4.
    const VkResult idle = p_vkDeviceWaitIdle(s_dev);
    shutdown_line("[vkshutdown] vkDeviceWaitIdle=%d after %ums\n", (int)idle, ms_since(t0));
    const uint64_t t2 = host_sdl_performance_counter();
    // Takes s_ctx_ok, so that flag must not be cleared before this call.
    destroy_driver_pipeline_cache(s_ctx_ok);
    shutdown_line("[vkshutdown] pipeline cache save+destroy %ums\n", ms_since(t2));
    pp_destroy_all();
    // Read before the second sync, so the line shows what was outstanding when it began.
    const int open_cb = s_work_cb ? 1 : 0, pending = s_work_pending;
    const uint64_t t3 = host_sdl_performance_counter();
    vk_gpu_sync_internal();
    shutdown_line("[vkshutdown] late sync open_cb=%d work_pending=%d %ums\n", open_cb, pending, ms_since(t3));
    ut_destroy();
    vk_geometry_shutdown();
    present_cpu_destroy();
    vk_osd_destroy();
    fp_destroy();
    staging_destroy_all();
    destroy_pipeline_objects();
    vk_wide_destroy();
    vk_images_destroy();
    for (int i = 0; i < 2; ++i) {
        if (s_sem_acquire[i])
            p_vkDestroySemaphore(s_dev, s_sem_acquire[i], nullptr);
        if (s_fence[i])
            p_vkDestroyFence(s_dev, s_fence[i], nullptr);
        s_sem_acquire[i] = VK_NULL_HANDLE;
        s_fence[i] = VK_NULL_HANDLE;
    }
    destroy_swapchain();
    if (s_work_pool) {
        // Called while the pool handle is still valid, before the pool is destroyed.
        work_pool_forget(s_work_pool);
        p_vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
    }
    if (s_cmd_pool)
        p_vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
    s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
    // Destroying the pool has already freed these buffers, so they are only cleared.
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    p_vkDestroyDevice(s_dev, nullptr);
    // From here a repeated shutdown returns at its first test.
    s_dev = VK_NULL_HANDLE;
    // The surface has to outlive its swapchain and go before the instance.
    if (s_surface)
        p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    if (s_instance)
        p_vkDestroyInstance(s_instance, nullptr);
    s_instance = VK_NULL_HANDLE;
    vk_memory_reset();
    s_ctx_ok = 0;
    s_ready = 0;
    // Left set, this would let vkb_vram_transfer_in keep frame transfers off the GPU image after a
    // new bring-up.
    s_depth24_skip_up = 0;
    present_reset();
    shutdown_line("[vkshutdown] done after %ums\n", ms_since(t0));
}

}  // extern "C"

}  // namespace vkr

// Takes effect at the next bring-up, so it must be called before vk_renderer_init_context. Null
// goes back to SDL's loader.
void vk_renderer_set_loader(PFN_vkGetInstanceProcAddr get_instance_proc_addr)
{
    vkr::s_loader_override = get_instance_proc_addr;
}
