// Resident read events, the status and events reports (parsed by Python's
// json module) and the guest memory check against hashlib. The ring lives
// for the process, so its tests run in order in one binary of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_records.h"
#include "mods/mod_resident_report.h"
#include "psx_memory.h"
#include "test_support.h"

namespace {

// Script and input travel through files, so the quotes inside the JSON or the Python text never
// meet the shell. The output is returned as printed, which is why the expected strings end in a
// newline.
std::string python(const std::string& script, const std::string& input)
{
    psx_test::TempDir dir;
    psx_test::write_file(dir.path() / "in.txt", std::vector<uint8_t>(input.begin(), input.end()));
    psx_test::write_file(dir.path() / "s.py", std::vector<uint8_t>(script.begin(), script.end()));
    return psx_test::run_shell_output("python3 '" + (dir / "s.py") + "' < '" + (dir / "in.txt") + "'");
}

// Frames from lo to hi, both included, with at most max entries. The 8 MiB buffer leaves 1024
// bytes for each of the 8192 entries of a full ring, and the returned string ends at the
// terminating NUL.
std::string events(uint64_t lo, uint64_t hi, uint32_t max)
{
    std::vector<char> buf(8 << 20);
    EXPECT_EQ(psx_resident_events_json(buf.data(), uint32_t(buf.size()), lo, hi, max), 1);
    return buf.data();
}

}  // namespace

TEST(ResidentReport, EventRingKeepsTheNewest8192)
{
    // Holds only while nothing in the process has recorded an event. The sequence numbers and
    // totals below also count from this empty ring.
    EXPECT_EQ(events(0, UINT64_MAX, 10), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    s_frame_count = 5;
    // The two records probe the odd inputs: file 0xFFFFFFFF is reported as -1, a null op as '?',
    // and a served value of 7 as 1.
    psx_resident_record("read", 0xFFFFFFFFu, 10, 2048, 1);
    s_frame_count = 6;
    psx_resident_record(nullptr, 1, 11, 4096, 7);
    const std::string two = events(0, UINT64_MAX, 10);
    const std::string out = python(
        "import json,sys\n"
        "d=json.loads(sys.stdin.read())\n"
        "print(d['total'], d['capacity'], [(e['seq'],e['frame'],e['op'],e['file'],e['lba'],e['bytes'],e['served'])"
        " for e in d['entries']])\n",
        two);
    EXPECT_EQ(out, "2 8192 [(0, 5, 'read', -1, 10, 2048, 1), (1, 6, '?', 1, 11, 4096, 1)]\n") << two;
    // Only the newest matching; an empty frame window.
    EXPECT_NE(events(0, UINT64_MAX, 1).find("\"entries\":[{\"seq\":1,"), std::string::npos);
    // Frame 5 alone matches, so both ends of the window count as inside. With lo above hi the
    // entry list is empty, while total still tells the 2 events recorded.
    EXPECT_NE(events(5, 5, 10).find("\"entries\":[{\"seq\":0,"), std::string::npos);
    EXPECT_EQ(events(9, 3, 10), "{\"total\":2,\"capacity\":8192,\"entries\":[]}");

    // Adds 8191 events to the 2 above, 8193 in all and one more than the ring holds. Sequence 0 is
    // overwritten, so the entries run from 1 to 8192.
    for (int i = 2; i < 8193; ++i) psx_resident_record("fill", 0, uint32_t(i), 1, 0);
    const std::string all = events(0, UINT64_MAX, 100000);
    const std::string summary = python(
        "import json,sys\n"
        "d=json.loads(sys.stdin.read()); e=d['entries']\n"
        "print(d['total'], len(e), e[0]['seq'], e[-1]['seq'])\n",
        all);
    EXPECT_EQ(summary, "8193 8192 1 8192\n");
}

TEST(ResidentReport, StatusTextFitsOrIsNotWritten)
{
    // Room for "[]" and its NUL. The empty list needs a process in which no preparation has left a
    // record yet.
    char small[8] = "x";
    ASSERT_EQ(psx_resident_status_json(small, sizeof small), 1);
    EXPECT_STREQ(small, "[]");
    EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);

    // A record with a quote and a tab in its title (a failed preparation:
    // no such file on no disc).
    const PSXResidentFile file = {"NOPE.BIN", 0, nullptr};
    PSXResidentSpec spec{};
    spec.struct_size = sizeof spec;
    // The escape is \t followed by "here", so the title holds a tab and not the word "there".
    spec.title = "Say \"hi\"\there";
    spec.format = "fmt";
    spec.files = &file;
    spec.file_count = 1;
    // The preparation returns no pack but leaves a failed record, which is what the status text
    // then reports.
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(psx_resident_status_json(buf.data(), uint32_t(buf.size())), 1);
    const std::string text = buf.data();
    EXPECT_NE(text.find("\"title\":\"Say \\\"hi\\\"\\u0009here\""), std::string::npos) << text;
    const std::string parsed = python(
        "import json,sys\n"
        "d=json.loads(sys.stdin.read())[0]\n"
        "print(repr(d['title']), d['format'], d['state'], d['files'], d['blobs'], d['bytes'], type(d['ms']).__name__)\n",
        text);
    EXPECT_EQ(parsed, "'Say \"hi\"\\there' fmt failed 0 0 0 float\n");
    // Exactly as long as the capacity: not written; one byte more room: written.
    std::vector<char> exact(text.size(), 'z');
    // The capacity has to cover the terminating NUL, so text.size() bytes are one too few. The
    // buffer must keep its 'z', which rules out a partly written text.
    EXPECT_EQ(psx_resident_status_json(exact.data(), uint32_t(exact.size())), 0);
    EXPECT_EQ(exact[0], 'z');
    std::vector<char> room(text.size() + 1, 'z');
    EXPECT_EQ(psx_resident_status_json(room.data(), uint32_t(room.size())), 1);
    EXPECT_EQ(std::string(room.data()), text);
}

