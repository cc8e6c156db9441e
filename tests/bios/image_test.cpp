// The BIOS image as built: its size and reproducibility, the reset and boot
// exception vectors, the kernel stored where the reset code copies it from,
// the low-RAM vector stubs in the forms the runtime executes natively, and
// the call tables filled by the documented function numbers.
#include <gtest/gtest.h>

#include <algorithm>

#include "elf_reader.h"

namespace {

using biostest::Elf;
using biostest::le32;
using biostest::read_file;

constexpr uint32_t kRomBase = 0xBFC00000u;
constexpr size_t kRomSize = 512 * 1024;

class Image : public testing::Test {
protected:
    static void SetUpTestSuite() {
        elf_ = new Elf(BIOS_ELF);
        rom_ = new std::vector<uint8_t>(read_file(BIOS_BIN));
    }
    static void TearDownTestSuite() {
        delete elf_;
        delete rom_;
    }
    void SetUp() override {
        ASSERT_TRUE(elf_->ok()) << BIOS_ELF;
        ASSERT_EQ(rom_->size(), kRomSize);
    }

    static uint32_t sym(const std::string& name) {
        auto s = elf_->symbol(name);
        EXPECT_TRUE(s.has_value()) << name;
        return s ? s->value : 0;
    }
    // The ROM word holding address a of the ROM.
    static uint32_t rom_word(uint32_t a) {
        EXPECT_GE(a, kRomBase);
        EXPECT_LE(a - kRomBase + 4, kRomSize);
        return le32(&(*rom_)[a - kRomBase]);
    }
    // The ROM word from which the reset code fills kernel address a.
    static uint32_t kernel_word(uint32_t a) {
        return rom_word(sym("__kernel_load") + (a - sym("__kernel_start")));
    }

    static Elf* elf_;
    static std::vector<uint8_t>* rom_;
};
Elf* Image::elf_;
std::vector<uint8_t>* Image::rom_;

TEST(ImageFiles, Exactly512KiBAndReproducible) {
    const auto bin = read_file(BIOS_BIN), rom = read_file(BIOS_ROM), repro = read_file(BIOS_REPRO_ROM);
    EXPECT_EQ(bin.size(), kRomSize);
    EXPECT_EQ(rom.size(), kRomSize);
    EXPECT_TRUE(bin == rom) << "the installed image is not the linked ROM";
    EXPECT_TRUE(bin == repro) << "a second build of the same sources gave other bytes";
}

TEST_F(Image, ResetVectorHoldsTheResetCode) {
    EXPECT_EQ(elf_->entry(), kRomBase);
    EXPECT_EQ(sym("_start"), kRomBase);
    const auto text = elf_->section_bytes(".rom");
    ASSERT_GE(text.size(), 0x180u + 16);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), rom_->begin())) << "ROM does not start with the reset code";

    // The first instructions set the status register (mtc0 rt, $12).
    bool sets_status = false;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t w = rom_word(kRomBase + 4 * i);
        EXPECT_NE(w, 0u) << "word " << i;
        sets_status |= (w & 0xFFE0FFFFu) == 0x40806000u;
    }
    EXPECT_TRUE(sets_status);
    EXPECT_EQ(sym("bev_exception"), kRomBase + 0x180);
    EXPECT_NE(rom_word(kRomBase + 0x180), 0u);
}

TEST_F(Image, KernelIsStoredWhereTheResetCodeCopiesItFrom) {
    const uint32_t start = sym("__kernel_start"), load = sym("__kernel_load");
    EXPECT_EQ(start, 0x500u);
    ASSERT_GE(load, kRomBase);
    const auto* ktext = elf_->section(".ktext");
    const auto* kdata = elf_->section(".kdata");
    ASSERT_TRUE(ktext && kdata);
    EXPECT_EQ(ktext->addr, start);
    EXPECT_EQ(kdata->addr, ktext->addr + ktext->size) << "the copy loop assumes one contiguous image";
    EXPECT_EQ(sym("__kernel_data_end"), kdata->addr + kdata->size);

    auto image = elf_->section_bytes(".ktext");
    const auto data = elf_->section_bytes(".kdata");
    image.insert(image.end(), data.begin(), data.end());
    const size_t off = load - kRomBase;
    ASSERT_LE(off + image.size(), kRomSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rom_->begin() + off));

    // Code, data and bss leave the kernel heap room below the stacks.
    EXPECT_LE(sym("__kernel_end"), 0xA000u);
}

