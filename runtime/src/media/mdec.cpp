// MDEC ports: the command/parameter data port and status/control register,
// the parameter and output buffers, DMA channels 0 and 1, soft reset, the
// save-state section and the "is a video playing" queries. A macroblock is
// decoded in the call that delivers its last halfword, so its pixels can be
// read while the rest of the command's input is still arriving.
#include "mdec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/psx_clock.h"
#include "mdec_internal.h"
#include "pst_wire.h"

uint64_t mdec_last_color_decode_cycle = uint64_t(-1000);

namespace {

constexpr uint64_t kNever = uint64_t(-1000);
constexpr uint32_t kSectionHead = 340;
// In the first reserved word: a decode command waiting for parameters has
// already decoded its macroblocks up to decode_input_pos. Sections without
// it decoded nothing before the last parameter.
constexpr uint32_t kDecodesAsItGoes = 1;
// The most unread output held, as a state section keeps it. The data port
// takes commands while output waits, so a guest that never reads would
// otherwise grow it without end; past this a macroblock is dropped.
constexpr uint32_t kOutputCap = 0x800000u;

volatile uint32_t g_mdec_decode_count;

constexpr uint32_t kTraceEvents = 4096;
MDECDebugEvent mdec_trace[kTraceEvents];
uint64_t mdec_trace_seq;
uint32_t mdec_trace_head;

void count_decode() { g_mdec_decode_count = g_mdec_decode_count + 1; }

// The vector paths' self-check, when it waits for the first decode.
bool s_check_pending;

int run_self_check()
{
    s_check_pending = false;
    char why[160] = {};
    mdec_use_vector_paths(1);
    if (!mdec_self_check(why, sizeof why)) {
        // The scalar forms are the definition; decoding stays exact on them.
        mdec_use_vector_paths(0);
        std::fprintf(stderr, "tarnwheel: MDEC self-check failed: %s; the vector paths are off\n", why);
        return 0;
    }
    return 1;
}

int grow(void** buf, uint32_t* cap, uint32_t need, uint32_t first, size_t unit)
{
    if (need <= *cap)
        return 1;
    uint64_t c = *cap ? *cap : first;
    while (c < need)
        c *= 2;
    if (c > 0xFFFFFFFFull / unit)
        return 0;
    void* p = std::realloc(*buf, size_t(c) * unit);
    if (!p)
        return 0;
    *buf = p;
    *cap = uint32_t(c);
    return 1;
}

int input_reserve(uint32_t halfwords)
{
    void* p = mdec.input;
    const int ok = grow(&p, &mdec.input_cap, halfwords, 256, sizeof(uint16_t));
    mdec.input = static_cast<uint16_t*>(p);
    return ok;
}

uint32_t remaining_words()
{
    if (!mdec.busy || mdec.input_count >= mdec.expected_halfwords)
        return 0;
    return (mdec.expected_halfwords - mdec.input_count + 1) / 2;
}

void finish_command()
{
    mdec.expected_halfwords = 0;
    mdec.input_count = 0;
    mdec.busy = 0;
    mdec.input_full = 0;
}

void execute_command()
{
    switch (mdec.command >> 29) {
    case 1:
        mdec_execute_decode();
        count_decode();
        break;
    case 2: {
        uint8_t b[128];
        for (uint32_t i = 0; i < mdec.input_count && i < 64; ++i) {
            b[2 * i] = uint8_t(mdec.input[i]);
            b[2 * i + 1] = uint8_t(mdec.input[i] >> 8);
        }
        std::memcpy(mdec.y_quant, b, 64);
        if (mdec.command & 1)
            std::memcpy(mdec.uv_quant, b + 64, 64);
        else
            std::memcpy(mdec.uv_quant, mdec.y_quant, 64);
        break;
    }
    case 3:
        for (int i = 0; i < 64; ++i)
            mdec.scale[(i % 8) * 8 + i / 8] = int16_t(int16_t(mdec.input[i]) >> 3);
        break;
    default:
        break;
    }
    finish_command();
}

void begin_command(uint32_t value)
{
    mdec.command = value;
    mdec.output_bit15 = (value >> 25) & 1;
    mdec.output_signed = (value >> 26) & 1;
    mdec.output_depth = (value >> 27) & 3;
    mdec.current_block = 4;
    mdec.input_count = 0;
    mdec.input_full = 0;
    mdec.busy = 1;
    uint32_t need = 0;
    switch (value >> 29) {
    case 1:
        need = (value & 0xFFFFu) * 2;
        break;
    case 2:
        need = (value & 1) ? 64 : 32;
        break;
    case 3:
        need = 64;
        break;
    default:
        break;
    }
    mdec.expected_halfwords = need;
    if (need == 0 || !input_reserve(need))
        finish_command();
    else if (value >> 29 == 1)
        mdec_decode_begin();
}

bool decoding() { return mdec.busy && mdec.command >> 29 == 1; }

// One parameter word; 1 when it made output (a macroblock completed).
int append_word(uint32_t value)
{
    mdec.input[mdec.input_count++] = uint16_t(value);
    if (mdec.input_count < mdec.expected_halfwords)
        mdec.input[mdec.input_count++] = uint16_t(value >> 16);
    if (mdec.input_count >= mdec.expected_halfwords) {
        execute_command();
        return 0;
    }
    return decoding() ? mdec_decode_feed() : 0;
}

void write_data(uint32_t value)
{
    if (mdec.busy && mdec.input_count < mdec.expected_halfwords)
        append_word(value);
    else
        begin_command(value);
}

void soft_reset()
{
    MDECState keep = mdec;
    std::memset(&mdec, 0, sizeof mdec);
    mdec.input = keep.input;
    mdec.input_cap = keep.input_cap;
    mdec.output = keep.output;
    mdec.output_cap = keep.output_cap;
    std::memcpy(mdec.y_quant, keep.y_quant, 64);
    std::memcpy(mdec.uv_quant, keep.uv_quant, 64);
    std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
    // Status reads 80040000h: output empty, block 4, no command.
    mdec.current_block = 4;
}

uint32_t macroblock_bytes()
{
    switch (mdec.output_depth) {
    case 2: return 768;
    case 3: return 512;
    default: return 64;
    }
}

// Unread output: the 8x8 block its next word belongs to (Y1..Y4 as 0..3 in
// colour, 4 in greyscale); none: the block the decoder is receiving.
uint32_t current_block()
{
    if (mdec.output_pos < mdec.output_size) {
        if (mdec.output_depth < 2)
            return 4;
        const uint32_t mb = macroblock_bytes();
        return (mdec.output_pos % mb) / (mb / 4);
    }
    // Idle, the next block wanted is a Cr or greyscale block: 4 either way.
    return decoding() ? uint32_t(mdec_decode_incoming_block()) : 4u;
}

// Bits 0-15: parameter words still wanted, minus one; commands without
// parameters (and a reset, which leaves command 0) show their own bits 0-15.
uint32_t status_count()
{
    const uint32_t rem = remaining_words();
    if (rem)
        return (rem - 1) & 0xFFFFu;
    const uint32_t cmd = mdec.command >> 29;
    return cmd >= 1 && cmd <= 3 ? 0xFFFFu : mdec.command & 0xFFFFu;
}

uint32_t status_word()
{
    uint32_t s = status_count();
    s |= uint32_t(current_block()) << 16;
    s |= uint32_t(mdec.output_bit15) << 23;
    s |= uint32_t(mdec.output_signed) << 24;
    s |= uint32_t(mdec.output_depth & 3) << 25;
    const bool out_left = mdec.output_pos < mdec.output_size;
    if (mdec.enable_dma_out && out_left)
        s |= 1u << 27;
    const int ready = mdec_dma_write_ready();
    if (mdec.enable_dma_in && ready)
        s |= 1u << 28;
    if (mdec.busy || mdec.output_size - mdec.output_pos > 128)
        s |= 1u << 29;
    if (!ready)
        s |= 1u << 30;
    if (!out_left)
        s |= 1u << 31;
    mdec.last_status = s;
    return s;
}

// The output is kept as DMA channel 1 delivers it, a colour macroblock as
// 16 rows of 16 pixels. The data port gives it as four 8x8 blocks, Y1..Y4,
// one after the other: where the word at read position pos lies.
uint32_t port_offset(uint32_t pos)
{
    if (mdec.output_depth < 2)
        return pos;
    const uint32_t mb = macroblock_bytes(), quarter = mb / 4, row = mb / 32;  // row: 8 pixels
    const uint32_t base = pos - pos % mb, in = pos % mb;
    const uint32_t block = in / quarter, r = (in % quarter) / row, c = in % row;
    return base + (r + 8 * (block >> 1)) * 2 * row + (block & 1) * row + c;
}

uint32_t read_word(bool port)
{
    uint32_t w = 0;
    const uint32_t left = mdec.output_size > mdec.output_pos ? mdec.output_size - mdec.output_pos : 0;
    const uint32_t n = left < 4 ? left : 4;
    uint32_t at = port ? port_offset(mdec.output_pos) : mdec.output_pos;
    // Unread output of another depth ahead of this command's can leave a
    // macroblock short: such words come as they are stored.
    if (at + n > mdec.output_size)
        at = mdec.output_pos;
    for (uint32_t i = 0; i < n; ++i)
        w |= uint32_t(mdec.output[at + i]) << (8 * i);
    mdec.output_pos += n;
    ++mdec.dma_out_words;
    if (left == 0)
        ++mdec.dma_read_underflows;
    if (mdec.output_pos >= mdec.output_size)
        mdec.output_pos = mdec.output_size = 0;
    return w;
}

uint32_t port_read_word() { return read_word(true); }

uint64_t color_age()
{
    const uint64_t t = psx_cycle_count;
    if (mdec_last_color_decode_cycle == kNever || mdec_last_color_decode_cycle > t)
        return ~0ull;
    return t - mdec_last_color_decode_cycle;
}

}  // namespace