TEST(ResidentReport, GuestRangesMatchHashlib)
{
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // i * 13 alone repeats every 256 bytes. Adding i >> 8 makes neighbouring pages differ, so
    // hashing the wrong page changes the digest.
    for (uint32_t i = 0; i < 0x30000; ++i) ram[0x10000 + i] = uint8_t(i * 13 + (i >> 8));
    // Through KSEG0, KUSEG and KSEG1 views of RAM.
    const PSXResidentRange fast[] = {{0x80010000, 0x80010100}, {0x00010200, 0x00010200}, {0xA0012000, 0xA0013003}};
    // 65,537 bytes: the slow path.
    const PSXResidentRange slow[] = {{0x80010000, 0x80020001}};
    // Computes the expected digest outside the code under test. The mask 0x1FFFFF drops the
    // segment bits, so 0xA0012000 reads ram[0x12000]. The ranges are joined in list order and an
    // empty one adds nothing: the fast list gives 256 + 0 + 4099 = 4355 bytes.
    auto hashlib = [&](const PSXResidentRange* r, size_t n) {
        std::string hex;
        for (size_t i = 0; i < n; ++i)
            for (uint32_t a = r[i].lo; a < r[i].hi; ++a) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", ram[a & 0x1FFFFF]);
                hex += b;
            }
        std::string out = python("import hashlib,sys; print(hashlib.sha256(bytes.fromhex(sys.stdin.read())).hexdigest())",
                                 hex);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const std::string want_fast = hashlib(fast, 3), want_slow = hashlib(slow, 1);
    ASSERT_EQ(want_fast.size(), 64u);
    EXPECT_EQ(psx_resident_guest_ranges_match(fast, 3, want_fast.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(slow, 1, want_slow.c_str()), 1);
    // The digest must be given in lower case: the same value in capitals does not match.
    std::string upper = want_fast;
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    EXPECT_EQ(psx_resident_guest_ranges_match(fast, 3, upper.c_str()), 0);
    // 0x12500 lies in the third range, 0x12000 to 0x13003, so one flipped bit there must break the
    // match. The second flip restores it, so the refusals below are not due to changed memory.
    ram[0x12500] ^= 1;
    EXPECT_EQ(psx_resident_guest_ranges_match(fast, 3, want_fast.c_str()), 0);
    ram[0x12500] ^= 1;
    // Refused with 0 instead of being hashed: a range whose lo is above its hi, a null list, a
    // count of zero and a null digest.
    const PSXResidentRange reversed[] = {{0x80010100, 0x80010000}};
    EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 1, want_fast.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, want_fast.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(fast, 0, want_fast.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(fast, 3, nullptr), 0);
}
