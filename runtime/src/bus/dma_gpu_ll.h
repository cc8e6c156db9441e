#pragma once
// The GPU linked-list walk of DMA channel 2: a state machine that moves one
// word per guest cycle through a table of operations its caller supplies,
// and waits before a node while the receiver asks it to. It knows nothing
// of RAM, the GPU or interrupts.
#include <cstdint>

enum {
    DMA_GPU_LL_PHASE_IDLE = 0,
    DMA_GPU_LL_PHASE_HEADER = 1,
    DMA_GPU_LL_PHASE_SETUP = 2,
    DMA_GPU_LL_PHASE_PAYLOAD = 3,
    DMA_GPU_LL_PHASE_WAIT = 4,  // before a header, until the receiver takes words again
};

constexpr uint32_t DMA_GPU_LL_END = 0x00FFFFFFu;

struct DMAGPULinkedList {
    uint8_t active;
    uint8_t phase;
    uint8_t emit_node;  // payload words of the current node are read and emitted
    uint8_t hit_limit;  // ended other than at the end marker; while active: taken as endless
    uint32_t start_addr;
    uint32_t current_addr;  // header address of the current node
    uint32_t next_addr;     // its link (header bits 0-23)
    uint32_t word_count;    // its payload words (header bits 24-31)
    uint32_t payload_index;
    uint32_t cycles_remaining;
    uint32_t nodes_processed;
    uint32_t max_nodes;  // kept for the caller; the walk does not stop at it
    uint32_t total_words;  // headers plus payload words consumed
    uint32_t empty_rank;   // index of the latest empty node, 0xFFFFFFFF before one
};

// Every slot but read_word may be null; opaque is passed through unchanged.
struct DMAGPULinkedListOps {
    uint32_t (*resolve_address)(void* opaque, uint32_t address);
    uint32_t (*read_word)(void* opaque, uint32_t address);
    void (*observe_header)(void* opaque, uint32_t addr, uint32_t header);
    int (*begin_node)(void* opaque, uint32_t addr, uint32_t num_words);  // non-zero: emit the payload
    void (*emit_word)(void* opaque, uint32_t address, uint32_t word);
    void (*complete)(void* opaque, int hit_limit);
    // Cycles to wait before the next header is read; 0: read it now.
    uint32_t (*wait_cycles)(void* opaque);
};

extern "C" {
void dma_gpu_ll_start(DMAGPULinkedList* state, uint32_t start_addr, uint32_t max_nodes);
void dma_gpu_ll_cancel(DMAGPULinkedList* state);
// 0xFFFFFFFF while inactive, else the cycles to the next step (at least 1).
uint32_t dma_gpu_ll_cycles_to_event(const DMAGPULinkedList* state);
// Spends up to cycles on the walk; 0xFFFFFFFF runs it to its end.
void dma_gpu_ll_advance(DMAGPULinkedList* state, uint32_t cycles, const DMAGPULinkedListOps* ops, void* opaque);
}
