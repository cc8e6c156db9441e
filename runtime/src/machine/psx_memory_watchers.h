#pragma once
// The devices that watch the memory bus's stores, as the bus calls them:
// filled by bus/ at start (bus_register_hooks), each slot called directly.
// Until the table is filled a watched store stops the program.
#include <cstdint>

extern "C" {

struct PsxMemoryWatchers {
    // The card diagnostics' watch for the store of a byte a card read
    // returned (controllers/sio_diag), asked at every RAM store.
    int (*card_data_write)(uint32_t phys, uint32_t value, uint8_t width);
    // A store the geometry's precision tracking does not see (DMA, host).
    void (*untracked_store)(uint32_t addr);
};
extern PsxMemoryWatchers g_psx_memory_watchers;

// Armed by the card diagnostics at a card read, cleared when the watch
// ends; the bus reads it to decide whether a store is watched.
extern volatile int g_card_data_write_armed;

}
