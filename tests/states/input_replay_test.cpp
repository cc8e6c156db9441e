// The developer input recording: its file written and read back, the
// reader's refusals, the segment player's hash checks, the region hash
// against a Python model of its formula, and a recording whose writes fall
// short reporting it once and ending.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "states/input_replay.h"
#include "test_support.h"

namespace {

// One 16-byte record in unpacked form. file_of writes the fields one by one as little-endian
// bytes, kind at offset 0, a at 1, b at 2, frame at 4 and data at 8, so the compiler's own layout
// of the struct never reaches the file.
struct Rec {
    char kind;
    uint8_t a;
    uint16_t b;
    uint32_t frame;
    uint64_t data;
};

// Builds a recording by hand, without the writer and without checking anything, so that the cases
// below can hand the reader files that break its rules.
std::vector<uint8_t> file_of(const std::vector<Rec>& recs, uint32_t version = 1, uint32_t regions = 16,
                             uint32_t interval = 60)
{
    std::vector<uint8_t> out(224, 0);
    // Seven letters and the terminating zero fill the 8-byte magic.
    std::memcpy(out.data(), "QORINRP", 8);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    put32(8, version);
    put32(12, 224);
    put32(16, interval);
    put32(20, regions);
    // Copied without its terminator; the zero fill of the header supplies it.
    std::memcpy(out.data() + 56, "stage one", 9);
    for (const Rec& r : recs) {
        uint8_t b[16] = {uint8_t(r.kind), r.a, uint8_t(r.b), uint8_t(r.b >> 8)};
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(r.frame >> (8 * i));
        for (int i = 0; i < 8; ++i)
            b[8 + i] = uint8_t(r.data >> (8 * i));
        out.insert(out.end(), b, b + 16);
    }
    return out;
}

// Returns null when the bytes are accepted, else the reader's message. The const_cast is sound
// because the stream is opened for reading only.
const char* read_bytes(const std::vector<uint8_t>& bytes, IrRecording* out)
{
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    const char* e = ir_read(f, out);
    std::fclose(f);
    return e;
}

TEST(InputReplay, TheWritersOutputReadsBack)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    IrHeader h{1, 60, 16, {}, {}, {}};
    std::memset(h.exe_sha256, 0xAB, 32);
    std::strcpy(h.stage, "level 2");
    std::strcpy(h.exec_id, std::string(64, 'e').c_str());
    ASSERT_EQ(ir_write_header(f, &h), 1);
    const IrSegment seg{0, 3, 0x1122334455667788ull};
    ASSERT_EQ(ir_write_segment(f, &seg, 0), 1);
    uint64_t region[16];
    for (int r = 0; r < 16; ++r)
        region[r] = 1000u + r;
    ASSERT_EQ(ir_write_hashes(f, 0, region), 1);
    // Each pad differs by its index, so pad 2 must come back with buttons 0xFFFF - 2 = 0xFFFD and
    // a last stick byte of 2.
    for (uint32_t i = 0; i < 3; ++i) {
        const IrPad p{uint16_t(0xFFFF - i), {1, 2, 3, uint8_t(i)}, 1};
        ASSERT_EQ(ir_write_pad(f, i, &p), 1);
    }
    ASSERT_EQ(ir_write_end(f, 3), 1);
    // open_memstream settles buf and len only on a flush or close, so the close must come before
    // the copy; the buffer is then the caller's to free.
    std::fclose(f);
    const std::vector<uint8_t> bytes(buf, buf + len);
    std::free(buf);
    // One segment, 16 hash, three pad and one end record: 224 + 16 * 21 = 560 bytes.
    ASSERT_EQ(bytes.size(), 224u + 16 * (1 + 16 + 3 + 1));

    IrRecording rec{};
    ASSERT_EQ(read_bytes(bytes, &rec), nullptr);
    EXPECT_STREQ(rec.hdr.stage, "level 2");
    EXPECT_EQ(rec.hdr.exe_sha256[31], 0xAB);
    EXPECT_EQ(std::string(rec.hdr.exec_id), std::string(64, 'e'));
    EXPECT_EQ(rec.frames, 3u);
    EXPECT_EQ(rec.pads[2].buttons, 0xFFFD);
    EXPECT_EQ(rec.pads[2].sticks[3], 2);
    EXPECT_EQ(rec.pads[2].type, 1);
    ASSERT_EQ(rec.hash_count, 1u);
    // One bit per region present, so a full set of 16 gives 0xFFFF.
    EXPECT_EQ(rec.hashes[0].have, 0xFFFFu);
    EXPECT_EQ(rec.hashes[0].region[15], 1015u);
    ASSERT_EQ(rec.seg_count, 1u);
    EXPECT_EQ(rec.segs[0].slot, 3u);
    EXPECT_EQ(rec.segs[0].state_id, 0x1122334455667788ull);
    EXPECT_EQ(rec.ended, 1);
    ir_free(&rec);
}

