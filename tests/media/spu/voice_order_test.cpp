// A block renders voice by voice unless something inside it depends on the
// order of voices within a frame. Random register sets render both ways from
// one start and must agree on every sample, the sound RAM, the saved state
// and the event ring.
#include <random>

#include "spu_fixture.h"

namespace {

using namespace spu_test;

class VoiceOrder : public SpuMachine {
protected:
    void TearDown() override
    {
        spu_debug_force_frame_order(0);
        spu_debug_reference_voices(0);
        SpuMachine::TearDown();
    }
};

struct Rendered {
    std::vector<int16_t> out;
    std::vector<uint8_t> ram, state;
    std::vector<SpuEvent> events;
};

// Sets up a random but playable SPU from a seed and renders blocks of random lengths.
Rendered render_seed(uint32_t seed, int force_frame_order, int reference_voices = 0)
{
    spu_init();
    spu_event_reset();
    spu_debug_force_frame_order(force_frame_order);
    spu_debug_reference_voices(reference_voices);
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    // Sound RAM: eight looping sounds of 64 ADPCM blocks with random shifts,
    // filters and inner flags; each starts with a loop start and ends looping
    // back or stopping, as sound data does.
    spu_write(kTsa, 0x1000 / 8);
    for (int b = 0; b < 512; ++b) {
        uint32_t flags = rnd(12) == 0 ? 0x04 : 0x00;
        if (b % 64 == 0)
            flags = 0x04;
        else if (b % 64 == 63)
            flags = rnd(4) ? 0x03 : 0x01;
        spu_write(kFifo, (rnd(5) << 4 | rnd(13)) | flags << 8);
        for (int i = 0; i < 7; ++i)
            spu_write(kFifo, rng() & 0xFFFF);
    }
    const int rev_preset = (int)rnd(2);
    for (int i = 0; i < 32; ++i)
        spu_write(0x1F801DC0u + 2u * (uint32_t)i, rev_preset ? (rng() & 0x3FFF) : 0);
    spu_write(0x1F801DA2u, 0xE000);
    spu_write(0x1F801D84u, rng() & 0x7FFF);
    spu_write(0x1F801D86u, rng() & 0x7FFF);
    spu_write(kMainL, rnd(3) == 0 ? 0x8000 | (rng() & 0x7F7F) : rng() & 0x3FFF);
    spu_write(kMainR, rng() & 0x3FFF);
    spu_write(0x1F801DB0u, rng() & 0x7FFF);
    spu_write(0x1F801DB2u, rng() & 0x7FFF);
    spu_write(kIrqAddr, rng() & 0xFFFF);
    for (int v = 0; v < 24; ++v) {
        auto vol = [&]() { return rnd(4) == 0 ? 0x8000 | (rng() & 0x7F7F) : rng() & 0x3FFF; };
        spu_write(voice_reg(v, 0), vol());
        spu_write(voice_reg(v, 1), vol());
        spu_write(voice_reg(v, 2), rnd(6) == 0 ? 0 : rng() & 0x5FFF);
        // Every fifth seed one voice plays from the capture buffers the mixer writes.
        const uint32_t start = seed % 5 == 0 && v == 7 ? 0x0400 : 0x1000 + 0x400 * rnd(8);
        spu_write(voice_reg(v, 3), start / 8);
        spu_write(voice_reg(v, 4), rng() & 0xFFFF);
        spu_write(voice_reg(v, 5), rng() & 0xFFFF);
    }
    spu_write(0x1F801D90u, rng() & 0xFFFE);
    spu_write(0x1F801D92u, rng() & 0xFF);
    spu_write(0x1F801D94u, rnd(3) == 0 ? rng() & 0xFFFF : 0);
    spu_write(0x1F801D98u, rng() & 0xFFFF);
    spu_write(0x1F801D9Au, rng() & 0xFF);
    // On, random noise clock, reverb writes, CD input; every fourth seed with the interrupt on.
    uint32_t cnt = 0x8000 | (rng() & 0x3F00) | 0x0085;
    if (seed % 4 == 3)
        cnt |= 0x40;
    spu_write(kSpuCnt, cnt);
    // Voices never keyed on walk sound RAM from address 0, the capture area, so
    // most seeds key on all of them.
    const uint32_t kon = seed % 3 == 0 ? rng() & 0xFFFFFF : 0xFFFFFF;
    spu_write(kKonLo, kon & 0xFFFF);
    spu_write(kKonLo + 2, kon >> 16);
    std::vector<int16_t> cd(2 * 20000);
    for (auto& s : cd)
        s = (int16_t)rng();
    spu_cd_audio_push(cd.data(), 20000);
    Rendered r;
    for (int block = 0; block < 24; ++block) {
        const int n = 1 + (int)rnd(block % 3 == 0 ? 2048 : 64);
        std::vector<int16_t> out(2 * (size_t)n);
        spu_render_block(out.data(), n);
        r.out.insert(r.out.end(), out.begin(), out.end());
        if (block == 12) {
            const uint32_t koff = rng() & 0xFFFF;
            spu_write(kKoffLo, koff);
            spu_write(kKonLo, koff & rng());
        }
    }
    const uint8_t* ram = spu_get_ram();
    r.ram.assign(ram, ram + spu_get_ram_bytes());
    r.state.resize(spu_snapshot_bytes());
    spu_snapshot_write(r.state.data());
    r.events.resize(spu_event_total() < 4096 ? spu_event_total() : 4096);
    r.events.resize(spu_event_get(r.events.data(), (uint32_t)r.events.size()));
    return r;
}

void expect_same(const Rendered& a, const Rendered& b, uint32_t seed)
{
    ASSERT_EQ(a.out, b.out) << "seed " << seed;
    ASSERT_EQ(a.ram, b.ram) << "seed " << seed;
    ASSERT_EQ(a.state, b.state) << "seed " << seed;
    ASSERT_EQ(a.events.size(), b.events.size()) << "seed " << seed;
    for (size_t i = 0; i < a.events.size(); ++i) {
        EXPECT_EQ(a.events[i].seq, b.events[i].seq);
        EXPECT_EQ(a.events[i].kind, b.events[i].kind) << "seed " << seed << " event " << i;
        EXPECT_EQ(a.events[i].voice, b.events[i].voice) << "seed " << seed << " event " << i;
        EXPECT_EQ(a.events[i].addr, b.events[i].addr) << "seed " << seed << " event " << i;
    }
}

// The fast voice loop (runs between block ends and envelope steps, the
// vector taps, the mix after each voice, the decode with its clamp off the
// filter chain) against voices stepped one sample at a time with the plain
// decode and the table read as listed, both ways of ordering a block.
TEST_F(VoiceOrder, FastVoicesEqualTheSampleBySampleReference)
{
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const Rendered ref = render_seed(seed, seed & 1, 1);
        expect_same(render_seed(seed, 0), ref, seed);
        expect_same(render_seed(seed, 1), ref, seed);
    }
}

