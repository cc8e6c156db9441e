// Loading on demand: which library a jump into unloaded code loads (the
// region's own one, a complete bundle, tier, time and path), the page
// lists that find a jump into the middle of a function, their overflow,
// the checked regions, the last CRC, libraries loaded before the index
// knew them, the index before any scan, the host spans of a load, the
// remembered misses and the cached-library test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/host_span_ring.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "overlay_cache.h"
#include "overlay_diag.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::kTag;

constexpr uint32_t kSeg = 0x80000000u;

// The CRC of one range of guest RAM (a kseg0 address), as a manifest writes it.
std::string crc_of(uint32_t lo, uint32_t len)
{
    uint32_t crc = 0;
    EXPECT_EQ(overlay_ranges_crc(&lo, &len, 1, &crc), 1);
    char b[16];
    std::snprintf(b, sizeof b, "%08x", crc);
    return b;
}

std::string fn_line(uint32_t entry, const std::string& crc, uint32_t lo, uint32_t len)
{
    char b[96];
    std::snprintf(b, sizeof b, "F %08X %s\nR %08X %X\n", entry, crc.c_str(), lo, len);
    return b;
}

// The loop's cache with every page of RAM its own region unless a test
// marks pages dirty; the dirty-page bitmap is put back afterwards.
class OverlayLazy : public overlay_test::OverlayDispatch {
protected:
    void SetUp() override
    {
        OverlayDispatch::SetUp();
        saved_.resize(dirty_ram_get_bitmap_word_count());
        for (uint32_t i = 0; i < saved_.size(); ++i)
            saved_[i] = dirty_ram_get_bitmap_word(i);
        dirty_pages({});
    }
    void TearDown() override
    {
        dirty_ram_set_bitmap_words(saved_.data(), (uint32_t)saved_.size());
        OverlayDispatch::TearDown();
    }
    static void dirty_pages(const std::vector<uint32_t>& pages)
    {
        std::vector<uint32_t> w(dirty_ram_get_bitmap_word_count(), 0);
        for (uint32_t p : pages)
            w[p / 32] |= 1u << (p % 32);
        dirty_ram_set_bitmap_words(w.data(), (uint32_t)w.size());
    }
    // Fixture library f laid into the cache's tier folder as name, with its
    // manifest; mtime_s (when given) is the file's time. Returns its path.
    std::string lay(const char* f, const char* tier, const std::string& name, const std::string& manifest,
                    time_t mtime_s = 0)
    {
        const fs::path dir = fs::path(tmp_.path()) / "cache" / "GAME" / tier / "linux-x64" / kTag;
        fs::create_directories(dir);
        for (fs::path p = dir; p != tmp_.path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        const std::string lib = (dir / (name + ".so")).string();
        fs::copy_file(overlay_test::kOvlDir + "/fixture_" + f + ".so", lib, fs::copy_options::overwrite_existing);
        chmod(lib.c_str(), 0755);
        psx_test::write_text((dir / (name + ".ranges")).string(), manifest);
        if (mtime_s) {
            const timespec t[2] = {{mtime_s, 0}, {mtime_s, 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, lib.c_str(), t, 0), 0);
        }
        return lib;
    }
    // The one loaded library's file name without its extension ("" when none).
    static std::string loaded_name()
    {
        if (ovl::loaded_path_count() != 1)
            return ovl::loaded_path_count() == 0 ? "" : "(several)";
        return fs::path(ovl::loaded_path_at(0)).stem().string();
    }
    static std::vector<uint32_t> checked_regions()
    {
        uint32_t out[300];
        int n = 0, written = 0;
        overlay_loader_get_status(nullptr, nullptr, &n, nullptr, 0, nullptr, 0, out, 300, &written, nullptr, nullptr);
        EXPECT_EQ(n, written);
        return std::vector<uint32_t>(out, out + written);
    }
    static uint32_t last_crc()
    {
        uint32_t crc = 0;
        overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &crc,
                                  nullptr);
        return crc;
    }
    std::string dump_at(uint32_t addr)
    {
        char buf[4096];
        return std::string(buf, overlay_loader_dump_lazy_at(addr, buf, sizeof buf));
    }

    std::vector<uint32_t> saved_;
};

