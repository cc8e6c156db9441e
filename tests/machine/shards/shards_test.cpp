// Data shards: recording a guest function's effect, the file it leaves
// (named by a CRC-32 checked against zlib), replay in a second process,
// the cycle credit in chunks with interrupt checks, what poisons a
// recording, and files the loader must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/data_shard_file.h"
#include "shard_machine.h"
#include "fifo_wait.h"
#include "test_support.h"

extern "C" {
void __real_psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
}

namespace {
std::vector<std::pair<uint64_t, uint32_t>> g_checks;
}

extern "C" void __wrap_psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc)
{
    g_checks.emplace_back(psx_get_cycle_count(), resume_pc);
    __real_psx_check_interrupts_at(cpu, resume_pc);
}

namespace {

using namespace shard_machine;
namespace fs = std::filesystem;

constexpr uint32_t kRamIdx(uint32_t addr) { return addr & 0x1FFFFFu; }

std::vector<fs::path> shard_files(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path());
    return out;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    return (uint32_t)b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

// A shard file written here field by field, not by the runtime's writer.
struct RawShard {
    uint32_t key = kCopy;
    uint64_t cost = 100;
    uint32_t args[4] = {};
    uint32_t regs[19] = {};
    std::vector<std::pair<uint32_t, uint32_t>> rd, wr;
    std::vector<uint8_t> rd_bytes, wr_bytes;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> o;
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                o.push_back((uint8_t)(v >> (8 * i)));
        };
        for (uint32_t v : {0x31534450u, key, (uint32_t)cost, (uint32_t)(cost >> 32), (uint32_t)rd.size(),
                           (uint32_t)wr.size(), (uint32_t)rd_bytes.size(), (uint32_t)wr_bytes.size()})
            put(v);
        for (uint32_t a : args)
            put(a);
        for (uint32_t r : regs)
            put(r);
        for (auto [i, l] : rd) {
            put(i);
            put(l);
        }
        o.insert(o.end(), rd_bytes.begin(), rd_bytes.end());
        for (auto [i, l] : wr) {
            put(i);
            put(l);
        }
        o.insert(o.end(), wr_bytes.begin(), wr_bytes.end());
        return o;
    }
};

class Shards : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds_forget_all();
        ds_set_enabled(0);
        ASSERT_TRUE(boot(cpu));
        fill_source(7);
        dir = tmp.path() / "SHARDGAME" / "datashards";
    }
    void TearDown() override
    {
        ds_set_enabled(0);
        ds_forget_all();
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }
    void start()
    {
        ds_init(tmp.path().c_str(), "SHARDGAME");
        ds_set_enabled(1);
    }
    DsStats stats()
    {
        DsStats s;
        ds_get_stats(&s);
        return s;
    }
    // A shard of a one-word copy from kSrc (its bytes as they are now) to
    // kDst, writing byte b four times.
    RawShard one_word_copy(uint8_t b)
    {
        RawShard s;
        s.args[0] = kSrc;
        s.args[1] = kDst;
        s.args[2] = 1;
        s.rd = {{kRamIdx(kSrc), 4}};
        for (int i = 0; i < 4; ++i)
            s.rd_bytes.push_back(psx_read_byte_raw(kSrc + i));
        s.wr = {{kRamIdx(kDst), 4}};
        s.wr_bytes = {b, b, b, b};
        return s;
    }
    void write_raw(const RawShard& s, const std::string& name)
    {
        fs::create_directories(dir);
        psx_test::write_file(dir / name, s.bytes());
    }

    CPUState cpu;
    psx_test::TempDir tmp;
    fs::path dir;
};

TEST_F(Shards, OffRecordsNothing)
{
    ds_init(tmp.path().c_str(), "SHARDGAME");
    EXPECT_EQ(call(cpu, kCopy, kSrc, kDst, 16, 0), 0);
    EXPECT_EQ(stats().enters, 0u);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_TRUE(shard_files(dir).empty());
}

