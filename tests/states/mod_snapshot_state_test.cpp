// Plug-in state in the state file, on a machine that ran the cube disc:
// two system providers' payloads go into section 22 (read back by Python's
// struct), a second process restores them, and a changed byte, another
// provider layout or a container that does not parse is refused with the
// machine left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_state_machine.h"
#include "mods/mod_snapshot.h"
#include "states/boot_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Saves and loads here all pass this same entry, so a refusal cannot come from a mismatched one.
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint64_t kSaveFrame = 60;
// The parent tests set both variables through env. ModSnapshotChild.Load skips itself when either
// is missing.
constexpr const char* kChildFile = "PSX_TEST_MSNP_FILE";
constexpr const char* kChildVersion = "PSX_TEST_MSNP_VERSION";

// A provider whose payload ends in a byte sum it checks on validation.
struct TestProvider {
    Bytes payload;
    // Kept apart from payload, so that a test can compare what was handed back with what was
    // saved.
    Bytes restored;
    // Counts calls to read. A refused load must leave it unchanged.
    int reads = 0;
    int ready = 1;
};
// These have static storage because provider_table takes them as template arguments by reference.
// g_main is registered as msnp.test, g_first as aa.first.
TestProvider g_main, g_first;

// Sums the first n bytes modulo 256. n is separate from the size so that validate can leave out
// the trailing sum byte.
uint8_t sum_of(const Bytes& b, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += b[i];
    return uint8_t(s);
}

// The callbacks get no context argument, so they cannot be told at run time which provider they
// serve. The template parameter names the object instead, and the lambdas reach it without a
// capture.
template <TestProvider& P>
TarnModSnapshotProvider provider_table(uint32_t version)
{
    TarnModSnapshotProvider t{};
    t.version = version;
    t.bytes = [] { return uint32_t(P.payload.size()); };
    t.write = [](uint8_t* dst, uint32_t len) {
        // A length other than the payload's would either read past its end or store a cut copy.
        if (len != P.payload.size())
            return 0;
        std::memcpy(dst, P.payload.data(), len);
        return 1;
    };
    t.validate = [](const uint8_t* src, uint32_t len) {
        // One data byte and its sum are the least that can be checked. With len 0, len - 1 would
        // wrap round to the largest uint32_t.
        if (len < 2)
            return 0;
        const Bytes b(src, src + len);
        return sum_of(b, len - 1) == b[len - 1] ? 1 : 0;
    };
    t.read = [](const uint8_t* src, uint32_t len) {
        P.restored.assign(src, src + len);
        ++P.reads;
    };
    t.ready = [] { return P.ready; };
    return t;
}

// The sum is taken before the push, so it does not cover itself: {0x41, 0x42} becomes {0x41, 0x42,
// 0x83}, and validate then finds 0x83 again over the first two bytes.
Bytes sealed(Bytes b)
{
    b.push_back(sum_of(b, b.size()));
    return b;
}

// Registers both providers with the given schema version (0: none).
void register_providers(uint32_t version)
{
    // With version 0 the process runs with no provider at all, which is one of the layouts a load
    // must refuse.
    if (!version)
        return;
    const TarnModSnapshotProvider main = provider_table<g_main>(version);
    const TarnModSnapshotProvider first = provider_table<g_first>(version);
    // The file is expected to hold aa.first ahead of msnp.test, the reverse of this order, so the
    // test would notice records written in registration order.
    ASSERT_EQ(psx_register_system_snapshot_provider("msnp.test", &main), 1);
    ASSERT_EQ(psx_register_system_snapshot_provider("aa.first", &first), 1);
}