// A jump to an entry that several libraries list: the region's own library
// and a complete bundle (every function matching RAM) are weighed by tier,
// equal tiers going to the complete one; within one role the higher tier,
// then the newer file, then the path that sorts later. A library of another
// region whose bundle is not complete is never loaded.
TEST_F(OverlayLazy, ChoiceBetweenLibrariesForAnEntry)
{
    const std::string w0 = crc_of(0x80100100u, 4), w1 = crc_of(0x80100104u, 4);
    const std::string whole = fn_line(0x80100100u, w0, 0x80100100u, 4) + fn_line(0x80100104u, w1, 0x80100104u, 4);
    // The second function's bytes are no longer those in RAM.
    const std::string broken = fn_line(0x80100100u, w0, 0x80100100u, 4) +
                               fn_line(0x80100104u, w1 == "00000000" ? "00000001" : "00000000", 0x80100104u, 4);
    struct Lib {
        const char* tier;
        const char* name;
        bool complete;
        time_t mtime;
    };
    const struct {
        const char* what;
        std::vector<Lib> libs;
        const char* loaded;  // "" none
    } cases[] = {
        {"own, same tier: the newer file",
         {{"gcc", "00100000_00000001", true, 2000}, {"gcc", "00100000_00000002", true, 1000}},
         "00100000_00000001"},
        {"own, same tier and time: the path that sorts later",
         {{"gcc", "00100000_00000001", true, 1000}, {"gcc", "00100000_00000002", true, 1000}},
         "00100000_00000002"},
        {"own incomplete of tier 2 before another region's complete of tier 1",
         {{"gcc", "00100000_00000001", false, 1000}, {"tcc", "000ff000_00000002", true, 2000}},
         "00100000_00000001"},
        {"equal tiers: another region's complete before the newer own incomplete",
         {{"gcc", "00100000_00000001", false, 2000}, {"gcc", "000ff000_00000002", true, 1000}},
         "000ff000_00000002"},
        {"equal tiers: the own complete before the newer own incomplete",
         {{"gcc", "00100000_00000002", false, 2000}, {"gcc", "00100000_00000001", true, 1000}},
         "00100000_00000001"},
        {"another region's complete of tier 2 before the own incomplete of tier 1",
         {{"tcc", "00100000_00000001", false, 2000}, {"gcc", "000ff000_00000002", true, 1000}},
         "000ff000_00000002"},
        {"another region's incomplete alone: never", {{"gcc", "000ff000_00000002", false, 1000}}, ""},
        {"another region's complete alone", {{"tcc", "000ff000_00000002", true, 1000}}, "000ff000_00000002"},
        {"own incomplete alone", {{"tcc", "00100000_00000001", false, 1000}}, "00100000_00000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_shutdown_for_tests();
        fs::remove_all(tmp_ / "cache");
        for (const Lib& l : c.libs)
            lay("many", l.tier, l.name, l.complete ? whole : broken, l.mtime);
        init_loader();
        const uint64_t failures = stats().lazy_load_failures;
        EXPECT_EQ(ovl::try_load_region(kSeg, 0x100100u), c.loaded[0] ? 1 : 0) << overlay_loader_last_msg();
        EXPECT_EQ(loaded_name(), c.loaded);
        EXPECT_EQ(stats().lazy_load_failures, failures);
    }
}

// A jump into the middle of a function whose entry lies on another page,
// with no library listing that address as an entry: found on the jump's
// page, and only in the library of the jump's region (the page below is
// dirty, so the region starts there).
TEST_F(OverlayLazy, MidFunctionJumpTakesOnlyTheRegionsOwnLibrary)
{
    const std::string crc = crc_of(0x80100100u, 0x1100);
    const std::string man = fn_line(0x80100100u, crc, 0x80100100u, 0x1100);
    const struct {
        const char* what;
        const char* name;
        bool page_below_dirty;
        bool loaded;
    } cases[] = {
        {"the region's own library", "00100000_00000001", true, true},
        {"the jump's page starts its own region", "00100000_00000001", false, false},
        {"a library of another region", "000ff000_00000001", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_shutdown_for_tests();
        fs::remove_all(tmp_ / "cache");
        lay("faithful", "gcc", c.name, man);
        init_loader();
        dirty_pages(c.page_below_dirty ? std::vector<uint32_t>{0x100} : std::vector<uint32_t>{});
        ASSERT_EQ(ovl::lazy_has_exact_entry(kSeg, 0x101010u), 0);
        EXPECT_EQ(ovl::try_load_region(kSeg, 0x101010u), c.loaded ? 1 : 0) << overlay_loader_last_msg();
        EXPECT_EQ(loaded_name(), c.loaded ? c.name : "");
        EXPECT_EQ(checked_regions(), std::vector<uint32_t>{c.page_below_dirty ? 0x100000u : 0x101000u});
    }
}

// 524288 page links, all taken by a library listed first: indexing stops
// at the next function, so a library found after it is not found by a jump
// into its functions, neither through its page nor by entry, and the
// overflow is reported.
TEST_F(OverlayLazy, PageLinksOverflowLeavesLaterLibrariesToTheInterpreter)
{
    std::string big;
    for (uint32_t k = 0; k < 512; ++k)  // each on the 1024 pages of the upper 4 MiB
        big += fn_line(0x80400000u + 4 * k, "00000000", 0x80400000u, 0x400000);
    lay("many", "gcc", "00400000_00000001", big);
    const std::string late = fn_line(0x80100100u, crc_of(0x80100100u, 4), 0x80100100u, 4) +
                             fn_line(0x80100104u, crc_of(0x80100104u, 0x1F00), 0x80100104u, 0x1F00);
    lay("many", "tcc", "00100000_00000002", late);  // the tcc folder is scanned after the gcc one
    init_loader();
    dirty_pages({0x100});
    EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 513) << "the late library's first function, then no link";
    EXPECT_NE(dump_at(0x80100100u).find("\"funcs\":2,\"indexed\":1,"), std::string::npos) << dump_at(0x80100100u);
    EXPECT_EQ(ovl::lazy_has_exact_entry(kSeg, 0x100104u), 0);
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x101010u), 0) << "inside the unindexed function";
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100104u), 0) << "its entry";
    EXPECT_EQ(loaded_name(), "");
}

