/*
 * Keeps commands and counters in two fixed arrays, each filled from the front and searched by
 * comparing names in order. Entries are not removed one by one; a reset sets the used counts to
 * zero and later entries overwrite the old slots.
 */
#include "mods/mod_commands.h"

#include <cstring>
#include <mutex>

#include "mods/mod_vblanks.h"

namespace {

constexpr int kMaxCommands = 16;
constexpr size_t kNameBytes = 64;
constexpr int kMaxCounters = 128;

struct Command {
    char name[kNameBytes];
    TarnModCommandFn fn;
};

// Guards the command table. The counter calls do not take it, so they must stay on one thread.
std::mutex s_mutex;
Command s_commands[kMaxCommands];
int s_command_count;

struct Counter {
    char name[96];
    uint64_t count;
    uint64_t last_frame;
};

Counter s_counters[kMaxCounters];
int s_counter_count;
uint64_t s_overflow;

}  // namespace

extern "C" {

int psx_mod_register_command(const char* name, TarnModCommandFn fn)
{
    if (!name || !*name || std::strlen(name) >= kNameBytes || !fn)
        return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    // Looking for the name before testing for a full table lets a known command be replaced even
    // when all 16 slots are taken.
    for (int i = 0; i < s_command_count; ++i)
        if (!std::strcmp(s_commands[i].name, name)) {
            s_commands[i].fn = fn;
            return 1;
        }
    if (s_command_count == kMaxCommands)
        return 0;
    Command& c = s_commands[s_command_count++];
    std::memcpy(c.name, name, std::strlen(name) + 1);
    c.fn = fn;
    return 1;
}

int psx_mod_run_command(const char* name, const char* args, char* reply, int cap)
{
    if (!reply || cap < 1)
        return -1;
    // The function pointer is copied under the lock and called after it is released, so a command
    // may itself register or run commands without deadlock.
    TarnModCommandFn fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        for (int i = 0; name && i < s_command_count; ++i)
            if (!std::strcmp(s_commands[i].name, name))
                fn = s_commands[i].fn;
    }
    reply[0] = 0;
    if (!fn)
        return -1;
    const int result = fn(args ? args : "", reply, cap);
    // Terminates the reply even if the command filled the whole buffer.
    reply[cap - 1] = 0;
    return result;
}

void psx_mod_counter_add(const char* name, uint64_t delta)
{
    if (!name || !*name)
        return;
    for (int i = 0; i < s_counter_count; ++i)
        if (!std::strcmp(s_counters[i].name, name)) {
            s_counters[i].count += delta;
            s_counters[i].last_frame = mod_runtime_vblanks();
            return;
        }
    const size_t len = std::strlen(name);
    // Reached for new names alone, so counters that already have a slot go on counting when the
    // table is full.
    if (s_counter_count == kMaxCounters || len >= sizeof s_counters[0].name) {
        s_overflow += delta;
        return;
    }
    Counter& c = s_counters[s_counter_count++];
    std::memcpy(c.name, name, len + 1);
    c.count = delta;
    c.last_frame = mod_runtime_vblanks();
}

uint64_t psx_mod_counter_get(const char* name)
{
    for (int i = 0; name && i < s_counter_count; ++i)
        if (!std::strcmp(s_counters[i].name, name))
            return s_counters[i].count;
    return 0;
}

int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int cap,
                              uint64_t* overflow)
{
    // A cap of zero or less copies nothing but still returns the number in use, which lets a
    // caller ask for the size first.
    const int n = cap < s_counter_count ? cap : s_counter_count;
    for (int i = 0; i < n; ++i) {
        // Points into the table itself; after a reset the slot may hold another name.
        if (names) names[i] = s_counters[i].name;
        if (counts) counts[i] = s_counters[i].count;
        if (last_frames) last_frames[i] = s_counters[i].last_frame;
    }
    if (overflow)
        *overflow = s_overflow;
    return s_counter_count;
}

void psx_mod_commands_reset(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_command_count = 0;
    s_counter_count = 0;
    s_overflow = 0;
}
}
