#pragma once
// The whole machine as one .pst file or in-memory blob: a 36-byte header,
// then tagged sections (CPU, RAM, scratchpad, every device, VRAM, sound
// RAM, timing). One writer serves slot files, compressed and raw blobs and
// raw snapshots written in place into a reusable buffer; one loader checks
// every section before applying any.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    int32_t abi_tag;
    uint32_t codegen_ver;
    uint32_t section_count;
    uint32_t reserved;  // the layout cookie
};

// Non-zero to accept the PC a load restored.
typedef int (*BootStateResumeAccept)(uint32_t pc);

// Results are 1 for success, 0 for failure. Buffers handed out are the
// caller's, freed with free().
int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
int boot_state_save_buffer(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len);
int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len);
// Raw state into the caller's reusable buffer, grown when needed; the
// buffer and its capacity are handed back also on failure.
int boot_state_capture_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                           size_t* capacity, size_t* out_len);
// The same into a buffer that may already hold an earlier raw capture:
// *stamp is what this call handed out with that capture (0: the buffer's
// contents are unknown), and then only RAM, sound RAM and VRAM that changed
// since are copied; the result is byte for byte that of a full capture. On
// return *stamp names the new contents (0 after a failure).
int boot_state_capture_raw_since(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                                 size_t* capacity, size_t* out_len, uint64_t* stamp);
// The bytes a raw save takes now, before the plug-ins' state (whose size
// only its capture tells); 0 when it cannot be said.
size_t boot_state_raw_capture_bytes(void);
// How many 4 KiB pages and VRAM rows the last raw capture copied (tests,
// benchmarks).
uint32_t boot_state_last_raw_pages_copied(void);

int boot_state_parse_header(const uint8_t* file, size_t file_len, BootStateHeader* h_out);
// 1 when the header fits this build and session; else 0 and the reasons,
// comma-separated, in reason (may be null).
int boot_state_check_buffer(const uint8_t* file, size_t file_len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap);

// Loads check every section, and offer the saved PC to accept, before
// anything is applied: a refused file (logged in one line, naming the file
// for the path forms) leaves the machine as it was. A successful load is
// followed by psx_cycles_resync_after_restore and
// interrupts_resync_after_restore before the guest goes on.
int boot_state_load_buffer(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumeAccept accept);
// No PC check and no observers told: restores rollback copies.
int boot_state_load_buffer_quiet(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumeAccept accept);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
// Bytes the last load inflated (0 when it refused before inflating any).
size_t boot_state_last_load_inflated_bytes(void);

// Appends part to reason, after a "," when reason is not empty; stops at
// the capacity.
void boot_state_append_reason(char* reason, size_t cap, const char* part);

uint32_t boot_state_layout_cookie(void);
uint32_t boot_state_ram_cookie(void);
// The execution-profile part of the layout cookie.
uint32_t boot_state_profile_cookie(void);
// PSX_X_STATE_ALLOW_PROFILE_MISMATCH: 0 off (unset, empty, "0"), 1 any
// saved profile ("1"), 2 a list of hex cookies (commas or spaces, each
// with an optional 0x and 1 to 8 digits).
int psx_state_profile_override_mode(const char* env);
int psx_state_profile_override_allows(const char* env, uint32_t saved);
// Whether the switch lets a state with this saved cookie load.
int boot_state_profile_override_accepts(uint32_t reserved);
int boot_state_resume_sections_enabled(void);

uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

// One save at the moment the game starts: armed with the path (at most 511
// characters; 0 and nothing armed when longer or empty) and the session's
// BIOS checksum and entry PC; the trigger saves once and disarms.
int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);
}

// The largest state file or blob any reader accepts.
constexpr size_t kBootStateMaxBytes = 0x4000000;
