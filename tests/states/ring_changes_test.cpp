// Captures into the snapshot ring copy only the RAM, sound RAM and VRAM
// that changed since the buffer they reuse was written. Over programs that
// write memory every way the machine can (stores of each width and fill
// loops, DMA from the CD-ROM, MDEC, GPU and SPU, the ordering-table clear,
// sound RAM uploads, the SPU's own capture writes), with host writes and a
// state load in between, every ring snapshot must be byte for byte the raw
// state a fresh buffer gets at the same moment; also when the buffers come
// from the warming thread, holding a copy of an earlier snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_vram_dirty.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"
#include "states/snap_ring.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBios = 0x5EEDB105u, kEntry = 0x80010000u;
constexpr uint64_t kFramesBefore = 60, kFramesAfter = 40;
constexpr uint64_t kLoadAt = 54;  // the frame whose resume point loads the state saved at 30
constexpr uint32_t kEvery = 3;  // frames between captures

struct Case {
    const char* name;
    const char* disc;
};

struct Tally {
    RbeSnapRing* ring = nullptr;
    bool warming = false;
    uint32_t tick = 0, compared = 0, mismatched = 0, partial = 0, vram_wrong = 0;
    std::string first_bad;
    Bytes saved;  // the state the load goes back to
    uint32_t saved_pc = 0;
    bool loaded = false;
};

// The offset of the first differing byte and the section it lies in.
std::string where(const Bytes& a, const Bytes& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t at = 0;
    while (at < n && a[at] == b[at])
        ++at;
    char text[160];
    std::snprintf(text, sizeof text, "sizes %zu and %zu, first difference at byte %zu", a.size(), b.size(), at);
    return text;
}

// The payload of the section tag in a raw state (records of u32 tag, u32
// flags, u64 length after the header); null when absent.
const uint8_t* section(const Bytes& state, uint32_t tag, uint64_t* len)
{
    using namespace boot_state_wire;
    size_t at = kHeaderBytes;
    while (at + kRecordBytes <= state.size()) {
        uint32_t t = 0;
        uint64_t n = 0;
        std::memcpy(&t, &state[at], 4);
        std::memcpy(&n, &state[at + 8], 8);
        at += kRecordBytes;
        if (n > state.size() - at)
            return nullptr;
        if (t == tag) {
            *len = n;
            return &state[at];
        }
        at += n;
    }
    return nullptr;
}

// A capture into the ring against a raw save into a fresh buffer, at the
// same resume point (the CPU record at the resume PC, as rewind takes it).
void capture_and_compare(Tally& r, CPUState* cpu, uint32_t pc)
{
    CPUState c = *cpu;
    c.pc = pc;
    ++r.tick;
    if (!psx_capture_ring_save(r.ring, r.tick, &c, kBios, kEntry)) {
        ++r.mismatched;
        r.first_bad = "a ring capture failed";
        return;
    }
    const uint32_t copied = boot_state_last_raw_pages_copied();
    // The warming thread has the next buffers ready before the next
    // capture, as it has at the pace of play.
    if (r.warming && !rbe_snap_ring_warm_settle(10000)) {
        ++r.mismatched;
        r.first_bad = "the warming thread did not settle";
    }
    size_t n = 0;
    const uint8_t* p = rbe_snap_ring_peek(r.ring, r.tick, &n);
    const Bytes ring(p, p + n);
    uint8_t* full = nullptr;
    size_t full_len = 0;
    if (!boot_state_save_buffer_raw(&c, kBios, kEntry, &full, &full_len)) {
        ++r.mismatched;
        r.first_bad = "a fresh raw save failed";
        return;
    }
    const Bytes fresh(full, full + full_len);
    std::free(full);
    const uint32_t all = boot_state_last_raw_pages_copied();
    ++r.compared;
    // VRAM as the renderer reads it out, not through the writer's mirror.
    std::vector<uint16_t> vram(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
    uint64_t vram_len = 0;
    const uint8_t* v = section(ring, boot_state_wire::BS_SEC_VRAM, &vram_len);
    if (!v || vram_len != vram.size() * 2 || std::memcmp(v, vram.data(), vram_len) != 0)
        ++r.vram_wrong;
    if (copied < all)
        ++r.partial;
    if (ring != fresh) {
        if (!r.mismatched)
            r.first_bad = "tick " + std::to_string(r.tick) + ": " + where(ring, fresh);
        ++r.mismatched;
    }
}

class RingChanges : public ::testing::TestWithParam<Case> {
protected:
    void run_captures(Tally& r);
};

TEST_P(RingChanges, EveryCaptureEqualsAFreshOne)
{
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, GetParam().disc, why, sizeof why)) << why;
    gpu_vram_dirty_set_tracking(1);
    Tally r;
    // Depth 3: each capture past the third reuses the buffer of the capture
    // three before, so changes of three intervals must all be caught.
    r.ring = rbe_snap_ring_create(3);
    ASSERT_NE(r.ring, nullptr);
    run_captures(r);
    rbe_snap_ring_destroy(r.ring);
    gpu_vram_dirty_set_tracking(0);

    EXPECT_EQ(r.mismatched, 0u) << r.first_bad;
    EXPECT_EQ(r.vram_wrong, 0u);
    EXPECT_GE(r.compared, (uint32_t)((kFramesBefore + kFramesAfter) / kEvery) - 4);
    // The captures did copy less than everything (else this shows nothing).
    EXPECT_GT(r.partial, r.compared / 2);
}

