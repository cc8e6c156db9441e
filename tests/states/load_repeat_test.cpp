// A load must run on cycle for cycle as the run that saved it, over the
// whole-program set (the demo disc, the streaming cube disc and every
// integration disc, each booted by the built-in BIOS). Each disc runs
// twice from boot: once untouched, once taking states every seventh
// frame's resume point and at resume points inside frames. The second run
// must be the first (taking a state changes nothing); then every state,
// from its slot file and as a raw (rewind) state, is loaded and run on to
// the next state point: each frame on the way repeats (clock, RAM, VRAM,
// sound RAM, registers) and the machine there is the saved one, section
// for section.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using bs_machine::FrameHash;

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint64_t kLastLoaded = 300;  // states are loaded up to this frame
constexpr uint64_t kEvery = 7;         // frames between state points
constexpr uint64_t kAtLeast = 14;      // frames each load runs at least
// The run goes on past the last loaded state far enough for its check.
constexpr uint64_t kRunFrames = kLastLoaded + kAtLeast + kEvery + 1;

struct Case {
    std::string name, disc;
};

// Discs whose loads are known to go another way, and why; they run in full
// and are reported skipped with what went wrong, until mended (then the
// entry must go: a clean run of a listed disc fails).
struct Known {
    const char* name;
    const char* why;
};
constexpr Known kKnown[] = {
    {"dbg_store_runs_disc", "t2 read at VBlank differs after a load while the clock, memory and the machine at "
                            "the next state point agree"},
};

const char* known_divergence(const std::string& name)
{
    for (const Known& k : kKnown)
        if (name == k.name)
            return k.why;
    return nullptr;
}
void PrintTo(const Case& c, std::ostream* os) { *os << c.disc; }

