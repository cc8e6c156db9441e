// Every replaced byte must be guarded and every guarded byte has one
// expected value; the guarded bytes are gathered into contiguous extents
// and handed to omod_apply over RAM, which verifies them all before writing
// any. A refused application at the entry leaves RAM as it was and is
// remembered apart from an applied one: a later state load then checks
// the loaded RAM against the plan like a load before the entry, instead of
// forcing bytes into an executable that did not match. A core that could
// not restore RAM leaves a mix of old and new bytes, so the emulation stops
// with a fatal halt.
#include "mods/mod_main_patch.h"

#include <cstdio>
#include <map>
#include <vector>

#include "dispatch/psx_fntrace.h"
#include "machine/dirty_ram.h"
#include "machine/psx_crash.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "ostrel_mod/omod_runtime.h"
#include "psx_memory.h"

namespace TarnwheelV4 {

namespace {

// One guarded guest address. The replacement starts equal to the expected byte, so a byte that is
// guarded but not patched is handed over unchanged.
struct GuardByte {
    uint8_t expected;
    uint8_t replacement;
};

// A run of consecutive guarded addresses. Both vectors grow together, which lets one size describe
// them in the patch.
struct Extent {
    uint32_t address = 0;
    std::vector<uint8_t> expected, replacement;
};

bool ram_range(const char* space, uint64_t address, size_t n)
{
    // The length is compared with the room left above the address, so no sum can wrap: at
    // 0xFFFFFFFE one byte passes and two do not.
    return space && std::string(space) == "ram" && address <= 0xFFFFFFFFull && n <= 0xFFFFFFFFull - address;
}

// Nothing has to be opened or closed around the transaction, because the read and write callbacks
// work on RAM directly.
int engine_begin(void*) { return 1; }

int engine_read(void*, const char* space, uint64_t address, uint8_t* out, size_t n)
{
    if (!ram_range(space, address, n))
        return 0;
    for (size_t k = 0; k < n; ++k)
        out[k] = psx_read_byte(uint32_t(address + k));
    return 1;
}

int engine_write(void*, const char* space, uint64_t address, const uint8_t* in, size_t n)
{
    if (!ram_range(space, address, n))
        return 0;
    for (size_t k = 0; k < n; ++k)
        psx_host_write_byte(uint32_t(address + k), in[k]);
    // Reports the changed range to the dirty-RAM tracking by physical address: the mask turns
    // 0x80010000 into 0x00010000.
    dirty_ram_mark_executable_range(uint32_t(address) & 0x1FFFFFFFu, uint32_t(n));
    return 1;
}

void engine_finish(void*, int) {}

void dispatch_hook(uint32_t target) { mod_runtime_on_dispatch(target); }

bool has_main_writes(const ModResolution& plan)
{
    for (const ModResolution::Write& w : plan.writes)
        if (w.target == ModPatchTarget::MainExe)
            return true;
    return false;
}

// Replacement runs of a write: its fields, else the whole replacement.
template <typename F>
void each_replacement(const ModResolution::Write& w, F f)
{
    // With fields, only those pieces are replaced. Their offsets count from the write's location,
    // which the callers add, and the guarded bytes between them keep their value.
    if (w.fields.empty()) {
        f(0, w.replacement);
        return;
    }
    for (const ModResolution::Write::Field& field : w.fields)
        f(field.offset, field.replacement);
}

}  // namespace

void mod_main_patch_arm()
{
    const RuntimeMods& s = mod_runtime_state();
    // If one condition fails the hook becomes null, so a call after the plan was applied also
    // disarms it.
    g_psx_mod_dispatch_hook =
        s.initialized && s.plan_committed && !s.main_applied && s.entry_phys != 0 ? dispatch_hook : nullptr;
}

void mod_main_patch_disarm() { g_psx_mod_dispatch_hook = nullptr; }

bool apply_main_plan(RuntimeMods& s, bool restoring)
{
    std::map<uint32_t, GuardByte> bytes;
    for (const ModResolution::Write& w : s.plan.writes) {
        if (w.target != ModPatchTarget::MainExe)
            continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.location + i);
            // When restoring, the guard is the byte now in RAM, so the transaction's check passes
            // both for bytes that are already patched and for those that are not.
            const uint8_t guard = restoring ? psx_read_byte(address) : w.expected[i];
            // emplace keeps the first entry of an address, so overlapping writes are accepted as
            // long as they expect the same byte.
            const auto [at, fresh] = bytes.emplace(address, GuardByte{guard, guard});
            if (!fresh && at->second.expected != guard) {
                char text[96];
                std::snprintf(text, sizeof text, "two executable patches expect different bytes at 0x%08X", address);
                s.error = text;
                return false;
            }
        }
    }
    // With no guarded byte there is nothing to hand over. This counts as success, which lets a
    // plan without executable writes pass through the same callers.
    if (bytes.empty())
        return true;
    // A second pass, because a replacement may fall on a byte that another write guards, so the
    // map has to be complete first. Where two writes replace one byte, the later one in plan order
    // wins.
    for (const ModResolution::Write& w : s.plan.writes) {
        if (w.target != ModPatchTarget::MainExe)
            continue;
        bool guarded = true;
        uint32_t unguarded = 0;
        each_replacement(w, [&](uint64_t offset, const std::vector<uint8_t>& replacement) {
            // The lambda cannot stop each_replacement, so the flag makes the remaining runs do
            // nothing and unguarded keeps the first bad address.
            for (size_t j = 0; guarded && j < replacement.size(); ++j) {
                const uint32_t address = uint32_t(w.location + offset + j);
                const auto at = bytes.find(address);
                if (at == bytes.end()) {
                    guarded = false;
                    unguarded = address;
                } else {
                    at->second.replacement = replacement[j];
                }
            }
        });
        if (!guarded) {
            char text[96];
            std::snprintf(text, sizeof text, "an executable patch replaces the unguarded byte at 0x%08X", unguarded);
            s.error = text;
            return false;
        }
    }
    std::vector<Extent> extents;
    // The map is sorted by address, so one pass is enough: guarded bytes at 0x100, 0x101 and 0x104
    // give one extent of two bytes and one of a single byte.
    for (const auto& [address, b] : bytes) {
        if (extents.empty() || address != extents.back().address + extents.back().expected.size())
            extents.push_back(Extent{address, {}, {}});
        extents.back().expected.push_back(b.expected);
        extents.back().replacement.push_back(b.replacement);
    }
    std::vector<omod_patch> patches;
    // The patches point into the extents' vectors, so extents must stay alive and unchanged until
    // omod_apply returns.
    for (const Extent& e : extents)
        patches.push_back(omod_patch{"ram", e.address, e.expected.data(), e.replacement.data(), e.expected.size()});

    omod_context* context = omod_create();
    if (!context) {
        s.error = "Cannot allocate shared mod transaction";
        return false;
    }
    // Without a hash of the executable the disc's hash names the image. The context and the engine
    // must get the same string.
    const std::string& image = s.exe_sha256.empty() ? s.disc_sha256 : s.exe_sha256;
    if (!omod_bind_plan(context, s.game_id.c_str(), image.c_str(), s.plan.fingerprint.c_str())) {
        // The text is fetched before the context that reports it is destroyed.
        s.error = omod_error(context);
        omod_destroy(context);
        return false;
    }
    omod_engine engine{};
    engine.game_id = s.game_id.c_str();
    engine.original_image_sha256 = image.c_str();
    engine.begin = engine_begin;
    engine.read = engine_read;
    engine.write = engine_write;
    engine.finish = engine_finish;
    uint8_t fingerprint[32];
    const int result = omod_apply(context, patches.data(), patches.size(), nullptr, 0, &engine, fingerprint);
    // Below zero RAM could not be put back, so going on is not possible; 0 is a refusal with a
    // reason, and 1 means applied.
    if (result < 0) {
        omod_destroy(context);
        psx_fatal_halt("Shared mod transaction could not restore RAM");
    }
    if (result == 0)
        s.error = omod_error(context);
    omod_destroy(context);
    return result == 1;
}