// The region of every lazy load asked for is listed before the search,
// whether or not a library is found; the first 256 are kept, and loading
// goes on for further regions. A rescan empties the list.
TEST_F(OverlayLazy, CheckedRegionsAreListedBeforeTheSearch)
{
    publish("faithful", good_manifest());
    init_loader();
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x120000u), 0);
    EXPECT_EQ(checked_regions(), std::vector<uint32_t>{0x120000u});
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x120010u), 0);
    EXPECT_EQ(checked_regions().size(), 1u) << "once per region";
    for (uint32_t k = 1; k < 300; ++k)
        EXPECT_EQ(ovl::try_load_region(kSeg, 0x120000u + k * 0x1000u), 0);
    const std::vector<uint32_t> listed = checked_regions();
    ASSERT_EQ(listed.size(), 256u);
    EXPECT_EQ(listed.back(), 0x120000u + 255u * 0x1000u);
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100100u), 1) << overlay_loader_last_msg();
    EXPECT_EQ(checked_regions().size(), 256u);
    EXPECT_GE(overlay_loader_rescan(), 1);
    EXPECT_EQ(checked_regions().size(), 0u);
}

// The last CRC the loader reports is the last one computed, by a lazy
// load's check of a manifest function or by the dispatch's check of a
// candidate; the interpreter's reader (for any address) has the same.
TEST_F(OverlayLazy, LastCrcIsTheNewestOfLazyAndDispatchChecks)
{
    const std::string live = crc_of(0x80100100u, 0x10), other = crc_of(0x80100200u, 0x10);
    ASSERT_NE(live, crc_);
    ASSERT_NE(other, crc_);
    lay("faithful", "gcc", "00100000_00000001",
        fn_line(0x80100100u, "00000000", 0x80100100u, 0x10) + fn_line(0x80100200u, "00000000", 0x80100200u, 0x10));
    init_loader();
    auto both = [](const std::string& want) {
        const uint32_t crc = (uint32_t)std::stoul(want, nullptr, 16);
        EXPECT_EQ(last_crc(), crc);
        EXPECT_EQ(psx_overlay_resident_crc_at(0x00100100u, nullptr), crc);
    };
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100100u), 0) << "its bytes differ";
    both(live);
    const std::string lib = publish("faithful", good_manifest());
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
    run_loop();
    ASSERT_EQ(stats().native, 200u);
    SCOPED_TRACE("the dispatch checked its candidate after");
    both(crc_);
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100200u), 0);
    SCOPED_TRACE("a lazy check after the dispatch's");
    both(other);
}

