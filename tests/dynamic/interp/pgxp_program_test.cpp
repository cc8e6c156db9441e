// A vertex projected by the GTE and moved by interpreted code keeps its
// sub-pixel position: checked against an exact projection computed by
// Python from the same inputs, and the routine's integer results against
// qemu-mipsel running the same toolchain-built code.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "diff/diff_layout.h"
#include "geometry/pgxp.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;

// Return address given to the guest routine; the run ends when the program counter gets here, so
// no code is needed at it.
constexpr uint32_t kSentinel = 0x001F0000u;
constexpr uint32_t kGuestSp = 0x001FFF00u;
constexpr uint32_t kBuf = DIFF_BUF_BASE;

// A file that cannot be opened gives an empty vector, which the callers catch by checking the
// size.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A word that would reach past the end reads as 0, so a truncated blob fails the header checks
// instead of being read out of bounds.
uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v = 0;
    if (off + 4 <= b.size())
        std::memcpy(&v, &b[off], 4);
    return v;
}

// Collects the command's standard output. The status is -1 when the pipe cannot be opened,
// otherwise the wait status from pclose, which is 0 only for a clean exit.
std::string run_capture(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// The exact screen position in 16.16 of (vx, vy, vz) under the routine's
// matrix, translation, offset and distance, floored: rational arithmetic in
// Python, nothing shared with the runtime.
bool python_projection(int vx, int vy, int vz, int64_t* x16, int64_t* y16)
{
    char script[1024];
    // Matrix entries have 12 fraction bits (0x1000 is 1.0), so the translation is scaled by 4096
    // to match and the scale cancels in the division by m[2]. For (100, 50, 1000), m is (764300,
    // -204800, 11943800), which puts the point at x = 160 + 19.197 and y = 120 - 5.147 pixels
    // before the conversion to 16.16.
    std::snprintf(script, sizeof script,
                  "from fractions import Fraction as F\n"
                  "import math\n"
                  "R=[[0xDDB,0,0],[-0x800,0x1000,0],[0x800,0,0xDDB]]\n"
                  "T=[100,-50,2000]\n"
                  "v=[%d,%d,%d]\n"
                  "m=[T[r]*4096+sum(R[r][c]*v[c] for c in range(3)) for r in range(3)]\n"
                  "s=F(300*65536, m[2])\n"
                  "print(math.floor(F(160*65536)+m[0]*s), math.floor(F(120*65536)+m[1]*s))\n",
                  vx, vy, vz);
    // The process id keeps test processes running side by side from overwriting each other's
    // script.
    const std::string path = ::testing::TempDir() + "pgxp_proj_" + std::to_string(getpid()) + ".py";
    {
        // The inner scope closes the stream, and so writes the script out, before Python opens it.
        std::ofstream f(path, std::ios::trunc);
        f << script;
    }
    int status = 0;
    const std::string out = run_capture("python3 '" + path + "'", &status);
    std::remove(path.c_str());
    long long a = 0, b = 0;
    if (status != 0 || std::sscanf(out.c_str(), "%lld %lld", &a, &b) != 2)
        return false;
    *x16 = a;
    *y16 = b;
    return true;
}

// Sixteen bits each, because the tests pack x and y into one guest word and put z in the low half
// of the next.
struct Vertex {
    int16_t x, y, z;
};

// Vertices in front of the camera whose projections stay on screen.
const Vertex kVertices[] = {{100, 50, 1000}, {-37, 211, 1400}, {513, -97, 650}};

// Loads a blob of two routines into guest memory: one projects a vertex with the GTE, the other
// moves the result about with ordinary CPU instructions. Tracking is switched on before either
// runs, so shadows can follow the values from the first routine into the second.
class PgxpProgram : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        blob_ = read_file(PSX_PGXP_BLOB);
        ASSERT_FALSE(blob_.empty()) << "routine blob missing: " << PSX_PGXP_BLOB;
        // The header is the magic, the number of routines, then one eight-byte record per routine
        // that starts with its entry address; hence the entries at offsets 8 and 16.
        ASSERT_EQ(le32(blob_, 0), (uint32_t)DIFF_MAGIC);
        ASSERT_EQ(le32(blob_, 4), 2u);
        gte_entry_ = le32(blob_, 8);
        cpu_entry_ = le32(blob_, 16);
        for (size_t i = 0; i < blob_.size(); ++i)
            psx_write_byte_raw(DIFF_BLOB_BASE + (uint32_t)i, blob_[i]);
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; i += 4)
            psx_write_word_raw(kBuf + i, 0);
        // Without this bit the CPU treats GTE instructions as use of a disabled coprocessor.
        cpu.cop0[PSX_COP0_SR] = 0x40000000u;  // CU2
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
        pgxp_set_preserve_projection(1);
        pgxp_set_tolerance(1.0f);
    }
    void TearDown() override
    {
        // The tracking settings outlive the fixture, so they are put back here for whatever test
        // runs next in the process.
        pgxp_set_preserve_projection(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_session_end();
        InterpMachine::TearDown();
    }

    // Runs one routine to its return: ra holds the sentinel, so the final jump through it ends the
    // run.
    void call(uint32_t entry)
    {
        cpu.gpr[29] = kGuestSp;
        cpu.gpr[31] = kSentinel;
        ASSERT_GT(run(entry, kSentinel), 0);
        // A load still waiting for its delay slot would mean that a register read afterwards does
        // not yet hold its final value.
        EXPECT_EQ(dirty_ram_ld_delay_pending(), 0);
    }

    std::vector<uint8_t> blob_;
    uint32_t gte_entry_ = 0, cpu_entry_ = 0;
};

}  // namespace