TEST_F(Shards, RecordingWritesOneFileNamedByKeyAndReadCrc)
{
    start();
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, kWords, 0), 0);
    EXPECT_EQ(stats().captures_ok, 1u);
    const auto files = shard_files(dir);
    ASSERT_EQ(files.size(), 1u);

    // The function read the source words and nothing else.
    const uint8_t* src = memory_get_ram_ptr() + kRamIdx(kSrc);
    char want[32];
    std::snprintf(want, sizeof want, "%08X_%08lX.dss", kCopy, crc32(0, src, kWords * 4));
    EXPECT_EQ(files[0].filename().string(), want);

    const std::vector<uint8_t> f = psx_test::read_file(files[0]);
    ASSERT_GE(f.size(), 124u + 16u);
    EXPECT_EQ(le32(f, 0), 0x31534450u);
    EXPECT_EQ(le32(f, 4), kCopy);
    EXPECT_EQ(le32(f, 16), 1u) << "the source spans two adjacent pages and is one read range";
    EXPECT_EQ(le32(f, 20), 1u);
    EXPECT_EQ(le32(f, 24), kWords * 4);
    EXPECT_EQ(le32(f, 28), kWords * 4);
    EXPECT_EQ(le32(f, 32), kSrc) << "a0 at entry";
    EXPECT_EQ(le32(f, 124), kRamIdx(kSrc));
    EXPECT_EQ(le32(f, 128), kWords * 4);
    EXPECT_EQ(f.size(), 124u + 8 + kWords * 4 + 8 + kWords * 4);
}

TEST_F(Shards, SecondCallWithTheSameInputsIsReplayed)
{
    start();
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 0), 0);
    const uint32_t v0 = cpu.gpr[2];
    // Undo the copy; the replay must write it again.
    for (uint32_t i = 0; i < 64; ++i)
        psx_write_word_raw(kDst + 4 * i, 0);
    cpu.gpr[2] = 0;
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 0), 1);
    EXPECT_EQ(cpu.gpr[2], v0);
    EXPECT_EQ(psx_read_word_raw(kDst + 4 * 63), psx_read_word_raw(kSrc + 4 * 63));
    EXPECT_EQ(stats().replays, 1u);
    EXPECT_EQ(stats().bytes_replayed, 256u);
}

TEST_F(Shards, AChangedReadByteIsNotReplayedAndRecordsAgain)
{
    start();
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 0), 0);
    psx_write_byte_raw(kSrc + 100, (uint8_t)(psx_read_byte_raw(kSrc + 100) + 1));
    EXPECT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 0), 0);
    EXPECT_EQ(stats().verify_fail, 1u);
    EXPECT_EQ(stats().captures_armed, 2u);
    EXPECT_EQ(shard_files(dir).size(), 2u) << "a second shard of the same function";
    EXPECT_EQ(psx_read_byte_raw(kDst + 100), psx_read_byte_raw(kSrc + 100));
}

TEST_F(Shards, OtherArgumentsAreAnotherShard)
{
    start();
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 0), 0);
    EXPECT_EQ(call(cpu, kCopy, kSrc, kDst, 64, 1), 0) << "a3 differs";
    EXPECT_EQ(stats().verify_fail, 0u);
    EXPECT_EQ(stats().captures_ok, 2u);
}

TEST_F(Shards, ADeviceReadPoisonsTheRecording)
{
    start();
    ASSERT_EQ(call(cpu, kReadIo, 0, 0, 0, 0), 0);
    EXPECT_EQ(stats().poison_mmio, 1u);
    EXPECT_EQ(stats().captures_poisoned, 1u);
    EXPECT_EQ(stats().last_poison_key, kReadIo);
    EXPECT_EQ(stats().captures_ok, 0u);
    EXPECT_TRUE(shard_files(dir).empty());
    EXPECT_EQ(call(cpu, kReadIo, 0, 0, 0, 0), 0) << "nothing to replay";
}

TEST_F(Shards, RomReadsAreNotReadBytes)
{
    start();
    ASSERT_EQ(call(cpu, kReadRom, 0, 0, 0, 0), 0);
    const uint32_t v0 = cpu.gpr[2];
    EXPECT_EQ(v0, psx_read_word_raw(0xBFC00000u));
    const auto files = shard_files(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> f = psx_test::read_file(files[0]);
    EXPECT_EQ(le32(f, 16), 0u);
    EXPECT_EQ(le32(f, 24), 0u);
    cpu.gpr[2] = 0;
    EXPECT_EQ(call(cpu, kReadRom, 0, 0, 0, 0), 1);
    EXPECT_EQ(cpu.gpr[2], v0);
}

TEST_F(Shards, AByteWrittenBeforeItIsReadIsNotAReadByte)
{
    start();
    ASSERT_EQ(call(cpu, kStoreLoad, 0xCAFEF00Du, kDst, 0, 0), 0);
    EXPECT_EQ(cpu.gpr[2], 0xCAFEF00Du);
    const auto files = shard_files(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> f = psx_test::read_file(files[0]);
    EXPECT_EQ(le32(f, 16), 0u) << "no read range";
    EXPECT_EQ(le32(f, 20), 1u);
    EXPECT_EQ(le32(f, 28), 4u);
}

TEST_F(Shards, ReentryAndThreadSwitchPoison)
{
    start();
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    ASSERT_EQ(psx_datashard_enter(&cpu, kCopy), 0);
    ASSERT_EQ(g_ds_recording, 1);
    EXPECT_EQ(psx_datashard_enter(&cpu, kCopy), 0);
    EXPECT_EQ(stats().poison_stale, 1u);
    ds_note_thread_switch();
    EXPECT_EQ(stats().poison_thread, 0u) << "only the first cause counts";
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0);

    ASSERT_EQ(psx_datashard_enter(&cpu, kCopy), 0);
    ds_note_thread_switch();
    ds_note_dma_write();
    psx_datashard_ret(&cpu);
    EXPECT_EQ(stats().poison_thread, 1u);
    EXPECT_EQ(stats().poison_dma, 0u);
    EXPECT_EQ(stats().captures_ok, 0u);
}

TEST_F(Shards, AReturnOnAnotherStackIsNotTheArmedReturn)
{
    start();
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    ASSERT_EQ(psx_datashard_enter(&cpu, kCopy), 0);
    cpu.gpr[29] = kSp - 32;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1);
    cpu.gpr[29] = kSp;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stats().captures_ok, 1u);
}

