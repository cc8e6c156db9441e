#pragma once
// The plan's writes into the game executable, applied in guest RAM through
// the shared mod core's guarded transaction the first time the executable's
// entry is dispatched, checked and re-forced after a state load. Main
// thread only.
#include <cstdint>
#include <string>

namespace TarnwheelV4 {

struct RuntimeMods;

// Installs the dispatch hook while a committed plan waits for the entry;
// the hook is dropped once the entry has been met, so later dispatches
// cost nothing.
void mod_main_patch_arm();
void mod_main_patch_disarm();
void mod_runtime_on_dispatch(uint32_t target);
// False leaves the reason in s.error; restoring takes the guard bytes from
// RAM, so the plan's bytes are forced in.
bool apply_main_plan(RuntimeMods& s, bool restoring);
// True when every guarded RAM byte is unpatched or patched as planned;
// otherwise false with the first address that is neither.
bool restored_main_matches_plan(const RuntimeMods& s, uint32_t& failed_at);
// 1 when the running plan holds the package.
int mod_runtime_snapshot_package_active(const char* package_id);

}  // namespace TarnwheelV4
