// The state digests of a machine that booted the demo disc through our BIOS
// and ran it for some frames: every value against Python's zlib.crc32 over
// the bytes it covers (check_digests.py), nothing in the machine changed by
// computing them, and the changes each digest must see or must not see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "bus/dma.h"
#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "controllers/sio_state.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_mod_arena.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_memory.h"
#include "pst_wire.h"
#include "states/state_digests.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Handed to bs_machine::run and compared with g_frames afterwards, so the run must stop at exactly
// this frame.
constexpr uint64_t kFrames = 200;

// A reference, not a copy: the digests must see the very CPU that boot and run advance.
CPUState& g_cpu = bs_machine::g_cpu;

// The demo disc booted on our BIOS and run to the VBlank that ends frame
// kFrames, once per process.
void run_demo()
{
    // The tests share one machine, so a test that alters it must put the old bytes back before it
    // ends. The flag is set before the boot, which means a failed boot is not tried again by the
    // next test.
    static bool done = false;
    if (done)
        return;
    done = true;
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_OPENBIOS, PSX_DEMO_DISC, why, sizeof why)) << why;
    // After the boot and before the first frame, so the program runs with a pad in port 0 from its
    // start.
    sio_set_pad_connected(0, 1);
    bs_machine::run(kFrames);
    ASSERT_EQ(bs_machine::g_frames, kFrames);
}

// The writer is told no length, so n has to be the size the same module reports for its snapshot.
template <class Write>
Bytes section(size_t n, Write write)
{
    Bytes b(n);
    write(b.data());
    return b;
}

// Here n is only the capacity. The writer counts what it puts out in w.written, and the buffer is
// cut to that, so unused room at the end never enters a comparison or a file.
Bytes pst_section(uint32_t n, int (*write)(PstW*))
{
    Bytes b(n);
    PstW w;
    pst_w_init(&w, b.data(), b.size());
    write(&w);
    b.resize(w.written);
    return b;
}

Bytes gpu_bytes()
{
    return section(gpu_snapshot_bytes(), [](uint8_t* p) { gpu_snapshot_write(p); });
}
Bytes sio_bytes()
{
    return section(sio_snapshot_bytes(), [](uint8_t* p) { sio_snapshot_write(p); });
}
// This writer wants the buffer's size as well as its address, so the lambda asks for the size
// again; cdrom_snapshot_write below is wrapped for the same reason.
Bytes timers_bytes()
{
    return section(timers_snapshot_bytes(), [](uint8_t* p) { timers_snapshot_write(p, timers_snapshot_bytes()); });
}
Bytes irq_bytes() { return pst_section(interrupts_snapshot_bytes(), interrupts_snapshot_write); }

// Each word is split low byte first, so the file has one layout whatever the host's byte order:
// 0x11223344 becomes 44 33 22 11.
Bytes dirty_words()
{
    Bytes b;
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) {
        const uint32_t w = dirty_ram_get_bitmap_word(i);
        for (int k = 0; k < 4; ++k)
            b.push_back((uint8_t)(w >> (8 * k)));
    }
    return b;
}

