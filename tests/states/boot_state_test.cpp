// The state file against a machine that ran a real program (the cube disc
// through the built-in BIOS): Python's struct and zlib read what the writer
// made and find the same RAM and VRAM as dumps of that moment; a load puts
// back every section of the saved moment and the frames that follow are
// the frames that followed it; refused files leave the machine untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "gpu/gpu_vram_dirty.h"
#include "media/psx_video_timing.h"
#include "media/spu.h"
#include "pst_wire.h"
#include "states/boot_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kEntry = 0x80010000u;
// The state is taken at the first resume point after this VBlank, and kFramesAfter more VBlanks
// are hashed for comparison.
constexpr uint64_t kSaveFrame = 150;
constexpr uint64_t kFramesAfter = 40;

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

// A section as stored: a 16-byte head of tag, flags and a 64-bit length, then the payload. Flags
// of 1 mean the payload is a 4-byte raw size followed by a zlib stream; 0 means it is the data
// itself.
struct Rec {
    uint32_t tag, flags;
    Bytes payload;
};

// A state file taken apart for editing: 36 header bytes, the counted sections, and whatever bytes
// follow the last one.
struct Pst {
    Bytes header;
    std::vector<Rec> recs;
    Bytes tail;
};

// Expects a well-formed file, as it follows the section count at header offset 28 and each length
// without checking them against the end. Editing the result and calling join is how the tests
// build broken files.
Pst split(const Bytes& b)
{
    Pst p;
    p.header.assign(b.begin(), b.begin() + 36);
    const uint32_t count = get32(&b[28]);
    size_t at = 36;
    for (uint32_t i = 0; i < count; ++i) {
        Rec r;
        r.tag = get32(&b[at]);
        r.flags = get32(&b[at + 4]);
        const uint64_t len = uint64_t(get32(&b[at + 8])) | uint64_t(get32(&b[at + 12])) << 32;
        r.payload.assign(b.begin() + long(at + 16), b.begin() + long(at + 16 + len));
        at += 16 + len;
        p.recs.push_back(std::move(r));
    }
    p.tail.assign(b.begin() + long(at), b.end());
    return p;
}

// The inverse of split. The section count comes from recs, so added or erased sections stay
// consistent; passing count writes a false one instead, as the 0 and 257 section cases do.
Bytes join(const Pst& p, long count = -1)
{
    Bytes b = p.header;
    put32(&b[28], count < 0 ? uint32_t(p.recs.size()) : uint32_t(count));
    for (const Rec& r : p.recs) {
        uint8_t h[16];
        put32(h, r.tag);
        put32(h + 4, r.flags);
        put32(h + 8, uint32_t(r.payload.size()));
        put32(h + 12, uint32_t(uint64_t(r.payload.size()) >> 32));
        b.insert(b.end(), h, h + 16);
        b.insert(b.end(), r.payload.begin(), r.payload.end());
    }
    b.insert(b.end(), p.tail.begin(), p.tail.end());
    return b;
}

// Returns the first section with that tag, or null. The pointer goes into recs, so it is invalid
// once a section is added or erased.
Rec* find(Pst& p, uint32_t tag)
{
    for (Rec& r : p.recs)
        if (r.tag == tag)
            return &r;
    return nullptr;
}

// The raw payload of a record, inflated when it is compressed.
Bytes raw_of(const Rec& r)
{
    if (r.flags == 0)
        return r.payload;
    // The first 4 bytes give the raw size, which sets the output length; the zlib stream starts
    // after them.
    Bytes out(get32(r.payload.data()));
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, r.payload.data() + 4, r.payload.size() - 4), Z_OK);
    return out;
}

// Builds a compressed section the way the file stores one, so that altered data still inflates and
// is judged on its contents or declared size.
Rec zlib_rec(uint32_t tag, const Bytes& raw, int level = 1)
{
    uLongf n = compressBound(raw.size());
    Rec r{tag, 1, Bytes(4 + n)};
    put32(r.payload.data(), uint32_t(raw.size()));
    EXPECT_EQ(compress2(r.payload.data() + 4, &n, raw.data(), raw.size(), level), Z_OK);
    r.payload.resize(4 + n);
    return r;
}

using bs_machine::FrameHash;
using bs_machine::frame_hash;

