/*
 * Sits between the renderer and the Vulkan loader, so that a test can count, record or falsify the
 * calls that pass. Building a VkWindow starts the shared X server and loader on first use, copies
 * the test's faults into s_faults, installs wrap_gipa and brings the renderer up. wrap_gipa
 * answers instance-level lookups and hands out wrap_gdpa for device-level ones; a lookup also
 * stores the real pointer that a forwarding wrapper calls later. Some faults choose the function
 * at lookup and so must be set before bring-up, while others are read on each call. The counters
 * and records are shared by the whole file, and a new VkWindow does not reset them.
 */
#include "vk_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "vk/vk_renderer.h"

namespace vk_test {
namespace {
std::unique_ptr<frame_test::Xvfb> s_x;
std::string s_display;
PFN_vkGetInstanceProcAddr s_real;
PFN_vkGetDeviceProcAddr s_real_gdpa;
PFN_vkQueueSubmit s_real_submit;
Faults s_faults;
int s_messages;
std::string s_text;
// Belongs to the instance made last with the layer on; null when there is no messenger to destroy.
VkDebugUtilsMessengerEXT s_messenger;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* d,
                                          void*)
{
    if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)) {
        ++s_messages;
        // A message without text still adds a "?" line, so the text keeps step with the count.
        s_text += d && d->pMessage ? d->pMessage : "?";
        s_text += "\n";
    }
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

