// The text image guard's report: the pages of a loaded executable that
// differ from the table the translated code was made from are marked to run
// from RAM, and one line says how many and where the first one is. The
// table here is made by zlib's CRC-32, not ours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "machine/dirty_ram.h"
#include "startup/text_image_note.h"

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

}  // namespace
