// Discs made by mkdisc.py: the ISO as isoinfo sees it, every raw sector of
// the .bin against an independent ECMA-130 check, the CD-DA track, the cue
// sheet, and the CHD as chdman sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>

#include "cd_sector.h"
#include "tool_run.h"

namespace {

constexpr size_t kIsoSector = 2048;
constexpr size_t kRaw = cdcheck::kRawSector;
constexpr size_t kPregap = 150;
const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFFF0\r\n";

uint8_t bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

std::string msf(size_t frames) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02zu:%02zu:%02zu", frames / 4500, frames / 75 % 60, frames % 75);
    return buf;
}

struct IsoEntry {
    bool dir;
    size_t size;
    size_t lba;
};

// File and directory extents as isoinfo -l lists them, by path.
std::map<std::string, IsoEntry> iso_listing(const std::string& iso) {
    auto r = tc::run({PSX_ISOINFO, "-l", "-i", iso});
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, IsoEntry> out;
    std::istringstream in(r.output);
    std::string line, dir;
    const std::regex header("^Directory listing of (\\S+)");
    const std::regex entry("^([d-])\\S*\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+)\\s.*\\[\\s*(\\d+)\\s+\\d+\\]\\s+(\\S+)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, header))
            dir = m[1];
        else if (std::regex_search(line, m, entry))
            out[dir + m[4].str()] = {m[1] == "d", std::stoul(m[2]), std::stoul(m[3])};
    }
    return out;
}

class Disc : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iso_ = new std::vector<uint8_t>(tc::read_file(TC_DISC_ISO));
        bin_ = new std::vector<uint8_t>(tc::read_file(TC_DISC_BIN));
    }
    static void TearDownTestSuite() {
        delete iso_;
        delete bin_;
    }
    static size_t iso_sectors() { return iso_->size() / kIsoSector; }
    static const uint8_t* raw(size_t frame) { return bin_->data() + frame * kRaw; }

    static std::vector<uint8_t>* iso_;
    static std::vector<uint8_t>* bin_;
};

std::vector<uint8_t>* Disc::iso_ = nullptr;
std::vector<uint8_t>* Disc::bin_ = nullptr;

