// IPS, IPS32 and BPS application.
//
// IPS: "PATCH", records {offset 3 bytes BE, size 2 bytes BE, data; or size
// 0: count 2 bytes BE and a fill byte}, "EOF". IPS32 has 4-byte offsets and
// "EEOF". Patching stops at the footer, or when fewer bytes than a footer
// remain; a record cut short fails. The output grows by doubling, and a
// record past the end extends it with zeros (an empty RLE run to its offset).
//
// BPS: "BPS1", source size, target size, metadata size (variable-length
// numbers), metadata, actions, then the CRC-32s of source, target and of
// the patch without its last four bytes. The patch and source CRCs and the
// target's size are checked before the target is allocated, the target's
// CRC after it is built.
#include "rom_patch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ostrelui_checksums.h"

namespace {

std::atomic<uint64_t> s_allocations{0};

uint8_t* out_alloc(uint8_t* old, size_t size)
{
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    return static_cast<uint8_t*>(old ? std::realloc(old, size) : std::malloc(size));
}

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool args_ok(const uint8_t* src, size_t src_len, uint8_t** out_data, size_t* out_len)
{
    return out_data && out_len && (src || src_len == 0);
}

struct Growing {
    uint8_t* data = nullptr;
    size_t cap = 0;
    size_t len = 0;