// Decoding as the runtime does when it runs the stubs natively.
int32_t sext16(uint32_t w) { return int16_t(w & 0xFFFF); }

TEST_F(Image, VectorStubsAreInTheRecognisedForms) {
    const auto tmpl = elf_->symbol("rom_vector_template");
    ASSERT_TRUE(tmpl);
    EXPECT_EQ(tmpl->size, 0x50u) << "the template covers 0x80..0xCF";
    auto word = [&](uint32_t ram_addr) { return rom_word(tmpl->value + (ram_addr - 0x80)); };

    // 0x80: lui k0, hi / addiu k0, k0, lo / jr k0 / nop.
    const uint32_t w0 = word(0x80), w1 = word(0x84);
    EXPECT_EQ(w0 >> 16, 0x3C1Au);
    EXPECT_EQ(w1 >> 16, 0x275Au);
    EXPECT_EQ(uint32_t((w0 << 16) + sext16(w1)), sym("exc_handler"));
    EXPECT_EQ(word(0x88), 0x03400008u);
    for (uint32_t a = 0x8C; a < 0xA0; a += 4)
        EXPECT_EQ(word(a), 0u) << std::hex << a;

    // 0xA0, 0xB0, 0xC0: addiu t0, zero, target / jr t0 / nop / 0.
    const struct {
        uint32_t vector;
        const char* target;
    } stubs[] = {{0xA0, "a0_dispatch"}, {0xB0, "b0_dispatch"}, {0xC0, "c0_dispatch"}};
    for (const auto& s : stubs) {
        SCOPED_TRACE(s.target);
        const uint32_t a = word(s.vector);
        EXPECT_EQ(a >> 16, 0x2408u);
        EXPECT_EQ(uint32_t(sext16(a)), sym(s.target));
        EXPECT_LT(sym(s.target), 0x8000u);
        EXPECT_EQ(word(s.vector + 4), 0x01000008u);
        EXPECT_EQ(word(s.vector + 8), 0u);
        EXPECT_EQ(word(s.vector + 12), 0u);
    }
}

struct Call {
    uint32_t vector, number;
    const char* function;
};

