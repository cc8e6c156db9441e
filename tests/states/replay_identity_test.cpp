// Replay identity: the disc digest of cue sheets and single images against
// hashlib, the compatibility judgement, and the checkpoint of RAM against
// hashlib and FNV-1a from its published constants.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "host/host_sha256.h"
#include "psx_hash.h"
#include "states/replay_checkpoint.h"
#include "states/replay_identity.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Lowercase, high digit first, to match Python's hexdigest: byte 0x5A becomes "5a".
std::string hex(const uint8_t* d, size_t n = 32)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The cue digest as documented, by Python: hex(cue), then for each BINARY
// track a line feed and hex(track).
std::string python_cue_digest(const std::string& cue, const std::vector<std::string>& tracks)
{
    // The paths are put between single quotes for the shell, so they must not contain one. The
    // result keeps the line feed that print adds.
    std::string cmd = "python3 -c \"import hashlib,sys; h=lambda p: hashlib.sha256(open(p,'rb').read()).hexdigest(); "
                      "t=h(sys.argv[1])+''.join('\\n'+h(p) for p in sys.argv[2:]); "
                      "print(hashlib.sha256(t.encode()).hexdigest())\" '" + cue + "'";
    for (const std::string& t : tracks)
        cmd += " '" + t + "'";
    return psx_test::run_shell_output(cmd);
}

// Returns an empty string on failure, which no digest can equal. On success it adds a line feed,
// so the value compares directly with the output of a Python command.
std::string digest_of(const std::string& path, uint32_t* kind, std::string* why = nullptr)
{
    uint8_t d[32];
    const char* e = replay_identity_disc_digest(path.c_str(), kind, d);
    if (why)
        *why = e ? e : "";
    return e ? std::string() : hex(d) + "\n";
}