// The machine as a raw state: every section, the CPU record included.
Bytes raw_now()
{
    uint8_t* d = nullptr;
    size_t n = 0;
    // The saver allocates the buffer and the caller releases it with free, so the bytes are copied
    // first.
    EXPECT_EQ(boot_state_save_buffer_raw(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
    Bytes b(d, d + n);
    std::free(d);
    return b;
}

// The tag of the first section two raw states differ in (0: none).
uint32_t first_difference(const Bytes& a, const Bytes& b)
{
    // Too short to hold a header and so cannot be split; this value and the one at the end stand
    // for differences that belong to no section.
    if (a.size() < 36 || b.size() < 36)
        return 0xFFFFFFFFu;
    const Pst pa = split(a), pb = split(b);
    for (size_t i = 0; i < pa.recs.size() && i < pb.recs.size(); ++i)
        if (pa.recs[i].tag != pb.recs[i].tag || pa.recs[i].payload != pb.recs[i].payload)
            return pa.recs[i].tag;
    return pa.recs.size() == pb.recs.size() && pa.header == pb.header ? 0 : 0xFFFFFFFEu;
}

// The saved moment, taken once per process.
struct Moment {
    Bytes file;  // compressed, as a slot file holds it
    Bytes raw;   // raw, at the same resume point
    Bytes ram, vram;
    uint32_t pc = 0;
    std::vector<FrameHash> after;  // the frames that followed it
};

// Kept for the rest of the process, so the boot and its 190 VBlanks run once for all the tests.
Moment* g_moment;
// Why set-up failed, or empty. Once set, set-up is not tried again and each BootState test fails
// with this text.
std::string g_boot_error;

// The tests share one machine and leave it wherever they stopped, so a test that needs a known
// start loads the moment first.
class BootState : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Suite set-up can run again, for example under --gtest_repeat; the moment or the error
        // from the first run is kept.
        if (g_moment || !g_boot_error.empty())
            return;
        char why[256] = {};
        if (!bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) {
            g_boot_error = why;
            return;
        }
        g_moment = new Moment;
        Moment& m = *g_moment;
        bool saved = false;
        // Runs at each VBlank: frame 150 only asks for the save, and frames counted after the save
        // are hashed. saved turns true at the resume point, not in this callback.
        bs_machine::g_on_frame = [&](uint64_t frame) {
            if (frame == kSaveFrame) {
                bs_machine::at_next_resume([&](CPUState* cpu, uint32_t pc) {
                    // The save works on a copy whose pc is the resume PC, so the file says where
                    // the guest continues.
                    CPUState c = *cpu;
                    c.pc = pc;
                    m.pc = pc;
                    uint8_t* d = nullptr;
                    size_t n = 0;
                    if (boot_state_save_buffer(&c, memory_get_bios_checksum(), kEntry, &d, &n))
                        m.file.assign(d, d + n);
                    std::free(d);
                    if (boot_state_save_buffer_raw(&c, memory_get_bios_checksum(), kEntry, &d, &n))
                        m.raw.assign(d, d + n);
                    std::free(d);
                    // The dumps are taken at the same resume point as both saves, with no guest
                    // code in between, so they describe the same memory.
                    m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
                    m.vram.assign(gpu_get_vram(), gpu_get_vram() + gpu_get_vram_bytes());
                    saved = true;
                });
            } else if (saved) {
                m.after.push_back(frame_hash());
            }
        };
        bs_machine::run(kSaveFrame + kFramesAfter);
        // The callback refers to local variables, so it must be gone before this function returns.
        bs_machine::g_on_frame = nullptr;
        if (!saved || m.file.empty() || m.raw.empty())
            g_boot_error = "no state was taken at frame " + std::to_string(kSaveFrame);
    }

    // A fatal failure here keeps the test body from running, so m() never sees a null moment.
    void SetUp() override
    {
        ASSERT_TRUE(g_boot_error.empty()) << g_boot_error;
        ASSERT_NE(g_moment, nullptr);
    }

    const Moment& m() const { return *g_moment; }

    // A load as the save-state poll makes it: the file, then the clock and
    // interrupt bookkeeping brought to the restored moment.
    int load(const Bytes& b)
    {
        const int ok =
            boot_state_load_buffer(b.data(), b.size(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu);
        // The clock follows the restored state, so it is resynchronised only when the load
        // succeeded; a refused load must change nothing.
        if (ok)
            bs_machine::after_load(&bs_machine::g_cpu);
        return ok;
    }

    psx_test::TempDir tmp;
};

TEST_F(BootState, PythonReadsTheFileAndFindsTheDumpedRamAndVram)
{
    const fs::path pst = tmp.path() / "moment.pst";
    psx_test::write_file(pst, m().file);
    psx_test::write_file(tmp.path() / "ram.bin", m().ram);
    psx_test::write_file(tmp.path() / "vram.bin", m().vram);
    const psx_test::RunResult r = psx_test::run({PSX_PYTHON3, PSX_PST_READER, pst.string(),
                                                 (tmp.path() / "ram.bin").string(),
                                                 (tmp.path() / "vram.bin").string()});
    // Both the exit status and the two ok lines are needed: a reader that compared nothing could
    // still exit with 0.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ram ok"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vram ok"), std::string::npos) << r.output;
}

TEST_F(BootState, CompressedAndRawFilesHoldTheSameSections)
{
    Pst a = split(m().file), b = split(m().raw);
    ASSERT_EQ(a.recs.size(), b.recs.size());
    for (size_t i = 0; i < a.recs.size(); ++i) {
        EXPECT_EQ(a.recs[i].tag, b.recs[i].tag);
        EXPECT_EQ(b.recs[i].flags, 0u) << "tag " << b.recs[i].tag;
        EXPECT_EQ(raw_of(a.recs[i]), b.recs[i].payload) << "tag " << a.recs[i].tag;
    }
    EXPECT_LT(m().file.size(), 2u << 20);
}

// The moment comes back whole, and the guest goes on from it as it did.
TEST_F(BootState, LoadPutsBackTheMomentAndTheFramesAfterItRepeat)
{
    // Somewhere else first.
    ASSERT_EQ(load(m().file), 1);
    // Five frames of running move the machine away from the moment, and the next check proves it;
    // otherwise the second load could do nothing and still pass.
    bs_machine::run(5, m().pc);
    ASSERT_NE(first_difference(raw_now(), m().raw), 0u);
    ASSERT_EQ(load(m().file), 1);
    EXPECT_EQ(bs_machine::g_cpu.pc, m().pc);
    EXPECT_EQ(first_difference(raw_now(), m().raw), 0u);

    std::vector<FrameHash> again;
    bs_machine::g_on_frame = [&](uint64_t) { again.push_back(frame_hash()); };
    // The run counts VBlanks from 1 again, so entry i here stands beside after[i], the frame that
    // followed the save by the same distance.
    bs_machine::run(m().after.size(), m().pc);
    bs_machine::g_on_frame = nullptr;
    ASSERT_EQ(again.size(), m().after.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].cycles, m().after[i].cycles) << "frame " << i + 1;
        EXPECT_EQ(again[i].ram, m().after[i].ram) << "frame " << i + 1;
        EXPECT_EQ(again[i].vram, m().after[i].vram) << "frame " << i + 1;
        EXPECT_EQ(again[i].spu, m().after[i].spu) << "frame " << i + 1;
        EXPECT_EQ(again[i].cpu, m().after[i].cpu) << "frame " << i + 1;
        if (!(again[i] == m().after[i]))
            break;
    }
}