TEST_F(PgxpProgram, ProjectedVertexTravelsThroughTheCpuAtSubPixelPrecision)
{
    for (const Vertex& v : kVertices) {
        SCOPED_TRACE(testing::Message() << "vertex " << v.x << "," << v.y << "," << v.z);
        // The casts to 16 bits keep a negative x from spreading its sign into y: (-37, 211) packs
        // to 0x00D3FFDB.
        psx_write_word_raw(kBuf + 0x100, (uint16_t)v.x | (uint32_t)(uint16_t)v.y << 16);
        psx_write_word_raw(kBuf + 0x104, (uint16_t)v.z);
        call(gte_entry_);
        // The order matters: the CPU routine works on the buffer the projection has just filled.
        call(cpu_entry_);
        int64_t px, py;
        ASSERT_TRUE(python_projection(v.x, v.y, v.z, &px, &py)) << "python3 could not compute the projection";

        const uint32_t word = psx_read_word_raw(kBuf + 4);
        // Screen positions are packed as two signed halves, x low and y high.
        const int32_t ix = (int16_t)(uint16_t)word, iy = (int16_t)(uint16_t)(word >> 16);
        // The shift rounds down for negative positions too, matching the floor taken in Python, so
        // only the fraction is left to compare.
        ASSERT_EQ(px >> 16, ix) << "the GTE's integer position";
        int32_t x16, y16;
        uint16_t z;
        ASSERT_EQ(pgxp_get_precise_vertex(kBuf + 4, word, ix, iy, &x16, &y16, &z), PGXP_SRC_DATAFLOW);
        // Allows one unit of 16.16, that is 1/65536 of a pixel, against the floored exact value.
        EXPECT_LE(std::llabs(x16 - px), 1);
        EXPECT_LE(std::llabs(y16 - py), 1);
        EXPECT_NE(z, 0);
        EXPECT_NE(x16 & 0xFFFF, 0) << "a whole-pixel answer carries no precision";

        // Moved right by 16 pixels: the fraction stays.
        const uint32_t moved = psx_read_word_raw(kBuf + 8);
        int32_t mx, my;
        ASSERT_EQ(pgxp_get_precise_vertex(kBuf + 8, moved, ix + 16, iy, &mx, &my, nullptr), PGXP_SRC_DATAFLOW);
        // 16 pixels are 16 * 65536 = 1048576 in 16.16, added to x with no change in its low 16
        // bits.
        EXPECT_EQ(mx, x16 + 16 * 65536);
        EXPECT_EQ(my, y16);

        // x shifted into the high half; the low half is an exact 0.
        const PGXPValue* sh = pgxp_word_shadow(kBuf + 12);
        ASSERT_TRUE(pgxp_shadow_live(sh));
        EXPECT_EQ(sh->flags & PGXP_F_VXY, PGXP_F_VXY);
        // The high half is the y position of a packed word, so the shifted x must turn up in y16
        // with its fraction intact.
        EXPECT_EQ(sh->y16, x16);
        EXPECT_EQ(sh->x16, 0);

        // The copy whose y changed byte-wise keeps only its x.
        const PGXPValue* part = pgxp_word_shadow(kBuf + 16);
        ASSERT_TRUE(pgxp_shadow_live(part));
        EXPECT_EQ(part->flags & (PGXP_F_VX | PGXP_F_VY | PGXP_F_VZ), PGXP_F_VX);
        EXPECT_EQ(part->x16, x16);
        const uint32_t pw = psx_read_word_raw(kBuf + 16);
        // A precise vertex needs both coordinates; with y no longer known the lookup falls back to
        // the integer position, although x is still exact.
        EXPECT_EQ(pgxp_get_precise_vertex(kBuf + 16, pw, ix, (int16_t)(pw >> 16), nullptr, nullptr, nullptr),
                  PGXP_SRC_NATIVE);

        // The load whose delay slot wrote the register never landed.
        EXPECT_EQ(psx_read_word_raw(kBuf + 20), 7u);
        EXPECT_FALSE(pgxp_shadow_live(pgxp_word_shadow(kBuf + 20)));
        // Register 16 must not keep a live shadow either, or the precision of the dropped load
        // would attach to a value it does not describe.
        EXPECT_FALSE(pgxp_shadow_live(pgxp_gpr_shadow(16)));
    }
}

