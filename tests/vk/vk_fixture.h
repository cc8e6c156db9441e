#pragma once
// The Vulkan renderer on a window of a private Xvfb (Mesa's lavapipe),
// loaded through a table that wraps the real loader: it turns on the
// Khronos validation layer with a messenger that counts what the layer
// reports, and can hide an entry point, fail submissions or stand in fake
// physical devices.
#include <string>
#include <vector>

#include "host_sdl.h"
#include "vk/vk_api.h"

namespace vk_test {

bool display_ready(std::string* why);
const std::string& display_name();

struct FakeDevice {
    std::string name;
    VkPhysicalDeviceType type;
    bool can_present;
};

struct Faults {
    std::string missing;              // entry point the table does not have
    int fail_submits = 0;             // work submissions to fail from the next one on
    bool fail_render_pass = false;    // vkCreateRenderPass reports out of device memory
    int fail_buffers = 0;             // non-zero: vkCreateBuffer reports out of device memory
    // The surface reports 2 to 3 images, only B8G8R8A8_SRGB and
    // R8G8B8A8_UNORM, and FIFO as its only present mode.
    bool narrow_surface = false;
    std::vector<FakeDevice> devices;  // non-empty: these devices stand in for the real ones
    int width = 320, height = 240;    // the window
    bool sync_validation = false;     // the layer's synchronisation checks too
    // Fences never signal: a bounded wait sleeps its time-out and reports
    // VK_TIMEOUT, an unbounded one is counted and gives up after 3 s.
    bool hang_fences = false;
    // Image acquires never succeed (a bounded one times out).
    bool hang_acquire = false;
    // The next present_results presents report this result instead of
    // presenting (the image is still presented, so the swapchain stays sane).
    int present_faults = 0;
    VkResult present_result = VK_SUCCESS;
    // vkCreatePipelineCache refuses any initial data (as a driver does
    // with data it cannot use).
    bool reject_cache_data = false;
    // Non-zero: vkGetPipelineCacheData's size query reports this size.
    size_t cache_data_size = 0;
    // With surface_counts the surface reports these minimum and maximum
    // image counts (a maximum of 0: none) instead of the driver's.
    bool surface_counts = false;
    uint32_t surface_min_images = 0, surface_max_images = 0;
    // The real device without dual-source blending and without
    // VK_EXT_shader_stencil_export.
    bool no_onepass_caps = false;
};

// Fence and acquire waits without a time-out the renderer made.
int unbounded_waits();
// Swapchain image indices in the order they were acquired and presented.
void image_order(std::vector<uint32_t>* acquired, std::vector<uint32_t>* presented);
// Swapchains created since start.
int swapchains_made();

// The pipeline cache handed to each vkCreateGraphicsPipelines and
// vkCreateComputePipelines call since the last clear, in call order.
const std::vector<VkPipelineCache>& pipeline_caches_used();
void clear_pipeline_caches_used();

// Validation messages (warnings and errors) since start, and their text.
int validation_messages();
const std::string& validation_text();
// Forgets the messages seen so far (after one caused on purpose).
void clear_validation();

// A window and the renderer brought up on it through the wrapping table.
struct VkWindow {
    HostSdlWindow* win = nullptr;
    int ok = 0;
    std::string out;  // what the bring-up printed on stdout
    std::string err;  // and on stderr
    explicit VkWindow(const Faults& faults = Faults(), const char* title = "tarnwheel vk test");
    ~VkWindow();
    void shutdown();
};

// What the last vkCreateSwapchainKHR asked for.
struct SwapchainAsk {
    uint32_t min_images = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
};
const SwapchainAsk& swapchain_ask();

// The faults in force (the submission count can be set while running).
Faults& faults();

}  // namespace vk_test