// Each case alters a good file in one respect. The load must return 0, print a rejection holding
// why, and leave both the raw state and the CPU struct as they were.
TEST_F(BootState, RefusedFilesLeaveTheMachineAsItWas)
{
    const Bytes& good = m().file;
    struct Case {
        const char* what;
        Bytes file;
        const char* why;  // in the rejection line
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), "past the end"});
    {
        Pst p = split(good);
        Rec* ram = find(p, 2);
        ram->payload[ram->payload.size() / 2] ^= 0x40;
        cases.push_back({"flipped byte in RAM", join(p), "does not inflate"});
    }
    {
        Pst p = split(good);
        p.recs.push_back(*find(p, 18));
        cases.push_back({"repeated game-start tag", join(p), "repeats its tag"});
    }
    {
        // Two RAM sections would both apply, the later one winning.
        Pst p = split(good);
        Bytes other = raw_of(*find(p, 2));
        // The second section is valid by itself and differs in one bit, so the repeated tag is the
        // reason to refuse it.
        other[0x1000] ^= 1;
        p.recs.push_back(zlib_rec(2, other));
        cases.push_back({"repeated RAM", join(p), "repeats its tag"});
    }
    {
        Pst p = split(good);
        // Overwrites just the declared raw size, so the refusal has to come from that number and
        // not from the inflated data.
        put32(find(p, 3)->payload.data(), 64u << 20);
        cases.push_back({"scratchpad declared 64 MiB", join(p), "longer than its tag"});
    }
    {
        Pst p = split(m().raw);
        find(p, 1)->payload.push_back(0);
        cases.push_back({"CPU section a byte long", join(p), "longer than its tag"});
    }
    {
        Pst p = split(good);
        Rec* gpu = find(p, 7);
        Bytes raw = raw_of(*gpu);
        // The edited section is compressed again, so it inflates without error and the GPU's own
        // check is what refuses it.
        for (size_t i = 0; i < 16 * 4; ++i)
            raw[i] = 0xFF;  // texture page, semi-transparency ... out of range
        *gpu = zlib_rec(7, raw);
        cases.push_back({"GPU section its device refuses", join(p), "refused by its check"});
    }
    {
        Pst p = split(good);
        p.recs.erase(p.recs.begin() + 2);  // the scratchpad
        cases.push_back({"scratchpad missing", join(p), "missing section 3"});
    }
    {
        Pst p = split(good);
        p.recs.push_back(Rec{22, 0, Bytes(64, 0)});
        cases.push_back({"mod host section in a version 15 file", join(p), "(tag 22) refused by its check"});
    }
    cases.push_back({"no sections", join(split(good), 0), "section_count=0"});
    // 257 is one past the limit; 256 gets through the count check in IgnoredTagsAreNeverInflated.
    cases.push_back({"257 sections", join(split(good), 257), "section_count=257"});
    // Replaces one 32-bit header field: offset 0 is the magic, 4 the version, 8 the BIOS checksum
    // and 12 the entry PC.
    auto header = [&](size_t at, uint32_t v) {
        Bytes b = good;
        put32(&b[at], v);
        return b;
    };
    cases.push_back({"magic", header(0, 0x12345678), "magic=12345678(want 50535842)"});
    cases.push_back({"version", header(4, 14), "version 14; expected 15..16"});
    cases.push_back({"BIOS", header(8, memory_get_bios_checksum() ^ 1), "bios="});
    cases.push_back({"entry", header(12, kEntry + 4), "entry=80010004(want 80010000)"});
    // The same bytes under version 16: that version requires section 22, while the version 15 case
    // above must not carry it.
    cases.push_back({"version 16 without its mod host section", header(4, 16), "missing section 22"});

    for (const Case& c : cases) {
        const Bytes before = raw_now();
        const CPUState cpu_before = bs_machine::g_cpu;
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.file), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(first_difference(raw_now(), before), 0u) << c.what;
        EXPECT_EQ(std::memcmp(&cpu_before, &bs_machine::g_cpu, sizeof cpu_before), 0) << c.what;
    }
}

