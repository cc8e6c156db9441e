// The overlay loader's publication and capture entries: the last-message
// text of a refused publication, and the capture's report of each window
// it writes.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "overlay_fixture.h"
#include "overlay_loader.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::OverlayDispatch;

// A preparation refused for a cache root that no longer canonicalises says
// so in the last message at once, made off the main thread as a publisher
// makes it; a newer message of the loader replaces it as any other.
TEST_F(OverlayDispatch, RefusedCacheRootIsTheLastMessageAtOnce)
{
    const std::string lib = publish("faithful", good_manifest());
    init_loader();
    const fs::path root = fs::path(tmp_.path()) / "cache", away = fs::path(tmp_.path()) / "moved";
    auto prepare_elsewhere = [&] {
        OverlayPreparedImage* image = nullptr;
        std::thread([&] { image = overlay_loader_prepare_published(lib.c_str()); }).join();
        return image;
    };
    const std::string refused = "publication rejected: cache root " + root.string() + " does not canonicalize";
    fs::rename(root, away);
    EXPECT_EQ(prepare_elsewhere(), nullptr);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused) << "read twice";
    EXPECT_EQ(prepare_elsewhere(), nullptr);
    fs::rename(away, root);
    ASSERT_GT(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("loaded " + lib, 0), 0u) << overlay_loader_last_msg();
}

// The capture tells the loader of every window it writes; the loader keeps
// nothing of it, so a call changes none of its figures.
TEST_F(OverlayDispatch, CheckCacheChangesNothing)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();
    const OverlayLoaderStats before = stats();
    const std::string msg = overlay_loader_last_msg();
    std::vector<uint8_t> bytes(bin_.begin(), bin_.end());
    overlay_loader_check_cache(0x80100000u, (uint32_t)bytes.size(), bytes.data());
    overlay_loader_check_cache(0x80100000u, 0, nullptr);
    const OverlayLoaderStats after = stats();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(overlay_loader_last_msg(), msg);
    run_loop();
    EXPECT_EQ(stats().native, before.native + 200u);
}

}  // namespace