int mdec_output_reserve(uint32_t need)
{
    // The output restarts at 0 only once all of it is read, so a reader
    // that keeps a little behind would reach the bound with little unread:
    // the part read goes first, in whole steps of every macroblock's size
    // (1536 = 768 * 2 = 512 * 3), so the port still finds each block.
    constexpr uint32_t kStep = 1536;
    if (need > kOutputCap && mdec.output_pos >= kStep) {
        const uint32_t gone = mdec.output_pos - mdec.output_pos % kStep;
        std::memmove(mdec.output, mdec.output + gone, mdec.output_size - gone);
        mdec.output_pos -= gone;
        mdec.output_size -= gone;
        need -= gone;
    }
    if (need > kOutputCap)
        return 0;
    void* p = mdec.output;
    const int ok = grow(&p, &mdec.output_cap, need, 4096, 1);
    mdec.output = static_cast<uint8_t*>(p);
    return ok;
}

void mdec_settle_vector_paths()
{
    if (s_check_pending)
        (void)run_self_check();
}

namespace {

void reset_device()
{
    uint16_t* in = mdec.input;
    uint8_t* out = mdec.output;
    const uint32_t in_cap = mdec.input_cap, out_cap = mdec.output_cap;
    std::memset(&mdec, 0, sizeof mdec);
    mdec.input = in;
    mdec.input_cap = in_cap;
    mdec.output = out;
    mdec.output_cap = out_cap;
    mdec_last_color_decode_cycle = kNever;
    mdec_debug_clear();
    std::memset(mdec.y_quant, 1, 64);
    std::memset(mdec.uv_quant, 1, 64);
    mdec.current_block = 4;
}

}  // namespace