uint32_t g_refused_pc;
// Stands for a session that cannot resume at pc: it notes the address and returns 0, which refuses
// the load.
int refuse_pc(uint32_t pc)
{
    g_refused_pc = pc;
    return 0;
}

// The loader asks the callback with the PC read from the file. The machine must still equal the
// snapshot afterwards, which proves that the question came before any section was applied.
TEST_F(BootState, ARefusedResumePcIsAskedBeforeAnythingIsApplied)
{
    const Bytes before = raw_now();
    EXPECT_EQ(boot_state_load_buffer_checked(m().file.data(), m().file.size(), memory_get_bios_checksum(), kEntry,
                                             &bs_machine::g_cpu, refuse_pc),
              0);
    EXPECT_EQ(g_refused_pc, m().pc);
    EXPECT_EQ(first_difference(raw_now(), before), 0u);
}

// A 64 MiB section of an ignored tag, and 255 more of them: none inflated.
TEST_F(BootState, IgnoredTagsAreNeverInflated)
{
    ASSERT_EQ(load(m().file), 1);
    // The baseline for the comparison below; RAM at 2 MiB and VRAM at 1 MiB already make 3 MiB of
    // it.
    const size_t inflated = boot_state_last_load_inflated_bytes();
    EXPECT_GT(inflated, 3u << 20);
    // Zeros compress by about a thousand to one, so 64 MiB becomes a payload of some 64 KiB.
    const Rec big = zlib_rec(40, Bytes(64u << 20, 0), 9);
    Pst p = split(m().file);
    p.recs.insert(p.recs.begin() + 5, big);
    ASSERT_EQ(load(join(p)), 1);
    EXPECT_EQ(boot_state_last_load_inflated_bytes(), inflated);

    Pst bomb = split(m().file);
    // Tags run from 40 to 65 and then from 166 to 395, 256 different values, so neither the
    // repeated-tag check nor the count limit is what refuses the file.
    bomb.recs.clear();
    for (uint32_t t = 0; t < 256; ++t)
        bomb.recs.push_back(Rec{t < 26 ? 40 + t : 40 + t + 100, 1, big.payload});
    const Bytes bomb_file = join(bomb);
    ASSERT_LT(bomb_file.size(), kBootStateMaxBytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(bomb_file), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing section 1"), std::string::npos) << err;
    EXPECT_EQ(boot_state_last_load_inflated_bytes(), 0u);

    // Here the oversized section carries a tag the loader does apply, so the declared size must
    // stop it before it is inflated.
    Pst ram_bomb = split(m().file);
    *find(ram_bomb, 2) = zlib_rec(2, Bytes(64u << 20, 0));
    EXPECT_EQ(load(join(ram_bomb)), 0);
    EXPECT_LE(boot_state_last_load_inflated_bytes(), 524u) << "more than the CPU section before RAM";
}

// A state saved while the GPU draws reads it busy for the same cycles after
// a load; a file without that section (an older writer) has the GPU ready,
// and one owing more than the GPU can fall behind is refused.
TEST_F(BootState, TheGpuDrawingTimeComesBackWithTheState)
{
    // GPUSTAT bits 26 and 28: ready for a command word and ready for a DMA block.
    const uint32_t ready_bits = 1u << 26 | 1u << 28;
    ASSERT_EQ(load(m().raw), 1);
    const uint64_t clock = psx_cycle_count;
    gpu_busy_charge(5000);
    const uint64_t owed = gpu_busy_ready_cycle() - clock;
    ASSERT_GE(owed, 5000u);
    const Bytes busy = raw_now();
    // Clears the debt so that the load alone can bring it back.
    gpu_busy_reset();
    ASSERT_EQ(load(busy), 1);
    EXPECT_EQ(psx_cycle_count, clock);
    EXPECT_EQ(gpu_busy_ready_cycle(), clock + owed);
    EXPECT_EQ(gpu_read_gpustat() & ready_bits, 0u);
    psx_cycle_count = clock + owed;
    EXPECT_EQ(gpu_read_gpustat() & ready_bits, ready_bits);

    Pst older = split(busy);
    older.recs.erase(std::find_if(older.recs.begin(), older.recs.end(), [](const Rec& r) { return r.tag == 32; }));
    ASSERT_EQ(load(join(older)), 1);
    EXPECT_EQ(gpu_read_gpustat() & ready_bits, ready_bits);

    Pst hostile = split(busy);
    Rec* rec = find(hostile, 32);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->payload.size(), 8u);
    // The limit is 2^24 + 2^32 - 1, or 0x100FFFFFF, which needs the high word too; the limit
    // itself loads and one more is refused.
    const uint64_t most = (uint64_t(1) << 24) + 0xFFFFFFFFull;
    for (const uint64_t v : {most, most + 1}) {
        put32(rec->payload.data(), uint32_t(v));
        put32(rec->payload.data() + 4, uint32_t(v >> 32));
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(join(hostile)), v == most ? 1 : 0) << v;
        const std::string err = testing::internal::GetCapturedStderr();
        if (v != most)
            EXPECT_NE(err.find("(tag 32) refused by its check"), std::string::npos) << err;
    }
    // The accepted limit left the GPU owing over four billion cycles, which the next test must not
    // inherit.
    gpu_busy_reset();
}