void mod_runtime_on_dispatch(uint32_t target)
{
    RuntimeMods& s = mod_runtime_state();
    // The target is compared as a physical address, so 0x80010000 and 0xA0010000 both meet an
    // entry at 0x00010000.
    if (!s.initialized || s.main_applied || (target & 0x1FFFFFFFu) != s.entry_phys)
        return;
    // Set before the attempt and kept after a refusal, so the entry is tried once; main_refused
    // tells the two outcomes apart.
    s.main_applied = true;
    mod_main_patch_disarm();
    if (apply_main_plan(s, false)) {
        if (!s.plan.writes.empty())
            std::printf("tarnwheel: applied mod plan %s\n", s.plan.fingerprint.c_str());
        return;
    }
    s.main_refused = true;
    std::fprintf(stderr, "tarnwheel: guarded mod transaction rejected: %s\n", s.error.c_str());
}

bool restored_main_matches_plan(const RuntimeMods& s, uint32_t& failed_at)
{
    // Filled in plan order, so the last write to an address wins here just as in apply_main_plan.
    std::map<uint32_t, uint8_t> desired;
    for (const ModResolution::Write& w : s.plan.writes)
        if (w.target == ModPatchTarget::MainExe)
            each_replacement(w, [&](uint64_t offset, const std::vector<uint8_t>& replacement) {
                for (size_t j = 0; j < replacement.size(); ++j)
                    desired[uint32_t(w.location + offset + j)] = replacement[j];
            });
    for (const ModResolution::Write& w : s.plan.writes) {
        if (w.target != ModPatchTarget::MainExe)
            continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.location + i);
            const uint8_t observed = psx_read_byte(address);
            // Each byte is judged alone: with 0x10 expected and 0x20 as its replacement, RAM
            // holding 0x10 or 0x20 passes and 0x30 fails. A mix of patched and unpatched bytes is
            // therefore accepted.
            if (observed == w.expected[i])
                continue;
            const auto at = desired.find(address);
            if (at == desired.end() || at->second != observed) {
                failed_at = address;
                return false;
            }
        }
    }
    return true;
}