// A library a publication loaded before a rescan indexed it counts as
// loaded: a jump into it is not taken for a load that fails.
TEST_F(OverlayLazy, LibraryLoadedBeforeItsRescanIsNotLoadedAgain)
{
    const fs::path dir = fs::path(tmp_.path()) / "cache" / "GAME" / "gcc" / "linux-x64" / kTag;
    fs::create_directories(dir);
    for (fs::path p = dir; p != tmp_.path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    init_loader();
    const std::string lib = publish("faithful", good_manifest());
    ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(lib.c_str())), 1)
        << overlay_loader_last_msg();
    ASSERT_GE(overlay_loader_rescan(), 1);
    const OverlayLoaderStats before = stats();
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100104u), 0) << "inside the loaded routine";
    EXPECT_EQ(stats().lazy_loads, before.lazy_loads) << "not tried";
    EXPECT_EQ(stats().lazy_load_failures, before.lazy_load_failures);
    EXPECT_NE(dump_at(0x80100100u).find("\"loaded\":1"), std::string::npos) << dump_at(0x80100100u);
    run_loop();
    EXPECT_EQ(stats().native, 200u) << overlay_loader_last_msg();
}

// A lazy load is one host span with the address as its argument, the
// library's registration inside it another with the registered count. The
// library's constructor waits on a FIFO until a reader opens it 20 ms
// later, so both last long enough to be kept.
TEST_F(OverlayLazy, LoadsAreHostSpans)
{
    publish("faithful", good_manifest());
    init_loader();
    const std::string fifo = tmp_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("OVERLAY_FIXTURE_MARKER", fifo.c_str(), 1);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd >= 0)
            close(fd);
    });
    const uint64_t first = host_span_total();
    const int r = ovl::try_load_region(kSeg, 0x100100u);
    done = true;
    reader.join();
    ASSERT_EQ(r, 1) << overlay_loader_last_msg();
    int64_t reg = -1, lazy = -1;
    for (uint64_t s = first; s < host_span_total(); ++s) {
        HostSpan h;
        if (!host_span_get(s, &h))
            continue;
        if (h.kind == HSPAN_DLL_REGISTER && h.arg == 1u)
            reg = (int64_t)s;
        if (h.kind == HSPAN_LAZY_LOAD && h.arg == 0x100100u)
            lazy = (int64_t)s;
    }
    ASSERT_GE(reg, 0);
    ASSERT_GE(lazy, 0);
    EXPECT_LT(reg, lazy) << "the registration ends first";
}

// Before any scan the index holds nothing, whatever its lists hold: here
// the cache root is refused (open to other writers), so the scan never
// runs, and a library is loaded by its path afterwards. Asking for its
// entry through the other segment finds no manifest function. Run first
// in its process (as ctest runs it): the index has never been built then.
class OverlayLazyUnscanned : public interp_test::InterpMachine {
protected:
    void TearDown() override
    {
        overlay_loader_shutdown_for_tests();
        InterpMachine::TearDown();
    }
    psx_test::TempDir tmp_;
};

TEST_F(OverlayLazyUnscanned, RefusedCacheRootIndexesNothing)
{
    const fs::path root = fs::path(tmp_.path()) / "cache", own = fs::path(tmp_.path()) / "own";
    fs::create_directories(root);
    fs::create_directories(own);
    chmod(tmp_.path().c_str(), 0755);
    chmod(own.c_str(), 0755);
    chmod(root.c_str(), 0777);
    const std::string lib = (own / "00100000_00000001.so").string();
    fs::copy_file(overlay_test::kOvlDir + "/fixture_faithful.so", lib);
    chmod(lib.c_str(), 0755);
    psx_test::write_text((own / "00100000_00000001.ranges").string(), "F 80100100 00000000\nR 80100100 A0\n");
    ASSERT_EQ(overlay_loader_init(root.c_str(), "GAME", 0), 1);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("refused"), std::string::npos) << overlay_loader_last_msg();
    EXPECT_EQ(ovl::lazy_has_exact_entry(kSeg, 0x100100u), 0);
    ASSERT_EQ(load_one_dll(lib.c_str(), nullptr), 1) << overlay_loader_last_msg();
    CPUState cpu{};
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x00100100u), 0) << "interpreted";
    EXPECT_EQ(ovl::lazy_has_exact_entry(0x00000000u, 0x100100u), 0);
    EXPECT_EQ(ovl::try_load_region(0x00000000u, 0x100100u), 0);
    char buf[256];
    EXPECT_EQ(std::string(buf, overlay_loader_dump_lazy_at(0x80100100u, buf, sizeof buf)),
              "{\"recovered_region\":\"0x00100000\",\"entries\":[]}");
}