extern "C" {

int mdec_init(void)
{
    reset_device();
    return run_self_check();
}

void mdec_power_on(void)
{
    reset_device();
    // Only a decode tells the two paths apart, so the check (about half a
    // millisecond) waits for the first one.
    s_check_pending = true;
}

uint32_t mdec_read(uint32_t addr)
{
    if ((addr & 7) == 0)
        return port_read_word();
    return status_word();
}

void mdec_write(uint32_t addr, uint32_t value)
{
    if ((addr & 7) == 0) {
        write_data(value);
        return;
    }
    if (value & 0x80000000u)
        soft_reset();
    mdec.enable_dma_in = (value >> 30) & 1;
    mdec.enable_dma_out = (value >> 29) & 1;
}

int mdec_dma_write_ready(void)
{
    if (mdec.output_pos < mdec.output_size)
        return 0;
    return !mdec.busy || mdec.input_count < mdec.expected_halfwords;
}

int mdec_dma_read_ready(void) { return mdec.output_pos < mdec.output_size; }

void mdec_dma_write_word(uint32_t value) { write_data(value); }

uint32_t mdec_dma_write_words(const uint8_t* src, uint32_t max_words)
{
    if (!src)
        return 0;
    uint32_t taken = 0;
    auto word_at = [src](uint32_t i) {
        const uint8_t* p = src + 4 * size_t(i);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    while (taken < max_words && mdec_dma_write_ready()) {
        if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
            const uint32_t want = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
            const uint32_t n = std::min(max_words - taken, want);
            if (!decoding()) {
                for (uint32_t i = 0; i + 1 < n; ++i) {
                    const uint32_t w = word_at(taken + i);
                    mdec.input[mdec.input_count++] = uint16_t(w);
                    mdec.input[mdec.input_count++] = uint16_t(w >> 16);
                }
                taken += n - 1;
                append_word(word_at(taken++));
                continue;
            }
            // Input stops at the word that completes a macroblock, until its
            // pixels have been read: runs of up to 64 words go in whole, and
            // what lies beyond that word is given back.
            const uint32_t first = mdec.input_count;
            uint32_t end = 0;
            for (uint32_t i = 0; i < n && end <= first;) {
                const uint32_t run = std::min(n - i, 64u);
                for (uint32_t j = 0; j < run; ++j) {
                    const uint32_t w = word_at(taken + i + j);
                    mdec.input[mdec.input_count++] = uint16_t(w);
                    if (mdec.input_count < mdec.expected_halfwords)
                        mdec.input[mdec.input_count++] = uint16_t(w >> 16);
                }
                i += run;
                end = mdec_decode_macroblock_end();
            }
            if (end > first)
                mdec.input_count = std::min(mdec.input_count, first + ((end - first + 1) & ~1u));
            taken += (mdec.input_count - first + 1) / 2;
            if (mdec.input_count >= mdec.expected_halfwords)
                execute_command();
            else
                (void)mdec_decode_feed();
        } else {
            begin_command(word_at(taken++));
        }
    }
    return taken;
}

uint32_t mdec_dma_read_word(void) { return read_word(false); }

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t max_words)
{
    if (!dst)
        return 0;
    uint32_t n = 0;
    while (n < max_words && mdec.output_pos < mdec.output_size)
        dst[n++] = mdec_dma_read_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t within_frames)
{
    const uint64_t age = color_age();
    if (age == ~0ull)
        return 0;
    return age <= uint64_t(within_frames) * 338688u + 169344u;
}