TEST(InputReplay, TheReaderRefusesWhatBreaksTheRules)
{
    // Valid building blocks: a segment with index 0 (field b) at frame 0, and the pads of frames 0
    // and 1. Most rows add a single fault to them.
    const Rec s0{'S', 0, 0, 0, 7};
    const Rec p0{'P', 0, 0xFFFF, 0, 0}, p1{'P', 0, 0xFFFF, 1, 0};
    // A null want means the file must be accepted. Positions are judged against the next pad
    // frame: after p0 that is 1, so a hash or segment at frame 0 is refused, as is an end mark
    // saying 5.
    const struct {
        std::vector<uint8_t> bytes;
        const char* want;
    } cases[] = {
        {file_of({s0, p0, p1, {'E', 0, 0, 2, 0}}), nullptr},
        {file_of({s0, p0, p1}), nullptr},  // killed before its end: still plays
        {std::vector<uint8_t>(100, 0), "short header"},
        {[] { auto b = file_of({}); b[0] = 'X'; return b; }(), "bad magic (not an input recording)"},
        {file_of({s0}, 2), "unsupported version"},
        {file_of({s0}, 1, 8), "RAM hash region count mismatch"},
        {file_of({s0}, 1, 16, 0), "hash interval 0"},
        {file_of({s0, p1}), "pad frame gap"},
        {file_of({s0, p0, {'H', 16, 0, 1, 0}}), "hash region out of range"},
        {file_of({s0, p0, {'H', 3, 0, 0, 0}}), "hash not at the next pad frame"},
        {file_of({s0, p0, {'S', 0, 1, 0, 0}}), "segment not at the next pad frame"},
        {file_of({s0, p0, {'S', 0, 2, 1, 0}}), "segment index out of order"},
        {file_of({s0, p0, {'E', 0, 0, 1, 0}, p1}), "record after end mark"},
        {file_of({s0, p0, {'E', 0, 0, 5, 0}}), "end mark frame mismatch"},
        {file_of({s0, {'Z', 0, 0, 0, 0}}), "unknown record kind"},
        {file_of({{'E', 0, 0, 0, 0}}), "no segment (recording never started)"},
        {[&] { auto b = file_of({s0, p0}); b.resize(b.size() - 3); return b; }(), "short record"},
    };
    for (const auto& c : cases) {
        IrRecording rec{};
        EXPECT_STREQ(read_bytes(c.bytes, &rec), c.want);
        // Freed after a refusal as well as after a success.
        ir_free(&rec);
    }
}