TEST(ReplayIdentity, ACueDigestCoversTheSheetAndEveryBinaryTrack)
{
    psx_test::TempDir dir;
    fs::create_directories(dir.path() / "set");
    const std::string cue = (dir.path() / "set" / "game.cue").string();
    psx_test::write_text(dir.path() / "set" / "one.bin", std::string(5000, 'a'));
    psx_test::write_text(dir.path() / "set" / "two.bin", std::string(7000, 'b'));
    // The sheet has a byte order mark, both kinds of line ending, a lowercase keyword and loose
    // spaces, and all are accepted. The literal is split after the mark because the F of FILE
    // would otherwise be read as part of the hex escape.
    psx_test::write_text(cue, "\xEF\xBB\xBF" "FILE \"one.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
                              "FILES are not lines\n  file \"two.bin\"  binary  \n  TRACK 02 AUDIO\n");
    uint32_t kind = 0;
    const std::string a = digest_of(cue, &kind);
    EXPECT_EQ(kind, 1u);
    // Both tracks count, in sheet order. The line beginning with FILES adds nothing, as the
    // keyword must be a whole word.
    EXPECT_EQ(a, python_cue_digest(cue, {(dir.path() / "set" / "one.bin").string(),
                                         (dir.path() / "set" / "two.bin").string()}));

    // Copied elsewhere the set keeps its digest; a changed track changes it.
    fs::copy(dir.path() / "set", dir.path() / "copy");
    EXPECT_EQ(digest_of((dir.path() / "copy" / "game.cue").string(), &kind), a);
    // The length stays 7000, so only the content can account for the new digest.
    psx_test::write_text(dir.path() / "copy" / "two.bin", std::string(7000, 'c'));
    EXPECT_NE(digest_of((dir.path() / "copy" / "game.cue").string(), &kind), a);

    const std::string missing = (dir.path() / "set" / "missing.bin").string();
    // Kept as an array because the name contains a zero byte. The string is later built with its
    // length, sizeof less the final terminator; built from a plain pointer it would end after
    // one.bin and test something else.
    const char nul_name[] = "FILE \"one.bin\0.x\" BINARY\n";
    const struct {
        std::string text;
        std::string why;
    } refused[] = {
        {"FILE \"one.bin\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
        {std::string(nul_name, sizeof nul_name - 1), "cue FILE line is not a quoted BINARY track"},
        {"FILE one.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"one.bin\" BINARY extra\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"missing.bin\" BINARY\n", "cannot read a cue track: " + missing + " was not found"},
        {"REM nothing here\n", "cue sheet has no tracks"},
    };
    // Each text replaces the sheet in the same folder, where one.bin still exists, so a refusal
    // comes from the line itself. The exact reason is compared, as the messages tell the cases
    // apart.
    for (const auto& r : refused) {
        psx_test::write_text(cue, r.text);
        std::string why;
        EXPECT_EQ(digest_of(cue, &kind, &why), "") << r.text;
        EXPECT_EQ(why, r.why) << r.text;
    }
}

TEST(ReplayIdentity, ASingleImageIsItsFilesDigestAndAnUnreadableOneIsTriedAgain)
{
    psx_test::TempDir dir;
    const std::string iso = dir / "game.iso";
    replay_identity_set_product("SLUS-99001", iso.c_str(), "/bios/SCPH1001.BIN");
    ReplayIdentity id{};
    char why[512] = "";
    // The image has not been written yet, so the first attempt must fail and name the path.
    EXPECT_EQ(replay_identity_current(&id, 0, 0, why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "cannot read the disc image: " + iso + " was not found");
    // A folder in the image's place says so, as a cue sheet would.
    fs::create_directory(dir.path() / "folder.cue");
    uint32_t kind = 0;
    std::string refused;
    EXPECT_EQ(digest_of(dir / "folder.cue", &kind, &refused), "");
    EXPECT_EQ(refused, "cannot read the disc image: " + dir / "folder.cue" + " is a directory");
    psx_test::write_text(iso, "an image");
    // This succeeds for the same path that failed above, so a failed read must not be remembered
    // as the answer.
    ASSERT_EQ(replay_identity_current(&id, 1, 0, why, sizeof why), 1);
    // Kind 2 is a single image hashed as it is; the cue sheet above gave kind 1.
    EXPECT_EQ(id.disc_digest_kind, 2u);
    EXPECT_EQ(hex(id.disc_digest) + "\n",
              psx_test::run_shell_output("python3 -c \"import hashlib; print(hashlib.sha256(b'an image').hexdigest())\""));
    // The stem is the file name without folder and extension, with its case kept.
    EXPECT_STREQ(id.bios_stem, "SCPH1001");
    EXPECT_STREQ(id.boot_mode, "hle-calls");
    EXPECT_EQ(std::strlen(id.build), 40u);

    // The image can be read by now, so the empty serial alone causes this refusal.
    replay_identity_set_product("", iso.c_str(), "/bios/x.bin");
    EXPECT_EQ(replay_identity_current(&id, 0, 0, why, sizeof why), 0);
    EXPECT_STREQ(why, "a disc with a boot serial and a BIOS file are required");
}

TEST(ReplayIdentity, CompatibilityNeedsTheSameDiscBiosAndBootMode)
{
    ReplayIdentity rec{};
    std::strcpy(rec.build, "0123456789abcdef0123456789abcdef01234567");
    std::strcpy(rec.disc_serial, "SLUS-99001");
    std::strcpy(rec.bios_stem, "SCPH1001");
    std::strcpy(rec.boot_mode, "lle");
    rec.disc_digest_kind = 2;
    // BIOS names match without regard to case, boot modes do not. When both products carry a BIOS
    // CRC-32 it outweighs the name: an equal one accepts a renamed file, a different one refuses
    // the same name. Another build or executable hash is reported as OTHER_BUILD and not refused.
    const struct {
        void (*change)(ReplayIdentity&);
        const char* rec_product;
        const char* player_product;
        ReplayIdentityMatch want;
        const char* why;
    } cases[] = {
        {[](ReplayIdentity&) {}, "", "", REPLAY_IDENTITY_SAME_BUILD, ""},
        {[](ReplayIdentity& p) { p.disc_digest[3] = 1; }, "", "", REPLAY_IDENTITY_REFUSE,
         "it was recorded on a different game or disc image"},
        {[](ReplayIdentity& p) { p.disc_digest_kind = 1; }, "", "", REPLAY_IDENTITY_REFUSE,
         "it was recorded on a different game or disc image"},
        {[](ReplayIdentity& p) { std::strcpy(p.bios_stem, "scph1001"); }, "", "", REPLAY_IDENTITY_SAME_BUILD, ""},
        {[](ReplayIdentity& p) { std::strcpy(p.bios_stem, "scph7001"); }, "", "", REPLAY_IDENTITY_REFUSE,
         "it was recorded with a different BIOS"},
        // The same BIOS file under another name, by its CRC-32.
        {[](ReplayIdentity& p) { std::strcpy(p.bios_stem, "renamed"); }, "bios_crc32=1234ABCD\n",
         "codegen=0\nbios_crc32=1234abcd\n", REPLAY_IDENTITY_SAME_BUILD, ""},
        {[](ReplayIdentity&) {}, "bios_crc32=1234abcd\n", "bios_crc32=1234abce\n", REPLAY_IDENTITY_REFUSE,
         "it was recorded with a different BIOS"},
        {[](ReplayIdentity& p) { std::strcpy(p.boot_mode, "LLE"); }, "", "", REPLAY_IDENTITY_REFUSE,
         "it was recorded with a different boot mode"},
        {[](ReplayIdentity& p) { p.build[0] = '9'; }, "", "", REPLAY_IDENTITY_OTHER_BUILD, ""},
        {[](ReplayIdentity&) {}, "exe_sha256=aa\n", "exe_sha256=bb\n", REPLAY_IDENTITY_OTHER_BUILD, ""},
    };
    for (const auto& c : cases) {
        // The player starts as an exact copy of the recording, so each case differs only by its
        // own change.
        ReplayIdentity player = rec;
        c.change(player);
        // The old text must be gone even after a match, where the expected reason is empty.
        char why[128] = "stale";
        EXPECT_EQ(replay_identity_check(&rec, c.rec_product, &player, c.player_product, why, sizeof why), c.want);
        EXPECT_STREQ(why, c.why);
    }
}

TEST(ReplayIdentity, LineValuesNeedTheWholeKey)
{
    char out[32];
    // Neither "exe" nor "exe_sha256x" may answer for "exe_sha256", so a key has to match from the
    // line start up to the "=".
    replay_identity_line_value("exe=1\nexe_sha256x=2\nexe_sha256=ab\n", "exe_sha256", out, sizeof out);
    EXPECT_STREQ(out, "ab");
    // The first line of the key wins, even with nothing after its "=".
    replay_identity_line_value("exe_sha256=\nexe_sha256=ab\n", "exe_sha256", out, sizeof out);
    EXPECT_STREQ(out, "");
    // Room for 3 leaves two characters and the terminator, so 1234 is cut to 12. The last line
    // needs no line feed.
    replay_identity_line_value("codegen=1234", "codegen", out, 3);
    EXPECT_STREQ(out, "12");
    // The buffer still holds "12" here; a missing key has to clear it.
    replay_identity_line_value("x=1\n", "codegen", out, sizeof out);
    EXPECT_STREQ(out, "");
}

// A checkpoint file for Python: the RAM, then the checkpoint's SHA-256 and
// page hashes; Python checks them with hashlib and its own FNV-1a.
TEST(ReplayCheckpoint, MatchesHashlibAndFnv1aAndOneByteIsOnePage)
{
    std::vector<uint8_t> ram(REPLAY_CHECKPOINT_RAM_BYTES);
    // A fixed seed gives the same RAM on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint8_t& b : ram)
        b = uint8_t(rng());
    ReplayCheckpoint a, b;
    replay_file_checkpoint(12, ram.data(), 99, &a);
    EXPECT_EQ(a.frame, 12u);
    EXPECT_EQ(a.cycle, 99u);
    psx_test::TempDir dir;
    psx_test::write_file(dir / "ram.bin", ram);
    std::string pages;
    for (uint64_t p : a.pages)
        pages += std::to_string(p) + " ";
    psx_test::write_text(dir / "pages.txt", pages);
    // Python splits the 2 MiB into 512 pages of 4096 bytes, hashes each one and prints a single
    // line: the SHA-256 of all RAM and whether every page agreed.
    const std::string ok = psx_test::run_shell_output(
        "python3 -c \"import hashlib,sys; m=open(sys.argv[1],'rb').read(); "
        "f=lambda b: __import__('functools').reduce(lambda h,c: ((h^c)*0x100000001B3)&(2**64-1), b, 0xCBF29CE484222325); "
        "want=[f(m[i*4096:(i+1)*4096]) for i in range(512)]; "
        "got=[int(x) for x in open(sys.argv[2]).read().split()]; "
        "print(hashlib.sha256(m).hexdigest(), got==want)\" '" + (dir / "ram.bin") + "' '" + (dir / "pages.txt") + "'");
    EXPECT_EQ(ok, hex(a.ram_sha256) + " True\n");

    // Flips one bit at offset 1000 of page 77, far from both page edges, so exactly one page hash
    // may change.
    ram[4096 * 77 + 1000] ^= 0x40;
    replay_file_checkpoint(12, ram.data(), 99, &b);
    EXPECT_NE(0, std::memcmp(a.ram_sha256, b.ram_sha256, 32));
    int differing = 0;
    for (int p = 0; p < 512; ++p)
        differing += a.pages[p] != b.pages[p] ? 1 : 0;
    EXPECT_EQ(differing, 1);
    EXPECT_NE(a.pages[77], b.pages[77]);

    // Without the provider the built-in SHA-256 fills the same value.
    ReplayCheckpoint c;
    // The callback reports that it could not hash. The comparison is with b, not a, because RAM
    // has changed since a was taken.
    replay_file_checkpoint_with(12, ram.data(), 99, &c, [](const uint8_t*, size_t, uint8_t*) { return false; });
    EXPECT_EQ(0, std::memcmp(b.ram_sha256, c.ram_sha256, 32));
    EXPECT_EQ(0, std::memcmp(b.pages, c.pages, sizeof b.pages));
}

// More than 1 GiB goes to the provider in pieces; the result is hashlib's
// of the same bytes (zero pages mapped read-only cost no memory).
TEST(HostSha256, ABufferOverOneGibHashesAsOneStream)
{
    // Without the library the large buffer would not go through the provider, and the test would
    // say nothing about splitting.
    ASSERT_TRUE(TarnwheelV4::HostSha256::api().algorithm) << "libcrypto is part of this system";
    const size_t n = (size_t(1) << 30) + 4099;
    // Untouched pages of an anonymous mapping read as zero, and only the two pages written below
    // get memory of their own.
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t* p = static_cast<uint8_t*>(m);
    p[n - 1] = 0x5A;  // one page of its own at the end
    // The last byte of the first GiB. With the mark at the very end, a piece dropped or taken
    // twice at that edge would change the hash.
    p[(size_t(1) << 30) - 1] = 0xA5;
    uint8_t d[32];
    ASSERT_TRUE(TarnwheelV4::host_sha256_bytes(p, n, d));
    munmap(m, n);
    // Builds the same bytes in parts: 63 blocks of 16 MiB, a 64th ending in 0xA5 to complete 1
    // GiB, then 4098 zeros and 0x5A for the remaining 4099.
    const std::string want = psx_test::run_shell_output(
        "python3 -c \"import hashlib; h=hashlib.sha256(); z=bytes(1<<24); n=(1<<30)+4099; "
        "[h.update(z) for _ in range(63)]; h.update(bytes((1<<24)-1)+b'\\xa5'); "
        "h.update(bytes(4098)+b'\\x5a'); print(h.hexdigest())\"");
    EXPECT_EQ(hex(d) + "\n", want);
}

TEST(StateIoIdentity, TheConfigurationDigestIgnoresOrderAndTheSlotSwitch)
{
    // Two entries survive from each list. HOME lacks the prefix, "PSX=short" lacks the underscore,
    // and the slot switch is left out on purpose.
    const char* a[] = {"PSX_B=2", "HOME=/x", "PSX_A=1", "PSX_LOAD_SLOT=3", "PSX=short", nullptr};
    const char* b[] = {"PSX_A=1", "PSX_B=2", nullptr};
    const char* out_a[8];
    const char* out_b[8];
    EXPECT_EQ(source_tas_stateio_env_collect(a, out_a, 8), 2u);
    EXPECT_EQ(source_tas_stateio_env_collect(b, out_b, 8), 2u);
    EXPECT_EQ(source_tas_stateio_env_allowed_to_differ("PSX_LOAD_SLOT", 13), 1);
    // The longer name is an ordinary variable: the exemption covers the whole name, not its
    // beginning.
    EXPECT_EQ(source_tas_stateio_env_allowed_to_differ("PSX_LOAD_SLOTS", 14), 0);

    // Room for 64 hex digits and the terminator.
    char d1[65], d2[65], d3[65];
    setenv("PSX_TEST_IDENTITY_A", "1", 1);
    ASSERT_EQ(source_stateio_config_digest_hex(d1), 1);
    // Only the slot switch is added between d1 and d2, so the two must be equal. The next change
    // is to a variable that counts, so d3 must differ.
    setenv("PSX_LOAD_SLOT", "4", 1);
    ASSERT_EQ(source_stateio_config_digest_hex(d2), 1);
    setenv("PSX_TEST_IDENTITY_A", "2", 1);
    ASSERT_EQ(source_stateio_config_digest_hex(d3), 1);
    // The environment belongs to the whole process, so the variables are removed before later
    // tests can see them.
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_TEST_IDENTITY_A");
    EXPECT_STREQ(d1, d2);
    EXPECT_STRNE(d1, d3);
    // Both variables are unset by now, so a digest taken with PSX_TEST_IDENTITY_A=2 no longer fits
    // the environment.
    EXPECT_EQ(source_stateio_config_digest_accepts(d3), 0);

    char exe[65];
    ASSERT_EQ(source_stateio_exe_sha256(exe), 1);
    EXPECT_EQ(std::strlen(exe), 64u);
}

}  // namespace