int mod_runtime_snapshot_package_active(const char* package_id)
{
    const RuntimeMods& s = mod_runtime_state();
    if (!package_id || !s.initialized || !s.plan.ok || s.netplay_view_plan)
        return 0;
    for (const ModPackage* p : s.plan.ordered)
        if (p && p->id == package_id)
            return 1;
    return 0;
}

}  // namespace TarnwheelV4

using namespace TarnwheelV4;

void mod_runtime_on_savestate_loaded(void)
{
    RuntimeMods& s = mod_runtime_state();
    // The executable is neither checked nor patched in these cases, but the plug-ins still learn
    // of the load.
    if (!s.initialized || !s.plan.ok || s.netplay_view_plan) {
        mod_plugins_on_savestate_loaded();
        return;
    }
    // Not applied, or refused: the loaded RAM must agree with the plan.
    if (!s.main_applied || s.main_refused) {
        uint32_t failed_at = 0;
        // On a mismatch RAM and the flags stay as they are and the plug-ins are not told. If the
        // entry has not been met yet, its hook stays armed.
        if (!restored_main_matches_plan(s, failed_at)) {
            std::fprintf(stderr,
                         "tarnwheel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         s.plan.fingerprint.c_str(), failed_at);
            return;
        }
    }
    const bool main_writes = has_main_writes(s.plan);
    // A plan that was applied earlier comes here without the check above, and its bytes are forced
    // into the loaded RAM.
    if (!apply_main_plan(s, true)) {
        std::fprintf(stderr, "tarnwheel: restored mod transaction rejected: %s\n", s.error.c_str());
        return;
    }
    // From here the load counts as the entry having been met, and an earlier refusal is forgotten,
    // so the next load goes straight to forcing.
    s.main_applied = true;
    s.main_refused = false;
    mod_main_patch_disarm();
    mod_plugins_on_savestate_loaded();
    if (main_writes)
        std::printf("tarnwheel: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
}