    // Room for need bytes; bytes between the old length and need are zero.
    bool reach(size_t need)
    {
        if (need > ROM_PATCH_MAX_OUTPUT)
            return false;
        if (need > cap) {
            size_t c = cap;
            while (c < need)
                c = c > ROM_PATCH_MAX_OUTPUT / 2 ? need : c * 2;
            uint8_t* p = out_alloc(data, c);
            if (!p)
                return false;
            data = p;
            cap = c;
        }
        if (need > len) {
            std::memset(data + len, 0, need - len);
            len = need;
        }
        return true;
    }
};

uint64_t be(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// A BPS number at *pos, before end. False when it runs into end or passes
// 64 bits.
bool bps_number(const uint8_t* p, size_t end, size_t* pos, uint64_t* out)
{
    uint64_t data = 0, shift = 1;
    for (;;) {
        if (*pos >= end)
            return false;
        const uint8_t x = p[(*pos)++];
        const uint64_t part = (uint64_t)(x & 0x7F);
        if (part && shift > UINT64_MAX / part)
            return false;
        if (data > UINT64_MAX - part * shift)
            return false;
        data += part * shift;
        if (x & 0x80)
            break;
        if (shift > (UINT64_MAX >> 7))
            return false;
        shift <<= 7;
        if (data > UINT64_MAX - shift)
            return false;
        data += shift;
    }
    *out = data;
    return true;
}

// Moves a signed 64-bit offset by a BPS delta (magnitude d / 2, negative
// when bit 0 is set).
bool bps_move(int64_t* offset, uint64_t d)
{
    const uint64_t mag = d >> 1;
    if (mag > (uint64_t)INT64_MAX)
        return false;
    const int64_t m = (int64_t)mag;
    if (d & 1) {
        if (*offset < INT64_MIN + m)
            return false;
        *offset -= m;
    } else {
        if (*offset > INT64_MAX - m)
            return false;
        *offset += m;
    }
    return true;
}

}  // namespace

extern "C" {

uint64_t rom_patch_allocations(void) { return s_allocations.load(std::memory_order_relaxed); }

IpsPatchFormat ips_detect_format(const uint8_t* patch, size_t patch_len)
{
    if (!patch || patch_len <= 3)
        return IPS_PATCH_UNKNOWN;
    if (patch_len > 4 && std::memcmp(patch, "PATCH", 5) == 0)
        return IPS_PATCH_CLASSIC;
    if (patch_len > 4 && std::memcmp(patch, "IPS32", 5) == 0)
        return IPS_PATCH_IPS32;
    if (std::memcmp(patch, "BPS1", 4) == 0)
        return IPS_PATCH_BPS;
    return IPS_PATCH_UNKNOWN;
}

bool ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len)
{
    if (!args_ok(src, src_len, out_data, out_len))
        return false;
    const IpsPatchFormat fmt = ips_detect_format(patch, patch_len);
    if (fmt != IPS_PATCH_CLASSIC && fmt != IPS_PATCH_IPS32)
        return false;
    const int width = fmt == IPS_PATCH_IPS32 ? 4 : 3;
    const char* footer = fmt == IPS_PATCH_IPS32 ? "EEOF" : "EOF";
    const size_t flen = std::strlen(footer);
    if (patch_len < 5 + flen || src_len > ROM_PATCH_MAX_OUTPUT)
        return false;
    Growing out;
    out.cap = src_len ? src_len : 4096;
    out.data = out_alloc(nullptr, out.cap);
    if (!out.data)
        return false;
    if (src_len)
        std::memcpy(out.data, src, src_len);
    out.len = src_len;
    size_t pos = 5;
    bool ok = true;
    for (;;) {
        if (patch_len - pos < flen || std::memcmp(patch + pos, footer, flen) == 0)
            break;
        if (patch_len - pos < (size_t)width + 2) {
            ok = false;
            break;
        }
        const uint64_t offset = be(patch + pos, width);
        const size_t size = (size_t)be(patch + pos + width, 2);
        pos += (size_t)width + 2;
        if (size) {
            if (patch_len - pos < size || offset > UINT64_MAX - size || !out.reach((size_t)(offset + size))) {
                ok = false;
                break;
            }
            std::memcpy(out.data + offset, patch + pos, size);
            pos += size;
        } else {
            if (patch_len - pos < 3) {
                ok = false;
                break;
            }
            const size_t count = (size_t)be(patch + pos, 2);
            const uint8_t fill = patch[pos + 2];
            pos += 3;
            if (offset > UINT64_MAX - count || !out.reach((size_t)(offset + count))) {
                ok = false;
                break;
            }
            std::memset(out.data + offset, fill, count);
        }
    }
    if (!ok) {
        std::free(out.data);
        return false;
    }
    *out_data = out.data;
    *out_len = out.len;  // never below the source's length
    return true;
}

bool bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len)
{
    if (!args_ok(src, src_len, out_data, out_len) || !patch || patch_len < 19 || std::memcmp(patch, "BPS1", 4) != 0)
        return false;
    const size_t end = patch_len - 12;
    const uint32_t want_src = le32(patch + end), want_tgt = le32(patch + end + 4), want_patch = le32(patch + end + 8);
    if (ostrelui_crc32_compute(patch, patch_len - 4) != want_patch || ostrelui_crc32_compute(src, src_len) != want_src)
        return false;
    size_t pos = 4;
    uint64_t source_size = 0, target_size = 0, meta = 0;
    if (!bps_number(patch, end, &pos, &source_size) || !bps_number(patch, end, &pos, &target_size) ||
        !bps_number(patch, end, &pos, &meta))
        return false;
    if (source_size != src_len || meta > end - pos || target_size > ROM_PATCH_MAX_OUTPUT)
        return false;
    pos += (size_t)meta;
    const size_t tsize = (size_t)target_size;
    uint8_t* out = out_alloc(nullptr, tsize ? tsize : 1);
    if (!out)
        return false;
    size_t opos = 0;
    int64_t src_rel = 0, tgt_rel = 0;
    bool ok = true;
    while (ok && opos < tsize) {
        uint64_t n = 0;
        if (!bps_number(patch, end, &pos, &n)) {
            ok = false;
            break;
        }
        const unsigned action = (unsigned)(n & 3);
        const uint64_t length = (n >> 2) + 1;
        if (length > tsize - opos) {
            ok = false;
            break;
        }
        const size_t len = (size_t)length;
        switch (action) {
        case 0:  // source read
            if (opos > src_len || len > src_len - opos) {
                ok = false;
                break;
            }
            std::memcpy(out + opos, src + opos, len);
            opos += len;
            break;
        case 1:  // target read
            if (len > end - pos) {
                ok = false;
                break;
            }
            std::memcpy(out + opos, patch + pos, len);
            pos += len;
            opos += len;
            break;
        default: {  // source copy, target copy
            uint64_t d = 0;
            int64_t* rel = action == 2 ? &src_rel : &tgt_rel;
            if (!bps_number(patch, end, &pos, &d) || !bps_move(rel, d)) {
                ok = false;
                break;
            }
            for (size_t i = 0; i < len; ++i) {
                const int64_t at = *rel;
                if (action == 2) {
                    if (at < 0 || (uint64_t)at >= src_len) {
                        ok = false;
                        break;
                    }
                    out[opos++] = src[at];
                } else {
                    // Below what is written so far, so an overlap repeats.
                    if (at < 0 || (uint64_t)at >= opos) {
                        ok = false;
                        break;
                    }
                    out[opos++] = out[at];
                }
                ++*rel;
            }
            break;
        }
        }
    }
    if (ok && (pos != end || ostrelui_crc32_compute(out, tsize) != want_tgt))
        ok = false;
    if (!ok) {
        std::free(out);
        return false;
    }
    *out_data = out;
    *out_len = tsize;
    return true;
}

bool rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
                     size_t* out_len)
{
    if (ips_detect_format(patch, patch_len) == IPS_PATCH_BPS)
        return bps_apply(src, src_len, patch, patch_len, out_data, out_len);
    return ips_apply(src, src_len, patch, patch_len, out_data, out_len);
}

}  // extern "C"
