#pragma once
// BIOS backends: a translated (or interpreted) BIOS with the facts of the
// ROM image it belongs to. One is active; psx_dispatch and
// psx_dispatch_call run guest code through it.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

struct PsxBiosImageInfo {
    uint32_t kbless_ram_lo;
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
    uint32_t image_size;
    uint32_t image_crc32;
    uint32_t image_wordsum;
    const char* image_sha256;
    const char* image_id;
    int image_bundled;
};

struct PsxKernelBody {
    uint32_t key;
    uint32_t body_lo;
    uint32_t body_hi;
};

struct PsxKernelPatchRange {
    uint32_t lo;
    uint32_t hi;
};

struct PsxBiosBackend {
    const PsxBiosImageInfo* image;
    void (*dispatch)(CPUState* cpu, uint32_t addr);
    void (*dispatch_call)(CPUState* cpu, uint32_t addr, uint32_t return_addr);
    const PsxKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
    const PsxKernelPatchRange* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
};

constexpr uint32_t PSX_BIOS_REGISTRY_MAX = 8;

// The backends compiled into this build, listed by their own unit.
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImageInfo psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// The translated BIOS's own backend record, emitted with its dispatch unit.
extern const PsxBiosImageInfo OpenBIOS_psx_bios_image;
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;
extern const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[3];

// Trampoline state shared with the scheduler.
extern int g_psx_dispatch_depth;
// Of the nested dispatches, those that are plain guest calls made by the
// interpreter (a jump-and-link whose return is guest code again): a state
// taken inside them resumes from the loop without their host frames. Reset
// and saved wherever the depth is.
extern int g_psx_guest_call_frames;
extern int g_psx_call_bail;

void psx_dispatch(CPUState* cpu, uint32_t addr);
void psx_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t return_addr);

int psx_bios_activate(const PsxBiosBackend* backend);
const PsxBiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
const PsxBiosBackend* psx_bios_find(const char* image_id);
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
// The first registered backend whose image has this size and CRC-32.
const PsxBiosBackend* psx_bios_find_for_image(uint32_t size, uint32_t crc32);

}