TEST_F(VoiceOrder, VoiceByVoiceBlocksEqualFrameByFrame)
{
    uint64_t events_seen = 0, by_voice0 = 0, redone0 = 0;
    spu_debug_voice_order_stats(&by_voice0, &redone0);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const Rendered a = render_seed(seed, 1);
        const Rendered b = render_seed(seed, 0);
        ASSERT_EQ(a.out, b.out) << "seed " << seed;
        ASSERT_EQ(a.ram, b.ram) << "seed " << seed;
        ASSERT_EQ(a.state, b.state) << "seed " << seed;
        ASSERT_EQ(a.events.size(), b.events.size()) << "seed " << seed;
        for (size_t i = 0; i < a.events.size(); ++i) {
            EXPECT_EQ(a.events[i].seq, b.events[i].seq);
            EXPECT_EQ(a.events[i].kind, b.events[i].kind) << "seed " << seed << " event " << i;
            EXPECT_EQ(a.events[i].voice, b.events[i].voice) << "seed " << seed << " event " << i;
            EXPECT_EQ(a.events[i].addr, b.events[i].addr) << "seed " << seed << " event " << i;
        }
        events_seen += a.events.size();
    }
    EXPECT_GT(events_seen, 100u) << "the streams exercise loop and stop events";
    uint64_t by_voice = 0, redone = 0;
    spu_debug_voice_order_stats(&by_voice, &redone);
    EXPECT_GT(by_voice - by_voice0, 100u) << "most blocks render voice by voice";
    EXPECT_GT(redone - redone0, 0u) << "voices reading the capture or reverb area render frame by frame";
}

}  // namespace
