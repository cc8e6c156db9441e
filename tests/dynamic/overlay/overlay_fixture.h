#pragma once
// The guest loop in RAM (cross-built) and a cache holding one of the
// fixture libraries (host-built native forms of its routine), shared by the
// loader's tests and the debug commands' tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "ls_lockstep.h"
#include "ls_shadow.h"
#include "machine/dirty_ram.h"
#include "machine/psx_shadow_view.h"
#include "overlay_loader.h"
#include "overlay_manifest.h"
#include "overlay_shadow.h"
#include "test_support.h"

namespace overlay_test {

// The guest loop and the fixture libraries, as the build leaves them.
inline const std::string kOvlDir = PSX_OVL_DIR;
// The cache folder of this toolchain's libraries.
constexpr const char* kTag = "cg18_729ed52c_gc00000000_f0";

inline std::string py(const std::string& code)
{
    std::string out = psx_test::run({PSX_PYTHON3, "-c", code}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The guest loop in RAM and a cache holding one library for its routine.
class OverlayDispatch : public interp_test::InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        // A call the loader declines goes through the trampoline, which
        // must reach the interpreter as a game's would.
        activate_interpreted_backend();
        overlay_loader_shutdown_for_tests();
        // The bus tells the loader of writes to watched pages, as the
        // session wires it.
        static const OverlayWatchHooks hooks = {overlay_loader_note_code_write, overlay_loader_active_write_check,
                                                overlay_loader_resync_validation_after_restore};
        overlay_watch_set_hooks(&hooks);
        static const PsxShadowView shadow = {ls_note_exception_entry,
                                             overlay_loader_shadow_escape_fixup,
                                             overlay_loader_shadow_scheduler_escape_fixup,
                                             overlay_loader_shadow_native_thread_switch_bail,
                                             ls_read_hook,
                                             ls_write_hook,
                                             ls_shadow_record_unreplayable};
        psx_shadow_view_set(&shadow);
        bin_ = psx_test::read_file(kOvlDir + "/loop.bin");
        ASSERT_GE(bin_.size(), 0x1A0u);
        load_loop();
        crc_ = py("import zlib;d=open('" + kOvlDir +
                  "/loop.bin','rb').read();print('%08x'%zlib.crc32(d[0x100:0x1a0]))");
        ASSERT_EQ(crc_.size(), 8u);
        marker_ = tmp_ / "marker";
        setenv("OVERLAY_FIXTURE_MARKER", marker_.c_str(), 1);
    }
    void TearDown() override
    {
        overlay_loader_shutdown_for_tests();
        overlay_watch_set_hooks(nullptr);
        psx_shadow_view_set(nullptr);
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
        unsetenv("PSX_OVERLAY_DIFF");
        unsetenv("OVERLAY_FIXTURE_MARKER");
        InterpMachine::TearDown();
    }
    void load_loop()
    {
        for (size_t i = 0; i + 4 <= bin_.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, &bin_[i], 4);
            poke(0x80100000u + (uint32_t)i, w);
        }
    }
    // Publishes fixture f with manifest text under the cache; returns its path.
    std::string publish(const char* f, const std::string& manifest)
    {
        const std::filesystem::path dir = std::filesystem::path(tmp_.path()) / "cache" / "GAME" / "gcc" /
                                          "linux-x64" / kTag;
        std::filesystem::create_directories(dir);
        for (std::filesystem::path p = dir; p != tmp_.path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        const std::string stem = (dir / ("00100000_" + crc_)).string();
        // A new file renamed into place, as a publisher does: the process
        // may still map the one it replaces.
        std::filesystem::copy_file(kOvlDir + "/fixture_" + f + ".so", stem + ".so.new",
                                   std::filesystem::copy_options::overwrite_existing);
        chmod((stem + ".so.new").c_str(), 0755);
        std::filesystem::rename(stem + ".so.new", stem + ".so");
        psx_test::write_text(stem + ".ranges", manifest);
        return stem + ".so";
    }
    std::string good_manifest() const { return "F 80100100 " + crc_ + "\nR 80100100 A0\n"; }
    void init_loader() { ASSERT_EQ(overlay_loader_init((tmp_ / "cache").c_str(), "GAME", 0), 1); }

    struct Outcome {
        std::vector<uint32_t> regs;
        uint32_t ram_crc;
        uint64_t cycles;
    };
    Outcome run_loop()
    {
        Outcome o{};
        cpu.gpr[mips::ra] = 0;
        const uint64_t c0 = psx_get_cycle_count();
        EXPECT_GT(run(0x80100000u, interp_test::kStop, 4096), 0);
        o.cycles = psx_get_cycle_count() - c0;
        o.regs.assign(cpu.gpr, cpu.gpr + 32);
        o.ram_crc = overlay_crc32(0, g_psx_ram, 0x200000);
        return o;
    }
    OverlayLoaderStats stats()
    {
        OverlayLoaderStats s;
        overlay_loader_stats(&s);
        return s;
    }

    psx_test::TempDir tmp_;
    std::vector<uint8_t> bin_;
    std::string crc_, marker_;
};

}  // namespace overlay_test