// A Y2 much too large leaves the VBlank edge where the last reachable Y2
// put it; the next reachable Y2 moves the edge from there. A load puts the
// edge back, so that write moves it as it did in the run that saved; a file
// without the section (an older writer) takes the edge from the GPU
// record's Y2, and a line no frame has is refused.
TEST_F(BootState, TheVblankEdgeComesBackWithTheState)
{
    // GP1 command 0x07 sets the vertical display range, with Y1 in bits 0 to 9 and Y2 in bits 10
    // to 19.
    const auto vrange = [](uint32_t y1, uint32_t y2) { gpu_write_gp1(0x07000000u | y1 | y2 << 10); };
    ASSERT_EQ(load(m().raw), 1);
    vrange(0x10, 200);
    vrange(0x10, 0x3FF);
    ASSERT_EQ(psx_video_timing_edge_line(), 200u);
    const Bytes stopped = raw_now();
    // Records what the uninterrupted run sees. No guest code runs before the same write is
    // repeated after the load, so equal counts mean the edge moved from the same line.
    vrange(0x10, 240);
    const uint32_t moved = interrupts_get_cycles_since_vblank();

    ASSERT_EQ(load(stopped), 1);
    EXPECT_EQ(psx_video_timing_edge_line(), 200u);
    vrange(0x10, 240);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), moved);

    Pst older = split(stopped);
    older.recs.erase(std::find_if(older.recs.begin(), older.recs.end(), [](const Rec& r) { return r.tag == 33; }));
    ASSERT_EQ(load(join(older)), 1);
    EXPECT_EQ(psx_video_timing_edge_line(), 0x100u) << "the reset edge, as a Y2 no frame reaches gave before";

    Pst hostile = split(stopped);
    Rec* rec = find(hostile, 33);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->payload.size(), 4u);
    for (const uint32_t line : {100u, 313u, 314u}) {
        put32(rec->payload.data(), line);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(join(hostile)), line < 314 ? 1 : 0) << line;
        const std::string err = testing::internal::GetCapturedStderr();
        if (line >= 314) {
            EXPECT_NE(err.find("(tag 33) refused by its check"), std::string::npos) << err;
        } else {
            // The line must be one the frame in force has: the cube disc's
            // NTSC frame ends at 263, so its edge comes from Y2 instead.
            EXPECT_EQ(psx_video_timing_edge_line() == line, line < g_psx_lines_per_frame) << line;
        }
    }
    ASSERT_EQ(load(m().raw), 1);
}