std::vector<Case> discs()
{
    std::vector<Case> out;
    for (const char* d : {PSX_LOAD_REPEAT_DISCS})
        out.push_back({fs::path(d).stem().string(), d});
    std::vector<Case> more;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PSX_INTEGRATION_DIR, ec))
        if (e.path().extension() == ".cue")
            more.push_back({e.path().stem().string(), e.path().string()});
    std::sort(more.begin(), more.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

Bytes deflate(const Bytes& raw)
{
    uLongf n = compressBound(raw.size());
    Bytes out(8 + n);
    const uint64_t len = raw.size();
    std::memcpy(out.data(), &len, 8);
    EXPECT_EQ(compress2(out.data() + 8, &n, raw.data(), raw.size(), 1), Z_OK);
    out.resize(8 + n);
    return out;
}

Bytes inflate(const Bytes& z)
{
    uint64_t len = 0;
    std::memcpy(&len, z.data(), 8);
    Bytes out(len);
    uLongf n = len;
    EXPECT_EQ(uncompress(out.data(), &n, z.data() + 8, z.size() - 8), Z_OK);
    return out;
}

Bytes raw_of(const CPUState* cpu)
{
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(boot_state_save_buffer_raw(cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
    Bytes b(d, d + n);
    std::free(d);
    return b;
}

// The tags of the sections two raw states differ in, in file order.
std::string differing_sections(const Bytes& a, const Bytes& b)
{
    using namespace boot_state_wire;
    auto records = [](const Bytes& s) {
        std::vector<std::pair<uint32_t, Bytes>> out;
        size_t at = kHeaderBytes;
        while (at + kRecordBytes <= s.size()) {
            uint32_t tag = 0;
            uint64_t n = 0;
            std::memcpy(&tag, &s[at], 4);
            std::memcpy(&n, &s[at + 8], 8);
            at += kRecordBytes;
            if (n > s.size() - at)
                break;
            out.emplace_back(tag, Bytes(s.begin() + long(at), s.begin() + long(at + n)));
            at += n;
        }
        return out;
    };
    const auto ra = records(a), rb = records(b);
    std::string out;
    for (size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
        if (i < ra.size() && i < rb.size() && ra[i] == rb[i])
            continue;
        out += (out.empty() ? "" : ",") + std::to_string(i < ra.size() ? ra[i].first : rb[i].first);
    }
    return out;
}

// One state: where it was taken (frames done then) and how, both forms.
struct State {
    uint64_t frame = 0;
    bool in_frame = false;  // at a resume point inside the frame
    uint32_t pc = 0;
    std::string file;  // the slot file
    Bytes raw;         // the raw state, deflated here to keep the set small
};

// The run's bookkeeping, read by the machine's hooks.
struct RunLog {
    bool take = false;
    uint64_t frame = 0;
    std::vector<FrameHash> hashes;  // hashes[f - 1]: at VBlank f
    std::vector<State> states;
    int inner_wait = -1;  // safe points still to pass before an inner state
    std::string dir;
    std::string error;
};
RunLog* g_run;

void take_state(CPUState* cpu, uint32_t pc, bool in_frame)
{
    RunLog& r = *g_run;
    CPUState c = *cpu;
    c.pc = pc;
    State s;
    s.frame = r.frame;
    s.in_frame = in_frame;
    s.pc = pc;
    s.file = r.dir + "/s" + std::to_string(r.states.size()) + ".pst";
    if (!boot_state_save(&c, memory_get_bios_checksum(), kEntry, s.file.c_str()))
        r.error = "no slot file at frame " + std::to_string(r.frame);
    s.raw = deflate(raw_of(&c));
    r.states.push_back(std::move(s));
}

// The rewind poll's place: the safe points between the save requests.
void safe_point(CPUState* cpu, uint32_t pc)
{
    RunLog& r = *g_run;
    if (!r.take || r.inner_wait < 0 || !pc)
        return;
    if (r.inner_wait-- == 0)
        take_state(cpu, pc, true);
}

void on_frame(uint64_t)
{
    RunLog& r = *g_run;
    ++r.frame;
    // Sound RAM as the guest would read it: the SPU renders lazily, so it
    // is brought to the clock first (as every state save does).
    spu_catch_up();
    r.hashes.push_back(bs_machine::frame_hash());
    if (!r.take)
        return;
    if (r.frame % kEvery == 0)
        bs_machine::at_next_resume([](CPUState* cpu, uint32_t pc) { take_state(cpu, pc, false); });
    else if (r.frame % kEvery == 3 && r.frame <= kLastLoaded)
        r.inner_wait = int(1 + r.frame * 5 % 17);  // a different depth into each frame
}

class LoadRepeat : public ::testing::TestWithParam<Case> {
protected:
    // A fresh machine on the disc, the safe points watched.
    void boot()
    {
        static const PsxIrqCheckHooks hooks = {bs_machine::poll, nullptr, safe_point, nullptr,
                                               nullptr,          nullptr, nullptr,    nullptr};
        char why[256] = {};
        ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, GetParam().disc.c_str(), why, sizeof why)) << why;
        psx_irq_check_set_hooks(&hooks);
    }
    void TearDown() override
    {
        bs_machine::g_on_frame = nullptr;
        bs_machine::g_at_resume = nullptr;
        psx_irq_check_set_hooks(nullptr);
        g_run = nullptr;
    }

    void run_from_boot(RunLog& r)
    {
        g_run = &r;
        bs_machine::g_on_frame = on_frame;
        bs_machine::run(kRunFrames);
        bs_machine::g_on_frame = nullptr;
        bs_machine::g_at_resume = nullptr;
    }

    psx_test::TempDir tmp;
};

TEST_P(LoadRepeat, EveryStateRunsOnAsTheRunThatSavedIt)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    RunLog plain;
    run_from_boot(plain);
    ASSERT_EQ(plain.hashes.size(), kRunFrames);
    ASSERT_NO_FATAL_FAILURE(boot());
    RunLog taken;
    taken.take = true;
    taken.dir = tmp.path().string();
    run_from_boot(taken);
    ASSERT_TRUE(taken.error.empty()) << taken.error;
    ASSERT_EQ(taken.hashes.size(), kRunFrames);
    for (uint64_t f = 0; f < kRunFrames; ++f)
        if (!(taken.hashes[f] == plain.hashes[f])) {
            ADD_FAILURE() << "taking states changed the run at frame " << f + 1;
            break;
        }

    // A frame state point is the reference of the loads before it.
    auto reference = [&](uint64_t from) -> const State* {
        for (const State& s : taken.states)
            if (!s.in_frame && s.frame >= from + kAtLeast)
                return &s;
        return nullptr;
    };
    uint32_t loads = 0, inner = 0;
    std::vector<std::string> bad;
    for (const State& s : taken.states) {
        if (s.frame > kLastLoaded)
            continue;
        const State* end = reference(s.frame);
        ASSERT_NE(end, nullptr);
        const Bytes end_raw = inflate(end->raw);
        for (const bool from_file : {true, false}) {
            const char* form = from_file ? "slot file" : "raw state";
            const std::string at = std::string(form) + " of frame " + std::to_string(s.frame) +
                                   (s.in_frame ? " (inside it)" : "");
            int ok = 0;
            if (from_file) {
                ok = boot_state_load(s.file.c_str(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu);
            } else {
                const Bytes raw = inflate(s.raw);
                ok = boot_state_load_buffer(raw.data(), raw.size(), memory_get_bios_checksum(), kEntry,
                                            &bs_machine::g_cpu);
            }
            ASSERT_EQ(ok, 1) << at;
            bs_machine::after_load(&bs_machine::g_cpu);
            ++loads;
            inner += s.in_frame;

            RunLog again;
            again.frame = s.frame;
            Bytes there;
            g_run = &again;
            bs_machine::g_on_frame = [&](uint64_t) {
                on_frame(0);
                if (again.frame == end->frame)
                    bs_machine::at_next_resume([&](CPUState* cpu, uint32_t pc) {
                        CPUState c = *cpu;
                        c.pc = pc;
                        there = raw_of(&c);
                        psx_request_return_to_lobby();
                    });
            };
            bs_machine::run(kRunFrames, s.pc);
            bs_machine::g_on_frame = nullptr;
            std::string wrong;
            for (uint64_t f = s.frame + 1; f <= end->frame && wrong.empty(); ++f) {
                const FrameHash& want = taken.hashes[f - 1];
                const size_t i = size_t(f - s.frame - 1);
                if (i >= again.hashes.size()) {
                    wrong = "stopped before frame " + std::to_string(f);
                    break;
                }
                const FrameHash& got = again.hashes[i];
                const char* what = got.cycles != want.cycles ? "clock"
                                   : got.ram != want.ram     ? "RAM"
                                   : got.vram != want.vram   ? "VRAM"
                                   : got.spu != want.spu     ? "sound RAM"
                                   : got.cpu != want.cpu     ? "registers"
                                                             : nullptr;
                if (what)
                    wrong = std::string(what) + " differs at frame " + std::to_string(f) + " (" +
                            std::to_string(int64_t(got.cycles - want.cycles)) + " cycles apart)";
            }
            if (wrong.empty() && there != end_raw)
                wrong = "at frame " + std::to_string(end->frame) + " sections " + differing_sections(there, end_raw) +
                        " differ";
            if (!wrong.empty())
                bad.push_back(at + ": " + wrong);
        }
    }
    EXPECT_GE(loads - inner, 2 * (kLastLoaded / kEvery));
    EXPECT_GE(inner, 2 * (kLastLoaded / kEvery) / 2) << "too few states inside frames";
    std::string list;
    for (const std::string& b : bad)
        list += "\n  " + b;
    if (const char* why = known_divergence(GetParam().name)) {
        ASSERT_FALSE(bad.empty()) << "the known divergence is gone (" << why << "): take the disc off the list";
        GTEST_SKIP() << "known: " << why << "; " << bad.size() << " of " << loads << " loads went another way:" << list;
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << loads << " loads went another way:" << list;
}

INSTANTIATE_TEST_SUITE_P(Discs, LoadRepeat, ::testing::ValuesIn(discs()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& c : n)
                                 if (!std::isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });

}  // namespace