TEST_F(Disc, IsoListsTheFilesPutIn) {
    auto files = iso_listing(TC_DISC_ISO);
    ASSERT_TRUE(files.count("/SYSTEM.CNF;1")) << "listing has " << files.size() << " entries";
    ASSERT_TRUE(files.count("/SLUS_000.01;1"));
    ASSERT_TRUE(files.count("/DATA/README.TXT;1"));
    EXPECT_EQ(files["/SYSTEM.CNF;1"].size, kSystemCnf.size());
    EXPECT_EQ(files["/SLUS_000.01;1"].size, std::filesystem::file_size(TC_HELLO_EXE));

    auto d = tc::run({PSX_ISOINFO, "-d", "-i", TC_DISC_ISO});
    EXPECT_NE(d.output.find("Volume id: TOOLCHAIN_TEST"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("NO Rock Ridge present"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("NO Joliet present"), std::string::npos) << d.output;
}

TEST_F(Disc, IsoFilesHoldWhatWasPutIn) {
    const std::pair<std::string, std::string> files[] = {
        {"/SYSTEM.CNF;1", kSystemCnf},
        {"/SLUS_000.01;1", tc::read_text(TC_HELLO_EXE)},
        {"/DATA/README.TXT;1", tc::read_text(std::string(PSX_GUEST_SRC) + "/readme.txt")},
    };
    for (const auto& [name, content] : files) {
        auto r = tc::run({PSX_ISOINFO, "-i", TC_DISC_ISO, "-x", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, content) << name;
    }
}

TEST_F(Disc, BinHoldsDataThenPregapThenAudio) {
    ASSERT_EQ(iso_->size() % kIsoSector, 0u);
    EXPECT_EQ(bin_->size(), (iso_sectors() + kPregap + TC_DISC_CDDA_FRAMES) * kRaw);
}

TEST_F(Disc, EveryDataSectorIsValidMode2Form1) {
    ASSERT_GE(bin_->size(), iso_sectors() * kRaw);
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (size_t lba = 0; lba < iso_sectors(); lba++) {
        SCOPED_TRACE("LBA " + std::to_string(lba));
        const uint8_t* s = raw(lba);
        ASSERT_EQ(std::memcmp(s, sync, 12), 0);
        const size_t a = lba + kPregap;
        EXPECT_EQ(s[12], bcd(unsigned(a / 4500)));
        EXPECT_EQ(s[13], bcd(unsigned(a / 75 % 60)));
        EXPECT_EQ(s[14], bcd(unsigned(a % 75)));
        EXPECT_EQ(s[15], 2);
        EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "subheader copies differ";
        EXPECT_EQ(s[16], 0);            // file
        EXPECT_EQ(s[17], 0);            // channel
        EXPECT_EQ(s[18] & 0x28, 0x08);  // data, Form 1
        EXPECT_EQ(s[19], 0);            // coding
        EXPECT_EQ(std::memcmp(s + 24, iso_->data() + lba * kIsoSector, kIsoSector), 0) << "user data";
        EXPECT_EQ(tc::le32(s + 2072), cdcheck::edc(s + 16, 2056));
        std::string why;
        EXPECT_TRUE(cdcheck::ecc_ok(s, &why)) << why;
    }
}

TEST_F(Disc, SubmodeMarksTheEndOfEachRecord) {
    std::set<size_t> ends{iso_sectors() - 1};
    for (size_t lba = 16; lba < iso_sectors(); lba++) {
        const uint8_t* d = iso_->data() + lba * kIsoSector;
        if (d[0] == 255 && std::memcmp(d + 1, "CD001", 5) == 0) {
            ends.insert(lba);
            break;
        }
    }
    ASSERT_EQ(ends.size(), 2u) << "no volume descriptor set terminator";
    for (const auto& [name, e] : iso_listing(TC_DISC_ISO))
        if (e.size)
            ends.insert(e.lba + (e.size + kIsoSector - 1) / kIsoSector - 1);
    for (size_t lba = 0; lba < iso_sectors(); lba++)
        EXPECT_EQ(raw(lba)[18], ends.count(lba) ? 0x89 : 0x08) << "LBA " << lba;
}

TEST_F(Disc, SectorCheckCatchesDamage) {
    // The independent check must notice a flipped bit anywhere it covers,
    // and ignore the header, which Mode 2 leaves out of the ECC.
    std::vector<uint8_t> s(raw(16), raw(16) + kRaw);
    ASSERT_TRUE(cdcheck::ecc_ok(s.data()));
    for (size_t off : {16u, 24u, 1000u, 2071u, 2072u, 2076u, 2247u, 2248u, 2351u}) {
        auto bad = s;
        bad[off] ^= 0x04;
        EXPECT_FALSE(cdcheck::ecc_ok(bad.data())) << "offset " << off;
        if (off < 2072) {
            EXPECT_NE(cdcheck::edc(bad.data() + 16, 2056), tc::le32(bad.data() + 2072));
        }
    }
    auto moved = s;
    moved[14] ^= 0x01;
    EXPECT_TRUE(cdcheck::ecc_ok(moved.data()));
    EXPECT_EQ(cdcheck::edc_polynomial(), 0x8001801Bu);
}

TEST_F(Disc, AudioTrackIsPregapSilenceThenTheSine) {
    const size_t first = iso_sectors();
    ASSERT_EQ(bin_->size(), (first + kPregap + TC_DISC_CDDA_FRAMES) * kRaw);
    const uint8_t* pregap = raw(first);
    EXPECT_TRUE(std::all_of(pregap, pregap + kPregap * kRaw, [](uint8_t b) { return b == 0; }));

    // mkdisc's generated track: 441 Hz left, 882 Hz right, amplitude 8000,
    // 16-bit little-endian, left sample first.
    const uint8_t* pcm = raw(first + kPregap);
    const size_t samples = TC_DISC_CDDA_FRAMES * kRaw / 4;
    int worst = 0;
    for (size_t n = 0; n < samples; n++) {
        const double t = 2 * std::numbers::pi * double(n) / 44100.0;
        const int l = int16_t(pcm[4 * n] | pcm[4 * n + 1] << 8);
        const int r = int16_t(pcm[4 * n + 2] | pcm[4 * n + 3] << 8);
        worst = std::max({worst, std::abs(l - int(std::lround(8000 * std::sin(441 * t)))),
                          std::abs(r - int(std::lround(8000 * std::sin(882 * t))))});
    }
    EXPECT_LE(worst, 1);
}

TEST_F(Disc, CueSheetDescribesBothTracks) {
    const std::string expected =
        "FILE \"" + std::filesystem::path(TC_DISC_BIN).filename().string() + "\" BINARY\n"
        "  TRACK 01 MODE2/2352\n"
        "    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n"
        "    INDEX 00 " + msf(iso_sectors()) + "\n"
        "    INDEX 01 " + msf(iso_sectors() + kPregap) + "\n";
    EXPECT_EQ(tc::read_text(TC_DISC_CUE), expected);
}

TEST_F(Disc, ChdmanReadsBothTracks) {
    auto r = tc::run({PSX_CHDMAN, "info", "-i", TC_DISC_CHD});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string track1 = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:" + std::to_string(iso_sectors()) + " PREGAP:0";
    const std::string track2 =
        "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:" + std::to_string(kPregap + TC_DISC_CDDA_FRAMES) + " PREGAP:150";
    EXPECT_NE(r.output.find(track1), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(track2), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("TRACK:3"), std::string::npos) << r.output;
}

TEST_F(Disc, ChdExtractsToTheSameBin) {
    tc::TempDir tmp;
    auto r = tc::run({PSX_CHDMAN, "extractcd", "-i", TC_DISC_CHD, "-o", tmp / "out.cue", "-ob", tmp / "out.bin"});
    ASSERT_EQ(r.status, 0) << r.output;
    auto out = tc::read_file(tmp / "out.bin");
    EXPECT_EQ(out.size(), bin_->size());
    EXPECT_TRUE(out == *bin_);
}

// mkdisc runs at test time for the options the build fixture does not use.
class MkDisc : public testing::Test {
protected:
    tc::RunResult mkdisc(std::vector<std::string> args) {
        args.insert(args.begin(), {"--exe", TC_HELLO_EXE, "--xorriso", PSX_XORRISO});
        return tc::run_tool("mkdisc.py", args);
    }
    tc::TempDir tmp;
};

TEST_F(MkDisc, PcmTrackIsPaddedToWholeFrames) {
    // 1000 stereo samples: one full frame (588) and part of a second.
    std::string pcm;
    for (int n = 0; n < 1000; n++) {
        const int16_t l = int16_t(n * 7), r = int16_t(-n * 3);
        pcm += char(l & 0xFF);
        pcm += char(l >> 8 & 0xFF);
        pcm += char(r & 0xFF);
        pcm += char(r >> 8 & 0xFF);
    }
    tc::write_text(tmp / "in.pcm", pcm);
    tc::write_text(tmp / "cnf", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    auto r = mkdisc({"--exe-name", "MAIN.EXE", "--system-cnf", tmp / "cnf", "--cdda-pcm", tmp / "in.pcm",
                     "--iso", tmp / "d.iso", "--cue", tmp / "d.cue"});
    ASSERT_EQ(r.status, 0) << r.output;

    auto iso = tc::read_file(tmp / "d.iso");
    auto bin = tc::read_file(tmp / "d.bin");
    const size_t data = iso.size() / kIsoSector;
    ASSERT_EQ(bin.size(), (data + kPregap + 2) * kRaw);
    const uint8_t* audio = bin.data() + (data + kPregap) * kRaw;
    const uint8_t* end = bin.data() + bin.size();
    EXPECT_EQ(std::memcmp(audio, pcm.data(), pcm.size()), 0);
    EXPECT_TRUE(std::all_of(audio + pcm.size(), end, [](uint8_t b) { return b == 0; }));
    EXPECT_NE(tc::read_text(tmp / "d.cue").find("INDEX 01 " + msf(data + kPregap)), std::string::npos);

    auto cnf = tc::run({PSX_ISOINFO, "-i", tmp / "d.iso", "-x", "/SYSTEM.CNF;1"});
    EXPECT_EQ(cnf.output, "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    EXPECT_TRUE(iso_listing(tmp / "d.iso").count("/MAIN.EXE;1"));
}

TEST_F(MkDisc, DataOnlyDiscHasOneTrack) {
    auto r = mkdisc({"--cue", tmp / "d.cue"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tc::read_text(tmp / "d.cue"), "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const size_t frames = std::filesystem::file_size(tmp / "d.bin") / kRaw;
    ASSERT_GT(frames, 16u);
    EXPECT_EQ(std::filesystem::file_size(tmp / "d.bin"), frames * kRaw);
    auto bin = tc::read_file(tmp / "d.bin");
    EXPECT_EQ(bin[(frames - 1) * kRaw + 18], 0x89);
}

TEST_F(MkDisc, SameInputsGiveTheSameImage) {
    ASSERT_EQ(mkdisc({"--iso", tmp / "a.iso"}).status, 0);
    ASSERT_EQ(mkdisc({"--iso", tmp / "b.iso"}).status, 0);
    EXPECT_TRUE(tc::read_file(tmp / "a.iso") == tc::read_file(tmp / "b.iso"));
}

struct BadDisc {
    const char* name;
    std::vector<std::string> args;
    const char* expect;
};

void PrintTo(const BadDisc& c, std::ostream* os) { *os << c.name; }

// Room for the ISO but not for the larger .bin made from it: exit 1, one
// line naming the .bin, and no .bin, .cue or temporary left.
TEST_F(MkDisc, AFullDiskIsOneLineAndNoTrackLeft) {
    ASSERT_EQ(mkdisc({"--iso", tmp / "probe.iso"}).status, 0);
    const uint64_t iso_bytes = std::filesystem::file_size(tmp / "probe.iso");
    const tc::TempDir out;
    const auto r = tc::run_tool_file_limit(
        "mkdisc.py", {"--exe", TC_HELLO_EXE, "--xorriso", PSX_XORRISO, "--cue", out / "d.cue"}, iso_bytes);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "mkdisc: cannot write " + (out / "d.bin") + ": File too large\n");
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

class MkDiscRefuses : public testing::TestWithParam<BadDisc> {};

TEST_P(MkDiscRefuses, BadInput) {
    const BadDisc& c = GetParam();
    tc::TempDir tmp;
    tc::write_text(tmp / "odd.pcm", "abc");
    tc::write_text(tmp / "text", "not an exe");
    std::vector<std::string> args;
    for (auto a : c.args) {
        // "@name" stands for a file in the temporary directory.
        if (auto at = a.find('@'); at != std::string::npos)
            a = a.substr(0, at) + (tmp / a.substr(at + 1));
        args.push_back(a);
    }
    args.insert(args.end(), {"--iso", tmp / "d.iso", "--xorriso", PSX_XORRISO});
    auto r = tc::run_tool("mkdisc.py", args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
}

const BadDisc kBadDiscs[] = {
    {"not_an_exe", {"--exe", "@text"}, "is not a PS-X EXE"},
    {"lower_case_name", {"--exe", TC_HELLO_EXE, "--exe-name", "main.exe"}, "not an ISO9660 level 1"},
    {"long_name", {"--exe", TC_HELLO_EXE, "--exe-name", "TOOLONGNAME.EXE"}, "not an ISO9660 level 1"},
    {"odd_pcm", {"--exe", TC_HELLO_EXE, "--cdda-pcm", "@odd.pcm"}, "multiple of 4"},
    {"file_without_name", {"--exe", TC_HELLO_EXE, "--file", "@text"}, "NAME=PATH"},
    {"duplicate_name", {"--exe", TC_HELLO_EXE, "--file", "SYSTEM.CNF=@text"}, "given twice"},
    {"bad_volume_id", {"--exe", TC_HELLO_EXE, "--volume-id", "my disc"}, "--volume-id"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MkDiscRefuses, testing::ValuesIn(kBadDiscs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