// An interrupt section cut from 12 to 8 bytes still loads: status and mask come back and the
// cycles since VBlank start at 0. The 1000 bytes after the last section are ignored.
TEST_F(BootState, EightByteInterruptSectionAndTrailingBytes)
{
    Pst p = split(m().raw);
    Rec* irq = find(p, 4);
    ASSERT_EQ(irq->payload.size(), 12u);
    const uint32_t stat = get32(irq->payload.data()), mask = get32(irq->payload.data() + 4);
    irq->payload.resize(8);
    p.tail = Bytes(1000, 0xA5);
    ASSERT_EQ(load(join(p)), 1);
    Pst now = split(raw_now());
    Rec* got = find(now, 4);
    EXPECT_EQ(get32(got->payload.data()), stat);
    EXPECT_EQ(get32(got->payload.data() + 4), mask);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// The CD-audio ring's section is 4 bytes per frame after its count: 62
// frames make 252 bytes, stored raw; 63 make 256, compressed.
TEST_F(BootState, SectionsAreCompressedFrom256Bytes)
{
    ASSERT_EQ(load(m().file), 1);
    for (const auto& [frames, flags] : {std::pair{62, 0u}, std::pair{63, 1u}}) {
        // Empties the ring first, so it holds exactly the frames pushed here and the section size
        // is known.
        spu_cd_audio_reset();
        std::vector<int16_t> stereo(2 * frames);
        for (size_t i = 0; i < stereo.size(); ++i)
            stereo[i] = int16_t(i * 37);
        spu_cd_audio_push(stereo.data(), frames);
        uint8_t* d = nullptr;
        size_t n = 0;
        ASSERT_EQ(boot_state_save_buffer(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
        Pst p = split(Bytes(d, d + n));
        std::free(d);
        const Rec* cd = find(p, 21);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->flags, flags) << frames << " frames";
        EXPECT_EQ(raw_of(*cd).size(), 4u + 4u * frames);
    }
    spu_cd_audio_reset();
}

TEST_F(BootState, SlotFileOnDiskAndItsReadErrors)
{
    const std::string path = tmp / "slot.pst";
    ASSERT_EQ(load(m().file), 1);
    ASSERT_EQ(boot_state_save(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, path.c_str()), 1);
    // Saving right after a load reproduces the file byte for byte, so the writer adds nothing that
    // varies between saves.
    EXPECT_EQ(psx_test::read_file(path), m().file);
    ASSERT_EQ(boot_state_load(path.c_str(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu), 1);
    // boot_state_load reads from disk and bypasses the fixture's load(), so the resynchronisation
    // is done by hand.
    bs_machine::after_load(&bs_machine::g_cpu);
    EXPECT_EQ(first_difference(raw_now(), m().raw), 0u);

    // A failed save leaves the old file.
    const std::string in_missing_dir = tmp / "no/such/dir/slot.pst";
    EXPECT_EQ(boot_state_save(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, in_missing_dir.c_str()), 0);

    const std::string fifo = tmp / "fifo.pst", short_file = tmp / "short.pst", missing = tmp / "missing.pst";
    // Opening a FIFO for reading waits for a writer, so a loader that opened it plainly would hang
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    psx_test::write_file(short_file, Bytes(20, 0));
    struct Case {
        std::string path;
        std::string why;
    } cases[] = {
        {missing, "missing " + missing},
        {tmp.path().string(), " is a directory"},
        {fifo, " is not a regular file"},
        {short_file, "bad size 20 for " + short_file},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(c.path.c_str(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Raw snapshots into one reused buffer, VRAM served from the mirror of
// tracked rows: each equals the state read whole.
TEST_F(BootState, RawSnapshotsFromTheVramMirrorMatchVram)
{
    ASSERT_EQ(load(m().file), 1);
    gpu_vram_dirty_set_tracking(1);
    // After the reset the first round reads VRAM whole, which is why the incremental flag is
    // expected from round 1 on.
    boot_state_vram_mirror_reset();
    uint8_t* buf = nullptr;
    // Null with a capacity of 0 makes the first capture allocate; later rounds pass the same
    // buffer back for reuse.
    size_t cap = 0, len = 0;
    uint32_t pc = m().pc;
    const uint8_t* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(boot_state_capture_raw(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &buf, &cap, &len), 1);
        EXPECT_EQ(boot_state_last_vram_incremental(), round > 0 ? 1 : 0);
        if (round == 0)
            first = buf;
        Pst p = split(Bytes(buf, buf + len));
        EXPECT_EQ(find(p, 8)->payload, Bytes(gpu_get_vram(), gpu_get_vram() + gpu_get_vram_bytes())) << round;
        // Two frames on, stopping at a resume point.
        bs_machine::g_on_frame = [&](uint64_t frame) {
            // The resume PC is kept both in the CPU, for the next snapshot, and in the local
            // variable, for the next run. The return request ends the run there, so the 100
            // VBlanks are just an upper bound.
            if (frame == 2)
                bs_machine::at_next_resume([&](CPUState* cpu, uint32_t at) {
                    cpu->pc = at;
                    pc = at;
                    psx_request_return_to_lobby();
                });
        };
        bs_machine::run(100, pc);
        bs_machine::g_on_frame = nullptr;
    }
    EXPECT_EQ(buf, first) << "the reused buffer moved";
    gpu_vram_dirty_set_tracking(0);
    std::free(buf);
}

// A 1 allows any profile, while 0, an empty value or none allows nothing. Otherwise the text is a
// list of hex numbers parted by commas or blanks; nine digits match neither their first nor their
// last eight, a stray letter spoils its entry, and 0x without digits is not zero.
TEST(BootStateOverride, ListForms)
{
    struct Case {
        const char* env;
        uint32_t saved;
        int allows;
    } cases[] = {
        {nullptr, 1, 0},
        {"", 1, 0},
        {"0", 1, 0},
        {"1", 0xDEADBEEF, 1},
        {"0x1234abcd, 89ABCDEF", 0x1234ABCD, 1},
        {"0x1234abcd, 89ABCDEF", 0x89ABCDEF, 1},
        {"0x1234abcd, 89ABCDEF", 0x89ABCDEE, 0},
        {"0X00000001 2", 2, 1},
        {"123456789", 0x23456789, 0},
        {"123456789", 0x12345678, 0},
        {"12g4", 0x124, 0},
        {"0x", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_state_profile_override_allows(c.env, c.saved), c.allows) << (c.env ? c.env : "(unset)");
}

// The header checks under the override switch, in children started with
// it set (the switch is read once per process). The child checks the
// header of the saved moment as it is, with another execution profile, and
// in a session with 8 MiB of RAM.
TEST(BootStateOverride, Child)
{
    const char* path = std::getenv("PSX_TEST_PST_HEADER");
    if (!path)
        GTEST_SKIP() << "run by RamSizeIsNeverOverriddenAndProfilesAreByList";
    const Bytes h = psx_test::read_file(path);
    ASSERT_EQ(h.size(), 36u);
    // A zeroed image is enough to set up memory, as no guest code runs and the check below is
    // given the header's own BIOS checksum.
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    char err[128];
    ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1);
    char reason[256];
    auto check = [&](const Bytes& b) {
        const int ok = boot_state_check_buffer(b.data(), b.size(), get32(&h[8]), kEntry, reason, sizeof reason);
        return std::to_string(ok) + " " + reason;
    };
    std::printf("same: %s\n", check(h).c_str());
    Bytes other = h;
    // Flips bits in the profile word at offset 32; the parent applies the same mask to the printed
    // cookie to learn which value was refused.
    put32(&other[32], get32(&h[32]) ^ 0x0000F00Du);
    std::printf("profile: %s\n", check(other).c_str());
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    std::printf("ram: %s\n", check(h).c_str());
    // Back to 2 MiB before the cookie is printed, so that it matches the size the header was made
    // with.
    psx_mod_set_main_ram_8mb(0);
    psx_ram_apply_size_request();
    std::printf("now=%08x\n", boot_state_profile_cookie());
}

TEST_F(BootState, RamSizeIsNeverOverriddenAndProfilesAreByList)
{
    const std::string header = tmp / "header.bin";
    psx_test::write_file(header, Bytes(m().file.begin(), m().file.begin() + 36));
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    auto child = [&](const char* env) {
        if (env)
            setenv("PSX_X_STATE_ALLOW_PROFILE_MISMATCH", env, 1);
        else
            unsetenv("PSX_X_STATE_ALLOW_PROFILE_MISMATCH");
        // The variables are set in this process for the child to inherit, and removed afterwards
        // so later tests do not see them.
        setenv("PSX_TEST_PST_HEADER", header.c_str(), 1);
        const psx_test::RunResult r =
            psx_test::run({self, "--gtest_filter=BootStateOverride.Child"});
        unsetenv("PSX_X_STATE_ALLOW_PROFILE_MISMATCH");
        unsetenv("PSX_TEST_PST_HEADER");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    };
    const std::string off = child(nullptr);
    EXPECT_NE(off.find("[state] PSX_X_STATE_ALLOW_PROFILE_MISMATCH OFF"), std::string::npos) << off;
    EXPECT_NE(off.find("same: 1"), std::string::npos) << off;
    EXPECT_NE(off.find("profile: 0 enhancement_memory_layout_or_execution_profile_or_host_provider"), std::string::npos)
        << off;
    EXPECT_NE(off.find("ram: 0 main_ram=2MiB(want 8MiB)"), std::string::npos) << off;
    const size_t at = off.find("now=");
    ASSERT_NE(at, std::string::npos) << off;
    const uint32_t now = uint32_t(std::stoul(off.substr(at + 4, 8), nullptr, 16));
    char saved[16];
    // Eight digits with leading zeros, the form the child prints, so that a 1 put in front makes
    // nine.
    std::snprintf(saved, sizeof saved, "%08x", now ^ 0x0000F00Du);

    const std::string any = child("1");
    EXPECT_NE(any.find("[state] PSX_X_STATE_ALLOW_PROFILE_MISMATCH ON (any saved profile)"), std::string::npos) << any;
    EXPECT_NE(any.find("[state] LOADED WITH PROFILE MISMATCH saved=" + std::string(saved)), std::string::npos) << any;
    EXPECT_NE(any.find("profile: 1"), std::string::npos) << any;
    EXPECT_NE(any.find("ram: 0 main_ram=2MiB(want 8MiB)"), std::string::npos) << any;

    // Two entries, one with the 0x prefix, a comma and a blank between.
    const std::string listed = child(("0xabc, " + std::string(saved)).c_str());
    EXPECT_NE(listed.find("cookies=0xabc, " + std::string(saved)), std::string::npos) << listed;
    EXPECT_NE(listed.find("profile: 1"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ram: 0 main_ram=2MiB(want 8MiB)"), std::string::npos) << listed;

    // Nine digits match nothing.
    const std::string nine = child(("0xabc 1" + std::string(saved)).c_str());
    EXPECT_NE(nine.find("[state] profile override: saved=" + std::string(saved) + " not in"), std::string::npos)
        << nine;
    EXPECT_NE(nine.find("profile: 0 enhancement_memory_layout"), std::string::npos) << nine;
}

TEST(BootStateReasons, AppendStopsAtTheCapacity)
{
    // Room for 11 characters and the terminator: abc,defg takes 8, the next comma and hi fill the
    // rest, and a further reason adds nothing, not even its comma.
    char b[12] = "";
    boot_state_append_reason(b, sizeof b, "abc");
    boot_state_append_reason(b, sizeof b, "defg");
    EXPECT_STREQ(b, "abc,defg");
    boot_state_append_reason(b, sizeof b, "hijk");
    EXPECT_STREQ(b, "abc,defg,hi");
    boot_state_append_reason(b, sizeof b, "x");
    EXPECT_STREQ(b, "abc,defg,hi");
}

}  // namespace
