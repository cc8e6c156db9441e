// Placeholder until the writer and loader land: every call fails.
#include "states/boot_state.h"

extern "C" {

// Answers the save and load calls without doing any work: the results are 0, which means failure
// for saves, loads and checks, and the machine is left as it is.
int boot_state_save(const CPUState*, uint32_t, uint32_t, const char*) { return 0; }
int boot_state_save_buffer(const CPUState*, uint32_t, uint32_t, uint8_t** out_data, size_t* out_len)
{
    // The outputs are cleared before the failure is returned, so a caller that frees the buffer
    // regardless frees null. Either pointer may be null.
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    return 0;
}
int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t b, uint32_t e, uint8_t** out_data, size_t* out_len)
{
    return boot_state_save_buffer(cpu, b, e, out_data, out_len);
}
// The buffer, its capacity and the length are left alone, so a reusable buffer stays the caller's
// as it was.
int boot_state_capture_raw(const CPUState*, uint32_t, uint32_t, uint8_t**, size_t*, size_t*) { return 0; }
int boot_state_parse_header(const uint8_t*, size_t, BootStateHeader*) { return 0; }
int boot_state_check_buffer(const uint8_t*, size_t, uint32_t, uint32_t, char* reason, size_t reason_cap)
{
    // Leaves an empty string, which the caller can still print; with a capacity of 0 there is no
    // room even for the terminator.
    if (reason && reason_cap)
        reason[0] = 0;
    return 0;
}
int boot_state_load_buffer(const uint8_t*, size_t, uint32_t, uint32_t, CPUState*) { return 0; }
int boot_state_load_buffer_checked(const uint8_t*, size_t, uint32_t, uint32_t, CPUState*, BootStateResumeAccept)
{
    return 0;
}
int boot_state_load_buffer_quiet(const uint8_t*, size_t, uint32_t, uint32_t, CPUState*) { return 0; }
int boot_state_load_checked(const char*, uint32_t, uint32_t, CPUState*, BootStateResumeAccept) { return 0; }
int boot_state_load(const char*, uint32_t, uint32_t, CPUState*) { return 0; }
uint32_t boot_state_layout_cookie(void) { return 0; }
uint32_t boot_state_ram_cookie(void) { return 0; }
int boot_state_resume_sections_enabled(void) { return 0; }
uint32_t boot_state_last_vram_dirty_rows(void) { return 0; }
int boot_state_last_vram_incremental(void) { return 0; }
void boot_state_vram_mirror_reset(void) {}
}