uint64_t mdec_color_age_cycles(void) { return color_age(); }

void mdec_debug_get_state(MDECDebugState* out)
{
    if (!out)
        return;
    out->command = mdec.command;
    out->expected_halfwords = mdec.expected_halfwords;
    out->input_count = mdec.input_count;
    out->output_size = mdec.output_size;
    out->output_pos = mdec.output_pos;
    out->output_depth = mdec.output_depth;
    out->output_signed = mdec.output_signed;
    out->output_bit15 = mdec.output_bit15;
    out->busy = mdec.busy;
    out->input_full = mdec.input_full;
    out->enable_dma_in = mdec.enable_dma_in;
    out->enable_dma_out = mdec.enable_dma_out;
    out->last_status = mdec.last_status;
    out->decode_macroblocks = mdec.decode_macroblocks;
    out->decode_blocks = mdec.decode_blocks;
    out->decode_stop_reason = mdec.decode_stop_reason;
    out->decode_input_pos = mdec.decode_input_pos;
    out->decode_input_end = mdec.decode_input_end;
    out->dma_in_words = mdec.dma_in_words;
    out->dma_out_words = mdec.dma_out_words;
    out->dma_read_underflows = mdec.dma_read_underflows;
}

uint64_t mdec_debug_get_event_total(void) { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MDECDebugEvent* out, uint32_t max_count)
{
    if (!out || max_count == 0)
        return 0;
    const uint64_t total = mdec_trace_seq;
    const uint64_t oldest = total > kTraceEvents ? total - kTraceEvents : 0;
    uint32_t n = 0;
    for (uint64_t s = std::max(seq_lo, oldest); s < std::min(seq_hi, total) && n < max_count; ++s)
        out[n++] = mdec_trace[s % kTraceEvents];
    return n;
}

void mdec_debug_clear(void)
{
    // Nothing recorded since the last clear: still zero.
    if (mdec_trace_seq == 0 && mdec_trace_head == 0)
        return;
    std::memset(mdec_trace, 0, sizeof mdec_trace);
    mdec_trace_seq = 0;
    mdec_trace_head = 0;
}

uint32_t mdec_snapshot_bytes(void)
{
    const uint64_t n = uint64_t(kSectionHead) + 2ull * mdec.input_count + mdec.output_size;
    return n > 0xFFFFFFFFull ? 0 : uint32_t(n);
}

