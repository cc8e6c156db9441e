// The GPU linked-list walk. Each header and each payload word costs one
// cycle; opening a node's payload is free, so a list costs one cycle per
// word moved, headers included, like the DMA's whole-list path charges,
// and any cycles the receiver has it wait before a header.
#include "dma_gpu_ll.h"

#include <cstring>

namespace {

inline uint32_t resolve(const DMAGPULinkedListOps* ops, void* opaque, uint32_t a)
{
    return ops->resolve_address ? ops->resolve_address(opaque, a) : a;
}

void finish(DMAGPULinkedList* s, const DMAGPULinkedListOps* ops, void* opaque)
{
    s->active = 0;
    s->phase = DMA_GPU_LL_PHASE_IDLE;
    s->cycles_remaining = 0;
    if (ops->complete)
        ops->complete(opaque, s->hit_limit);
}

void open_node(DMAGPULinkedList* s, const DMAGPULinkedListOps* ops, void* opaque)
{
    s->emit_node = ops->begin_node ? (ops->begin_node(opaque, s->current_addr, s->word_count) != 0) : 1;
    s->phase = DMA_GPU_LL_PHASE_PAYLOAD;
    s->cycles_remaining = 1;
}

// A wait before a header ends at a cycle the receiver takes words again;
// the header is read in that cycle.
bool must_wait(DMAGPULinkedList* s, const DMAGPULinkedListOps* ops, void* opaque)
{
    const uint32_t w = ops->wait_cycles ? ops->wait_cycles(opaque) : 0;
    if (!w)
        return false;
    s->phase = DMA_GPU_LL_PHASE_WAIT;
    s->cycles_remaining = w;
    return true;
}

void read_header(DMAGPULinkedList* s, const DMAGPULinkedListOps* ops, void* opaque)
{
    s->current_addr = resolve(ops, opaque, s->current_addr);
    const uint32_t header = ops->read_word(opaque, s->current_addr);
    if (ops->observe_header)
        ops->observe_header(opaque, s->current_addr, header);
    s->word_count = header >> 24;
    s->payload_index = 0;
    s->next_addr = header & DMA_GPU_LL_END;
    ++s->nodes_processed;
    ++s->total_words;
    if (s->word_count) {
        open_node(s, ops, opaque);
        return;
    }
    s->empty_rank = s->empty_rank == 0xFFFFFFFFu ? 0 : s->empty_rank + 1;
    s->emit_node = ops->begin_node ? (ops->begin_node(opaque, s->current_addr, 0) != 0) : 1;
    if (s->next_addr == DMA_GPU_LL_END) {
        s->hit_limit = 0;  // a walk taken as endless met its end after all
        finish(s, ops, opaque);
        return;
    }
    s->current_addr = resolve(ops, opaque, s->next_addr);
    s->cycles_remaining = 1;
}

void step(DMAGPULinkedList* s, const DMAGPULinkedListOps* ops, void* opaque)
{
    switch (s->phase) {
    case DMA_GPU_LL_PHASE_WAIT:
    case DMA_GPU_LL_PHASE_HEADER:
        if (!must_wait(s, ops, opaque)) {
            s->phase = DMA_GPU_LL_PHASE_HEADER;
            read_header(s, ops, opaque);
        }
        return;
    case DMA_GPU_LL_PHASE_SETUP:  // only a restored record rests here
        open_node(s, ops, opaque);
        return;
    case DMA_GPU_LL_PHASE_PAYLOAD: {
        const uint32_t a = resolve(ops, opaque, s->current_addr + 4 + 4 * s->payload_index);
        if (s->emit_node) {
            const uint32_t w = ops->read_word(opaque, a);
            if (ops->emit_word)
                ops->emit_word(opaque, a, w);
        }
        ++s->payload_index;
        ++s->total_words;
        if (s->payload_index < s->word_count) {
            s->cycles_remaining = 1;
            return;
        }
        if (s->next_addr == DMA_GPU_LL_END) {
            s->hit_limit = 0;  // a walk taken as endless met its end after all
            finish(s, ops, opaque);
            return;
        }
        s->phase = DMA_GPU_LL_PHASE_HEADER;
        s->current_addr = resolve(ops, opaque, s->next_addr);
        s->cycles_remaining = 1;
        return;
    }
    default:
        s->hit_limit = 1;
        finish(s, ops, opaque);
        return;
    }
}

}  // namespace

extern "C" {

void dma_gpu_ll_start(DMAGPULinkedList* state, uint32_t start_addr, uint32_t max_nodes)
{
    std::memset(state, 0, sizeof *state);
    state->active = 1;
    state->phase = DMA_GPU_LL_PHASE_HEADER;
    state->start_addr = state->current_addr = start_addr;
    state->cycles_remaining = 1;
    state->max_nodes = max_nodes;
    state->empty_rank = 0xFFFFFFFFu;
}

void dma_gpu_ll_cancel(DMAGPULinkedList* state)
{
    std::memset(state, 0, sizeof *state);
    state->empty_rank = 0xFFFFFFFFu;
}

uint32_t dma_gpu_ll_cycles_to_event(const DMAGPULinkedList* state)
{
    if (!state->active)
        return 0xFFFFFFFFu;
    return state->cycles_remaining ? state->cycles_remaining : 1;
}

void dma_gpu_ll_advance(DMAGPULinkedList* state, uint32_t cycles, const DMAGPULinkedListOps* ops, void* opaque)
{
    if (!state->active || cycles == 0 || !ops || !ops->read_word)
        return;
    for (;;) {
        if (cycles < state->cycles_remaining) {
            state->cycles_remaining -= cycles;
            return;
        }
        cycles -= state->cycles_remaining;
        state->cycles_remaining = 0;
        step(state, ops, opaque);
        if (!state->active || (cycles == 0 && state->cycles_remaining != 0))
            return;
    }
}

}  // extern "C"
