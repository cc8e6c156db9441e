#pragma once
// Execution event ring: the newest 65536 timing-relevant device and
// interrupt events, each stamped with the guest cycle, the program location,
// the interrupt registers and how guest code was running. The recorders are
// declared with the kinds and sources in overlay_loader.h.
#include <cstddef>
#include <cstdint>

struct EventEntry {
    uint64_t seq, cycle;
    uint32_t pc, func, overlay_fn, i_stat, i_mask, aux;
    uint16_t kind;
    uint8_t mode, detail;
};

constexpr uint32_t kEventRingSize = 65536;

extern "C" {
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_clear(void);
uint64_t event_ring_total(void);
// The whole ring as a JSON array ("event_ring.json" without a path): the
// events written, or -1 when the file cannot be opened or not every byte
// reached it.
int event_ring_dump_file(const char* path);
// The newest max_entries (256 when <= 0) as {"total":n,"events":[...]} into
// out; never writes past cap, stops adding entries 600 bytes before it.
int event_ring_dump_json(char* out, size_t cap, int max_entries);
}