TEST_F(Shards, ReplayCreditsItsCyclesInChunksWithChecksAtTheReturn)
{
    RawShard s;
    s.cost = 5000;
    s.args[0] = 0x11u;
    s.regs[1] = 0x5151u;  // v0
    s.wr = {{kRamIdx(kDst), 4}};
    s.wr_bytes = {1, 2, 3, 4};
    write_raw(s, "80104000_00000000.dss");
    start();
    g_checks.clear();
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(call(cpu, kCopy, 0x11u, 0, 0, 0), 1);
    ASSERT_EQ(g_checks.size(), 3u);
    EXPECT_EQ(g_checks[0].first - c0, 2048u);
    EXPECT_EQ(g_checks[1].first - c0, 4096u);
    EXPECT_EQ(g_checks[2].first - c0, 5000u);
    for (const auto& c : g_checks)
        EXPECT_EQ(c.second, kRet);
    EXPECT_EQ(cpu.gpr[2], 0x5151u);
    EXPECT_EQ(psx_read_word_raw(kDst), 0x04030201u);
    EXPECT_EQ(stats().cyc_credited, 5000u);
}

TEST_F(Shards, DamagedFilesAreRefused)
{
    const RawShard good = one_word_copy(9);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto edit) {
        RawShard s = good;
        std::vector<uint8_t> b = s.bytes();
        edit(s, b);
        cases.push_back({what, b});
    };
    with("wrong magic", [](RawShard&, std::vector<uint8_t>& b) { b[0] ^= 1; });
    with("another key", [](RawShard&, std::vector<uint8_t>& b) { b[4] ^= 4; });
    with("one byte short", [](RawShard&, std::vector<uint8_t>& b) { b.pop_back(); });
    with("header only", [](RawShard&, std::vector<uint8_t>& b) { b.resize(32); });
    with("huge range count", [](RawShard&, std::vector<uint8_t>& b) { b[16] = b[17] = b[18] = b[19] = 0xFF; });
    with("range past the index space", [](RawShard& s, std::vector<uint8_t>& b) {
        s.wr = {{0x800400u - 2, 4}};
        b = s.bytes();
    });
    with("range lengths not the byte total", [](RawShard& s, std::vector<uint8_t>& b) {
        s.wr = {{kRamIdx(kDst), 3}};
        b = s.bytes();
    });
    with("empty range", [](RawShard& s, std::vector<uint8_t>& b) {
        s.wr = {{kRamIdx(kDst), 4}, {kRamIdx(kDst) + 8, 0}};
        b = s.bytes();
    });
    fs::create_directories(dir);
    for (size_t i = 0; i < cases.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "80104000_%08zX.dss", i);
        psx_test::write_file(dir / name, cases[i].bytes);
    }
    start();
    std::memcpy(&cpu.gpr[4], good.args, sizeof good.args);
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRet;
    EXPECT_EQ(psx_datashard_enter(&cpu, kCopy), 0);
    EXPECT_EQ(stats().shards, 0u) << "a damaged file was taken for a shard";
    EXPECT_EQ(stats().replays, 0u);
    ds_forget_all();  // drops the recording that entry armed

    // The same directory with the good file added: exactly that one loads.
    psx_test::write_file(dir / "80104000_FFFFFFFF.dss", good.bytes());
    start();
    EXPECT_EQ(call(cpu, kCopy, kSrc, kDst, 1, 0), 1);
    EXPECT_EQ(stats().shards, 1u);
    EXPECT_EQ(psx_read_word_raw(kDst), 0x09090909u);
}