TEST_F(PgxpProgram, IntegerResultsMatchQemu)
{
    const std::string qemu = PSX_QEMU_MIPSEL;
    ASSERT_FALSE(qemu.empty() || access(qemu.c_str(), X_OK) != 0)
        << "qemu-mipsel not found: install qemu-user (apt-get install qemu-user)";
    // The projection runs here because qemu-mipsel has no GTE. Its buffer is then captured as the
    // input of the CPU routine, so both sides start from the same bytes.
    std::vector<diff_case_in> cases;
    for (const Vertex& v : kVertices) {
        psx_write_word_raw(kBuf + 0x100, (uint16_t)v.x | (uint32_t)(uint16_t)v.y << 16);
        psx_write_word_raw(kBuf + 0x104, (uint16_t)v.z);
        call(gte_entry_);
        diff_case_in c{};
        // Routines count from 0, so this is the second one, whose entry is cpu_entry_.
        c.routine = 1;
        // Every register gets a different value, such as 0x8003 for register 8, so a mixed-up or
        // wrongly written register shows.
        for (int r = 1; r < 32; ++r)
            c.regs.gpr[r] = 0x1000u * (uint32_t)r + 3;
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
            c.buf[i] = psx_read_byte_raw(kBuf + i);
        cases.push_back(c);
    }
    const std::string stem = ::testing::TempDir() + "pgxp_qemu_" + std::to_string(getpid());
    const std::string in_path = stem + "_in.bin", out_path = stem + "_out.bin";
    {
        std::ofstream f(in_path, std::ios::binary | std::ios::trunc);
        const uint32_t count = (uint32_t)cases.size();
        // The harness input is a 32-bit case count followed by the case records back to back.
        f.write((const char*)&count, 4);
        f.write((const char*)cases.data(), (std::streamsize)(cases.size() * sizeof(diff_case_in)));
    }
    const std::string cmd =
        "'" + qemu + "' '" + PSX_DIFF_HARNESS + "' '" + PSX_PGXP_BLOB + "' '" + in_path + "' '" + out_path + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    const auto bytes = read_file(out_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    // One output record per case; a short file would make the copies below read past its end.
    ASSERT_EQ(bytes.size(), cases.size() * sizeof(diff_case_out));
    for (size_t k = 0; k < cases.size(); ++k) {
        diff_case_out want;
        std::memcpy(&want, bytes.data() + k * sizeof want, sizeof want);
        // The buffer has changed since the cases were captured, so each one is put back before its
        // run.
        for (uint32_t i = 0; i < DIFF_BUF_SIZE; ++i)
            psx_write_byte_raw(kBuf + i, cases[k].buf[i]);
        std::memcpy(cpu.gpr, cases[k].regs.gpr, sizeof cpu.gpr);
        cpu.gpr[0] = 0;
        cpu.gpr[26] = cpu_entry_;
        call(cpu_entry_);
        for (int r = 1; r < 32; ++r) {
            // These three are set for the call itself (entry address, stack pointer, return
            // address) rather than taken from the case, so they are left out of the comparison.
            if (r != 26 && r != 29 && r != 31) {
                EXPECT_EQ(cpu.gpr[r], want.regs.gpr[r]) << "case " << k << " register " << r;
            }
        }
        // The first 32 bytes cover the words the CPU routine leaves at offsets 4 to 20, the ones
        // the precision test looks at.
        for (uint32_t i = 0; i < 32; i += 4)
            EXPECT_EQ(psx_read_word_raw(kBuf + i), le32(std::vector<uint8_t>(want.buf, want.buf + 32), i))
                << "case " << k << " buffer+" << i;
    }
}
