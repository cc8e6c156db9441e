// Replays the seed corpus of the section fuzz targets through the same
// entry points, each seed also in fixed mutations. Every seed runs in a
// child process that reports each input as it starts: an input that does
// not finish within its time limit is a hang and fails the test by name,
// and the input is kept for a rerun under the fuzzer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "section_fuzz.h"
#include "states/boot_state.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Entry = int (*)(const uint8_t*, size_t);

// Sanitizer builds run several times slower; still far below what a walk
// over billions of words would take.
constexpr auto kInputLimit = std::chrono::seconds(20);
constexpr int kMutations = 150;

Bytes read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Byte flips and sets, words set to all ones or a random value (the
// fields of these sections are mostly 32-bit counts), inserted and removed
// runs, truncations. Deterministic per seed and index.
Bytes mutate(const Bytes& seed, int index)
{
    std::mt19937 rng(1000003u * (uint32_t)index + (uint32_t)seed.size());
    Bytes b = seed;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        const size_t at = rng() % b.size();
        switch (rng() % 7) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = uint8_t(rng()); break;
        case 2:
        case 3: {
            const uint32_t v = rng() % 2 ? 0xFFFFFFFFu : (uint32_t)rng();
            for (size_t k = 0; k < 4 && (at & ~3u) + k < b.size(); ++k)
                b[(at & ~3u) + k] = uint8_t(v >> (8 * k));
            break;
        }
        case 4: b.insert(b.begin() + long(at), size_t(1 + rng() % 8), uint8_t(rng())); break;
        case 5: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 16))); break;
        case 6: b.resize(at); break;
        }
    }
    return b;
}

// Index -1 is the seed itself.
Bytes input(const Bytes& seed, int index) { return index < 0 ? seed : mutate(seed, index); }

void replay(const char* section, Entry entry)
{
    const fs::path dir = fs::path(STATE_FUZZ_CORPUS_DIR) / section;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;

    auto* progress = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE((void*)progress, MAP_FAILED);
    for (const fs::path& f : files) {
        const Bytes seed = read_all(f);
        *progress = -2;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = -1; i < kMutations; ++i) {
                const Bytes b = input(seed, i);
                *progress = i;
                entry(b.data(), b.size());
            }
            _exit(0);
        }
        int status = 0, seen = *progress;
        auto since = std::chrono::steady_clock::now();
        bool hung = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (*progress != seen) {
                seen = *progress;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > kInputLimit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                hung = true;
                break;
            }
        }
        if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            const Bytes bad = input(seed, *progress);
            const fs::path keep = fs::path(STATE_FUZZ_FINDINGS_DIR) /
                                  (std::string(section) + "-" + f.filename().string() + "-" + std::to_string(*progress));
            fs::create_directories(keep.parent_path());
            std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), (long)bad.size());
            ADD_FAILURE() << section << " " << f.filename() << " input " << *progress
                          << (hung ? " did not finish in its time limit" : " crashed") << "; kept as " << keep;
        }
    }
    munmap((void*)progress, sizeof(int));
}

TEST(StateSectionFuzzReplay, Dma) { replay("dma", state_fuzz_dma); }
TEST(StateSectionFuzzReplay, RootCounters) { replay("timers", state_fuzz_timers); }
TEST(StateSectionFuzzReplay, Interrupts) { replay("irq", state_fuzz_irq); }
TEST(StateSectionFuzzReplay, Gpu) { replay("gpu", state_fuzz_gpu); }
TEST(StateSectionFuzzReplay, RasteriserState) { replay("sw_state", state_fuzz_sw); }
TEST(StateSectionFuzzReplay, SaveStateFile) { replay("pst", state_fuzz_pst); }

// The file seeds are files the loader takes, so mutations start inside it.
TEST(StateSectionFuzzReplay, SaveStateFileSeedsLoad)
{
    state_fuzz_machine();
    static CPUState cpu;
    for (const char* name : {"rest.pst", "rest.raw.pst", "upload.pst", "upload.raw.pst"}) {
        const Bytes b = read_all(fs::path(STATE_FUZZ_CORPUS_DIR) / "pst" / name);
        EXPECT_EQ(boot_state_load_buffer_quiet(b.data(), b.size(), memory_get_bios_checksum(), 0x80010000u, &cpu), 1)
            << name;
    }
}

// Records of running transfers with 0xFFFFFFFF words left and as many
// cycles saved: refused, and the entry returns within its time limit.
TEST(StateSectionFuzzReplay, DmaRecordsThatWouldWalkBillionsOfWords)
{
    const Bytes seed = read_all(fs::path(STATE_FUZZ_CORPUS_DIR) / "dma" / "in_flight.bin");
    ASSERT_EQ(seed.size(), 253u);
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = uint8_t(v >> (8 * k));
    };
    struct Case {
        const char* what;
        int channel;
        size_t record;
        uint32_t chcr;
    } cases[] = {
        {"MDEC in", 0, 92, 0x01000201u},
        {"MDEC out", 1, 110, 0x01000200u},
        {"CD-ROM", 3, 128, 0x01000000u},
    };
    for (const Case& c : cases) {
        Bytes b = seed;
        put32(b, 12 * c.channel + 8, c.chcr);
        b[c.record] = 1;
        for (size_t field : {2u, 6u, 10u})
            put32(b, c.record + field, 0xFFFFFFFFu);
        const auto t0 = std::chrono::steady_clock::now();
        state_fuzz_dma(b.data(), b.size());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kInputLimit) << c.what;
    }
}

// An idle list record written zeroed (as before any list ran) is read as
// one that met no empty node; the writer then says so, and the target
// takes that as the section it was given, not as a difference. A list
// that did walk nodes keeps its rank of 0.
TEST(StateSectionFuzzReplay, DmaIdleListWrittenZeroedIsTakenInItsNormalForm)
{
    const Bytes seed = read_all(fs::path(STATE_FUZZ_CORPUS_DIR) / "dma" / "reset.bin");
    ASSERT_EQ(seed.size(), 253u);
    constexpr size_t list = 146, nodes = list + 28, rank = list + 40;
    Bytes zeroed = seed;
    for (size_t k = list; k < list + 44; ++k)
        zeroed[k] = 0;
    Bytes walked = zeroed;
    walked[nodes] = 3;
    walked[list + 36] = 3;  // words moved
    for (const Bytes& b : {zeroed, walked}) {
        EXPECT_EXIT((state_fuzz_dma(b.data(), b.size()), _exit(0)), ::testing::ExitedWithCode(0), "")
            << "nodes " << int(b[nodes]);
        dma_init();
        ASSERT_EQ(dma_snapshot_read(b.data(), uint32_t(b.size())), 1);
        Bytes back(b.size());
        dma_snapshot_write(back.data());
        const uint32_t got = uint32_t(back[rank]) | uint32_t(back[rank + 1]) << 8 | uint32_t(back[rank + 2]) << 16 |
                             uint32_t(back[rank + 3]) << 24;
        EXPECT_EQ(got, b[nodes] ? 0u : 0xFFFFFFFFu) << "nodes " << int(b[nodes]);
        dma_init();
    }
}

}  // namespace