// Serves twice in wrap_create_instance: chained into the create info, and again for the messenger
// that lives as long as the instance.
VkDebugUtilsMessengerCreateInfoEXT messenger_info()
{
    VkDebugUtilsMessengerCreateInfoEXT mi{};
    mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = on_message;
    return mi;
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_create_instance(const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* a,
                                                    VkInstance* out)
{
    auto real = (PFN_vkCreateInstance)s_real(VK_NULL_HANDLE, "vkCreateInstance");
    // Fake devices get the caller's create info unchanged, so such an instance has neither the
    // layer nor a messenger and leaves the message count alone.
    if (!s_faults.devices.empty())
        return real(ci, a, out);
    // The caller's struct is const, so a copy is changed. The copy points at locals (exts, layer,
    // mi, sync, vf), which must stay alive until the real call returns.
    VkInstanceCreateInfo c = *ci;
    std::vector<const char*> exts(ci->ppEnabledExtensionNames, ci->ppEnabledExtensionNames + ci->enabledExtensionCount);
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    const char* layer = "VK_LAYER_KHRONOS_validation";
    c.enabledExtensionCount = (uint32_t)exts.size();
    c.ppEnabledExtensionNames = exts.data();
    // The caller's extensions are kept and added to, but its layer list is replaced by this one
    // layer.
    c.enabledLayerCount = 1;
    c.ppEnabledLayerNames = &layer;
    VkDebugUtilsMessengerCreateInfoEXT mi = messenger_info();
    // Each struct goes in front of the existing chain, so nothing of the caller's is lost. With
    // sync_validation on, the order is vf, mi, then the caller's own structs.
    mi.pNext = c.pNext;
    c.pNext = &mi;
    // Declared outside the condition below because the chain still points at it when the instance
    // is created.
    const VkValidationFeatureEnableEXT sync = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT vf{};
    vf.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    vf.enabledValidationFeatureCount = 1;
    vf.pEnabledValidationFeatures = &sync;
    if (s_faults.sync_validation) {
        vf.pNext = c.pNext;
        c.pNext = &vf;
    }
    const VkResult r = real(&c, a, out);
    if (r == VK_SUCCESS) {
        // A messenger in the create info covers only instance creation and destruction. Calls in
        // between need a separate one, and its entry point can be looked up only once the instance
        // exists.
        auto make = (PFN_vkCreateDebugUtilsMessengerEXT)s_real(*out, "vkCreateDebugUtilsMessengerEXT");
        VkDebugUtilsMessengerCreateInfoEXT m2 = messenger_info();
        if (make)
            make(*out, &m2, nullptr, &s_messenger);
    }
    return r;
}

VKAPI_ATTR void VKAPI_CALL wrap_destroy_instance(VkInstance inst, const VkAllocationCallbacks* a)
{
    // The messenger is a child of the instance and has to go first. Clearing the handle keeps a
    // later instance without a messenger from destroying it again.
    if (s_messenger) {
        auto drop = (PFN_vkDestroyDebugUtilsMessengerEXT)s_real(inst, "vkDestroyDebugUtilsMessengerEXT");
        if (drop)
            drop(inst, s_messenger, nullptr);
        s_messenger = VK_NULL_HANDLE;
    }
    ((PFN_vkDestroyInstance)s_real(inst, "vkDestroyInstance"))(inst, a);
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_submit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f)
{
    // Only work submissions (no semaphores) are failed; presents go through.
    if (s_faults.fail_submits > 0 && n == 1 && s->waitSemaphoreCount == 0) {
        // Counts down per refused call: with fail_submits at 2, the next two work submissions are
        // lost and the third reaches the queue. A refused one never gets to the driver, so its
        // fence is not signalled.
        --s_faults.fail_submits;
        return VK_ERROR_DEVICE_LOST;
    }
    return s_real_submit(q, n, s, f);
}

// Takes the place of the real function at lookup, so fail_render_pass matters only when the
// renderer fetches its pointers.
VKAPI_ATTR VkResult VKAPI_CALL fail_render_pass(VkDevice, const VkRenderPassCreateInfo*,
                                                const VkAllocationCallbacks*, VkRenderPass*)
{
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

PFN_vkCreateBuffer s_real_create_buffer;

VKAPI_ATTR VkResult VKAPI_CALL wrap_create_buffer(VkDevice d, const VkBufferCreateInfo* ci,
                                                  const VkAllocationCallbacks* a, VkBuffer* out)
{
    // Read on each call, so a test can switch it through faults() while the renderer runs. Unlike
    // fail_submits it does not count down: it holds until set back to zero.
    if (s_faults.fail_buffers)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return s_real_create_buffer(d, ci, a, out);
}

PFN_vkCreatePipelineCache s_real_create_cache;
PFN_vkGetPipelineCacheData s_real_cache_data;

VKAPI_ATTR VkResult VKAPI_CALL wrap_create_cache(VkDevice d, const VkPipelineCacheCreateInfo* ci,
                                                 const VkAllocationCallbacks* a, VkPipelineCache* out)
{
    // Only a cache with initial data is refused; creating an empty one still works, which leaves
    // the caller a way to fall back.
    if (s_faults.reject_cache_data && ci->initialDataSize)
        return VK_ERROR_INITIALIZATION_FAILED;
    return s_real_create_cache(d, ci, a, out);
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_cache_data(VkDevice d, VkPipelineCache c, size_t* size, void* data)
{
    // Only the size query, the call with null data, is falsified. The call that fetches the data
    // goes to the driver with whatever size the caller passes.
    if (s_faults.cache_data_size && !data) {
        *size = s_faults.cache_data_size;
        return VK_SUCCESS;
    }
    return s_real_cache_data(d, c, size, data);
}

PFN_vkCreateGraphicsPipelines s_real_graphics;
PFN_vkCreateComputePipelines s_real_compute;
// One entry per create call, not per pipeline: a call that makes three pipelines adds one handle.
std::vector<VkPipelineCache> s_caches_used;

VKAPI_ATTR VkResult VKAPI_CALL wrap_graphics(VkDevice d, VkPipelineCache c, uint32_t n,
                                             const VkGraphicsPipelineCreateInfo* ci, const VkAllocationCallbacks* a,
                                             VkPipeline* out)
{
    // Recorded before the driver runs, so a call that fails is listed too.
    s_caches_used.push_back(c);
    return s_real_graphics(d, c, n, ci, a, out);
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_compute(VkDevice d, VkPipelineCache c, uint32_t n,
                                            const VkComputePipelineCreateInfo* ci, const VkAllocationCallbacks* a,
                                            VkPipeline* out)
{
    s_caches_used.push_back(c);
    return s_real_compute(d, c, n, ci, a, out);
}

PFN_vkGetPhysicalDeviceFeatures s_real_features;
PFN_vkEnumerateDeviceExtensionProperties s_real_dev_exts;

// The driver fills in all features first and one is then cleared, so the rest stay as the real
// device reports them.
VKAPI_ATTR void VKAPI_CALL no_dual_src(VkPhysicalDevice d, VkPhysicalDeviceFeatures* f)
{
    s_real_features(d, f);
    f->dualSrcBlend = VK_FALSE;
}

// Reads the driver's full list, drops one extension and then replays Vulkan's two-call protocol on
// what is left. If the driver lists 100 including that one, the size query says 99, and a caller
// with room for 50 gets 50 entries and VK_INCOMPLETE.
VKAPI_ATTR VkResult VKAPI_CALL no_stencil_export(VkPhysicalDevice d, const char* layer, uint32_t* n,
                                                 VkExtensionProperties* out)
{
    uint32_t all = 0;
    VkResult r = s_real_dev_exts(d, layer, &all, nullptr);
    if (r != VK_SUCCESS)
        return r;
    std::vector<VkExtensionProperties> list(all);
    r = s_real_dev_exts(d, layer, &all, list.data());
    // Errors are negative, while VK_INCOMPLETE is positive: a list that came back short is still
    // filtered and used.
    if (r < 0)
        return r;
    // The second call may write fewer entries than the first one counted; without this, blank
    // entries would stay at the end.
    list.resize(all);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const VkExtensionProperties& e) {
                                  return std::strcmp(e.extensionName, "VK_EXT_shader_stencil_export") == 0;
                              }),
               list.end());
    if (!out) {
        *n = (uint32_t)list.size();
        return VK_SUCCESS;
    }
    const uint32_t k = *n < list.size() ? *n : (uint32_t)list.size();
    std::copy(list.begin(), list.begin() + k, out);
    *n = k;
    return k < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

SwapchainAsk s_ask;
PFN_vkCreateSwapchainKHR s_real_create_swapchain;
// Atomic, so that calls on one thread can be counted while another reads the totals.
std::atomic<int> s_unbounded{0}, s_swapchains{0};
PFN_vkWaitForFences s_real_wait;
PFN_vkGetFenceStatus s_real_status;
PFN_vkAcquireNextImageKHR s_real_acquire;
PFN_vkQueuePresentKHR s_real_present;

void sleep_ns(uint64_t ns)
{
    // 3000000000 ns is 3 s; a 16 ms time-out passes unchanged. The cap has to come before the
    // conversion, because std::chrono::nanoseconds is signed and UINT64_MAX would turn negative
    // and not sleep at all.
    const uint64_t cap = 3000000000ull;
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns < cap ? ns : cap));
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_wait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t timeout)
{
    // Counted whether or not a fault is on, so a normal run also shows waits without a limit.
    if (timeout == UINT64_MAX)
        ++s_unbounded;
    if (s_faults.hang_fences) {
        sleep_ns(timeout);
        // Even an unbounded wait gets VK_TIMEOUT here, after the capped sleep, so that a test of a
        // hang comes to an end.
        return VK_TIMEOUT;
    }
    return s_real_wait(d, n, f, all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_status(VkDevice d, VkFence f)
{
    // Has to agree with wrap_wait, or a caller that polls would see a fence signal that a waiting
    // caller never does.
    return s_faults.hang_fences ? VK_NOT_READY : s_real_status(d, f);
}

// Guards both lists below. image_order copies the two under one lock, so they belong to the same
// moment.
std::mutex s_order_mx;
std::vector<uint32_t> s_acquired, s_presented;

VKAPI_ATTR VkResult VKAPI_CALL wrap_acquire(VkDevice d, VkSwapchainKHR sc, uint64_t timeout, VkSemaphore sem,
                                            VkFence f, uint32_t* idx)
{
    if (timeout == UINT64_MAX)
        ++s_unbounded;
    if (s_faults.hang_acquire) {
        sleep_ns(timeout);
        // Vulkan reports VK_NOT_READY, not VK_TIMEOUT, when an acquire with a zero time-out finds
        // no image.
        return timeout ? VK_TIMEOUT : VK_NOT_READY;
    }
    const VkResult r = s_real_acquire(d, sc, timeout, sem, f, idx);
    // A suboptimal acquire still hands out an image. With other results there is no index to
    // record.
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        std::lock_guard<std::mutex> g(s_order_mx);
        s_acquired.push_back(*idx);
    }
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_present(VkQueue q, const VkPresentInfoKHR* pi)
{
    // The real present runs first even when a fault is due, and outside the lock, so a present
    // that blocks does not hold up wrap_acquire's recording.
    const VkResult r = s_real_present(q, pi);
    std::lock_guard<std::mutex> g(s_order_mx);
    // Takes the index of the first swapchain in the call, whatever the present returned.
    s_presented.push_back(pi->pImageIndices[0]);
    // A fault replaces only a success. If the driver itself reports something else, that result
    // goes through and the fault is kept for a later present.
    if (r == VK_SUCCESS && s_faults.present_faults > 0) {
        --s_faults.present_faults;
        return s_faults.present_result;
    }
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL wrap_create_swapchain(VkDevice d, const VkSwapchainCreateInfoKHR* ci,
                                                     const VkAllocationCallbacks* a, VkSwapchainKHR* out)
{
    // The request is noted and counted before the driver answers, so a refused one counts as well
    // and replaces the previous request.
    s_ask.min_images = ci->minImageCount;
    s_ask.format = ci->imageFormat;
    s_ask.mode = ci->presentMode;
    ++s_swapchains;
    return s_real_create_swapchain(d, ci, a, out);
}

PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR s_real_caps;

// Only the image counts are changed; the extent, transforms and usage flags remain the surface's
// own.
VKAPI_ATTR VkResult VKAPI_CALL narrow_caps(VkPhysicalDevice p, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* c)
{
    const VkResult r = s_real_caps(p, s, c);
    c->minImageCount = 2;
    c->maxImageCount = 3;
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL counted_caps(VkPhysicalDevice p, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR* c)
{
    const VkResult r = s_real_caps(p, s, c);
    // Read on each query, so a test can change the counts between two swapchains as long as
    // surface_counts was on at lookup.
    c->minImageCount = s_faults.surface_min_images;
    c->maxImageCount = s_faults.surface_max_images;
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL narrow_formats(VkPhysicalDevice, VkSurfaceKHR, uint32_t* n, VkSurfaceFormatKHR* out)
{
    const VkSurfaceFormatKHR f[2] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                     {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    if (!out) {
        *n = 2;
        return VK_SUCCESS;
    }
    // On entry *n is the caller's room, on return the number written. With room for 1, only the
    // B8G8R8A8_SRGB entry is copied and the result is VK_INCOMPLETE.
    const uint32_t k = *n < 2 ? *n : 2;
    for (uint32_t i = 0; i < k; ++i)
        out[i] = f[i];
    *n = k;
    return k < 2 ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL narrow_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t* n, VkPresentModeKHR* out)
{
    // The caller's room in *n has to be read before it is overwritten with 1.
    if (out && *n >= 1)
        out[0] = VK_PRESENT_MODE_FIFO_KHR;
    *n = 1;
    return VK_SUCCESS;
}

// Picks the wrapper for a device-level name and stores the driver's pointer for it. Several
// branches return null when the driver has no such function, so that the renderer sees it as
// absent and does not get a wrapper with nothing behind it.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrap_gdpa(VkDevice dev, const char* name)
{
    if (std::strcmp(name, "vkCreateSwapchainKHR") == 0) {
        s_real_create_swapchain = (PFN_vkCreateSwapchainKHR)s_real_gdpa(dev, name);
        return s_real_create_swapchain ? (PFN_vkVoidFunction)wrap_create_swapchain : nullptr;
    }
    if (s_faults.missing == name)
        return nullptr;
    if (s_faults.fail_render_pass && std::strcmp(name, "vkCreateRenderPass") == 0)
        return (PFN_vkVoidFunction)fail_render_pass;
    if (std::strcmp(name, "vkCreateBuffer") == 0) {
        s_real_create_buffer = (PFN_vkCreateBuffer)s_real_gdpa(dev, name);
        return (PFN_vkVoidFunction)wrap_create_buffer;
    }
    // The real pointers have different types, so the table holds their addresses as
    // PFN_vkVoidFunction and one loop can fill and wrap all four.
    const struct {
        const char* name;
        PFN_vkVoidFunction* real;
        PFN_vkVoidFunction wrap;
    } waits[] = {{"vkWaitForFences", (PFN_vkVoidFunction*)&s_real_wait, (PFN_vkVoidFunction)wrap_wait},
                 {"vkGetFenceStatus", (PFN_vkVoidFunction*)&s_real_status, (PFN_vkVoidFunction)wrap_status},
                 {"vkAcquireNextImageKHR", (PFN_vkVoidFunction*)&s_real_acquire, (PFN_vkVoidFunction)wrap_acquire},
                 {"vkQueuePresentKHR", (PFN_vkVoidFunction*)&s_real_present, (PFN_vkVoidFunction)wrap_present}};
    for (const auto& w : waits)
        if (std::strcmp(name, w.name) == 0) {
            *w.real = s_real_gdpa(dev, name);
            return *w.real ? w.wrap : nullptr;
        }
    if (std::strcmp(name, "vkQueueSubmit") == 0) {
        s_real_submit = (PFN_vkQueueSubmit)s_real_gdpa(dev, name);
        return (PFN_vkVoidFunction)wrap_submit;
    }
    if (std::strcmp(name, "vkCreateGraphicsPipelines") == 0) {
        s_real_graphics = (PFN_vkCreateGraphicsPipelines)s_real_gdpa(dev, name);
        return s_real_graphics ? (PFN_vkVoidFunction)wrap_graphics : nullptr;
    }
    if (std::strcmp(name, "vkCreateComputePipelines") == 0) {
        s_real_compute = (PFN_vkCreateComputePipelines)s_real_gdpa(dev, name);
        return s_real_compute ? (PFN_vkVoidFunction)wrap_compute : nullptr;
    }
    if (std::strcmp(name, "vkCreatePipelineCache") == 0) {
        s_real_create_cache = (PFN_vkCreatePipelineCache)s_real_gdpa(dev, name);
        return s_real_create_cache ? (PFN_vkVoidFunction)wrap_create_cache : nullptr;
    }
    if (std::strcmp(name, "vkGetPipelineCacheData") == 0) {
        s_real_cache_data = (PFN_vkGetPipelineCacheData)s_real_gdpa(dev, name);
        return s_real_cache_data ? (PFN_vkVoidFunction)wrap_cache_data : nullptr;
    }
    // Names without a wrapper get the driver's own pointer and are not seen here again.
    return s_real_gdpa(dev, name);
}

// Fake physical devices: pointers into this table.
struct FakeSlot {
    int index;
};
// fake_enumerate fills one slot per device, so a test may list at most eight.
FakeSlot s_slots[8];
// A fake handle is the address of a slot, and the slot's index leads back into s_faults.devices.
// The list must therefore stay as it is while such handles are in use, and none may reach the real
// loader, which would read the slot as an object of its own.
const FakeDevice& fake_of(VkPhysicalDevice d) { return s_faults.devices[((FakeSlot*)d)->index]; }

VKAPI_ATTR VkResult VKAPI_CALL fake_enumerate(VkInstance, uint32_t* n, VkPhysicalDevice* out)
{
    const uint32_t have = (uint32_t)s_faults.devices.size();
    if (!out) {
        *n = have;
        return VK_SUCCESS;
    }
    // With three devices and room for two, two handles are written and the result is
    // VK_INCOMPLETE.
    const uint32_t k = *n < have ? *n : have;
    for (uint32_t i = 0; i < k; ++i) {
        s_slots[i].index = (int)i;
        out[i] = (VkPhysicalDevice)&s_slots[i];
    }
    *n = k;
    return k < have ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fake_props(VkPhysicalDevice d, VkPhysicalDeviceProperties* p)
{
    *p = VkPhysicalDeviceProperties{};
    p->deviceType = fake_of(d).type;
    std::snprintf(p->deviceName, sizeof p->deviceName, "%s", fake_of(d).name.c_str());
}

// Every fake has one queue family with graphics, so devices differ only in type, name and
// can_present.
VKAPI_ATTR void VKAPI_CALL fake_families(VkPhysicalDevice, uint32_t* n, VkQueueFamilyProperties* out)
{
    if (out && *n >= 1) {
        out[0] = VkQueueFamilyProperties{};
        out[0].queueFlags = VK_QUEUE_GRAPHICS_BIT;
        out[0].queueCount = 1;
    }
    *n = 1;
}

// The answer depends on the device alone; the family index and the surface are ignored.
VKAPI_ATTR VkResult VKAPI_CALL fake_support(VkPhysicalDevice d, uint32_t, VkSurfaceKHR, VkBool32* ok)
{
    *ok = fake_of(d).can_present ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fake_memprops(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* m)
{
    *m = VkPhysicalDeviceMemoryProperties{};
}

VKAPI_ATTR void VKAPI_CALL fake_features(VkPhysicalDevice, VkPhysicalDeviceFeatures* f)
{
    *f = VkPhysicalDeviceFeatures{};
}

VKAPI_ATTR VkResult VKAPI_CALL fake_dev_exts(VkPhysicalDevice, const char*, uint32_t* n, VkExtensionProperties*)
{
    *n = 0;
    return VK_SUCCESS;
}

// With fake devices a run gets as far as creating a device and no further, which is enough to test
// which one is chosen.
VKAPI_ATTR VkResult VKAPI_CALL fake_create_device(VkPhysicalDevice, const VkDeviceCreateInfo*,
                                                  const VkAllocationCallbacks*, VkDevice*)
{
    return VK_ERROR_INITIALIZATION_FAILED;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrap_gipa(VkInstance inst, const char* name)
{
    // Comes before all other checks, so a name that a wrapper or fake would answer can be hidden
    // too.
    if (s_faults.missing == name)
        return nullptr;
    if (std::strcmp(name, "vkCreateInstance") == 0)
        return (PFN_vkVoidFunction)wrap_create_instance;
    if (std::strcmp(name, "vkDestroyInstance") == 0)
        return (PFN_vkVoidFunction)wrap_destroy_instance;
    // The fakes take precedence over the loader because these functions receive or return fake
    // handles.
    if (!s_faults.devices.empty()) {
        struct {
            const char* n;
            PFN_vkVoidFunction f;
        } fakes[] = {{"vkEnumeratePhysicalDevices", (PFN_vkVoidFunction)fake_enumerate},
                     {"vkGetPhysicalDeviceProperties", (PFN_vkVoidFunction)fake_props},
                     {"vkGetPhysicalDeviceQueueFamilyProperties", (PFN_vkVoidFunction)fake_families},
                     {"vkGetPhysicalDeviceSurfaceSupportKHR", (PFN_vkVoidFunction)fake_support},
                     {"vkGetPhysicalDeviceMemoryProperties", (PFN_vkVoidFunction)fake_memprops},
                     {"vkGetPhysicalDeviceFeatures", (PFN_vkVoidFunction)fake_features},
                     {"vkEnumerateDeviceExtensionProperties", (PFN_vkVoidFunction)fake_dev_exts},
                     {"vkCreateDevice", (PFN_vkVoidFunction)fake_create_device}};
        for (auto& f : fakes)
            if (std::strcmp(name, f.n) == 0)
                return f.f;
    }
    // The driver's pointer is stored first, since both wrappers start from its real answer and
    // take something away.
    if (s_faults.no_onepass_caps && s_faults.devices.empty()) {
        if (std::strcmp(name, "vkGetPhysicalDeviceFeatures") == 0) {
            s_real_features = (PFN_vkGetPhysicalDeviceFeatures)s_real(inst, name);
            return s_real_features ? (PFN_vkVoidFunction)no_dual_src : nullptr;
        }
        if (std::strcmp(name, "vkEnumerateDeviceExtensionProperties") == 0) {
            s_real_dev_exts = (PFN_vkEnumerateDeviceExtensionProperties)s_real(inst, name);
            return s_real_dev_exts ? (PFN_vkVoidFunction)no_stencil_export : nullptr;
        }
    }
    // Checked ahead of narrow_surface: with both on, the image counts come from surface_counts,
    // while formats and present modes are still narrowed.
    if (s_faults.surface_counts && std::strcmp(name, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR") == 0) {
        s_real_caps = (PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR)s_real(inst, name);
        return (PFN_vkVoidFunction)counted_caps;
    }
    if (s_faults.narrow_surface) {
        if (std::strcmp(name, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR") == 0) {
            s_real_caps = (PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR)s_real(inst, name);
            return (PFN_vkVoidFunction)narrow_caps;
        }
        if (std::strcmp(name, "vkGetPhysicalDeviceSurfaceFormatsKHR") == 0)
            return (PFN_vkVoidFunction)narrow_formats;
        if (std::strcmp(name, "vkGetPhysicalDeviceSurfacePresentModesKHR") == 0)
            return (PFN_vkVoidFunction)narrow_modes;
    }
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
        s_real_gdpa = (PFN_vkGetDeviceProcAddr)s_real(inst, name);
        // This is how device-level calls come under the wrappers: lookups the renderer makes
        // through this pointer land in wrap_gdpa.
        return s_real_gdpa ? (PFN_vkVoidFunction)wrap_gdpa : nullptr;
    }
    return s_real(inst, name);
}
}  // namespace

// Does the set-up once per process and keeps the outcome, so a failure is not retried and later
// calls are cheap. The text in why means something only when the result is false.
bool display_ready(std::string* why)
{
    // 0 is not tried yet, 1 is ready; -1 means no X server, -2 that SDL did not start, -3 that the
    // Vulkan library did not load.
    static int state = 0;
    if (state == 0) {
        s_x = std::make_unique<frame_test::Xvfb>("1920x1200x24");
        if (s_x->display().empty()) {
            state = -1;
        } else {
            s_display = s_x->display();
            // The environment must be in place before SDL starts and the Vulkan loader is loaded,
            // since both read it then. The last argument makes each setting replace one inherited
            // from the shell.
            setenv("DISPLAY", s_display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
            state = host_sdl_init(HOST_SDL_VIDEO) ? 1 : -2;
            if (state == 1) {
                if (host_sdl_vk_load_library() != 0)
                    state = -3;
                else
                    s_real = (PFN_vkGetInstanceProcAddr)host_sdl_vk_get_instance_proc_addr();
            }
        }
    }
    if (why)
        *why = state == -1 ? "Xvfb did not start" : state == -3 ? "no Vulkan loader" : host_sdl_last_error();
    // A loaded library is not enough: without its vkGetInstanceProcAddr the wrappers have nothing
    // to forward to.
    return state == 1 && s_real;
}

const std::string& display_name() { return s_display; }
int validation_messages() { return s_messages; }
const std::string& validation_text() { return s_text; }
Faults& faults() { return s_faults; }
const SwapchainAsk& swapchain_ask() { return s_ask; }
int unbounded_waits() { return s_unbounded.load(); }
// Hands out copies, so the caller can go through them while the renderer keeps acquiring and
// presenting.
void image_order(std::vector<uint32_t>* acquired, std::vector<uint32_t>* presented)
{
    std::lock_guard<std::mutex> g(s_order_mx);
    *acquired = s_acquired;
    *presented = s_presented;
}
int swapchains_made() { return s_swapchains.load(); }
// A reference to the live list: later pipeline calls add to it, and clearing empties it for the
// holder as well.
const std::vector<VkPipelineCache>& pipeline_caches_used() { return s_caches_used; }
void clear_pipeline_caches_used() { s_caches_used.clear(); }

void clear_validation()
{
    s_messages = 0;
    s_text.clear();
}

// Leaves ok at 0 if the display or the window cannot be had, so a test must check ok before it
// draws.
VkWindow::VkWindow(const Faults& f, const char* title)
{
    if (!display_ready(nullptr))
        return;
    // Must come before bring-up, because the lookups made there already consult the faults.
    s_faults = f;
    vk_renderer_set_loader(wrap_gipa);
    win = psx_sdl_create_window(title, 0, 0, f.width, f.height, HOST_SDL_WINDOW_VULKAN);
    if (!win)
        return;
    // Capture starts after the window exists, so out and err hold only what the renderer's
    // bring-up prints. Both captures are ended below on success and failure alike, as GoogleTest
    // allows one at a time per stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ok = vk_renderer_init_context(win);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
}

// Lets a test end the renderer early and look at the results while the window still exists. The
// destructor shuts down again, so vk_renderer_shutdown has to accept a repeated call.
void VkWindow::shutdown() { vk_renderer_shutdown(); }

// The order matters: the renderer goes down while its window still exists, and the loader hook is
// removed only after that. The faults stay in s_faults until the next VkWindow replaces them.
VkWindow::~VkWindow()
{
    vk_renderer_shutdown();
    vk_renderer_set_loader(nullptr);
    if (win)
        host_sdl_destroy_window(win);
}

}  // namespace vk_test