// The public numbering of the console's kernel calls.
const Call kCalls[] = {
    {0xA0, 0x00, "k_open"},          {0xA0, 0x01, "k_lseek"},
    {0xA0, 0x02, "k_read"},          {0xA0, 0x03, "k_write"},
    {0xA0, 0x04, "k_close"},         {0xA0, 0x06, "k_exit"},
    {0xA0, 0x10, "k_atoi"},          {0xA0, 0x13, "k_setjmp"},
    {0xA0, 0x14, "k_longjmp"},       {0xA0, 0x15, "k_strcat"},
    {0xA0, 0x17, "k_strcmp"},        {0xA0, 0x18, "k_strncmp"},
    {0xA0, 0x19, "k_strcpy"},        {0xA0, 0x1B, "k_strlen"},
    {0xA0, 0x1E, "k_strchr"},        {0xA0, 0x2A, "k_memcpy"},
    {0xA0, 0x2B, "k_memset"},        {0xA0, 0x2C, "k_memmove"},
    {0xA0, 0x2F, "k_rand"},          {0xA0, 0x30, "k_srand"},
    {0xA0, 0x33, "k_malloc"},        {0xA0, 0x34, "k_free"},
    {0xA0, 0x39, "k_init_heap"},     {0xA0, 0x3C, "k_putchar"},
    {0xA0, 0x3E, "k_puts"},          {0xA0, 0x3F, "k_printf"},
    {0xA0, 0x40, "k_unresolved_exception"},
    {0xA0, 0x42, "k_load"},          {0xA0, 0x43, "k_exec"},
    {0xA0, 0x44, "rom_flush_cache"}, {0xA0, 0x51, "k_load_exec"},
    {0xB0, 0x02, "k_set_rcnt"},      {0xB0, 0x03, "k_get_rcnt"},
    {0xB0, 0x04, "k_start_rcnt"},    {0xB0, 0x05, "k_stop_rcnt"},
    {0xB0, 0x06, "k_reset_rcnt"},    {0xB0, 0x07, "k_deliver_event"},
    {0xB0, 0x08, "k_open_event"},    {0xB0, 0x09, "k_close_event"},
    {0xB0, 0x0A, "k_wait_event"},    {0xB0, 0x0B, "k_test_event"},
    {0xB0, 0x0C, "k_enable_event"},  {0xB0, 0x0D, "k_disable_event"},
    {0xB0, 0x0E, "k_open_thread"},   {0xB0, 0x0F, "k_close_thread"},
    {0xB0, 0x10, "k_change_thread"}, {0xB0, 0x12, "k_init_pad"},
    {0xB0, 0x13, "k_start_pad"},     {0xB0, 0x14, "k_stop_pad"},
    {0xB0, 0x17, "k_return_from_exception"},
    {0xB0, 0x20, "k_undeliver_event"},
    {0xB0, 0x32, "k_open"},          {0xB0, 0x33, "k_lseek"},
    {0xB0, 0x34, "k_read"},          {0xB0, 0x36, "k_close"},
    {0xB0, 0x35, "k_write"},         {0xB0, 0x41, "k_format"},
    {0xB0, 0x42, "k_firstfile"},     {0xB0, 0x43, "k_nextfile"},
    {0xB0, 0x45, "k_erase"},         {0xB0, 0x4E, "k_card_write_sector"},
    {0xB0, 0x4F, "k_card_read_sector"},
    {0xB0, 0x3D, "k_putchar"},       {0xB0, 0x3F, "k_puts"},
    {0xB0, 0x5B, "k_change_clear_pad"},
    {0xC0, 0x00, "k_enqueue_timer_vblank"},
    {0xC0, 0x02, "k_enq_int"},       {0xC0, 0x03, "k_deq_int"},
    {0xC0, 0x0A, "k_change_clear_rcnt"},
};

TEST_F(Image, CallTablesFollowTheDocumentedNumbers) {
    auto table = [&](uint32_t vector) {
        return sym(vector == 0xA0 ? "k_a0_table" : vector == 0xB0 ? "k_b0_table" : "k_c0_table");
    };
    for (const auto& c : kCalls) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vector << ":" << c.number << " " << c.function);
        EXPECT_EQ(kernel_word(table(c.vector) + 4 * c.number), sym(c.function));
    }
}

TEST_F(Image, CallTablesCoverTheirRangeAndPointAtCode) {
    const struct {
        const char* table;
        uint32_t count;
        const char* unimplemented;
        uint32_t unused_number;
    } tables[] = {{"k_a0_table", 0xC0, "a0_unimplemented", 0xBF},
                  {"k_b0_table", 0x60, "b0_unimplemented", 0x5F},
                  {"k_c0_table", 0x20, "c0_unimplemented", 0x1F}};
    const auto* ktext = elf_->section(".ktext");
    const auto* rom = elf_->section(".rom");
    ASSERT_TRUE(ktext && rom);
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        const auto s = elf_->symbol(t.table);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->size, 4 * t.count) << "the dispatcher checks numbers against this count";
        EXPECT_EQ(kernel_word(s->value + 4 * t.unused_number), sym(t.unimplemented));
        for (uint32_t i = 0; i < t.count; i++) {
            const uint32_t f = kernel_word(s->value + 4 * i);
            const bool in_kernel = f >= ktext->addr && f < ktext->addr + ktext->size;
            const bool in_rom = f >= rom->addr && f < rom->addr + rom->size;
            EXPECT_TRUE((in_kernel || in_rom) && (f & 3) == 0) << "entry " << std::hex << i << " = " << f;
        }
    }
}

}  // namespace