// Makes a copy, so a span taken earlier keeps the old bytes when the machine changes later.
Bytes span(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

// Everything a save state carries, and the clock's inner counters.
std::map<std::string, Bytes> machine_state()
{
    // Keyed by name so that a difference can be reported by the part it is in.
    std::map<std::string, Bytes> m;
    m["cpu"] = span(&g_cpu, sizeof g_cpu);
    m["ram"] = span(g_psx_ram, g_psx_ram_size);
    m["scratchpad"] = span(g_psx_scratchpad, PSX_SCRATCH_SIZE);
    m["vram"] = span(gpu_get_vram(), gpu_get_vram_bytes());
    m["spu_ram"] = span(spu_get_ram(), spu_get_ram_bytes());
    m["icache"] = span(g_psx_icache_tv, sizeof g_psx_icache_tv);
    m["dirty"] = dirty_words();
    m["gpu"] = gpu_bytes();
    m["sio"] = sio_bytes();
    m["timers"] = timers_bytes();
    m["irq"] = irq_bytes();
    // The interrupt timing, the spu_cd section and the mod memory are compared here although no
    // file of them goes to the Python check.
    m["irq_timing"] = pst_section(interrupts_timing_snapshot_bytes(), interrupts_timing_snapshot_write);
    m["spu"] = section(spu_snapshot_bytes(), spu_snapshot_write);
    m["spu_cd"] = section(spu_cd_snapshot_bytes(), spu_cd_snapshot_write);
    m["cdrom"] = section(cdrom_snapshot_bytes(), [](uint8_t* p) { cdrom_snapshot_write(p, cdrom_snapshot_bytes()); });
    m["mdec"] = section(mdec_snapshot_bytes(), [](uint8_t* p) { mdec_snapshot_write(p); });
    m["dma"] = section(dma_snapshot_bytes(), dma_snapshot_write);
    m["mod_memory"] = section(psx_mod_memory_snapshot_bytes(), psx_mod_memory_snapshot_write);
    // Braced values are evaluated left to right, so the three raw counters are read before
    // psx_get_cycle_count() is called.
    const uint64_t clock[] = {psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, psx_get_cycle_count()};
    m["clock"] = span(clock, sizeof clock);
    return m;
}

// Equality is a memcmp over the whole struct, padding included, so objects to be compared have to
// start out zeroed, as all_digests does.
struct AllDigests {
    NetplayCoreParts core;
    NetplaySioParts sio_parts;
    uint32_t core_digest, av, cdrom, spu_regs, spu, mdec, aux, spad, dma, sio, ext, master;
    bool operator==(const AllDigests& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

AllDigests all_digests()
{
    AllDigests d;
    // Clears the padding too; without it two equal sets of digests could compare as different.
    std::memset(&d, 0, sizeof d);
    netplay_core_digest_parts(&g_cpu, &d.core);
    netplay_sio_digest_parts(&d.sio_parts);
    // The core digest is taken twice, once inside the parts and once through its own function, and
    // both values go to the Python check.
    d.core_digest = netplay_core_digest(&g_cpu);
    d.av = netplay_av_digest();
    d.cdrom = netplay_cdrom_digest();
    d.spu_regs = netplay_spu_regs_digest();
    d.spu = netplay_spu_digest();
    d.mdec = netplay_mdec_digest();
    d.aux = netplay_aux_digest();
    d.spad = netplay_spad_digest();
    d.dma = netplay_dma_digest();
    d.sio = netplay_sio_digest();
    d.ext = netplay_baseline_ext_digest();
    d.master = netplay_master_digest(&g_cpu);
    return d;
}

void write(const psx_test::TempDir& dir, const std::string& name, const Bytes& b)
{
    psx_test::write_file(dir.path() / name, b);
}

// Builds a JSON array: the values 1, 2, 3 give [1,2,3], and n = 0 gives [].
std::string u32s(const uint32_t* v, int n)
{
    std::string s = "[";
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

TEST(StateDigests, EachEqualsZlibOverTheBytesItCovers)
{
    run_demo();
    // The demo drew its picture: there is something to fingerprint.
    const Bytes vram = span(gpu_get_vram(), gpu_get_vram_bytes());
    // At least one VRAM byte must not be zero. On a blank picture the digests could agree without
    // saying anything about drawn pixels.
    ASSERT_NE(std::count(vram.begin(), vram.end(), 0), (long)vram.size());

    psx_test::TempDir dir;
    // The script is given only the directory, so it finds its inputs by these file names. The
    // machine must not run between these dumps and all_digests() below, or bytes and digests would
    // belong to different moments.
    write(dir, "ram.bin", span(g_psx_ram, g_psx_ram_size));
    write(dir, "vram.bin", vram);
    write(dir, "spu_ram.bin", span(spu_get_ram(), spu_get_ram_bytes()));
    write(dir, "scratchpad.bin", span(g_psx_scratchpad, PSX_SCRATCH_SIZE));
    write(dir, "icache.bin", span(g_psx_icache_tv, sizeof g_psx_icache_tv));
    write(dir, "dirty.bin", dirty_words());
    // The whole snapshot is written, including the last twelve bytes that the av digest leaves
    // out.
    write(dir, "gpu.bin", gpu_bytes());
    write(dir, "sio.bin", sio_bytes());
    write(dir, "timers.bin", timers_bytes());
    write(dir, "irq.bin", irq_bytes());
    write(dir, "spu.bin", section(spu_snapshot_bytes(), spu_snapshot_write));
    write(dir, "cdrom.bin",
          section(cdrom_snapshot_bytes(), [](uint8_t* p) { cdrom_snapshot_write(p, cdrom_snapshot_bytes()); }));
    write(dir, "mdec.bin", section(mdec_snapshot_bytes(), [](uint8_t* p) { mdec_snapshot_write(p); }));
    write(dir, "dma.bin", section(dma_snapshot_bytes(), dma_snapshot_write));

    // The end offsets let the script cut sio.bin into its five sections: the pacing stops at
    // ends[3], and the last section runs to ends[4], the snapshot's full size.
    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    const AllDigests d = all_digests();
    const NetplayCoreParts& c = d.core;
    const NetplaySioParts& s = d.sio_parts;
    std::string j = "{\n";
    // The CPU goes over as numbers by register group, not as a dump, so the script need not know
    // how CPUState is laid out in memory.
    j += "\"gpr\": " + u32s(g_cpu.gpr, 32) + ",\n";
    const uint32_t special[] = {g_cpu.pc, g_cpu.hi, g_cpu.lo};
    j += "\"pc_hi_lo\": " + u32s(special, 3) + ",\n";
    j += "\"cop0\": " + u32s(g_cpu.cop0, 32) + ",\n";
    j += "\"gte_data\": " + u32s(g_cpu.gte_data, 32) + ",\n";
    j += "\"gte_ctrl\": " + u32s(g_cpu.gte_ctrl, 32) + ",\n";
    j += "\"cycles\": " + std::to_string(psx_cycle_count) + ",\n";
    j += "\"sio_ends\": " + u32s(ends, 5) + ",\n";
    // There are 24 entries, the number looked for in the script's output below. A digest added
    // here needs that text changed too.
    const struct {
        const char* name;
        uint32_t v;
    } values[] = {
        {"cpu", c.cpu},         {"clock_irq", c.clock_irq}, {"timers", c.timers},
        {"ram", c.ram},         {"dirty", c.dirty},         {"mod", c.mod},
        {"core", c.core},       {"core_digest", d.core_digest}, {"av", d.av},
        {"cdrom", d.cdrom},     {"spu_regs", d.spu_regs},   {"spu", d.spu},
        {"mdec", d.mdec},       {"aux", d.aux},             {"spad", d.spad},
        {"dma", d.dma},         {"sio", d.sio},             {"sio_regs", s.regs},
        {"sio_pads", s.pads},   {"sio_mc", s.mc},           {"sio_pace", s.pace},
        {"sio_meta", s.meta},   {"ext", d.ext},             {"master", d.master},
    };
    j += "\"digests\": {";
    // The loop variable must be a reference: its address equals values only for the first entry,
    // which gets no comma before it.
    for (const auto& v : values)
        j += std::string(&v == values ? "" : ", ") + "\"" + v.name + "\": " + std::to_string(v.v);
    j += "}\n}\n";
    psx_test::write_text(dir.path() / "values.json", j);

    const psx_test::RunResult r = psx_test::run({PSX_PYTHON, PSX_CHECK_DIGESTS, dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // The exit status alone would not show that the script compared fewer values than were sent.
    EXPECT_NE(r.output.find("24 digests agree"), std::string::npos) << r.output;
}

TEST(StateDigests, ComputingThemChangesNothingAndRepeats)
{
    run_demo();
    // The digests are computed twice between two snapshots, so one test covers both a side effect
    // on the machine and a result that depends on an earlier call.
    const auto before = machine_state();
    const AllDigests first = all_digests();
    const AllDigests second = all_digests();
    const auto after = machine_state();
    EXPECT_TRUE(first == second);
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(bytes == after.at(name)) << name << " changed";
}

TEST(StateDigests, OneRamByteChangesRamAndCoreOnly)
{
    run_demo();
    NetplayCoreParts a, b;
    netplay_core_digest_parts(&g_cpu, &a);
    const uint32_t master = netplay_master_digest(&g_cpu);
    // The byte is changed directly in the array, not by a store of the emulated CPU, so the dirty
    // bitmap is not told and its digest has to stay equal.
    g_psx_ram[0x1F0F3] ^= 0x10;
    netplay_core_digest_parts(&g_cpu, &b);
    EXPECT_NE(netplay_master_digest(&g_cpu), master);
    // The same XOR restores the byte. The master digest had to be taken before this, while the
    // byte still differed.
    g_psx_ram[0x1F0F3] ^= 0x10;
    EXPECT_NE(a.ram, b.ram);
    EXPECT_NE(a.core, b.core);
    EXPECT_EQ(a.cpu, b.cpu);
    EXPECT_EQ(a.clock_irq, b.clock_irq);
    EXPECT_EQ(a.timers, b.timers);
    EXPECT_EQ(a.dirty, b.dirty);
    EXPECT_EQ(a.mod, 0u);
    EXPECT_EQ(b.mod, 0u);
    // Taken again after the restore: all parts must return to their first values, so nothing of
    // the changed byte may be remembered.
    netplay_core_digest_parts(&g_cpu, &b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(StateDigests, TheGpuSnapshotsLastTwelveBytesAreLeftOut)
{
    run_demo();
    const Bytes orig = gpu_bytes();
    // Twelve bytes left out and one before them that counts. In a snapshot of 100 bytes the tail
    // is 88 to 99 and the byte at size - 13 is 87.
    ASSERT_GE(orig.size(), 13u);
    const uint32_t av = netplay_av_digest();
    // Flip bytes through the GPU's own reader, then see the writer agree.
    auto apply = [](Bytes b) {
        // The read must be accepted and the writer must give the same bytes back. If the GPU
        // dropped the flipped tail, an unchanged digest would prove nothing.
        EXPECT_EQ(gpu_snapshot_read(b.data(), b.size()), 1);
        EXPECT_TRUE(gpu_bytes() == b);
    };
    Bytes tail = orig;
    for (size_t i = tail.size() - 12; i < tail.size(); ++i)
        tail[i] ^= 0x5A;
    apply(tail);
    EXPECT_EQ(netplay_av_digest(), av);
    // Starts again from orig, not from tail, so this one byte is the only difference the digest
    // can react to.
    Bytes before_tail = orig;
    before_tail[before_tail.size() - 13] ^= 0x01;
    apply(before_tail);
    EXPECT_NE(netplay_av_digest(), av);
    apply(orig);
    EXPECT_EQ(netplay_av_digest(), av);
    // And a VRAM pixel counts.
    gpu_get_vram_ptr()[1024 * 300 + 77] ^= 0x0400;
    // The index is row 300, column 77 at 1024 pixels a row, which is 307277. The write bypasses
    // the GPU's commands, so the digest has to read VRAM afresh at each call.
    EXPECT_NE(netplay_av_digest(), av);
    gpu_get_vram_ptr()[1024 * 300 + 77] ^= 0x0400;
}

TEST(StateDigests, RumbleChangesSioMetaOnly)
{
    run_demo();
    const Bytes orig = sio_bytes();
    uint32_t ends[5] = {};
    sio_snapshot_section_ends(ends);
    // The ends must describe this same snapshot, since the offset of the rumble byte below is
    // counted from ends[3].
    ASSERT_EQ(ends[4], orig.size());
    NetplaySioParts a, b;
    netplay_sio_digest_parts(&a);
    const uint32_t sio = netplay_sio_digest();
    const uint32_t ext = netplay_baseline_ext_digest();

    // After the pacing come the serial interrupt's source, slot, delay,
    // card state and byte count (8 bytes), the rumble maps of both pads (6
    // bytes each), then each pad's small motor: the getter proves the byte.
    Bytes rumbled = orig;
    rumbled[ends[3] + 8 + 12] = 0x7E;
    // The reader takes a whole snapshot, so everything but the one byte is loaded back as it was.
    ASSERT_EQ(sio_snapshot_read(rumbled.data(), (uint32_t)rumbled.size()), 1);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    // Stops the test if the layout has shifted and the write hit some other field; the comparisons
    // below would then be about the wrong byte.
    ASSERT_EQ(small, 0x7E);

    netplay_sio_digest_parts(&b);
    EXPECT_NE(a.meta, b.meta);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.pads, b.pads);
    EXPECT_EQ(a.mc, b.mc);
    EXPECT_EQ(a.pace, b.pace);
    // The combined SIO digest and the ext digest leave the meta section out, so rumble must not
    // move either of them.
    EXPECT_EQ(netplay_sio_digest(), sio);
    EXPECT_EQ(netplay_baseline_ext_digest(), ext);
    ASSERT_EQ(sio_snapshot_read(orig.data(), (uint32_t)orig.size()), 1);
    netplay_sio_digest_parts(&b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(StateDigests, NullCpuGivesZeroes)
{
    NetplayCoreParts p;
    // Filled with a value other than zero, so the zeroes found afterwards must have been written
    // by the call.
    std::memset(&p, 0xAB, sizeof p);
    netplay_core_digest_parts(nullptr, &p);
    const NetplayCoreParts zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    CPUState cpu;
    psx_cpu_state_reset(&cpu);
    netplay_core_digest_parts(&cpu, nullptr);  // allowed; nothing to write
}

// The switch is read once per process, so each value is tried in a child
// run of this test with the value in its environment.
TEST(StateDigests, SpuRegistersOnlySwitch)
{
    // The variable marks the child run. It returns before the part that starts children, otherwise
    // each child would start more of them.
    if (const char* expect = std::getenv("DIGEST_EXPECT_REGS_ONLY")) {
        const bool regs_only = expect[0] == '1';
        // The child boots no disc; the SPU and MDEC are initialised by hand before the first
        // digest reads them.
        spu_init();
        mdec_init();
        const uint32_t regs = netplay_spu_regs_digest(), spu = netplay_spu_digest(), aux = netplay_aux_digest();
        spu_get_ram()[0x2345] ^= 0x81;
        // The register digest must ignore SPU RAM under either setting. The spu and aux digests
        // may ignore it only with the switch on, so with it off both must change.
        EXPECT_EQ(netplay_spu_regs_digest(), regs);
        EXPECT_EQ(netplay_spu_digest() == spu, regs_only);
        EXPECT_EQ(netplay_aux_digest() == aux, regs_only);
        return;
    }
    // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const struct {
        const char* value;
        // Only the exact text 1 turns the switch on: 11 catches a check of the first character
        // alone, and the last case is a variable that is set but empty.
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"11", false}, {"", false}};
    const std::string line =
        "tarnwheel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n";
    for (const auto& c : cases) {
        // The filter keeps the child to this one test, and 2>&1 brings anything printed to stderr
        // into the text searched below.
        const std::string cmd = std::string("PSX_RB_SPU_DIG_REGS_ONLY='") + c.value +
                                "' DIGEST_EXPECT_REGS_ONLY=" + (c.on ? "1" : "0") + " '" + self +
                                "' --gtest_filter=StateDigests.SpuRegistersOnlySwitch 2>&1";
        const std::string out = psx_test::run_shell_output(cmd);
        // Only the output comes back, so success is read from the summary; a filter that matched
        // no test would not give this count.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << c.value << "\n" << out;
        const size_t at = out.find(line);
        EXPECT_EQ(at != std::string::npos, c.on) << c.value << "\n" << out;
        if (at != std::string::npos) {
            // The child calls the digests several times, so a second copy of the line would mean
            // the switch was read or announced more than once.
            EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "printed twice";
        }
    }
}

}  // namespace