std::string hex(const Bytes& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// FNV-1a over the whole RAM, so that a test can show memory is unchanged without keeping a copy of
// it.
uint64_t ram_hash()
{
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* p = memory_get_ram_ptr();
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Filled once by the suite's setup. The tests change only copies on disk, so they can run in any
// order.
Bytes g_file;  // the saved moment as a slot file holds it
// Set when the boot or the save failed. SetUp then fails each test with this text.
std::string g_boot_error;

class ModSnapshotState : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // gtest runs this again when the tests are repeated. A filled g_file or a recorded error
        // means the one boot has already been tried.
        if (!g_file.empty() || !g_boot_error.empty())
            return;
        char why[256] = {};
        if (!bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) {
            g_boot_error = why;
            return;
        }
        register_providers(1);
        // The values wrap at 256: i = 36 gives 255 and i = 37 gives 6. With its sum byte the
        // payload is 151 bytes long. It has to be in place before the run, as write reads it
        // during the save.
        for (int i = 0; i < 150; ++i)
            g_main.payload.push_back(uint8_t(i * 7 + 3));
        g_main.payload = sealed(g_main.payload);
        g_first.payload = sealed({0x41, 0x42});
        // The frame callback only queues the save. The state is taken at the next resume, where
        // the PC to continue from is known.
        bs_machine::g_on_frame = [](uint64_t frame) {
            if (frame != kSaveFrame)
                return;
            bs_machine::at_next_resume([](CPUState* cpu, uint32_t pc) {
                // The resume PC goes into a copy, so the running machine's CPU state is not
                // touched by the save.
                CPUState c = *cpu;
                c.pc = pc;
                uint8_t* d = nullptr;
                size_t n = 0;
                if (boot_state_save_buffer(&c, memory_get_bios_checksum(), kEntry, &d, &n))
                    g_file.assign(d, d + n);
                // The buffer belongs to the caller. After a failed save d may still be null, which
                // free accepts.
                std::free(d);
            });
        };
        // Running on past the save frame gives the queued resume its chance to happen.
        bs_machine::run(kSaveFrame + 2);
        bs_machine::g_on_frame = nullptr;
        if (g_file.empty())
            g_boot_error = "no state was taken at frame " + std::to_string(kSaveFrame);
    }

    void SetUp() override { ASSERT_TRUE(g_boot_error.empty()) << g_boot_error; }

    // The test program again, loading path with providers of version.
    static psx_test::RunResult child(const fs::path& path, const std::string& version)
    {
        // The link is resolved here, in the parent. Passed on as it stands, /proc/self/exe would
        // mean env itself by the time env opens it. The filter must match the name of the child
        // test below.
        return psx_test::run({"env", std::string(kChildFile) + "=" + path.string(),
                              std::string(kChildVersion) + "=" + version, fs::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=ModSnapshotChild.Load"});
    }

    psx_test::TempDir tmp;
};

TEST_F(ModSnapshotState, PythonFindsBothPayloadsInTheLastSection)
{
    const fs::path pst = tmp.path() / "moment.pst";
    psx_test::write_file(pst, g_file);
    const psx_test::RunResult r = psx_test::run({PSX_PYTHON, PSX_MSNP_READER, pst.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // The whole output is compared, so an extra record, another order or another schema version
    // fails as well.
    EXPECT_EQ(r.output, "record aa.first 1 " + hex(g_first.payload) + "\nrecord msnp.test 1 " + hex(g_main.payload) +
                            "\n");
}

TEST_F(ModSnapshotState, ANewProcessRestoresThePayloads)
{
    const fs::path pst = tmp.path() / "moment.pst";
    psx_test::write_file(pst, g_file);
    const psx_test::RunResult r = child(pst, "1");
    ASSERT_EQ(r.status, 0) << r.output;
    // The output is searched rather than compared because gtest prints its own lines around it.
    // The child starts with other payloads, so these bytes can only have come from the file.
    EXPECT_NE(r.output.find("restored msnp.test " + hex(g_main.payload) + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("restored aa.first " + hex(g_first.payload) + "\n"), std::string::npos) << r.output;
}

TEST_F(ModSnapshotState, AnotherProviderLayoutIsRefusedWithItsMessage)
{
    const fs::path pst = tmp.path() / "moment.pst";
    psx_test::write_file(pst, g_file);
    // The file was saved with schema version 1. "2" registers the same ids with another version,
    // and "0" registers nothing.
    for (const char* version : {"2", "0"}) {
        const psx_test::RunResult r = child(pst, version);
        // A refusal is a normal end for the child, so a status other than 0 means it failed before
        // it could give its verdict.
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("refused\n"), std::string::npos) << version << ": " << r.output;
        EXPECT_NE(r.output.find("enhancement_memory_layout_or_execution_profile_or_host_provider"), std::string::npos)
            << version << ": " << r.output;
        EXPECT_EQ(r.output.find("restored "), std::string::npos) << version << ": " << r.output;
    }
}

// Offset of section 22's payload in a file (0 when missing).
size_t mod_section_at(const Bytes& b)
{
    auto get32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    // The section count is at byte 28 and the first section at 36. A section has a 16-byte header:
    // tag at +0, storage form at +4 and a 64-bit length at +8. One at 36 with 100 bytes of payload
    // puts the next at 152.
    const uint32_t count = get32(28);
    size_t at = 36;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t len = get32(at + 8) | uint64_t(get32(at + 12)) << 32;
        // Only a raw section (form 0) gives a usable offset, since positions inside the container
        // mean nothing in compressed bytes.
        if (get32(at) == 22)
            return get32(at + 4) == 0 ? at + 16 : 0;
        at += 16 + len;
    }
    return 0;
}

TEST_F(ModSnapshotState, OneChangedByteIsRefusedBeforeAnythingIsApplied)
{
    const size_t mod = mod_section_at(g_file);
    ASSERT_NE(mod, 0u) << "section 22 stored raw";
    struct Case {
        const char* what;
        size_t offset;  // within the container
    };
    // The container starts with 16 bytes, and a record has 12 bytes before its id. The first
    // record has an 8-byte id and a 3-byte payload, so the second starts at 39, its payload length
    // is at 47 and its payload starts at 60. Another id length or another g_first payload moves
    // these offsets.
    const Case cases[] = {
        {"magic", 1},
        {"record count", 8},
        {"reserved word", 12},
        {"first record's schema version", 16},
        {"first record's id", 16 + 12 + 3},
        {"second record's payload length", 16 + 12 + 8 + 3 + 8},
        {"second record's payload", 16 + 12 + 8 + 3 + 12 + 9 + 40},
    };
    for (const Case& c : cases) {
        const fs::path pst = tmp.path() / "changed.pst";
        psx_test::write_file(pst, g_file);
        const size_t at = mod + c.offset;
        // XOR with 0x5A changes any byte value, for example 0x01 to 0x5B. conv=notrunc keeps dd
        // from cutting the file off after the written byte.
        const std::string cmd = "printf '\\x" + std::string(1, "0123456789abcdef"[(g_file[at] ^ 0x5A) >> 4]) +
                                std::string(1, "0123456789abcdef"[(g_file[at] ^ 0x5A) & 15]) + "' | dd of='" +
                                pst.string() + "' bs=1 seek=" + std::to_string(at) +
                                " count=1 conv=notrunc status=none && echo done";
        ASSERT_EQ(psx_test::run_shell_output(cmd), "done\n") << c.what;
        const Bytes changed = psx_test::read_file(pst);
        // These two checks make sure that exactly the intended damage is there; otherwise a
        // refusal below could have another cause.
        ASSERT_EQ(changed.size(), g_file.size());
        ASSERT_NE(changed[at], g_file[at]) << c.what;

        // RAM, the read count and the CPU state are taken anew for each case, so a change is
        // reported under the byte that caused it.
        const uint64_t before = ram_hash();
        const int reads = g_main.reads + g_first.reads;
        const CPUState cpu_before = bs_machine::g_cpu;
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(pst.c_str(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // The message must name section 22. A refusal by some other check would leave the machine
        // alone too, but would prove nothing about this one.
        EXPECT_NE(err.find("(tag 22) refused by its check"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(ram_hash(), before) << c.what;
        EXPECT_EQ(g_main.reads + g_first.reads, reads) << c.what;
        EXPECT_EQ(std::memcmp(&cpu_before, &bs_machine::g_cpu, sizeof cpu_before), 0) << c.what;
    }
}

TEST_F(ModSnapshotState, TheUnchangedFileLoadsHere)
{
    // Cleared first, so that equal bytes show this load called read and are not left from an
    // earlier test.
    g_main.restored.clear();
    g_first.restored.clear();
    ASSERT_EQ(boot_state_load_buffer(g_file.data(), g_file.size(), memory_get_bios_checksum(), kEntry,
                                     &bs_machine::g_cpu),
              1);
    EXPECT_EQ(g_main.restored, g_main.payload);
    EXPECT_EQ(g_first.restored, g_first.payload);
}

TEST_F(ModSnapshotState, ARawCaptureCarriesThePayloadsToo)
{
    uint8_t* d = nullptr;
    size_t n = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, &d, &n), 1);
    const Bytes raw(d, d + n);
    std::free(d);
    // A non-zero offset also shows that the section is stored uncompressed in a raw capture.
    ASSERT_NE(mod_section_at(raw), 0u);
    g_main.restored.clear();
    ASSERT_EQ(boot_state_load_buffer(raw.data(), raw.size(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu), 1);
    EXPECT_EQ(g_main.restored, g_main.payload);
}

TEST_F(ModSnapshotState, AProviderThatIsNotReadyHoldsSavesAndLoadsOff)
{
    const fs::path pst = tmp.path() / "slot.pst";
    psx_test::write_file(pst, g_file);
    // One provider that is not ready is enough to hold off the whole save or load, although g_main
    // stays ready.
    g_first.ready = 0;
    const uint64_t before = ram_hash();
    EXPECT_EQ(boot_state_save(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, pst.c_str()), 0);
    EXPECT_EQ(psx_test::read_file(pst), g_file) << "the old file stays";
    EXPECT_EQ(boot_state_load(pst.c_str(), memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu), 0);
    EXPECT_EQ(ram_hash(), before);
    // The checks above are EXPECTs, so this line is reached even when one fails and later tests do
    // not inherit the block. The save after it shows that readiness alone was the obstacle.
    g_first.ready = 1;
    EXPECT_EQ(boot_state_save(&bs_machine::g_cpu, memory_get_bios_checksum(), kEntry, pst.c_str()), 1);
}

// Run by the tests above as a second process.
TEST(ModSnapshotChild, Load)
{
    const char* path = std::getenv(kChildFile);
    const char* version = std::getenv(kChildVersion);
    if (!path || !version)
        GTEST_SKIP() << "run by ModSnapshotState in a process of its own";
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_TEST_BIOS, PSX_TEST_DISC, why, sizeof why)) << why;
    register_providers(uint32_t(std::atoi(version)));
    // A provider saves from its own state; what it had before the load
    // must not show through.
    g_main.payload = sealed({1, 2, 3});
    // The lengths differ from the saved ones too: 4 and 2 bytes here against 151 and 3 in the
    // file.
    g_first.payload = sealed({9});
    const int ok = boot_state_load(path, memory_get_bios_checksum(), kEntry, &bs_machine::g_cpu);
    std::fflush(stderr);
    // The test passes either way. The parent decides from the printed word, so both texts have to
    // match what it searches for.
    if (!ok) {
        std::printf("refused\n");
        return;
    }
    std::printf("restored msnp.test %s\nrestored aa.first %s\n", hex(g_main.restored).c_str(),
                hex(g_first.restored).c_str());
}

}  // namespace
