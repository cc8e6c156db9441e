// Mod texture banks and packet memory.
//
// A defined bank never changes: a repeated identical definition succeeds,
// a different one fails until the id is forgotten. The store holds at most
// 256 MiB. Packet areas come from the mod GPU-DMA arena, at most 16, and are
// kept until a reset. The resolver fills an empty bank on its first use and
// cannot re-enter itself, forget banks or reset the store while it runs.
#include "texture/mod_texture_banks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gl/gl_hd.h"
#include "machine/psx_clock.h"
#include "machine/psx_mod_arena.h"
#include "machine/psx_mod_state.h"

namespace {

// Stores mod texture pixels by 16-bit id and reads bank ids and precise coordinates out of draw
// packets. Definitions are copied to the heap, and a lookup may call the resolver once to fill a
// missing bank. Packet readers accept only addresses inside areas recorded by
// psx_mod_alloc_texture_packet_memory. All state is global to the file, and the resolving flag
// blocks forgetting and resetting while the resolver runs.
struct Bank {
    uint16_t* pixels;
    uint32_t width;
    uint32_t height;
};

struct PacketArena {
    uint32_t begin;
    uint32_t size;
};

constexpr uint32_t kBankBytesMax = 0x10000000;  // 256 MiB
constexpr uint32_t kArenasMax = 16;
constexpr uint32_t kPrecisionMarker = 0x48545031;  // "1PTH"

// Null pixels mark an undefined id. Entry 0 stays unused, because 0 is the packet reader's answer
// for no bank.
Bank banks[65536];
uint32_t bank_bytes;
PacketArena arenas[kArenasMax];
uint32_t arena_count;
TarnModTextureBankResolver resolve_bank;
int resolving;
int bank_batching;

// Drops the top three address bits, so mirrors compare equal: 0x80012340 becomes 0x00012340.
uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }

// The arena holding `bytes` bytes from physical address p, of at least
// `min_size` bytes.
bool in_arena(uint32_t p, uint32_t bytes, uint32_t min_size)
{
    for (uint32_t i = 0; i < arena_count; ++i) {
        const PacketArena& a = arenas[i];
        // The size tests come first so that a.size - bytes cannot wrap. In a 100-byte area, a
        // 36-byte packet may start at offset 64 at the latest.
        if (a.size >= min_size && a.size >= bytes && p >= a.begin && p - a.begin <= a.size - bytes)
            return true;
    }
    return false;
}

bool read_word(uint32_t address, uint32_t* out)
{
    const uint8_t* view = psx_mod_gpu_dma_read_view(address, 4);
    if (!view)
        return false;
    std::memcpy(out, view, 4);
    return true;
}

bool read_float(uint32_t address, float* out)
{
    uint32_t w;
    if (!read_word(address, &w))
        return false;
    std::memcpy(out, &w, 4);
    return std::isfinite(*out);
}

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(uint16_t id, uint32_t w, uint32_t h, const uint16_t* pixels)
{
    if (id == 0 || !pixels || w == 0 || w > 1024 || h == 0 || h > 512)
        return 0;
    Bank& b = banks[id];
    const size_t words = (size_t)w * h;
    // The dimensions are compared first, which keeps memcmp within the stored copy.
    if (b.pixels)
        return b.width == w && b.height == h && std::memcmp(b.pixels, pixels, words * 2) == 0 ? 1 : 0;
    // bank_bytes never passes the limit, so the subtraction cannot wrap. A 1024 x 512 bank takes 1
    // MiB, so 256 of that size fit.
    if (kBankBytesMax - bank_bytes < words * 2)
        return 0;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(words * 2));
    if (!copy)
        return 0;
    std::memcpy(copy, pixels, words * 2);
    b = Bank{copy, w, h};
    bank_bytes += (uint32_t)(words * 2);
    return 1;
}

