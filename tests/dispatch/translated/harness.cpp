#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "dispatch/psx_fntrace.h"
#include "psx_memory.h"
#include "psx_translated.h"

// The real entry points, reached through the linker's --wrap.
extern "C" {
void __real_psx_check_interrupts_at(CPUState* cpu, uint32_t pc);
void __real_psx_cpu_charge(uint32_t cycles);

int __wrap_psx_slice_block_impl(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects)
{
    xlat::Recorder& r = xlat::g_rec;
    const int index = (int)r.slices.size();
    r.slices.push_back({block_addr, bcyc, side_effects, cpu->pc, psx_get_cycle_count(), g_psx_cyc_bb_defer,
                        psx_native_instruction_count(), g_psx_last_fn_entry});
    if (r.take_over_from >= 0 && index >= r.take_over_from) {
        cpu->pc = xlat::kInterpPc;
        return 1;
    }
    // A mistranslated loop would run for minutes; stop it here instead.
    if (index >= xlat::kRunawayBlocks) {
        ADD_FAILURE() << std::hex << "runaway: " << std::dec << index << " blocks without returning, at 0x"
                      << std::hex << block_addr;
        cpu->pc = xlat::kInterpPc;
        return 1;
    }
    // The recorder only watches: every block runs as translated, so each
    // one's charge is seen. The slicer is tested with the interpreter.
    return 0;
}

void __wrap_psx_check_interrupts_at(CPUState* cpu, uint32_t pc)
{
    xlat::g_rec.checks.push_back({pc, psx_get_cycle_count()});
    __real_psx_check_interrupts_at(cpu, pc);
}

void __wrap_psx_cpu_charge(uint32_t cycles)
{
    xlat::g_rec.charges.push_back(cycles);
    __real_psx_cpu_charge(cycles);
}
}

