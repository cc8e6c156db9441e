// The driver pipeline cache and its file, and the trace of every pipeline
// creation.
//
// With PSX_VK_PIPELINE_CACHE=1 one cache object lives from bring-up to
// teardown. It is seeded from "vulkan-pipelines/<vendor>-<device>-<uuid>"
// under PSX_VK_PIPELINE_CACHE_DIR (else SDL's preference folder), but only
// after the file's 32-byte header (length 32, version one, the device's
// vendor and device IDs and pipeline-cache UUID) has been checked here: a
// short, foreign or oversized (above 16 MiB) file never reaches the driver
// and the next teardown replaces it. The file is written at teardown, only
// after a complete bring-up, under a temporary name that is then renamed,
// so a crash leaves the old file or the new one, never half of one.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/host_user_file.h"
#include "psx_atomic_write.h"
#include "psx_path_utf8.h"
#include "vk/vk_internal.h"

namespace vkr {

// Stays null when the cache is off or could not be made. The pipeline creators pass it on either
// way, since Vulkan takes a null handle to mean no cache.
VkPipelineCache s_driver_pipeline_cache;
// Goes up whether or not tracing is on. Creators report only after success, so a failed creation
// is not counted.
uint32_t s_pipeline_creates;

namespace {
// Owned here from create_driver_pipeline_cache to destroy_driver_pipeline_cache. Null while the
// cache is off, and then nothing is read or written.
char* s_pipeline_cache_directory;
char s_pipeline_cache_filename[64];
int s_trace_pipeline_creation;

// Bounds both directions: the read buffer has this size, and teardown writes no blob above it, so
// any file written here can be read back.
constexpr uint64_t kCacheMax = 16u * 1024 * 1024;

std::filesystem::path cache_path(const char* directory, const char* filename)
{
    return std::filesystem::path(directory) / "vulkan-pipelines" / filename;
}
}  // namespace

// Assembles the value byte by byte, least significant first, as Vulkan stores its header, so
// neither alignment nor host byte order matters. Bytes 20 00 00 00 in hex give 32.
uint32_t pipeline_cache_u32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The size test must come first: the last field checked, the UUID, fills bytes 16 to 31, so 32
// bytes are the least that can be compared without reading past the end.
int pipeline_cache_matches(const uint8_t* data, size_t size, const VkPhysicalDeviceProperties& props)
{
    if (!data || size < 32)
        return 0;
    if (pipeline_cache_u32(data) != 32)
        return 0;
    if (pipeline_cache_u32(data + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
        return 0;
    if (pipeline_cache_u32(data + 8) != props.vendorID)
        return 0;
    if (pipeline_cache_u32(data + 12) != props.deviceID)
        return 0;
    return std::memcmp(data + 16, props.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// The result is 8 + 1 + 8 + 1 + 32 = 50 characters and a terminator, which fits the 64-byte buffer
// used here. Each "%02x" step writes three bytes and the next overwrites its terminator, so the
// last one ends uuid[32].
void vk_pipeline_cache_filename(const VkPhysicalDeviceProperties& props, char* out, size_t cap)
{
    char uuid[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(uuid + i * 2, 3, "%02x", props.pipelineCacheUUID[i]);
    std::snprintf(out, cap, "%08x-%08x-%s", props.vendorID, props.deviceID, uuid);
}

// Returns the bytes copied into data, or 0 for anything unusable, including an exception from path
// handling or allocation. A zero only costs a cold cache, so just the Refused case prints a
// reason.
uint64_t vk_pipeline_file_read(const char* directory, const char* filename, uint8_t* data, uint64_t capacity)
{
    try {
        const std::string path = psx_path::utf8(cache_path(directory, filename));
        std::vector<uint8_t> bytes;
        std::string why;
        const HostUserFile r = host_user_file_read(path.c_str(), capacity, bytes, why);
        if (r == HostUserFile::Refused) {
            std::fprintf(stderr, "tarnwheel: vulkan: pipeline cache ignored: %s\n", why.c_str());
            return 0;
        }
        if (r != HostUserFile::Ok)
            return 0;
        if (bytes.empty() || bytes.size() > capacity)
            return 0;
        std::memcpy(data, bytes.data(), bytes.size());
        return bytes.size();
    } catch (...) {
        return 0;
    }
}

// Every failure is dropped silently, because losing the file costs only slower pipeline creation
// on the next run. The explicit size keeps zero bytes inside the blob from cutting it short.
void vk_pipeline_file_write(const char* directory, const char* filename, const void* data, size_t size)
{
    try {
        const std::filesystem::path path = cache_path(directory, filename);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return;
        (void)psx::atomic_write_file(path, std::string_view((const char*)data, size), nullptr);
    } catch (...) {
    }
}

// The 0 returned with tracing off is never turned into a time, as trace_pipeline_creation tests
// the same flag before using it.
uint64_t trace_pipeline_start(void) { return s_trace_pipeline_creation ? host_sdl_performance_counter() : 0; }

void trace_pipeline_creation(const char* kind, uint64_t start)
{
    ++s_pipeline_creates;
    if (s_trace_pipeline_creation)
        std::fprintf(stderr, "vk_pipeline_create kind=%s present=%u us=%u\n", kind, s_present_idx,
                     perf_elapsed_us(start));
}

void create_driver_pipeline_cache(void)
{
    // Read before the early return below, so creations can be traced with the cache off.
    const char* tr = std::getenv("PSX_VK_PIPELINE_TRACE");
    s_trace_pipeline_creation = tr && std::strcmp(tr, "1") == 0;
    const char* on = std::getenv("PSX_VK_PIPELINE_CACHE");
    if (!on || std::strcmp(on, "1") != 0)
        return;
    vk_pipeline_cache_filename(s_phys_props, s_pipeline_cache_filename, sizeof s_pipeline_cache_filename);
    const char* dir = std::getenv("PSX_VK_PIPELINE_CACHE_DIR");
    if (dir && *dir) {
        const size_t n = std::strlen(dir) + 1;
        s_pipeline_cache_directory = (char*)std::malloc(n);
        if (s_pipeline_cache_directory)
            std::memcpy(s_pipeline_cache_directory, dir, n);
    } else {
        s_pipeline_cache_directory = host_sdl_pref_path("halvern", "tarnwheel");
    }
    std::vector<uint8_t> buf;
    size_t initial = 0;
    if (s_pipeline_cache_directory) {
        // The buffer must outlive both creation attempts below, since pInitialData points into it.
        buf.resize(kCacheMax);
        const uint64_t got =
            vk_pipeline_file_read(s_pipeline_cache_directory, s_pipeline_cache_filename, buf.data(), kCacheMax);
        if (got && pipeline_cache_matches(buf.data(), (size_t)got, s_phys_props))
            initial = (size_t)got;
    }
    VkPipelineCacheCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    ci.initialDataSize = initial;
    ci.pInitialData = initial ? buf.data() : nullptr;
    if (p_vkCreatePipelineCache(s_dev, &ci, nullptr, &s_driver_pipeline_cache) != VK_SUCCESS) {
        s_driver_pipeline_cache = VK_NULL_HANDLE;
        // A driver may still fail on data whose header matched. A second try without the data
        // gives this run an empty cache to fill instead of none.
        if (initial) {
            initial = 0;
            ci.initialDataSize = 0;
            ci.pInitialData = nullptr;
            if (p_vkCreatePipelineCache(s_dev, &ci, nullptr, &s_driver_pipeline_cache) != VK_SUCCESS)
                s_driver_pipeline_cache = VK_NULL_HANDLE;
        }
    }
    if (s_trace_pipeline_creation)
        std::fprintf(stderr, "vk_pipeline_cache initialized=%d bytes=%zu\n", s_driver_pipeline_cache ? 1 : 0,
                     initial);
}

// With save zero the cache is destroyed without touching the file. Saving has to come first, as
// the data is fetched from the live cache object.
void destroy_driver_pipeline_cache(int save)
{
    if (s_driver_pipeline_cache) {
        size_t size = 0;
        // The first call asks only for the size, the second fills the buffer. If the second
        // returns VK_INCOMPLETE, that is not VK_SUCCESS, so a truncated blob is not written.
        if (save && s_pipeline_cache_directory &&
            p_vkGetPipelineCacheData(s_dev, s_driver_pipeline_cache, &size, nullptr) == VK_SUCCESS && size >= 1 &&
            size <= kCacheMax) {
            std::vector<uint8_t> data(size);
            if (p_vkGetPipelineCacheData(s_dev, s_driver_pipeline_cache, &size, data.data()) == VK_SUCCESS)
                vk_pipeline_file_write(s_pipeline_cache_directory, s_pipeline_cache_filename, data.data(), size);
        }
        p_vkDestroyPipelineCache(s_dev, s_driver_pipeline_cache, nullptr);
        s_driver_pipeline_cache = VK_NULL_HANDLE;
    }
    if (s_pipeline_cache_directory) {
        if (std::getenv("PSX_VK_PIPELINE_CACHE_DIR") && *std::getenv("PSX_VK_PIPELINE_CACHE_DIR"))
            std::free(s_pipeline_cache_directory);
        else
            host_sdl_free(s_pipeline_cache_directory);
    }
    s_pipeline_cache_directory = nullptr;
}

}  // namespace vkr
