// The Vulkan renderer on lavapipe under Xvfb with the validation layer on:
// bring-up, all pipeline keys, a cleared present read back with xwd,
// teardown, the pipeline cache file against vulkaninfo, the failure paths
// through a table of fakes, staging and submission, and the JSON export
// parsed by Python.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "vk/vk_internal.h"
#include "vk/vk_present.h"
#include "vk/vk_renderer.h"
#include "vk_fixture.h"

namespace {
using namespace vkr;
using vk_test::Faults;
using vk_test::VkWindow;

// GTEST_SKIP returns from the function it stands in, so this must be used directly in the body of
// a test; inside a helper it would leave only the helper and the test would carry on. The loop
// that runs once makes it a single statement with its own scope for the string.
#define NEED_DISPLAY()                                            \
    do {                                                          \
        std::string why;                                          \
        if (!vk_test::display_ready(&why))                        \
            GTEST_SKIP() << "no Xvfb/Vulkan here: " << why;       \
    } while (0)

// Collects what the shell command prints on standard output. Standard error is not collected and
// the exit status is dropped, so callers judge a command by its text; a pipe that cannot be opened
// gives an empty string.
std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// mkdtemp writes the chosen letters over the X's, which is why the template is a local array and
// not a pointer to a literal. A failure comes back as an empty string.
std::string temp_dir()
{
    char t[] = "/tmp/vk_test_XXXXXX";
    const char* d = mkdtemp(t);
    return d ? d : "";
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they look at header bytes.
std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}


// The GPU's copies of VRAM read back: the raw mirror's words and the
// upscaled image's RGBA (scale 1), for comparison with the CPU copy.
void read_back(std::vector<uint16_t>* raw, std::vector<uint32_t>* rgba)
{
    // One buffer for each image: 2 bytes a pixel for the raw words (1,048,576 bytes) and 4 for the
    // RGBA copy (2,097,152 bytes). A failed ASSERT here returns from this function only and leaves
    // both output vectors as they were.
    VkBuffer b16, b32;
    VkDeviceMemory m16, m32;
    void *p16, *p32;
    ASSERT_TRUE(make_staging(1024 * 512 * 2, &b16, &m16, &p16));
    ASSERT_TRUE(make_staging(1024 * 512 * 4, &b32, &m32, &p32));
    VkCommandBuffer cb = begin_oneshot();
    ASSERT_NE(cb, VK_NULL_HANDLE);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {1024, 512, 1};
    // A copy out of an image needs it in the layout named in the copy command, so each image is
    // moved to the transfer source layout first. Afterwards the raw mirror is put back to shader
    // reading, while the upscaled image stays a transfer source.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b16, 1, &c);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b32, 1, &c);
    end_oneshot(cb);
    // Until this sync the copies are only recorded. The mapped pointers may be read after it and
    // not before.
    vk_gpu_sync_internal();
    raw->assign((uint16_t*)p16, (uint16_t*)p16 + 1024 * 512);
    rgba->assign((uint32_t*)p32, (uint32_t*)p32 + 1024 * 512);
    // The buffers go back only once their contents are in the vectors, since a released buffer can
    // be lent out again or destroyed.
    staging_release(b16, m16);
    staging_release(b32, m32);
}

// The first pixel where the GPU copies differ from the CPU copy, "" if none.
std::string vram_difference(const uint16_t* cpu)
{
    std::vector<uint16_t> raw;
    std::vector<uint32_t> rgba;
    read_back(&raw, &rgba);
    // Catches a read-back that stopped at one of its own ASSERTs, which does not end this
    // function; the loop below would index empty vectors.
    if (raw.size() != 1024u * 512)
        return "no read-back";
    for (int i = 0; i < 1024 * 512; ++i) {
        const uint16_t p = cpu[i];
        // Each 5-bit channel is shifted up by 3 with the low bits left zero, red in the lowest
        // byte, and bit 15 becomes an alpha of FF or 00. So 0x7FFF should read 0x00F8F8F8 and
        // 0x8001 should read 0xFF000008.
        const uint32_t want = (uint32_t)((p & 31) << 3) | (uint32_t)(((p >> 5) & 31) << 3) << 8 |
                              (uint32_t)(((p >> 10) & 31) << 3) << 16 | (p & 0x8000 ? 0xFF000000u : 0u);
        if (raw[i] != p || rgba[i] != want) {
            char t[160];
            // The index is turned into x and y by the row length of 1024: index 5125 is reported
            // as (5,5).
            std::snprintf(t, sizeof t, "(%d,%d): cpu %04x raw %04x rgba %08x want %08x", i % 1024, i / 1024, p, raw[i],
                          rgba[i], want);
            return t;
        }
    }
    return "";
}

TEST(VkContext, BringUpAllPipelinesClearPresentAndTeardownWithoutValidationMessages)
{
    NEED_DISPLAY();
    // The renderer is given a pointer to this megabyte, so the array is static: it outlives the
    // window and stays off the stack. The pointer is taken away again at the end of the test.
    static uint16_t vram[1024 * 512];
    // The product wraps in 32 bits and its upper half is kept, which spreads neighbouring indices
    // over the 16-bit range: index 0 gives 0 and index 1 gives 0x9E37.
    for (int i = 0; i < 1024 * 512; ++i)
        vram[i] = (uint16_t)(i * 2654435761u >> 16);
    vk_renderer_set_cpu_vram(vram);
    {
        // The window lives in its own block, so that it is gone before the validation messages are
        // counted and messages from its teardown are counted too.
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out << w.err;
        EXPECT_NE(w.out.find("tarnwheel: vulkan: device = "), std::string::npos) << w.out;
        EXPECT_NE(w.out.find("tarnwheel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"),
                  std::string::npos);
        EXPECT_NE(w.err.find("[vkonepass] device caps: dualSrcBlend="), std::string::npos);
        // Every key of the family, the one-pass program only when the
        // device gave what it needs.
        const int progs = s_cap_dual_src && s_cap_stencil_export ? 4 : 3;
        // One program has 2 x 5 x 3 x 2 = 60 keys, so the sum must be 240 with the one-pass
        // program and 180 without it.
        int made = 0;
        for (int prog = 0; prog < progs; ++prog)
            for (int topo = 0; topo < 2; ++topo)
                for (int blend = 0; blend < 5; ++blend)
                    for (int st = 0; st < 3; ++st)
                        for (int cm = 0; cm < 2; ++cm)
                            made += get_pipeline(prog, topo, blend, st, cm) != VK_NULL_HANDLE;
        EXPECT_EQ(made, progs * 60);
        const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        ASSERT_EQ(present_clear(green), 1);
        ASSERT_EQ(present_clear(green), 1);
        frame_test::Shot shot;
        std::string err;
        // The picture is read from the X server by window title and not from the swapchain, which
        // shows that the cleared image really reached the screen.
        ASSERT_TRUE(frame_test::xwd_window(vk_test::display_name(), "tarnwheel vk test", &shot, &err)) << err;
        ASSERT_GT(shot.w, 100);
        // One sample in the middle and one near the corner: a clear that covered just part of the
        // window would miss one of them.
        EXPECT_EQ(shot.at(shot.w / 2, shot.h / 2), 0x00FF00u);
        EXPECT_EQ(shot.at(3, 3), 0x00FF00u);
        // The capture starts after bring-up and the presents, so the text searched below comes
        // from the shutdown alone.
        testing::internal::CaptureStderr();
        w.shutdown();
        const std::string down = testing::internal::GetCapturedStderr();
        EXPECT_NE(down.find("[vkshutdown] done after"), std::string::npos) << down;
        EXPECT_EQ(s_ctx_ok, 0);
        EXPECT_EQ(s_dev, VK_NULL_HANDLE);
        // A second teardown does nothing.
        testing::internal::CaptureStderr();
        vk_renderer_shutdown();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    vk_renderer_set_cpu_vram(nullptr);
}

// Without dual-source blending and stencil export the renderer still comes
// up with every key of the three other programs; only the one-pass program
// is missing.
TEST(VkContext, DeviceWithoutOnePassCapabilitiesStillComesUp)
{
    NEED_DISPLAY();
    // The fault hides both capabilities whatever the real device offers, so this path is also
    // covered on a driver that has them.
    Faults f;
    f.no_onepass_caps = true;
    VkWindow w(f);
    ASSERT_EQ(w.ok, 1) << w.out << w.err;
    EXPECT_NE(w.err.find("[vkonepass] device caps: dualSrcBlend=0 shader_stencil_export=0\n"), std::string::npos)
        << w.err;
    EXPECT_EQ(s_cap_dual_src, 0);
    EXPECT_EQ(s_cap_stencil_export, 0);
    EXPECT_EQ(onepass_enabled(), 0);
    int made = 0;
    // Counts through the keys by splitting one number into digits: 60 per program, 30 per
    // topology, 6 per blend mode, 2 per stencil mode, 1 for the last flag. For example 74 gives
    // (1, 0, 2, 1, 0). Stopping at 180 leaves out program 3, the one-pass one.
    for (int k = 0; k < 180; ++k)
        made += get_pipeline(k / 60, (k / 30) % 2, (k / 6) % 5, (k / 2) % 3, k % 2) != VK_NULL_HANDLE;
    EXPECT_EQ(made, 180);
    const float red[4] = {1, 0, 0, 1};
    EXPECT_EQ(present_clear(red), 1);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// The zero counts above mean something only when the layer is listening.
TEST(VkContext, ValidationLayerIsListening)
{
    NEED_DISPLAY();
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    // The test compares with a count taken just before the bad call, so a message from bring-up
    // cannot stand in for the one provoked here.
    const int before = vk_test::validation_messages();
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 0;  // invalid: a buffer must have a size
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    // The driver may create the buffer in spite of the invalid size. It is then destroyed, so that
    // it is not reported as a live object when the device goes away.
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, &b) == VK_SUCCESS && b)
        p_vkDestroyBuffer(s_dev, b, nullptr);
    EXPECT_GT(vk_test::validation_messages(), before);
    w.shutdown();
    // Other tests expect a count of exactly 0, so the message provoked on purpose must be wiped
    // before they run.
    vk_test::clear_validation();
}

TEST(VkSwapchain, ChoicesOnANarrowSurface)
{
    NEED_DISPLAY();
    // The fault narrows what the surface offers, and the test then reads the values the renderer
    // asked for when it created the swapchain.
    Faults f;
    f.narrow_surface = true;
    vk_renderer_set_present_mode(0);  // immediate asked, not offered
    {
        VkWindow w(f);
        ASSERT_EQ(w.ok, 1) << w.out;
        EXPECT_EQ(vk_test::swapchain_ask().min_images, 3u);
        EXPECT_EQ(vk_test::swapchain_ask().format, VK_FORMAT_B8G8R8A8_SRGB);
        // FIFO is the fallback for a mode the surface lacks; Vulkan requires it to be supported on
        // a presentable surface.
        EXPECT_EQ(vk_test::swapchain_ask().mode, VK_PRESENT_MODE_FIFO_KHR);
        // Both lookups are out of range, one at a fixed index of 8 and one just past the last
        // swapchain image, and must give a null handle instead of reading past the images in use.
        EXPECT_EQ(pp_framebuffer(8), VK_NULL_HANDLE);
        EXPECT_EQ(pp_framebuffer(s_sc_count), VK_NULL_HANDLE);
        const float blue[4] = {0, 0, 1, 1};
        EXPECT_EQ(present_clear(blue), 1);
    }
    // The present mode is set outside the window's life and would carry over into later tests, so
    // it is put back to 1 here.
    vk_renderer_set_present_mode(1);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPipelines, KeysAreDistinctAndMadeOnce)
{
    NEED_DISPLAY();
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    VkPipeline a = get_pipeline(0, 0, 0, 0, 0);
    VkPipeline b = get_pipeline(1, 0, 2, 1, 0);
    ASSERT_NE(a, VK_NULL_HANDLE);
    ASSERT_NE(b, VK_NULL_HANDLE);
    EXPECT_NE(a, b);
    EXPECT_EQ(s_pipe_cache[0], a);
    // The slot follows from the key: 1 x 60 + 0 x 30 + 2 x 6 + 1 x 2 + 0 = 74. A change to the key
    // order or to the size of a digit shows up here.
    EXPECT_EQ(s_pipe_cache[74], b);
    // The counter tells a cache hit from a pipeline built again: asking for the same two keys must
    // return the same handles and leave the count alone.
    const uint32_t made = s_pipeline_creates;
    EXPECT_EQ(get_pipeline(0, 0, 0, 0, 0), a);
    EXPECT_EQ(get_pipeline(1, 0, 2, 1, 0), b);
    EXPECT_EQ(s_pipeline_creates, made);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// vendorID, deviceID and pipelineCacheUUID of lavapipe as vulkaninfo
// prints them, as the cache file's name.
std::string vulkaninfo_cache_name()
{
    const std::string text = run("VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json DISPLAY= "
                                 "vulkaninfo 2>/dev/null");
    // Takes the first line that holds the key and returns what follows its equals sign, without
    // leading spaces. A value made only of spaces becomes empty, because erasing up to npos
    // removes the whole string.
    auto value = [&](const char* key) -> std::string {
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return "";
        const size_t eq = text.find('=', at);
        const size_t end = text.find('\n', eq);
        std::string v = text.substr(eq + 1, end - eq - 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    };
    std::string vendor = value("vendorID"), device = value("deviceID"), uuid = value("pipelineCacheUUID");
    if (vendor.empty() || device.empty() || uuid.empty())
        return "";
    std::string hex;
    // Keeps only hex digits, in lower case, so the hyphens in the printed UUID drop out and 32
    // characters remain.
    for (char c : uuid)
        if (std::isxdigit((unsigned char)c))
            hex += (char)std::tolower((unsigned char)c);
    char name[80];
    // Base 0 lets strtoul accept the 0x prefix, and both IDs are padded to eight digits: 0x10005
    // becomes 00010005. The finished name has 50 characters, well within the buffer.
    std::snprintf(name, sizeof name, "%08lx-%08lx-%s", std::strtoul(vendor.c_str(), nullptr, 0),
                  std::strtoul(device.c_str(), nullptr, 0), hex.c_str());
    return name;
}

// Holds the cache variables set for as long as it lives, also when an ASSERT leaves the test
// early. It must be made before the window, as bring-up is where the cache file is loaded. On the
// way out the variables are removed, not put back to earlier values.
struct CacheEnv {
    explicit CacheEnv(const std::string& dir)
    {
        setenv("PSX_VK_PIPELINE_CACHE", "1", 1);
        setenv("PSX_VK_PIPELINE_CACHE_DIR", dir.c_str(), 1);
        setenv("PSX_VK_PIPELINE_TRACE", "1", 1);
    }
    ~CacheEnv()
    {
        unsetenv("PSX_VK_PIPELINE_CACHE");
        unsetenv("PSX_VK_PIPELINE_CACHE_DIR");
        unsetenv("PSX_VK_PIPELINE_TRACE");
    }
};

size_t loaded_bytes(const std::string& err)
{
    const size_t at = err.find("vk_pipeline_cache initialized=1 bytes=");
    // 38 is the length of the text searched for, so the number is read from just behind it. A
    // missing line gives the largest size_t, which cannot be mistaken for the 0 that several tests
    // expect.
    return at == std::string::npos ? (size_t)-1 : std::strtoul(err.c_str() + at + 38, nullptr, 10);
}

// One full life of the renderer: bring-up, the 180 keys of the first three programs, then teardown
// when the window leaves scope. Teardown writes the cache file, so callers read the file only
// after this returns. The text handed back covers bring-up and pipeline creation; the capture has
// ended by the time teardown runs.
void run_with_pipelines(std::string* err, const Faults& f = Faults())
{
    VkWindow w(f);
    ASSERT_EQ(w.ok, 1) << w.out;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 180; ++k)
        get_pipeline(k / 60, (k / 30) % 2, (k / 6) % 5, (k / 2) % 3, k % 2);
    *err = w.err + testing::internal::GetCapturedStderr();
}

TEST(VkPipelineCache, FileMatchesVulkaninfoLoadsAgainAndBadFilesAreReplaced)
{
    NEED_DISPLAY();
    const std::string expect = vulkaninfo_cache_name();
    ASSERT_FALSE(expect.empty()) << "vulkaninfo gave no IDs";
    const std::string dir = temp_dir();
    CacheEnv env(dir);
    const std::string path = dir + "/vulkan-pipelines/" + expect;
    std::string err;
    run_with_pipelines(&err);
    // The folder is new, so the first run must find nothing to load. The fallback value of
    // loaded_bytes makes this fail too when the line is not printed at all.
    EXPECT_EQ(loaded_bytes(err), 0u) << err;
    std::vector<uint8_t> file = read_all(path);
    ASSERT_GE(file.size(), 32u) << path;
    EXPECT_EQ(pipeline_cache_u32(file.data()), 32u);
    EXPECT_EQ(pipeline_cache_u32(file.data() + 4), 1u);
    char head[80];
    // The name is rebuilt from the IDs inside the file: vendor at byte 8, device at byte 12, UUID
    // from byte 16 to 31. Name and contents must agree with each other and with vulkaninfo.
    std::snprintf(head, sizeof head, "%08x-%08x-", pipeline_cache_u32(file.data() + 8),
                  pipeline_cache_u32(file.data() + 12));
    std::string from_header = head;
    for (int i = 16; i < 32; ++i) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", file[i]);
        from_header += h;
    }
    EXPECT_EQ(from_header, expect);
    // No temporary file is left beside it.
    EXPECT_EQ(run("ls -A " + dir + "/vulkan-pipelines"), expect + "\n");

    // A second run seeds from it.
    run_with_pipelines(&err);
    EXPECT_EQ(loaded_bytes(err), file.size()) << err;
    EXPECT_NE(err.find("vk_pipeline_create kind=draw"), std::string::npos);

    // Short and foreign files never reach the driver and are rewritten.
    struct Bad {
        const char* what;
        size_t keep;
        int flip;  // byte to change, -1 none
    } bads[] = {{"31 bytes", 31, -1},
                {"header length 16", 0, 0},
                {"foreign UUID", 0, 20},
                {"foreign device", 0, 12},
                {"over 16 MiB", 16u * 1024 * 1024 + 1, -1}};
    for (const Bad& b : bads) {
        // Read again in each round: the round before ended with a teardown that put a good file
        // back, and each case starts from that.
        std::vector<uint8_t> bad = read_all(path);
        ASSERT_GE(bad.size(), 32u);
        if (b.keep)
            bad.resize(b.keep);
        if (b.flip == 0)
            bad[0] = 16;
        else if (b.flip > 0)
            bad[(size_t)b.flip] ^= 0x5A;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next run opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write((const char*)bad.data(), (std::streamsize)bad.size());
        run_with_pipelines(&err);
        EXPECT_EQ(loaded_bytes(err), 0u) << b.what << "\n" << err;
        std::vector<uint8_t> again = read_all(path);
        ASSERT_GE(again.size(), 32u) << b.what;
        // Only the 32 header bytes are compared, as the driver's data after them need not come out
        // the same in each run.
        EXPECT_EQ(std::memcmp(again.data(), file.data(), 32), 0) << b.what;
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPipelineCache, RejectedDataStartsEmptyAndOversizedDataIsNotWritten)
{
    NEED_DISPLAY();
    const std::string name = vulkaninfo_cache_name();
    ASSERT_FALSE(name.empty()) << "vulkaninfo gave no IDs";
    const std::string dir = temp_dir();
    CacheEnv env(dir);
    const std::string path = dir + "/vulkan-pipelines/" + name;
    std::string err;
    run_with_pipelines(&err);
    const std::vector<uint8_t> file = read_all(path);
    ASSERT_GE(file.size(), 32u) << path;
    // A matching header over data the driver refuses: the cache starts
    // empty, pipelines are still made, and teardown writes the driver's
    // own data over the file.
    std::vector<uint8_t> refused = file;
    // The header stays as the driver wrote it and only bytes at the end are added, so the
    // renderer's own header check passes and the refusal has to come from the driver call, which
    // the fault supplies.
    refused.resize(file.size() + 100, 0xC3);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write((const char*)refused.data(), (std::streamsize)refused.size());
    Faults reject;
    reject.reject_cache_data = true;
    run_with_pipelines(&err, reject);
    EXPECT_NE(err.find("vk_pipeline_cache initialized=1 bytes=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("vk_pipeline_create kind=draw"), std::string::npos) << err;
    // Here the whole file must match the first one, which shows that the 100 added bytes are gone
    // and nothing of the refused data was carried over.
    EXPECT_EQ(read_all(path), file);
    // Cache data above 16 MiB at teardown is not written; 16 MiB is.
    struct Case {
        // The two cases sit on either side of the limit: 16,777,216 bytes is still written, one
        // byte more is not.
        size_t reported;
        bool written;
    } cases[] = {{16u * 1024 * 1024 + 1, false}, {16u * 1024 * 1024, true}};
    for (const Case& c : cases) {
        // The file of the previous run has to go first; otherwise finding a file afterwards would
        // not prove that this run wrote it.
        unlink(path.c_str());
        Faults big;
        big.cache_data_size = c.reported;
        run_with_pipelines(&err, big);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0, c.written) << c.reported;
        if (c.written) {
            // The header is the driver's; what follows is whatever it
            // handed over for the size it reported.
            const std::vector<uint8_t> got = read_all(path);
            ASSERT_GE(got.size(), 32u);
            EXPECT_EQ(std::memcmp(got.data(), file.data(), 32), 0);
        }
    }
    (void)run("rm -rf " + dir);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A folder or a FIFO where the cache file belongs is refused in one line
// naming it, and the renderer runs on with an empty cache.
TEST(VkPipelineCache, WhatIsNotARegularFileIsRefusedInOneLine)
{
    NEED_DISPLAY();
    const std::string name = vulkaninfo_cache_name();
    ASSERT_FALSE(name.empty()) << "vulkaninfo gave no IDs";
    const struct {
        const char* kind;
        bool fifo;
    } cases[] = {{"is a directory", false}, {"FIFO", true}};
    for (const auto& c : cases) {
        const std::string dir = temp_dir();
        const std::string path = dir + "/vulkan-pipelines/" + name;
        // The renderer's subfolder is made by hand, so that something else can already sit at the
        // exact path of the cache file.
        ASSERT_EQ(mkdir((dir + "/vulkan-pipelines").c_str(), 0755), 0);
        // A FIFO opened for reading in the ordinary way blocks until a writer appears. Since no
        // writer exists here, a loader that simply opened the path would hang instead of failing.
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0) << path;
        {
            CacheEnv env(dir);
            std::string err;
            run_with_pipelines(&err);
            EXPECT_EQ(loaded_bytes(err), 0u) << err;
            const std::string said = "tarnwheel: vulkan: pipeline cache ignored: " + path;
            const size_t at = err.find(said);
            ASSERT_NE(at, std::string::npos) << err;
            // Cuts out the single line with the message, so the reason has to stand on the same
            // line as the path and cannot be matched somewhere else in the output.
            const std::string line = err.substr(at, err.find('\n', at) - at);
            EXPECT_NE(line.find(c.kind), std::string::npos) << line;
            // Searching from one character past the first hit proves that the path was complained
            // about just once.
            EXPECT_EQ(err.find(said, at + 1), std::string::npos) << err;
        }
        (void)run("rm -rf " + dir);
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// An empty folder variable means SDL's preference folder, which SDL puts
// under XDG_DATA_HOME as organisation/application.
TEST(VkPipelineCache, EmptyFolderVariableUsesThePreferenceFolder)
{
    NEED_DISPLAY();
    const std::string name = vulkaninfo_cache_name();
    ASSERT_FALSE(name.empty()) << "vulkaninfo gave no IDs";
    const std::string data = temp_dir();
    const char* old_data = std::getenv("XDG_DATA_HOME");
    // The text is copied because the pointer from getenv need not stay valid once setenv changes
    // the variable. Whether it was set at all is remembered separately by the null check on the
    // pointer.
    const std::string keep = old_data ? old_data : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    {
        CacheEnv env("");
        std::string err;
        run_with_pipelines(&err);
        EXPECT_EQ(loaded_bytes(err), 0u) << err;
    }
    // The variable is put back before the assertions below, since a failed ASSERT would return and
    // leave later tests with the temporary folder.
    if (old_data)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    // The file is read into memory first, so the folder can be deleted before the assertions and
    // does not stay behind when one fails.
    const std::vector<uint8_t> file = read_all(data + "/halvern/tarnwheel/vulkan-pipelines/" + name);
    (void)run("rm -rf " + data);
    ASSERT_GE(file.size(), 32u) << "nothing under " << data << "/halvern/tarnwheel/vulkan-pipelines";
    EXPECT_EQ(pipeline_cache_u32(file.data()), 32u);
}

// One cache object for the whole run, handed to every pipeline creation
// (draw, pack and present); none at all without the switch.
TEST(VkPipelineCache, EveryCreationGetsTheOneCache)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    const std::string dir = temp_dir();
    // Runs once with the switch and once without it. In the second round the variable is simply
    // left unset, having been removed at the end of the first.
    for (bool on : {true, false}) {
        if (on)
            setenv("PSX_VK_PIPELINE_CACHE", "1", 1);
        setenv("PSX_VK_PIPELINE_CACHE_DIR", dir.c_str(), 1);
        // The record of cache handles spans windows, so it is emptied here. The creation counter
        // is not reset but read now and compared as a difference further down.
        vk_test::clear_pipeline_caches_used();
        const uint32_t creates = s_pipeline_creates;
        {
            VkWindow w;
            ASSERT_EQ(w.ok, 1) << w.out;
            const VkPipelineCache cache = s_driver_pipeline_cache;
            EXPECT_EQ(cache != VK_NULL_HANDLE, on);
            for (int k = 0; k < 180; ++k)
                (void)get_pipeline(k / 60, (k / 30) % 2, (k / 6) % 5, (k / 2) % 3, k % 2);
            // The present is needed for the pipelines that are not in the key table, such as pack
            // and present, to be made as well.
            ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
            const std::vector<VkPipelineCache> used = vk_test::pipeline_caches_used();
            // 180 draw pipelines, the pack pipeline, the present one and the
            // one-pass blit that uploads the picture.
            EXPECT_EQ(used.size(), 182u + (s_cap_stencil_export ? 1u : 0u));
            // With the switch off the cache handle is null, so this same line then checks that
            // each creation was given no cache at all.
            EXPECT_EQ((size_t)std::count(used.begin(), used.end(), cache), used.size()) << on;
            // The recorded calls must equal the renderer's own count; a creation that went past
            // the recording table would make the two differ.
            EXPECT_EQ(used.size(), (size_t)(s_pipeline_creates - creates)) << on;
        }
        unsetenv("PSX_VK_PIPELINE_CACHE");
        unsetenv("PSX_VK_PIPELINE_CACHE_DIR");
    }
    (void)run("rm -rf " + dir);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPipelineCache, OffByDefaultMakesNoFolder)
{
    NEED_DISPLAY();
    const std::string dir = temp_dir();
    setenv("PSX_VK_PIPELINE_CACHE_DIR", dir.c_str(), 1);
    {
        // The window has to be torn down before the folder is looked for, because the cache file
        // is written at teardown.
        VkWindow w;
        ASSERT_EQ(w.ok, 1);
        EXPECT_EQ(s_driver_pipeline_cache, VK_NULL_HANDLE);
    }
    unsetenv("PSX_VK_PIPELINE_CACHE_DIR");
    // A result other than 0 from stat means that the folder is not there.
    struct stat st;
    EXPECT_NE(stat((dir + "/vulkan-pipelines").c_str(), &st), 0);
}

// Checks the header test and the file name on made-up IDs. It calls no Vulkan function and so runs
// without a display.
TEST(VkPipelineCache, HeaderCheck)
{
    VkPhysicalDeviceProperties p{};
    p.vendorID = 0x10005;
    p.deviceID = 0x1234;
    for (int i = 0; i < 16; ++i)
        p.pipelineCacheUUID[i] = (uint8_t)(i * 17);
    // The fields are little-endian: 0x10005 is stored as 05 00 01 00 and 0x1234 as 34 12 00 00.
    // The UUID bytes go up in steps of 17, from 00 over 11 to ff, which makes a misplaced byte
    // easy to see in the name.
    uint8_t good[40] = {32, 0, 0, 0, 1, 0, 0, 0, 0x05, 0x00, 0x01, 0, 0x34, 0x12, 0, 0};
    std::memcpy(good + 16, p.pipelineCacheUUID, 16);
    EXPECT_EQ(pipeline_cache_matches(good, 40, p), 1);
    // Exactly 32 bytes is enough, as a header with no data behind it is accepted; 31 bytes is one
    // too few.
    EXPECT_EQ(pipeline_cache_matches(good, 32, p), 1);
    EXPECT_EQ(pipeline_cache_matches(good, 31, p), 0);
    // One changed bit in each field must be enough for a refusal: header length, version, vendor,
    // device, and the first and last byte of the UUID.
    for (int at : {0, 4, 8, 13, 16, 31}) {
        uint8_t bad[40];
        std::memcpy(bad, good, 40);
        bad[at] ^= 1;
        EXPECT_EQ(pipeline_cache_matches(bad, 40, p), 0) << "byte " << at;
    }
    char name[64];
    vk_pipeline_cache_filename(p, name, sizeof name);
    EXPECT_STREQ(name, "00010005-00001234-00112233445566778899aabbccddeeff");
}

TEST(VkFailures, MissingDeviceEntryPointFailsBringUpAndTeardownIsClean)
{
    NEED_DISPLAY();
    Faults f;
    // The fake loader reports this one device function as absent. Bring-up must name it and stop,
    // and the shutdown that follows has to cope with a half-built context.
    f.missing = "vkCmdClearAttachments";
    VkWindow w(f);
    EXPECT_EQ(w.ok, 0);
    EXPECT_NE(w.out.find("tarnwheel: vulkan: missing vkCmdClearAttachments\n"), std::string::npos) << w.out;
    EXPECT_EQ(s_ctx_ok, 0);
    testing::internal::CaptureStderr();
    w.shutdown();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[vkshutdown] done"), std::string::npos);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkFailures, RenderTargetStepFailureThenTeardownReleasesEverything)
{
    NEED_DISPLAY();
    Faults f;
    // Render pass creation comes late enough that instance, device and swapchain already exist, so
    // there is a partly built state to release.
    f.fail_render_pass = true;
    VkWindow w(f);
    EXPECT_EQ(w.ok, 0);
    EXPECT_NE(w.out.find("tarnwheel: vulkan: render pass failed\n"), std::string::npos) << w.out;
    EXPECT_EQ(s_swapchain, VK_NULL_HANDLE);  // dropped by the failed bring-up
    EXPECT_EQ(s_ready, 0);
    testing::internal::CaptureStderr();
    w.shutdown();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[vkshutdown] done"), std::string::npos);
    EXPECT_EQ(s_dev, VK_NULL_HANDLE);
    // The layer reports any object left alive at vkDestroyDevice.
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkFailures, MissingInstanceEntryPoint)
{
    NEED_DISPLAY();
    Faults f;
    // This function is looked up through the instance, so the check covers the other set of entry
    // points than the device function above.
    f.missing = "vkGetPhysicalDeviceSurfaceFormatsKHR";
    VkWindow w(f);
    EXPECT_EQ(w.ok, 0);
    EXPECT_NE(w.out.find("tarnwheel: vulkan: missing vkGetPhysicalDeviceSurfaceFormatsKHR\n"), std::string::npos);
}

TEST(VkFailures, DeviceScoringAmongFakes)
{
    NEED_DISPLAY();
    using T = VkPhysicalDeviceType;
    const T igpu = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, dgpu = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    // Each case lists the fake devices in the order they are reported. Discrete beats integrated
    // in either order, the first of two equals wins, and a device that cannot present is passed
    // over even if it is discrete.
    struct Case {
        std::vector<vk_test::FakeDevice> devs;
        const char* chosen;
    } cases[] = {
        {{{"Integrated", igpu, true}}, "Integrated"},
        {{{"Integrated", igpu, true}, {"Discrete", dgpu, true}}, "Discrete"},
        {{{"Discrete", dgpu, true}, {"Integrated", igpu, true}}, "Discrete"},
        {{{"First", dgpu, true}, {"Second", dgpu, true}}, "First"},
        {{{"NoPresent", dgpu, false}, {"Integrated", igpu, true}}, "Integrated"},
    };
    for (const Case& c : cases) {
        Faults f;
        f.devices = c.devs;
        VkWindow w(f);
        // Bring-up is expected to fail: a fake device cannot be opened, so the choice is read from
        // the line printed before vkCreateDevice is tried.
        EXPECT_EQ(w.ok, 0);
        EXPECT_NE(w.out.find(std::string("tarnwheel: vulkan: device = ") + c.chosen + "\n"), std::string::npos)
            << w.out;
        EXPECT_NE(w.out.find("tarnwheel: vulkan: vkCreateDevice failed"), std::string::npos) << w.out;
    }
    Faults none;
    // With no device that can present, nothing may be chosen and the message about the queue
    // family appears instead.
    none.devices = {{"NoPresent", dgpu, false}};
    VkWindow w(none);
    EXPECT_NE(w.out.find("tarnwheel: vulkan: no graphics+present queue family"), std::string::npos) << w.out;
}

TEST(VkMemory, StagingCacheBestFitAndOverflow)
{
    NEED_DISPLAY();
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    // Work from bring-up may still use staging buffers, so it is synchronised before the cache is
    // emptied. The test then starts from a known state with no entries.
    vk_gpu_sync_internal();
    staging_destroy_all();
    VkBuffer b[20];
    VkDeviceMemory m[20];
    void* p[20];
    ASSERT_TRUE(make_staging(2048, &b[0], &m[0], &p[0]));
    ASSERT_TRUE(make_staging(8192, &b[1], &m[1], &p[1]));
    staging_release(b[0], m[0]);
    staging_release(b[1], m[1]);
    const uint32_t allocs = s_perf_cur.allocs;
    VkBuffer x, y, z;
    VkDeviceMemory xm, ym, zm;
    void *xp, *yp, *zp;
    // Best fit: 1000 bytes takes the free 2048 entry and leaves the 8192 one for the request of
    // 4096, which the smaller entry could not hold. Neither request may allocate.
    ASSERT_TRUE(make_staging(1000, &x, &xm, &xp));
    ASSERT_TRUE(make_staging(4096, &y, &ym, &yp));
    EXPECT_EQ(x, b[0]);
    EXPECT_EQ(y, b[1]);
    EXPECT_EQ(s_perf_cur.allocs, allocs);
    // Both entries are on loan now, so a third request has to allocate even though its size would
    // fit.
    ASSERT_TRUE(make_staging(1000, &z, &zm, &zp));
    EXPECT_NE(z, b[0]);
    EXPECT_EQ(s_perf_cur.allocs, allocs + 1);
    staging_release(x, xm);
    staging_release(y, ym);
    staging_release(z, zm);
    staging_destroy_all();
    // Sixteen busy entries, then a seventeenth loan without an entry.
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(make_staging(256, &b[i], &m[i], &p[i])) << i;
    // Writes over the whole loan to show that memory handed out without a cache entry is mapped
    // and usable in the same way.
    std::memset(p[16], 0xAB, 256);
    staging_release(b[16], m[16]);  // destroyed at once
    VkBuffer again;
    VkDeviceMemory again_m;
    void* again_p;
    const uint32_t before = s_perf_cur.allocs;
    ASSERT_TRUE(make_staging(256, &again, &again_m, &again_p));
    EXPECT_EQ(s_perf_cur.allocs, before + 1);  // every entry still busy
    staging_release(again, again_m);
    for (int i = 0; i < 16; ++i)
        staging_release(b[i], m[i]);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkMemory, SyncWithoutWorkDoesNotWaitAndSteadyFramesAllocateNothing)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    // Clears whatever bring-up left pending, so the next sync really has nothing to do. It must
    // still be counted, but must add no waiting time.
    vk_gpu_sync_internal();
    const uint64_t waited = g_diag_vk_wait_us_total.load();
    const uint32_t syncs = s_perf_cur.syncs;
    vk_gpu_sync_internal();
    EXPECT_EQ(s_perf_cur.syncs, syncs + 1);
    EXPECT_EQ(g_diag_vk_wait_us_total.load(), waited);
    EXPECT_EQ(s_work_pending, 0);
    // Frames of uploads and presents: after the first, no new staging memory.
    const float grey[4] = {0.2f, 0.2f, 0.2f, 1};
    for (int frame = 0; frame < 6; ++frame) {
        // The rectangle moves by 8 pixels each frame, so each frame uploads a new area of the same
        // size and the staging memory of earlier frames can serve again.
        up_add_transfer(frame * 8, 0, 64, 64);
        flush_cpu_upload();
        vk_gpu_sync_internal();
        // The count is set to zero in frame 1 after its upload and sync, which leaves the frames
        // before that free to allocate.
        if (frame == 1)
            s_perf_cur.allocs = 0;
        ASSERT_EQ(present_clear(grey), 1);
    }
    EXPECT_EQ(s_perf_cur.allocs, 0u);
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkMemory, UploadRectanglesWrapAndMerge)
{
    // The rectangle list is shared by the whole process, so it is emptied before the test and
    // again at its end. No device is needed here.
    up_clear();
    // 100 x 40 at (1000, 500) crosses both edges of the 1024 x 512 area: columns 1000 to 1023 and
    // 0 to 75, rows 500 to 511 and 0 to 27, which makes four rectangles.
    up_add_transfer(1000, 500, 100, 40);
    EXPECT_EQ(up_count(), 4);
    up_clear();
    // The corners given to up_add are inclusive. The first two rectangles touch at columns 9 and
    // 10 and become one; the third starts at row 11, so row 10 lies between them and it stays
    // separate.
    up_add(0, 0, 9, 9);
    up_add(10, 0, 19, 9);
    EXPECT_EQ(up_count(), 1);
    up_add(0, 11, 9, 20);
    EXPECT_EQ(up_count(), 2);
    up_clear();
}

TEST(VkMemory, FailedSubmissionIsCountedSaidOnceAndRestages)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    vk_renderer_set_cpu_vram(vram);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    vk_gpu_sync_internal();
    const uint32_t failures = vk_submit_failures();
    // The fault is switched on only after bring-up and the first sync, so the two failures hit the
    // submissions made below.
    vk_test::faults().fail_submits = 2;
    testing::internal::CaptureStdout();
    up_add(0, 0, 15, 15);
    flush_cpu_upload();
    vk_gpu_sync_internal();  // fails; the restage is recorded
    // The restage after the first failure is already included in this number. The later comparison
    // therefore needs one more upload, which only the second failure can cause.
    const uint32_t uploads = s_perf_cur.upload_blocks;
    vk_gpu_sync_internal();  // fails again: said once only
    vk_gpu_sync_internal();  // goes through
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vk_submit_failures(), failures + 2);
    size_t lines = 0;
    // Counts how often the message occurs by searching again from one character past each hit.
    for (size_t at = said.find("work submission failed"); at != std::string::npos;
         at = said.find("work submission failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_GE(uploads, 1u);
    EXPECT_GE(s_perf_cur.upload_blocks, uploads + 1);  // restaged again after the second loss
    EXPECT_EQ(s_work_cb, VK_NULL_HANDLE);
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkMemory, GpuCopiesEqualTheCpuCopyAfterBringUpUploadsAndALostSubmission)
{
    NEED_DISPLAY();
    static uint16_t vram[1024 * 512];
    // A fixed seed gives the same picture in each run. The upper half of the generator's state is
    // used, so the first word is 0x6FB0. With irregular contents, a shifted or swapped area shows
    // up as a difference.
    uint32_t seed = 99;
    for (auto& p : vram) {
        seed = seed * 1103515245u + 12345u;
        p = (uint16_t)(seed >> 16);
    }
    vk_renderer_set_cpu_vram(vram);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    EXPECT_EQ(vram_difference(vram), "");
    // A transfer that wraps at both edges, with mask bits on and off.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            vram[((500 + y) & 511) * 1024 + ((1000 + x) & 1023)] = (uint16_t)(x * 331 + y * 7) | (x & 1 ? 0x8000 : 0);
    up_add_transfer(1000, 500, 100, 40);
    flush_cpu_upload();
    EXPECT_EQ(vram_difference(vram), "");
    // The submission carrying an upload is lost: the restage makes it whole.
    vram[5 * 1024 + 5] ^= 0x7FFF;
    up_add(5, 5, 5, 5);
    flush_cpu_upload();
    vk_test::faults().fail_submits = 1;
    testing::internal::CaptureStdout();
    // This submission fails and the upload is recorded anew. It reaches the GPU with the next
    // sync, the one inside the read-back below.
    vk_gpu_sync_internal();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(vram_difference(vram), "");
    // Deferred buffers: the 1,025th deferral synchronises first.
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
    ASSERT_TRUE(make_staging(64, &b, &m, &p));
    // Empties the list of deferred buffers, so that the counts below start from 0.
    vk_gpu_sync_internal();
    const uint32_t syncs = s_perf_cur.syncs;
    for (int i = 0; i < 1024; ++i)
        defer_staging(b, m);
    EXPECT_EQ(s_pending_n, 1024);
    EXPECT_EQ(s_perf_cur.syncs, syncs);
    // The list is full at 1024. This call has to sync first, which empties the list, and then adds
    // its own entry, leaving a length of 1.
    defer_staging(b, m);
    EXPECT_EQ(s_perf_cur.syncs, syncs + 1);
    EXPECT_EQ(s_pending_n, 1);
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkMemory, CommandBufferReuseBeginsTheSameBuffersAgain)
{
    NEED_DISPLAY();
    // Set only around bring-up, where the switch is read, and removed straight after so that later
    // tests do not see it.
    setenv("PSX_X_VK_CB_REUSE", "1", 1);
    VkWindow w;
    unsetenv("PSX_X_VK_CB_REUSE");
    ASSERT_EQ(w.ok, 1) << w.out;
    // The switch is read once in a process. If another test came first, its value stands and this
    // test has nothing to check.
    if (!cbr_on())
        GTEST_SKIP() << "the switch was read earlier in this process";
    const std::string on = "[x] PSX_X_VK_CB_REUSE=ON (work command buffers reused, pool memory kept)\n";
    const size_t at = w.err.find(on);
    EXPECT_NE(at, std::string::npos) << w.err;
    EXPECT_EQ(w.err.find(on, at + 1), std::string::npos);
    testing::internal::CaptureStderr();
    std::vector<VkCommandBuffer> seen;
    for (int frame = 0; frame < 12; ++frame) {
        VkCommandBuffer cb = begin_oneshot();
        ASSERT_NE(cb, VK_NULL_HANDLE);
        // Keeps one copy of each handle seen. Since the work is synchronised after each use,
        // twelve rounds must get by with a single command buffer.
        if (std::find(seen.begin(), seen.end(), cb) == seen.end())
            seen.push_back(cb);
        end_oneshot(cb);
        vk_gpu_sync_internal();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("PSX_X_VK_CB_REUSE"), std::string::npos);
    EXPECT_EQ(seen.size(), 1u);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkMemory, CommandBufferReuseOffIsSaidOnce)
{
    NEED_DISPLAY();
    unsetenv("PSX_X_VK_CB_REUSE");
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    const std::string off = "[x] PSX_X_VK_CB_REUSE=OFF (fresh work command buffer per sync, pool memory released)\n";
    const size_t at = w.err.find(off);
    // The line is printed once in a process, when the switch is first read. If it is missing from
    // this bring-up, an earlier test already had it.
    if (at == std::string::npos)
        GTEST_SKIP() << "the switch was read earlier in this process";
    EXPECT_EQ(w.err.find(off, at + 1), std::string::npos) << w.err;
    EXPECT_EQ(cbr_on(), 0);
    testing::internal::CaptureStderr();
    // Six more rounds of recording and syncing must not print the line again.
    for (int frame = 0; frame < 6; ++frame) {
        VkCommandBuffer cb = begin_oneshot();
        ASSERT_NE(cb, VK_NULL_HANDLE);
        end_oneshot(cb);
        vk_gpu_sync_internal();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("PSX_X_VK_CB_REUSE"), std::string::npos);
    w.shutdown();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

TEST(VkPerf, JsonAfterFewPresentsHoldsOnlyThose)
{
    // Present numbers run on through the whole process, so the expected values are worked out from
    // the number reached before this test. No window is needed.
    const uint32_t base = s_present_idx;
    for (int i = 0; i < 10; ++i)
        perf_snapshot_present();
    static char buf[49152];
    const int len = vk_perf_json(buf, sizeof buf, 60);
    ASSERT_GT(len, 0);
    char path[] = "/tmp/vk_perf_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, buf, (size_t)len), len);
    // The file is written with plain write and closed here, so Python finds it complete when it
    // opens it by name.
    close(fd);
    const std::string py = run(std::string("python3 -c \"import json; a=json.load(open('") + path +
                               "')); print(len(a), a[0]['f'], a[-1]['f'])\"");
    unlink(path);
    // If this test comes first, base is 0 and the list holds 10 entries, from 0 to 9. With a base
    // of 100 it holds the 60 asked for, from 50 to 109.
    const uint32_t n = std::min<uint32_t>(60, base + 10);
    EXPECT_EQ(py, std::to_string(n) + " " + std::to_string(base + 10 - n) + " " + std::to_string(base + 9) + "\n");
}

// The three present-time reports on stderr over real 5 s windows: the
// frame cost (a 30 ms frame is not slow, 31 ms is; the later of equal
// worst frames is the one named), the flush sites with the one-pass and
// texture-mix counters, and the burst line (300 flushes, at most once a
// second). Each frame adds the same counts, so a whole window's averages
// are exact; the first line of each kind may hold earlier frames and is
// not checked. No cadence line without its variable.
TEST(VkPerf, FrameCostSiteAndBurstReports)
{
    NEED_DISPLAY();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    if (!(s_cap_dual_src && s_cap_stencil_export))
        GTEST_SKIP() << "the device has no one-pass blending";
    char msg[128];
    testing::internal::CaptureStderr();
    gpu_vk_texmix_live_set(1, msg, sizeof msg);
    gpu_vk_onepass_live_set(1, msg, sizeof msg);
    (void)texmix_enabled();
    (void)onepass_enabled();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(texmix_is_on(), 1);
    ASSERT_EQ(onepass_is_on(), 1);
    std::vector<int> perf_at, sites_at, burst_at;
    std::string perf_line, sites_line, all;
    std::vector<std::string> bursts;
    // Runs until both kinds of line have come twice and the frames needed for the burst check have
    // passed. At 50 ms a frame two windows take about 200 frames; the cap of 400 ends the loop
    // after some 20 seconds if the lines do not come.
    for (int i = 1; i < 400 && (perf_at.size() < 2 || sites_at.size() < 2 || i < 70); ++i) {
        // Odd frames wait 31 ms and even ones a microsecond less, which counts as 30 ms in whole
        // milliseconds. So exactly the odd frames are slow, and all of them tie for the worst.
        s_perf_cur.wait_us = i % 2 ? 31000 : 30999;
        // The frame's own number serves as its sync count, so the printed line reveals which frame
        // was picked as the worst.
        s_perf_cur.syncs = (uint32_t)i;
        // Frame 31 follows frame 30 by about 50 ms and must stay silent; frame 70 comes some two
        // seconds later and must be reported. All others stay one below the limit.
        s_perf_cur.tex_flushes = i == 30 || i == 31 || i == 70 ? 300 : 299;
        s_tex_site_n = 2;
        // Site 7 has 3 flushes with 30 vertices, site 9 has 5 with 10. The averages come out as 10
        // and 2, and the busier site must be printed first although it is stored second.
        s_tex_sites[0] = TexSite{7, 3, 30};
        s_tex_sites[1] = TexSite{9, 5, 10};
        s_tex_site_other = 4;
        s_semi_isolated = 1;
        s_semi_joined = 2;
        // These counters are added to, not set: the report divides the sum over its window by the
        // number of presents, so 2 per frame prints as 2.0.
        s_mix_merged += 2;
        s_mix_kept += 1;
        s_mix_forced += 3;
        s_op_prims += 6;
        s_op_flushes += 2;
        s_op_segs += 4;
        // Six different values, 1 to 6, so that two columns swapped in the printed line would be
        // noticed.
        for (int k = 0; k < 6; ++k) {
            s_op_miss[k] += (uint32_t)k + 1;
            s_why[k] += (uint32_t)k + 1;
        }
        // The capture is opened and closed for each frame, which ties a report to the frame that
        // caused it.
        testing::internal::CaptureStderr();
        perf_snapshot_present();
        perf_cadence_present();
        const std::string out = testing::internal::GetCapturedStderr();
        all += out;
        auto line_of = [&](const char* tag) -> std::string {
            const size_t at = out.find(tag);
            return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at + 1);
        };
        if (!line_of("[vkperf]").empty()) {
            perf_at.push_back(i);
            if (perf_at.size() == 2)
                perf_line = line_of("[vkperf]");
        }
        if (!line_of("[vksites]").empty()) {
            sites_at.push_back(i);
            if (sites_at.size() == 2)
                sites_line = line_of("[vksites]");
        }
        if (!line_of("[vkburst]").empty()) {
            burst_at.push_back(i);
            bursts.push_back(line_of("[vkburst]"));
        }
        usleep(50000);
    }
    ASSERT_GE(perf_at.size(), 2u) << all;
    ASSERT_GE(sites_at.size(), 2u) << all;
    // Frames after the first line up to the second make the window.
    const int p0 = perf_at[0], p1 = perf_at[1];
    int slow = 0;
    // The frame that printed the first line belongs to the window before, hence the start at p0 +
    // 1. With lines at frames 100 and 200 there are 100 presents, 50 of them slow.
    for (int i = p0 + 1; i <= p1; ++i)
        slow += i % 2;
    // The last odd frame of the window, because of equal worst frames the later one is named: 199
    // for a line at frame 200.
    const int worst = p1 % 2 ? p1 : p1 - 1;
    char want[160];
    std::snprintf(want, sizeof want, " presents=%d slow>30ms=%d per-present: ", p1 - p0, slow);
    EXPECT_NE(perf_line.find(want), std::string::npos) << want << "\n" << perf_line;
    std::snprintf(want, sizeof want, " | worst=31ms (wait 31ms syncs %d copies 0 tex ", worst);
    EXPECT_NE(perf_line.find(want), std::string::npos) << want << "\n" << perf_line;
    std::snprintf(want, sizeof want, " presents=%d tex flushes/present by site: L9=5.0(avg 2 verts) L7=3.0(avg 10 verts) | ",
                  sites_at[1] - sites_at[0]);
    EXPECT_NE(sites_line.find(want), std::string::npos) << want << "\n" << sites_line;
    EXPECT_NE(sites_line.find(" | onepass prims=6.0 batches=2.0 segs=4.0 out: untex m0=1.0 m1=2.0 m2=3.0 m3=4.0 "
                              "tex m2=5.0 other=6.0 | texmix merged=2.0 kept=1.0 forced=3.0 | why tex: isolate=1.0 "
                              "semi=2.0 mask|ovl=3.0 win=4.0 untex: semi=5.0 keys=6.0\n"),
              std::string::npos)
        << sites_line;
    // 300 flushes give a line, not again within the second, 299 never.
    ASSERT_EQ(burst_at, (std::vector<int>{30, 70})) << all;
    // The burst line describes one frame and not an average, so it shows the plain counts set
    // above, with the sync count equal to the frame number 30.
    EXPECT_NE(bursts[0].find(" tex=300 geo=0 wait=31.00ms syncs=30 packs=0 uploads=0 copies=0 sites: L9=5(avg 2 "
                             "verts) L7=3(avg 10 verts) other=4 | semi new_batch=1 joined=2\n"),
              std::string::npos)
        << bursts[0];
    EXPECT_EQ(all.find("[vkcadence]"), std::string::npos);
    w.shutdown();
}

// The cadence histogram over a real 5 s window at a 10 Hz refresh: the
// intervals are measured here too and sorted into k buckets (within 1 ms
// of k periods) or off. Runs in a process of its own, where the switch is
// read for the first time. An interval this side measures within 0.25 ms
// of a bucket's edge may fall on the other side by the runtime's own clock
// reading, so such a window proves nothing and the next one is taken (the
// histogram starts again after each line).
void cadence_in_own_process()
{
    // The variable has to be in place before the first call that looks at the cadence, as the
    // switch is read just once.
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    vk_renderer_set_refresh_hz(10.0);
    const double freq = (double)host_sdl_performance_frequency();
    // At 10 Hz a period is 100 ms, so the sleeps aim at one period, two periods, and halfway
    // between, which must count as off.
    const int sleep_ms[3] = {100, 200, 150};
    testing::internal::CaptureStderr();
    // The first call has no earlier present to measure from and only sets the starting point; the
    // clock reading after it starts this side's first interval.
    perf_cadence_present();
    std::string line = testing::internal::GetCapturedStderr();
    uint64_t prev = host_sdl_performance_counter();
    // The sleep index is kept outside the window loop, so the pattern of three goes on where the
    // last window stopped.
    for (int window = 0, i = 0; window < 3; ++window) {
        uint32_t buckets[17] = {}, off = 0, n = 0;
        double max_ms = 0;
        bool edge = false;
        line.clear();
        for (; line.find("[vkcadence]") == std::string::npos && n < 100; ++i) {
            // Nothing between this clock reading and the one inside.
            testing::internal::CaptureStderr();
            usleep((useconds_t)sleep_ms[i % 3] * 1000);
            const uint64_t now = host_sdl_performance_counter();
            perf_cadence_present();
            line = testing::internal::GetCapturedStderr();
            const double ms = (double)(now - prev) * 1000.0 / freq;
            prev = now;
            // Rounds to the nearest number of periods: 200.3 ms gives 2 with a distance of 0.3 and
            // goes into a bucket, while 150.3 ms also gives 2 but lies 49.7 away and is off.
            int k = (int)(ms / 100.0 + 0.5);
            k = k < 1 ? 1 : k;
            const double from = std::fabs(ms - k * 100.0);
            if (from <= 1.0)
                ++buckets[k > 16 ? 16 : k];
            else
                ++off;
            // Marks the window as undecided when a distance falls between 0.75 and 1.25 ms, close
            // to the limit of 1 ms.
            edge |= std::fabs(from - 1.0) < 0.25;
            max_ms = std::max(max_ms, ms);
            ++n;
        }
        std::string want = "presents=" + std::to_string(n) + " refresh=100.000ms hist=";
        int printed = 0;
        // Only filled buckets are listed, joined by commas, as in k1:12,k2:11. If all are empty,
        // the word none is used.
        for (int k = 1; k <= 16; ++k)
            if (buckets[k])
                want += (printed++ ? "," : "") + std::string("k") + std::to_string(k) + ":" + std::to_string(buckets[k]);
        want += std::string(printed ? "" : "none") + " off=" + std::to_string(off) + " max=";
        const size_t at = line.find(want);
        double got_max = -1;
        if (at != std::string::npos)
            got_max = std::atof(line.c_str() + at + want.size());
        // The tag is tested first, so an empty line ends the check before back() is reached, which
        // needs at least one character. The maximum may differ a little, as the two sides read the
        // clock separately.
        const bool ok = line.rfind("[vkcadence] t=", 0) == 0 && at != std::string::npos &&
                        std::fabs(got_max - max_ms) <= 0.15 && line.back() == '\n';
        if (ok)
            std::exit(0);
        // With no interval near an edge, a mismatch is a true failure. Otherwise the next window
        // gets its chance, three in all.
        if (!edge) {
            std::fprintf(stderr, "cadence line \"%s\", wanted \"%s\" with max %.1f\n", line.c_str(), want.c_str(),
                         max_ms);
            std::exit(1);
        }
    }
    std::fprintf(stderr, "three windows in a row had an interval at a bucket's edge: last line \"%s\"\n", line.c_str());
    std::exit(1);
}

TEST(VkPerfDeathTest, CadenceHistogramWithItsVariable)
{
    // In this style the test program is started afresh for the child, so nothing set by earlier
    // tests in this process is carried over, including the switch that is read just once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cadence_in_own_process(), testing::ExitedWithCode(0), "");
}

TEST(VkPerf, JsonParsesWithPythonAndKeepsTheNewest)
{
    const int base = (int)s_present_idx;  // presents of earlier tests in this process
    for (int i = 0; i < 300; ++i) {
        s_perf_cur.tex_flushes = (uint32_t)i % 7;
        // Above the largest signed 32-bit value, 2147483647, so a number printed as signed would
        // come out negative and fail the comparison in Python.
        s_perf_cur.allocs = 4000000000u;
        perf_snapshot_present();
    }
    static char buf[49152];
    // The three cases ask for fewer entries than are kept, for more than are kept, and for none.
    // The -1 values mark the case whose length is not known beforehand, because it depends on how
    // many entries fit the buffer.
    struct Case {
        int count;
        int first, n;
    } cases[] = {{60, base + 240, 60}, {1000, -1, -1}, {0, 0, 0}};
    for (const Case& c : cases) {
        const int len = vk_perf_json(buf, sizeof buf, c.count);
        ASSERT_GT(len, 0);
        ASSERT_LE(len, 49152);
        EXPECT_EQ(buf[len - 1], ']');
        char path[] = "/tmp/vk_perf_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, buf, (size_t)len), len);
        close(fd);
        // An empty list prints -1 for both numbers and True for the last test, since all() over
        // nothing is true; the expected text for a count of 0 relies on that.
        const std::string py = run(std::string("python3 -c \"import json,sys; a=json.load(open('") + path +
                                   "')); print(len(a), a[0]['f'] if a else -1, a[-1]['f'] if a else -1, "
                                   "all(r['alloc']==4000000000 for r in a))\"");
        unlink(path);
        if (c.n >= 0) {
            EXPECT_EQ(py, std::to_string(c.n) + " " + std::to_string(c.n ? c.first : -1) + " " +
                              std::to_string(c.n ? c.first + c.n - 1 : -1) + (c.n ? " True\n" : " True\n"))
                << py;
        } else {
            int n = 0, first = 0, last = 0;
            ASSERT_EQ(std::sscanf(py.c_str(), "%d %d %d", &n, &first, &last), 3) << py;
            EXPECT_LE(n, 256);
            EXPECT_GT(n, 0);
            // The 256 newest are taken oldest first; the buffer ends the list.
            EXPECT_EQ(first, base + 300 - 256);
            // The first and last number must match the length, so no entry is missing from between
            // the two ends.
            EXPECT_EQ(last, first + n - 1);
        }
    }
}

TEST(VkPerf, Quantiles)
{
    // The values are deliberately out of order: the middle one by size is 2, while the middle one
    // by position is 1. The check after the loop covers an empty set, which gives 0.
    const float v[3] = {3, 1, 2};
    struct {
        double q, want;
    } cases[] = {{0.5, 2}, {1.0, 3}, {0.0, 1}};
    for (auto& c : cases)
        EXPECT_EQ(dp_pct(v, 3, c.q), c.want) << c.q;
    EXPECT_EQ(dp_pct(v, 0, 0.5), 0);
}

}  // namespace