int psx_mod_forget_texture_bank_range(uint16_t first, uint32_t count)
{
    // The count may reach id 65535 at most: from first = 65535 only 1 is accepted.
    if (first == 0 || count == 0 || count > 65536u - first || resolving)
        return 0;
    // The renderer is told before the pixels are freed.
    gl_renderer_forget_texture_bank_range(first, count);
    for (uint32_t id = first; id < first + count; ++id) {
        Bank& b = banks[id];
        if (!b.pixels)
            continue;
        bank_bytes -= b.width * b.height * 2;
        std::free(b.pixels);
        b = Bank{};
    }
    return 1;
}

void psx_mod_set_texture_bank_resolver(TarnModTextureBankResolver resolver) { resolve_bank = resolver; }
void psx_mod_set_texture_bank_batching(int enabled) { bank_batching = enabled != 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment)
{
    if (psx_mod_host_output_scope() || arena_count >= kArenasMax || size < 40)
        return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(size, alignment);
    if (!address)
        return 0;
    uint32_t offset = 0;
    if (mod_gpu_dma_memory_offset(physical(address), size, &offset))
        std::memset(mod_gpu_dma_memory + offset, 0, size);
    // Stored as a physical address because the packet readers mask theirs before comparing.
    arenas[arena_count++] = PacketArena{physical(address), size};
    return address;
}

int mod_texture_banks_begin_session(int session_owned)
{
    // When the session is not owned, nothing is reset and the call still succeeds.
    return session_owned ? mod_texture_banks_reset_session() : 1;
}

int mod_texture_banks_reset_session(void)
{
    if (resolving || g_psx_render_pass_active)
        return 0;
    psx_mod_forget_texture_bank_range(1, 65535);
    arena_count = 0;
    resolve_bank = nullptr;
    bank_batching = 0;
    return 1;
}

const uint16_t* mod_texture_bank_pixels(uint16_t id, int32_t* w, int32_t* h)
{
    if (id == 0 || !w || !h)
        return nullptr;
    // A lookup made from inside the resolver skips this block and gets whatever is defined so far,
    // possibly null.
    if (!banks[id].pixels && resolve_bank && !resolving) {
        resolving = 1;
        (void)resolve_bank(id);
        resolving = 0;
    }
    const Bank& b = banks[id];
    *w = b.pixels ? (int32_t)b.width : 0;
    *h = b.pixels ? (int32_t)b.height : 0;
    return b.pixels;
}

int mod_texture_bank_batchable(int immutable, int mask_check, int semi)
{
    return bank_batching && immutable && !mask_check && (semi == 0 || semi == 1 || semi == 3) ? 1 : 0;
}

uint16_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, uint32_t count)
{
    // Nine words are 36 bytes, and a value of 13 in the top six bits means a first byte of 0x34 to
    // 0x37.
    if (!words || count != 9 || (words[0] >> 26) != 13 || !in_arena(physical(source), 36, 0))
        return 0;
    // The top byte of word 6 is the high half of the id and that of word 3 the low half: 0x12 and
    // 0x34 give 0x1234.
    return (uint16_t)((words[6] >> 24) * 256 + (words[3] >> 24));
}

int mod_texture_packet_precision(uint32_t source, float q[3], float xy[6])
{
    // The bytes read are 36 of packet, 4 of marker and 9 floats of 4, which makes 76. On a return
    // of 0, q and xy may be partly written.
    if (!q || !xy || !in_arena(physical(source), 76, 80))
        return 0;
    uint32_t marker = 0;
    if (!read_word(source + 36, &marker) || marker != kPrecisionMarker)
        return 0;
    for (int i = 0; i < 9; ++i) {
        float f;
        if (!read_float(source + 40 + 4 * (uint32_t)i, &f))
            return 0;
        // The first three floats go to q, which must be above 0 and at most 1; the other six fill
        // xy in order.
        if (i < 3) {
            if (!(f > 0.0f && f <= 1.0f))
                return 0;
            q[i] = f;
        } else {
            if (!(f >= -2048.0f && f <= 2048.0f))
                return 0;
            xy[i - 3] = f;
        }
    }
    return 1;
}

uint32_t mod_texture_bank_bytes(void) { return bank_bytes; }

}  // extern "C"