// A segment starting at read 75 gets its first check at read 120; a hash
// set missing regions compares only those present; only the first
// divergence is reported.
TEST(InputReplay, TheSegmentPlayerChecksTheHashSetsOfItsFrames)
{
    std::vector<Rec> recs;
    for (uint32_t i = 0; i < 200; ++i) {
        // Segments start at 0, 75 and 150 with state ids 100, 101 and 102. Within a frame the
        // segment record goes first, then the hashes, then the pad, since the reader wants the
        // first two at the next pad frame.
        if (i == 0 || i == 75 || i == 150)
            recs.push_back({'S', uint8_t(i / 75), uint16_t(i / 75), i, 100u + i / 75});
        if (i % 60 == 0)
            for (uint8_t r = 0; r < 16; ++r)
                if (!(i == 120 && r >= 8))
                    recs.push_back({'H', r, 0, i, uint64_t(i) * 100 + r});
        recs.push_back({'P', 0, uint16_t(0xF000 | i), i, 0});
    }
    const std::vector<uint8_t> bytes = file_of(recs);
    IrRecording rec{};
    ASSERT_EQ(read_bytes(bytes, &rec), nullptr);
    IrPlayer p{};
    // An id that no segment has gives -1; a known one gives the segment's index.
    EXPECT_EQ(ir_player_start(&p, &rec, 999), -1);
    ASSERT_EQ(ir_player_start(&p, &rec, 101), 1);
    EXPECT_EQ(p.start_frame, 75u);
    EXPECT_EQ(p.end_frame, 150u);
    uint64_t region[16];
    int reported = 0;
    uint32_t first_check = 0, supplied = 0;
    IrPad pad;
    while (true) {
        // The check comes before ir_player_next, matching the file, where a frame's hashes stand
        // ahead of its pad.
        if (ir_player_wants_hash(&p)) {
            if (!first_check)
                first_check = p.frame;
            for (int r = 0; r < 16; ++r)
                region[r] = uint64_t(p.frame) * 100 + r;
            region[12] = 1;  // wrong, but 120's set holds regions 0 to 7 only
            reported += ir_player_check_hash(&p, region);
        }
        if (!ir_player_next(&p, &pad))
            break;
        // The first pad supplied is read 74 + 1 = 75 and the last is 149, which makes 75 in all.
        EXPECT_EQ(pad.buttons, 0xF000 | (74 + ++supplied));
    }
    EXPECT_EQ(supplied, 75u);
    EXPECT_EQ(first_check, 120u);
    // 120 is the only multiple of 60 from 75 up to 149.
    EXPECT_EQ(p.checks, 1u);
    EXPECT_EQ(reported, 0);

    // A wrong region of a full set is reported once.
    ASSERT_EQ(ir_player_start(&p, &rec, 100), 0);
    // The bound only guards against a player that never stops; segment 0 ends after 75 pads.
    for (int i = 0; i < 150; ++i) {
        if (ir_player_wants_hash(&p)) {
            for (int r = 0; r < 16; ++r)
                region[r] = uint64_t(p.frame) * 100 + r;
            // Spoils both sets of this segment, at 0 and 60. Both count as checks, but only the
            // first is reported, leaving diverge_frame at 0 and the mask at bit 3.
            region[3] ^= 1;
            reported += ir_player_check_hash(&p, region);
        }
        if (!ir_player_next(&p, &pad))
            break;
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(p.diverge_frame, 0u);
    EXPECT_EQ(p.diverge_mask, 1u << 3);
    EXPECT_EQ(p.checks, 2u);
    ir_free(&rec);
}

TEST(InputReplay, TheRegionHashFollowsItsFormula)
{
    // 2 MiB splits into 16 regions of 131072 bytes, the slice the Python model takes. The fixed
    // seed keeps the contents repeatable.
    std::vector<uint8_t> ram(2 * 1024 * 1024);
    std::mt19937 rng(3);
    for (uint8_t& b : ram)
        b = uint8_t(rng());
    uint64_t h[16];
    ir_ram_hash(ram.data(), ram.size(), h);
    psx_test::TempDir dir;
    psx_test::write_file(dir / "ram.bin", ram);
    // The model masks to 64 bits after the multiply because Python integers do not wrap.
    const std::string py = psx_test::run_shell_output(
        "python3 -c \"import struct,sys; m=open(sys.argv[1],'rb').read(); M=2**64-1\n"
        "for r in range(16):\n"
        "  h=0xCBF29CE484222325^r\n"
        "  for (w,) in struct.iter_unpack('<Q', m[r*131072:(r+1)*131072]):\n"
        "    h=((h^w)*0x100000001B3)&M; h^=h>>29\n"
        "  print(h)\" '" + (dir / "ram.bin") + "'");
    std::string mine;
    for (uint64_t v : h)
        mine += std::to_string(v) + "\n";
    EXPECT_EQ(py, mine);
    // With no RAM, each region's hash must be 0.
    ir_ram_hash(nullptr, 0, h);
    for (uint64_t v : h)
        EXPECT_EQ(v, 0u);
}

// In a child whose files may not grow past 4 KiB: the recording starts at a
// state load, its writes fall short, and that is told once and ends it.
TEST(InputReplay, AShortWriteIsReportedOnceAndEndsTheRecording)
{
    psx_test::TempDir dir;
    const std::string path = dir / "dev.qir", state = dir / "state.pst", log = dir / "stderr.txt";
    psx_test::write_text(state, "a state file");
    // Forked so that the file limit, the signal setting, the environment and the redirected stderr
    // stay out of the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(log.c_str(), "w", stderr);
        // By default SIGXFSZ kills the process; ignored, it lets the oversized write fail with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        setenv("PSX_X_INPUT_RECORD", path.c_str(), 1);
        unsetenv("PSX_X_INPUT_REPLAY");
        input_replay_init();
        input_replay_on_state_loaded(0, state.c_str());
        int recording_after = 0;
        // 2000 pad records would take 32000 bytes, far past the 4096 allowed, so the failure must
        // show up within the loop.
        for (int i = 0; i < 2000; ++i) {
            uint16_t b = 0xFFFF;
            uint8_t st[4] = {128, 128, 128, 128};
            input_replay_on_pad_read(&b, st, 0);
            // Counts the reads after which recording was still on; a total below 2000 shows that
            // it ended before the loop did.
            recording_after += input_replay_recording();
        }
        input_replay_shutdown();
        std::fflush(stderr);
        // _exit skips the destructors and exit handlers inherited from the parent, and does not
        // flush stdio, hence the flush before it.
        _exit(recording_after < 2000 && !input_replay_recording() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> err = psx_test::read_file(log);
    const std::string text(err.begin(), err.end());
    size_t count = 0;
    for (size_t at = text.find("recording ended"); at != std::string::npos; at = text.find("recording ended", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("[replay] input RECORD: writing " + path + " failed after "), std::string::npos) << text;
}

}  // namespace
