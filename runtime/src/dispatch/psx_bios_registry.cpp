// BIOS backend registry. The built-in backends are copied in before main
// (and again on first use, whichever comes first); at most 8 backends.
#include "psx_bios_registry.h"

#include <cstring>

#include "cpu_state.h"
#include "psx_bios_hle.h"

extern "C" {

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count;
const PsxBiosBackend* psx_bios_active;
PsxBiosImageInfo psx_bios_image;
const PsxKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;
int g_psx_dispatch_depth;
int g_psx_guest_call_frames;

}  // extern "C"

namespace {

int s_registry_seeded;

void registry_seed()
{
    if (s_registry_seeded)
        return;
    s_registry_seeded = 1;
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count && i < PSX_BIOS_REGISTRY_MAX; ++i)
        if (psx_bios_builtin_registry[i])
            psx_bios_register(psx_bios_builtin_registry[i]);
}

struct RegistrySeeder {
    RegistrySeeder() { registry_seed(); }
};
// Built-in backends are registered before anything asks.
const RegistrySeeder psx_bios_registry_ctor;

}  // namespace

extern "C" {

void psx_dispatch(CPUState* cpu, uint32_t addr)
{
    if (psx_bios_active && psx_bios_active->dispatch)
        psx_bios_active->dispatch(cpu, addr);
}

void psx_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t return_addr)
{
    if (psx_bios_active && psx_bios_active->dispatch_call)
        psx_bios_active->dispatch_call(cpu, addr, return_addr);
}

int psx_bios_activate(const PsxBiosBackend* backend)
{
    registry_seed();
    if (!backend || !backend->image)
        return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

const PsxBiosBackend* psx_bios_bundled(void)
{
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->image_bundled)
            return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void)
{
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->image_bundled)
            return 1;
    return 0;
}

const PsxBiosBackend* psx_bios_find(const char* image_id)
{
    registry_seed();
    if (!image_id)
        return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const char* id = psx_bios_registry[i]->image->image_id;
        if (id && std::strcmp(id, image_id) == 0)
            return psx_bios_registry[i];
    }
    return nullptr;
}

int psx_bios_register(const PsxBiosBackend* backend)
{
    registry_seed();
    if (!backend || !backend->image)
        return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend)
            return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX)
        return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

uint32_t psx_bios_registry_seeded_count(void)
{
    registry_seed();
    return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find_for_image(uint32_t size, uint32_t crc32)
{
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImageInfo* img = psx_bios_registry[i]->image;
        if (img->image_size == size && img->image_crc32 == crc32)
            return psx_bios_registry[i];
    }
    return nullptr;
}

}  // extern "C"