// Files in the cache named as shards that are not files a shard can be (a
// FIFO, a folder, one past the largest a shard can be): none is waited on
// or read, each is named in one line, and the good file beside them loads.
TEST_F(Shards, WhatIsNotAShardFileIsSaidAndLeft)
{
    const RawShard good = one_word_copy(7);
    write_raw(good, "80104000_FFFFFFFF.dss");
    const fs::path fifo = dir / "80104000_00000001.dss", folder = dir / "80104000_00000002.dss",
                   big = dir / "80104000_00000003.dss";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    psx_test::write_file(big, good.bytes());
    // One byte past what a shard of the whole index space, read and written, takes.
    const uint64_t most = DS_FILE_HEADER_BYTES + 16 + 4 * DS_REG_COUNT + 2 * (9ull * DS_INDEX_SPACE);
    fs::resize_file(big, most + 1);
    start();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_test::within_seconds(10, fifo, [&] { return call(cpu, kCopy, kSrc, kDst, 1, 0); }), 1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stats().shards, 1u);
    EXPECT_EQ(psx_read_word_raw(kDst), 0x07070707u);
    // In the folder's order; one line each.
    for (const std::string& line :
         {"tarnwheel: data shard not read: " + fifo.string() + " is not a regular file (a FIFO)\n",
          "tarnwheel: data shard not read: " + folder.string() + " is a directory\n",
          "tarnwheel: data shard not read: " + big.string() + " is " + std::to_string(most + 1) +
              " bytes, over the limit of " + std::to_string(most) + "\n"}) {
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << said;
        if (at != std::string::npos)
            said.erase(at, line.size());
    }
    EXPECT_EQ(said, "");
}

TEST_F(Shards, StatisticsJson)
{
    start();
    ASSERT_EQ(call(cpu, kReadIo, 0, 0, 0, 0), 0);
    char buf[1024];
    const int n = ds_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, (int)std::strlen(buf));
    EXPECT_EQ(std::string(buf),
              "\"enabled\":1,\"enters\":1,\"replays\":0,\"captures_armed\":1,\"captures_ok\":0,"
              "\"captures_poisoned\":1,\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,"
              "\"recording\":0,\"last_key\":\"0x80104100\",\"last_poison_key\":\"0x80104100\",\"poison_mmio\":1,"
              "\"poison_dma\":0,\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0");
    char small[8];
    EXPECT_EQ(ds_stats_json(small, sizeof small), n) << "a short buffer still answers the full length";
}

// ---- the round trip across two processes ----

std::map<std::string, std::string> parse_child(const std::string& out, std::vector<std::string>* checks)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(out);
    std::string k, v;
    while (in >> k >> v) {
        if (k == "check") {
            std::string pc;
            in >> pc;
            checks->push_back(v + " " + pc);
        } else {
            kv[k] = v;
        }
    }
    return kv;
}

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

TEST_F(Shards, RoundTripAcrossTwoProcesses)
{
    start();
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(call(cpu, kCopy, kSrc, kDst, kWords, 0), 0);
    const uint64_t cost = psx_get_cycle_count() - c0;
    ASSERT_GT(cost, 2u * 2048u) << "the function is long enough to be credited in several chunks";
    ASSERT_EQ(shard_files(dir).size(), 1u);

    const psx_test::RunResult same = psx_test::run({PSX_SHARD_CHILD, tmp.path().string(), "same"});
    ASSERT_EQ(same.status, 0) << same.output;
    std::vector<std::string> checks;
    auto kv = parse_child(same.output, &checks);
    EXPECT_EQ(kv["result"], "1") << same.output;
    EXPECT_EQ(kv["cycles"], std::to_string(cost));
    EXPECT_EQ(kv["ram"], hex8(ram_crc())) << "the replayed RAM differs from the run";
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(kv["r" + std::to_string(r)], hex8(cpu.gpr[r])) << "register " << r;
    EXPECT_EQ(kv["hi"], hex8(cpu.hi));
    EXPECT_EQ(kv["lo"], hex8(cpu.lo));
    std::vector<std::string> want;
    for (uint64_t at = 2048; at < cost; at += 2048)
        want.push_back(std::to_string(at) + " " + hex8(kRet));
    want.push_back(std::to_string(cost) + " " + hex8(kRet));
    EXPECT_EQ(checks, want);

    const psx_test::RunResult changed = psx_test::run({PSX_SHARD_CHILD, tmp.path().string(), "changed"});
    ASSERT_EQ(changed.status, 0) << changed.output;
    checks.clear();
    kv = parse_child(changed.output, &checks);
    EXPECT_EQ(kv["result"], "0") << "a shard replayed over a changed source byte";
    EXPECT_EQ(kv["verify_fail"], "1");
    EXPECT_NE(kv["r2"], hex8(cpu.gpr[2])) << "the run summed the changed source";
}

}  // namespace
