// The text image guard's report: the pages of a loaded executable that
// differ from the table the translated code was made from are marked to run
// from RAM, and one line says how many and where the first one is. The
// table here is made by zlib's CRC-32, not ours. Arming the guard registers
// the local executable's text, or says that nothing could be registered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/dirty_ram.h"
#include "startup/text_image_note.h"
#include "test_support.h"

namespace {

constexpr uint32_t kLo = 0x10000, kPages = 4;

std::vector<uint8_t> image()
{
    std::vector<uint8_t> b(kPages * 4096);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = (uint8_t)(i * 7 + (i >> 12));
    return b;
}

std::vector<uint32_t> table_of(const std::vector<uint8_t>& b)
{
    std::vector<uint32_t> t;
    for (uint32_t p = 0; p < kPages; ++p)
        t.push_back((uint32_t)crc32(0, b.data() + p * 4096, 4096));
    return t;
}

std::string note(const std::vector<uint8_t>& loaded, const std::vector<uint32_t>& table, uint32_t* pages)
{
    testing::internal::CaptureStdout();
    *pages = note_text_source_image_with(loaded.data(), kLo, (uint32_t)loaded.size(), "boot executable",
                                         table.empty() ? nullptr : table.data(), (uint32_t)table.size(), kLo,
                                         kPages * 4096);
    return testing::internal::GetCapturedStdout();
}

TEST(TextImageNote, DifferingPagesAreCountedMarkedAndReported)
{
    const std::vector<uint8_t> source = image();
    std::vector<uint8_t> loaded = source;
    loaded[1 * 4096 + 100] ^= 1;
    loaded[3 * 4096 + 4095] ^= 0x80;
    uint32_t pages = 0;
    EXPECT_EQ(note(loaded, table_of(source), &pages),
              "tarnwheel: text image guard: 2 page(s) of the boot executable differ from the executable this build "
              "was generated from (first 0x80011000); code on those pages runs from RAM\n");
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(text_page_foreign(0x11), 1);
    EXPECT_EQ(text_page_foreign(0x13), 1);
    EXPECT_EQ(text_page_foreign(0x10), 0);
    EXPECT_EQ(text_page_foreign(0x12), 0);
}

TEST(TextImageNote, NothingIsSaidWhenThePagesMatchOrThereIsNoTable)
{
    const std::vector<uint8_t> source = image();
    uint32_t pages = 9;
    EXPECT_EQ(note(source, table_of(source), &pages), "");
    EXPECT_EQ(pages, 0u);
    std::vector<uint8_t> changed = source;
    changed[0] ^= 1;
    EXPECT_EQ(note(changed, {}, &pages), "") << "no table, no guard";
    EXPECT_EQ(pages, 0u);
}

std::string arm(const std::filesystem::path& exe, const std::string& disc)
{
    testing::internal::CaptureStdout();
    arm_text_image_guard(exe, 0x80010000u, disc);
    return testing::internal::GetCapturedStdout();
}

TEST(TextImageGuard, LocalExecutableTextIsRegistered)
{
    psx_test::TempDir dir;
    const std::filesystem::path exe = dir.path() / "T.EXE";
    std::vector<uint8_t> bytes(2048, 0xEE);
    const std::vector<uint8_t> text = image();
    bytes.insert(bytes.end(), text.begin(), text.end());
    std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string out = arm(exe, dir.path() / "no-such.cue");
    EXPECT_EQ(out.rfind("tarnwheel: text image guard armed (0x80010000..0x80014000, local EXE)\n", 0), 0u) << out;
    uint32_t lo = 0, hi = 0;
    EXPECT_EQ(dirty_ram_text_image_range(&lo, &hi), 1);
    EXPECT_EQ(lo, kLo);
    EXPECT_EQ(hi, kLo + kPages * 4096);
}

TEST(TextImageGuard, NothingToRegisterIsAWarning)
{
    psx_test::TempDir dir;
    const std::filesystem::path header_only = dir.path() / "H.EXE";
    std::ofstream(header_only, std::ios::binary) << std::string(2048, 'h');
    const std::string warning =
        "tarnwheel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 no statically "
        "compiled game function will run; the game's own code is interpreted\n";
    for (const std::filesystem::path& exe : {std::filesystem::path(), header_only, dir.path() / "missing.exe"})
        EXPECT_EQ(arm(exe, ""), warning) << exe;
}

// An executable named in place of one that is not a file, or too large to
// be one, is refused in one line naming it and why, before the warning.
TEST(TextImageGuard, ARefusedExecutableSaysWhichAndWhy)
{
    psx_test::TempDir dir;
    const std::filesystem::path folder = dir.path() / "D.EXE", fifo = dir.path() / "F.EXE",
                                huge = dir.path() / "B.EXE", header_only = dir.path() / "H.EXE";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(huge, std::ios::binary).close();
    std::filesystem::resize_file(huge, 9u << 20);
    std::ofstream(header_only, std::ios::binary) << std::string(2048, 'h');
    const struct {
        std::filesystem::path exe;
        std::string why;
    } cases[] = {
        {folder, folder.string() + " is a directory"},
        {fifo, fifo.string() + " is not a regular file (a FIFO)"},
        {huge, huge.string() + " is 9437184 bytes, over the limit of 8390656"},
        {header_only, header_only.string() + " holds no code after its 2048-byte header"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const std::string out = arm(c.exe, "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "tarnwheel: text image guard: " + c.why + "\n") << c.exe;
        EXPECT_EQ(out.rfind("tarnwheel: WARNING: text image guard NOT armed", 0), 0u) << out;
    }
}

}  // namespace