int mdec_snapshot_write(uint8_t* p)
{
    const uint32_t size = mdec_snapshot_bytes();
    if (!p || size == 0)
        return 0;
    PstW w;
    pst_w_init(&w, p, size);
    int ok = pst_w_u32(&w, 2);
    for (uint32_t v : {mdec.command, mdec.expected_halfwords, mdec.last_status, mdec.decode_macroblocks,
                       mdec.decode_blocks, mdec.decode_stop_reason, mdec.decode_input_pos, mdec.decode_input_end,
                       mdec.dma_in_words, mdec.dma_out_words, mdec.dma_read_underflows, mdec.output_pos, kDecodesAsItGoes,
                       0u})
        ok &= pst_w_u32(&w, v);
    for (uint8_t v : {mdec.output_bit15, mdec.output_signed, mdec.output_depth, mdec.current_block, mdec.busy,
                      mdec.input_full, mdec.enable_dma_in, mdec.enable_dma_out})
        ok &= pst_w_u8(&w, v);
    ok &= pst_w_bytes(&w, mdec.y_quant, 64);
    ok &= pst_w_bytes(&w, mdec.uv_quant, 64);
    for (int16_t v : mdec.scale)
        ok &= pst_w_i16(&w, v);
    ok &= pst_w_u32(&w, mdec.input_count);
    ok &= pst_w_u32(&w, mdec.output_size);
    ok &= pst_w_u64(&w, color_age());
    for (uint32_t i = 0; i < mdec.input_count; ++i)
        ok &= pst_w_u16(&w, mdec.input[i]);
    ok &= pst_w_bytes(&w, mdec.output, mdec.output_size);
    return ok;
}

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

uint32_t mdec_snapshot_max_bytes(void) { return kSectionHead + 2 * 0x400000u + kOutputCap; }

int mdec_snapshot_validate(const uint8_t* p, uint32_t len)
{
    if (!p || len < kSectionHead)
        return 0;
    const uint32_t version = le32(p), expected = le32(p + 8), output_pos = le32(p + 48);
    const uint32_t input_count = le32(p + 324), output_size = le32(p + 328);
    if (version != 1 && version != 2)
        return 0;
    if (input_count > 0x400000u || expected > 0x400000u || output_size > kOutputCap || output_size < output_pos)
        return 0;
    return uint64_t(len) - kSectionHead >= 2ull * input_count + output_size;
}

int mdec_snapshot_read(const uint8_t* p, uint32_t len)
{
    if (!mdec_snapshot_validate(p, len))
        return 0;
    // Buffers first: a failed allocation leaves the live device untouched.
    const uint32_t version = le32(p), expected = le32(p + 8);
    const uint32_t input_count = le32(p + 324), output_size = le32(p + 328);
    const uint32_t in_need = std::max({expected, input_count, 1u});
    if (!input_reserve(in_need) || !mdec_output_reserve(std::max(output_size, 1u)))
        return 0;
    PstR r;
    pst_r_init(&r, p, len);
    uint32_t v[15];
    for (uint32_t& x : v)
        pst_r_u32(&r, &x);
    mdec.command = v[1];
    mdec.expected_halfwords = v[2];
    mdec.last_status = v[3];
    mdec.decode_macroblocks = v[4];
    mdec.decode_blocks = v[5];
    mdec.decode_stop_reason = v[6];
    mdec.decode_input_pos = v[7];
    mdec.decode_input_end = v[8];
    mdec.dma_in_words = v[9];
    mdec.dma_out_words = v[10];
    mdec.dma_read_underflows = v[11];
    mdec.output_pos = v[12];
    for (uint8_t* f : {&mdec.output_bit15, &mdec.output_signed, &mdec.output_depth, &mdec.current_block,
                       &mdec.busy, &mdec.input_full, &mdec.enable_dma_in, &mdec.enable_dma_out})
        pst_r_u8(&r, f);
    mdec.output_depth &= 3;
    pst_r_bytes(&r, mdec.y_quant, 64);
    pst_r_bytes(&r, mdec.uv_quant, 64);
    for (int16_t& s : mdec.scale)
        pst_r_i16(&r, &s);
    uint32_t ic = 0, os = 0;
    uint64_t age = 0;
    pst_r_u32(&r, &ic);
    pst_r_u32(&r, &os);
    pst_r_u64(&r, &age);
    mdec.input_count = input_count;
    mdec.output_size = output_size;
    for (uint32_t i = 0; i < input_count; ++i)
        pst_r_u16(&r, &mdec.input[i]);
    pst_r_bytes(&r, mdec.output, output_size);
    if (v[13] != kDecodesAsItGoes && mdec.busy && mdec.command >> 29 == 1)
        mdec.decode_input_pos = mdec.decode_macroblocks = mdec.decode_blocks = 0;
    mdec_decode_rescan();
    const uint64_t t = psx_cycle_count;
    if ((version == 1 && age == 1000) || age == ~0ull || age > t)
        mdec_last_color_decode_cycle = kNever;
    else
        mdec_last_color_decode_cycle = t - age;
    return 1;
}

}  // extern "C"
