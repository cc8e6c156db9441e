// The whole save-state file through the loader. An accepted file must
// leave a machine whose own state, saved and loaded again, saves to the
// same bytes; each input starts from the same machine.
#include <cstdlib>

#include "section_fuzz.h"
#include "states/boot_state.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;

CPUState s_cpu;
uint8_t* s_base;
size_t s_base_len;

uint8_t* save_raw(size_t* len)
{
    uint8_t* d = nullptr;
    if (!boot_state_save_buffer_raw(&s_cpu, memory_get_bios_checksum(), kEntry, &d, len))
        std::abort();
    return d;
}

int load(const uint8_t* data, size_t size)
{
    if (!boot_state_load_buffer_quiet(data, size, memory_get_bios_checksum(), kEntry, &s_cpu))
        return 0;
    psx_cycles_resync_after_restore(&s_cpu);
    interrupts_resync_after_restore();
    return 1;
}

}  // namespace

extern "C" int STATE_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    state_fuzz_machine();
    if (!s_base) {
        psx_cpu_state_reset(&s_cpu);
        s_base = save_raw(&s_base_len);
    }
    if (load(data, size)) {
        size_t a_len = 0, b_len = 0;
        uint8_t* a = save_raw(&a_len);
        if (!load(a, a_len))
            std::abort();
        uint8_t* b = save_raw(&b_len);
        if (a_len != b_len)
            std::abort();
        state_fuzz_same(a, b, a_len);
        std::free(a);
        std::free(b);
        if (!load(s_base, s_base_len))
            std::abort();
    }
    return 0;
}