// -- new interfaces --

// The page lists hold each function once on every page its ranges cover,
// in the order the functions were indexed, and nothing else.
TEST_F(OverlayLazy, PageListsHoldEachFunctionOnceOnItsPages)
{
    const std::string man = "F 80100100 00000000\nR 80100100 100\nR 80100300 100\nR 80101000 10\n"  // 0x100, 0x101
                            "F 80102000 00000000\nR 80101F00 200\n"                                // 0x101, 0x102
                            "F 807FF000 00000000\nR 807FF000 1000\n";                              // the last page
    lay("many", "gcc", "00100000_00000001", man);
    init_loader();
    const auto on = [](uint32_t page) {
        int out[8];
        const int n = ovl::lazy_page_functions(page, out, 8);
        return std::vector<int>(out, out + std::min(n, 8));
    };
    EXPECT_EQ(on(0x0FF), std::vector<int>{});
    EXPECT_EQ(on(0x100), std::vector<int>{0});
    EXPECT_EQ(on(0x101), (std::vector<int>{0, 1}));
    EXPECT_EQ(on(0x102), std::vector<int>{1});
    EXPECT_EQ(on(0x103), std::vector<int>{});
    EXPECT_EQ(on(0x7FF), std::vector<int>{2});
    EXPECT_EQ(on(0x800), std::vector<int>{});
    overlay_loader_shutdown_for_tests();
    EXPECT_EQ(on(0x100), std::vector<int>{}) << "nothing before a scan";
}

// A remembered miss answers until something that could change it: a
// state load (forget), the self-check's clear (which also empties the
// checked regions) or a guest write to a watched page.
TEST_F(OverlayLazy, RememberedMissesAndWhatForgetsThem)
{
    publish("faithful", good_manifest());
    init_loader();
    CPUState c{};
    const struct {
        const char* what;
        void (*forget)();
        bool keeps_checked;
    } cases[] = {
        {"forget", overlay_loader_forget_lazy_misses, true},
        {"clear", overlay_loader_clear_lazy_miss, false},
        {"a write to a watched page", [] { psx_write_word(0x80100110u, psx_read_word_raw(0x80100110u)); }, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(overlay_loader_dispatch(&c, 0x80120000u), 0);
        ASSERT_EQ(ovl::lazy_miss_cached(0x80120000u), 1);
        ASSERT_EQ(checked_regions(), std::vector<uint32_t>{0x120000u});
        k.forget();
        EXPECT_EQ(ovl::lazy_miss_cached(0x80120000u), 0);
        EXPECT_EQ(checked_regions().size(), k.keeps_checked ? 1u : 0u);
        overlay_loader_clear_lazy_miss();
    }
}

// A library is cached for a region and content CRC while its manifest is
// valid and whole in the index, it has not failed to load, and every one
// of its functions matches RAM.
TEST_F(OverlayLazy, CachedCrcAsksForAWholeMatchingLibrary)
{
    const uint32_t crc = (uint32_t)std::stoul(crc_, nullptr, 16);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 0) << "no loader";
    const std::string lib = publish("faithful", good_manifest());
    init_loader();
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc ^ 1u), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x101000u, crc), 0);
    const uint32_t at = 0x80100110u, old = peek(at);
    psx_write_word(at, 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 0) << "a word differs";
    psx_write_word(at, old);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 1);
    ASSERT_EQ(ovl::try_load_region(kSeg, 0x100100u), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 1) << "loaded counts";

    // A library whose file is cut short fails its load (a new file: the
    // one loaded stays mapped).
    overlay_loader_shutdown_for_tests();
    const std::vector<uint8_t> whole = psx_test::read_file(lib);
    fs::remove(lib);
    const std::string cut = lay("faithful", "gcc", "00100000_" + crc_ + "_00000002", good_manifest());
    {
        std::ofstream half(cut, std::ios::binary | std::ios::trunc);
        half.write(reinterpret_cast<const char*>(whole.data()), 512);
    }
    init_loader();
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 1) << "not tried yet";
    EXPECT_EQ(ovl::try_load_region(kSeg, 0x100100u), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 0) << "failed";

    // A manifest that is not valid.
    overlay_loader_shutdown_for_tests();
    fs::remove(cut);
    publish("faithful", "#" + std::string(128, 'x') + "\n" + good_manifest());
    init_loader();
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, crc), 0);
}

}  // namespace