namespace xlat {

Recorder g_rec;

void Recorder::clear()
{
    slices.clear();
    checks.clear();
    charges.clear();
    take_over_from = -1;
}

std::vector<uint32_t> Recorder::blocks() const
{
    std::vector<uint32_t> out;
    for (const auto& s : slices)
        out.push_back(s.block);
    return out;
}

std::vector<uint32_t> Recorder::check_targets() const
{
    std::vector<uint32_t> out;
    for (const auto& c : checks)
        out.push_back(c.next);
    return out;
}

std::vector<BlockCycles> block_cycles(uint64_t end)
{
    std::vector<BlockCycles> out;
    const auto& s = g_rec.slices;
    for (size_t i = 0; i < s.size(); ++i)
        out.push_back({s[i].block, (i + 1 < s.size() ? s[i + 1].cycle : end) - s[i].cycle});
    return out;
}

std::string describe(const std::vector<BlockCycles>& v)
{
    std::ostringstream o;
    for (const auto& b : v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08X:%llu ", b.block, (unsigned long long)b.cycles);
        o << buf;
    }
    return o.str();
}

PsxGameDispatchFn fn_at(uint32_t entry)
{
    const PsxGameDispatchEntry* e = psx_game_find_entry(entry);
    if (!e || e->resume_pc != 0) {
        ADD_FAILURE() << std::hex << "no function entry at 0x" << entry;
        return nullptr;
    }
    return e->fn;
}

namespace {

// The fixture's guest text, from its PS-X EXE (header, then the image).
const std::vector<uint8_t>& game_exe()
{
    static const std::vector<uint8_t> exe = [] {
        std::ifstream f(XLAT_GAME_EXE, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return exe;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

void XlatMachine::SetUp() { boot(false); }

void XlatMachine::boot(bool ram_8mb)
{
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    std::vector<uint8_t> bios(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        const uint32_t v = 0xBFC00000u + i;
        for (int b = 0; b < 4; ++b)
            bios[i + b] = (uint8_t)(v >> (8 * b));
    }
    char err[256] = {};
    ASSERT_EQ(memory_init_image(bios.data(), bios.size(), err, sizeof err), 1) << err;
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    memory_set_cache_ctrl(0);
    psx_cycles_reset_for_boot();
    cpu.muldiv_ts_done = 0;
    // On by default so that the recorder sees (and can stop) every block.
    g_psx_precise_slice = 1;
    g_psx_cyc_bb_defer = 0;
    g_dma_exec_depth = 0;
    g_ram_read_watch_active = 0;

    const auto& exe = game_exe();
    ASSERT_GT(exe.size(), 0x800u) << "cannot read " << XLAT_GAME_EXE;
    ASSERT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    const uint32_t t_addr = le32(&exe[0x18]), t_size = le32(&exe[0x1C]);
    ASSERT_EQ(t_addr, 0x80010000u);
    ASSERT_LE(0x800u + t_size, exe.size());
    std::copy(exe.begin() + 0x800, exe.begin() + 0x800 + t_size, memory_get_ram_ptr() + (t_addr & 0x1FFFFFu));
    // The loaded text is what was translated: the reference the text check
    // compares live RAM with.
    dirty_ram_reset_for_boot();
    dirty_ram_register_text_image(t_addr & 0x1FFFFFFFu, exe.data() + 0x800, t_size);

    cpu.gpr[29] = kStack;
    cpu.gpr[31] = kReturnSite;
    g_rec.clear();
}

void XlatMachine::TearDown()
{
    g_rec.clear();
    psx_guest_cycle_scale_set(1);
    g_psx_precise_slice = 0;
    g_psx_cyc_bb_defer = 0;
    g_dma_exec_depth = 0;
    g_ram_read_watch_active = 0;
    memory_set_sr_ptr(nullptr);
    psx_ram_reset_size_request();
}

void XlatMachine::call(uint32_t entry, uint32_t pc)
{
    PsxGameDispatchFn fn = fn_at(entry);
    ASSERT_NE(fn, nullptr);
    cpu.pc = pc;
    fn(&cpu);
}

void XlatMachine::run(uint32_t entry)
{
    uint32_t addr = entry;
    for (int steps = 0; addr != kReturnSite; ++steps) {
        ASSERT_LT(steps, 10000) << "the guest did not return";
        ASSERT_EQ(psx_dispatch_game_compiled(&cpu, addr), 1) << std::hex << "nothing runs at 0x" << addr;
        addr = cpu.pc;
    }
}

void XlatMachine::put_word(uint32_t addr, uint32_t v)
{
    uint8_t* p = memory_get_ram_ptr() + (addr & g_psx_ram_mask);
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t XlatMachine::get_word(uint32_t addr) const { return le32(memory_get_ram_ptr() + (addr & g_psx_ram_mask)); }

void XlatMachine::put_bytes(uint32_t addr, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        memory_get_ram_ptr()[(addr + i) & g_psx_ram_mask] = bytes[i];
}

std::vector<uint8_t> XlatMachine::get_bytes(uint32_t addr, uint32_t n) const
{
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = memory_get_ram_ptr()[(addr + i) & g_psx_ram_mask];
    return out;
}

std::vector<std::string> run_mips_reference(const std::string& qemu, const std::string& program,
                                            const std::vector<std::string>& requests)
{
    if (qemu.empty() || access(qemu.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "qemu-mipsel is not available (configured path: '" << qemu
                      << "'); these tests compare against a MIPS run under it. Install qemu-user "
                         "(scripts/setup.sh does) and re-run cmake.";
        return {};
    }
    if (access(program.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "reference program " << program << " is missing";
        return {};
    }
    char in_path[] = "/tmp/xlat-ref-XXXXXX";
    const int fd = mkstemp(in_path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    close(fd);
    {
        std::ofstream in(in_path);
        for (const auto& r : requests)
            in << r << '\n';
    }
    const std::string cmd = qemu + " " + program + " < " + in_path;
    std::vector<std::string> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string line;
        for (int c; (c = std::fgetc(p)) != EOF;) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += (char)c;
            }
        }
        EXPECT_EQ(pclose(p), 0) << cmd;
    } else {
        ADD_FAILURE() << "cannot run " << cmd;
    }
    std::remove(in_path);
    EXPECT_EQ(out.size(), requests.size()) << "the reference answered a different number of requests";
    return out;
}

}  // namespace xlat