// A ring deeper than the run, warming: every capture takes a fresh buffer
// from the warming thread, which copied an earlier snapshot into it, so
// all but the first capture and the one after the load copy only changes.
TEST_P(RingChanges, CapturesIntoWarmedCopiesEqualFreshOnes)
{
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, GetParam().disc, why, sizeof why)) << why;
    gpu_vram_dirty_set_tracking(1);
    Tally r;
    r.warming = true;
    r.ring = rbe_snap_ring_create(40);
    ASSERT_NE(r.ring, nullptr);
    rbe_snap_ring_set_warming(r.ring, 1);
    psx_capture_ring_warm(r.ring, 0);
    run_captures(r);
    rbe_snap_ring_destroy(r.ring);
    gpu_vram_dirty_set_tracking(0);

    EXPECT_EQ(r.mismatched, 0u) << r.first_bad;
    EXPECT_EQ(r.vram_wrong, 0u);
    EXPECT_GE(r.compared, (uint32_t)((kFramesBefore + kFramesAfter) / kEvery) - 4);
    EXPECT_GE(r.partial + 2, r.compared);
}

void RingChanges::run_captures(Tally& r)
{
    bs_machine::g_on_frame = [&r](uint64_t frame) {
        if (frame % kEvery != 0 || frame > kLoadAt)
            return;
        bs_machine::at_next_resume([&r, frame](CPUState* cpu, uint32_t pc) {
            if (frame == kLoadAt) {
                // A state load in between: the machine goes back to frame
                // 30, and the ring's buffers, written later, hold what the
                // load replaced.
                r.loaded = boot_state_load_buffer(r.saved.data(), r.saved.size(), kBios, kEntry, cpu) == 1;
                if (r.loaded)
                    bs_machine::after_load(cpu);
                psx_request_return_to_lobby();
                return;
            }
            capture_and_compare(r, cpu, pc);
            // Host writes beside the guest's own: a word, a half and a byte
            // into the top of RAM, below the stack.
            const uint32_t a = 0x801F0000u + (uint32_t)(frame % 64) * 0x1000u;
            psx_host_write_word(a, 0xC0DE0000u | (uint32_t)frame);
            psx_host_write_half(a + 6, (uint16_t)frame);
            psx_host_write_byte(a + 9, (uint8_t)frame);
            if (frame == 33) {
                // Pixels the state saved at 30 does not have, in rows the
                // programs never draw to: the load must take them back out
                // of every buffer.
                std::vector<uint16_t> mark(64 * 8, 0x7C1F);
                gr_vram_transfer_in(960, 500, 64, 8, mark.data());
            }
            if (frame == 30) {
                CPUState c = *cpu;
                c.pc = pc;
                uint8_t* blob = nullptr;
                size_t len = 0;
                if (boot_state_save_buffer(&c, kBios, kEntry, &blob, &len)) {
                    r.saved.assign(blob, blob + len);
                    r.saved_pc = pc;
                }
                std::free(blob);
            }
        });
    };
    bs_machine::run(kFramesBefore);
    bs_machine::g_at_resume = nullptr;
    ASSERT_FALSE(r.saved.empty());
    ASSERT_TRUE(r.loaded);
    bs_machine::g_on_frame = [&r](uint64_t frame) {
        if (frame % kEvery == 0)
            bs_machine::at_next_resume([&r](CPUState* cpu, uint32_t pc) { capture_and_compare(r, cpu, pc); });
    };
    bs_machine::run(kFramesAfter, r.saved_pc);
    bs_machine::g_on_frame = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Programs, RingChanges,
                         ::testing::Values(PSX_RING_CHANGE_DISCS),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
