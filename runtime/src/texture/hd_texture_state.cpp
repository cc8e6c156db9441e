// The hash-list tracking as a byte blob ("HDT1"), for a reload and for a
// save state's sidecar. Little-endian, no padding: a 24-byte header (magic,
// version 1, next serial, upload count, reserved 0), then per upload, oldest
// first, 20 bytes (serial, hash, width, height, fragment count) and 12 per
// fragment (x, y, width, height, source x, source y). At most 8,192
// uploads, 262,144 fragments and 8 MiB; the reader checks every field
// (fragments inside VRAM and inside their upload, disjoint within one
// upload, serials unique and below the next serial, nothing left over)
// before the pack's tracking is replaced, so a crafted blob changes nothing.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "texture/hd_texture_pack_internal.h"

using namespace hd_pack;

namespace {

// Turns a pack's upload list into one flat byte buffer and back. Save range-checks each upload,
// builds the bytes in a vector and copies them to a malloc buffer for the caller. Check and load
// run the same parser; check passes null outputs and so keeps nothing, while load fills a local
// list and hands it to tracking_replace only after the last byte was accepted. The three entry
// points turn standard exceptions, such as a failed allocation, into a return of 0.
constexpr uint32_t kMagic = 0x31544448u;  // "HDT1"
constexpr size_t kHeader = 24, kUploadRec = 20, kFragmentRec = 12;

void append_u16_le(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void append_u32_le(std::vector<uint8_t>& v, uint32_t x)
{
    append_u16_le(v, (uint16_t)x);
    append_u16_le(v, (uint16_t)(x >> 16));
}
void append_u64_le(std::vector<uint8_t>& v, uint64_t x)
{
    append_u32_le(v, (uint32_t)x);
    append_u32_le(v, (uint32_t)(x >> 32));
}

// Each read moves p and shrinks left by the same amount, so left is the count of bytes readable
// from p. The parser relies on it reaching exactly 0 at the end.
struct Cursor {
    const uint8_t* p;
    size_t left;
};
bool take_u16_le(Cursor& c, uint16_t& out)
{
    if (c.left < 2)
        return false;
    out = (uint16_t)(c.p[0] | (c.p[1] << 8));
    c.p += 2;
    c.left -= 2;
    return true;
}
// The test for 4 bytes comes first, so a short input consumes nothing. The low half is read first:
// bytes 48 44 54 31 give lo 0x4448 and hi 0x3154, hence 0x31544448, which is kMagic.
bool take_u32_le(Cursor& c, uint32_t& out)
{
    uint16_t lo, hi;
    if (c.left < 4 || !take_u16_le(c, lo) || !take_u16_le(c, hi))
        return false;
    out = (uint32_t)lo | ((uint32_t)hi << 16);
    return true;
}
bool take_u64_le(Cursor& c, uint64_t& out)
{
    uint32_t lo, hi;
    if (c.left < 8 || !take_u32_le(c, lo) || !take_u32_le(c, hi))
        return false;
    out = (uint64_t)lo | ((uint64_t)hi << 32);
    return true;
}

// The position is tested before the size, so 1024 - r.x and uw - f.source_x cannot wrap below
// zero. At x = 1000 a width of 24 passes and 25 fails.
bool valid_fragment(const Fragment& f, uint32_t uw, uint32_t uh)
{
    const Rect& r = f.rect;
    return r.width && r.height && r.x < 1024 && r.y < 512 && r.width <= 1024 - r.x && r.height <= 512 - r.y &&
           f.source_x < uw && f.source_y < uh && r.width <= uw - f.source_x && r.height <= uh - f.source_y;
}

// Words of VRAM, one bit each, for the overlap test of one upload's
// fragments: linear in their area (a row of a fragment is a few 64-bit
// words), where comparing every pair would be quadratic in their count.
class VramBits {
public:
    // Marks r; false when a word of it was marked already.
    bool mark(const Rect& r)
    {
        // Coordinates index rows_ directly, so r must lie inside VRAM; the parser runs
        // valid_fragment on each fragment before it gets here.
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            if (!span(rows_[y], r.x, r.x + r.width, true))
                return false;
        return true;
    }
    void clear(const Rect& r)
    {
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            span(rows_[y], r.x, r.x + r.width, false);
    }

private:
    // Covers x0 up to but excluding x1, one 64-bit word per pass. For x0 = 60 and x1 = 70 the
    // first pass takes bits 60..63 of word 0, then x becomes 64 and the second takes bits 0..5 of
    // word 1.
    static bool span(uint64_t* row, uint32_t x0, uint32_t x1, bool set)
    {
        for (uint32_t x = x0; x < x1;) {
            const uint32_t w = x >> 6, lo = x & 63;
            const uint32_t hi = (x1 - (x & ~63u)) >= 64 ? 64 : x1 - (x & ~63u);
            // A full word needs its own case because shifting a 64-bit value by 64 is undefined.
            const uint64_t m = (hi == 64 ? ~0ull : ((1ull << hi) - 1)) & ~((1ull << lo) - 1);
            if (set) {
                // Stopping here leaves the words marked by earlier passes set; the caller has to
                // clear them.
                if (row[w] & m)
                    return false;
                row[w] |= m;
            } else {
                row[w] &= ~m;
            }
            x = (x & ~63u) + 64;
        }
        return true;
    }
    uint64_t rows_[512][16] = {};
};

bool fragments_disjoint(const std::vector<Fragment>& frags)
{
    if (frags.size() < 2)
        return true;
    // Up to eight fragments mean at most 28 pair tests, so the bit map is not needed.
    if (frags.size() <= 8) {
        for (size_t i = 0; i < frags.size(); ++i)
            for (size_t k = 0; k < i; ++k)
                if (intersects(frags[i].rect, frags[k].rect))
                    return false;
        return true;
    }
    // One 64 KiB map per thread, made at the first long list and then reused. It must be all zero
    // between calls, or the next upload would seem to overlap this one.
    thread_local std::unique_ptr<VramBits> bits(new VramBits());
    size_t marked = 0;
    bool ok = true;
    // The increment also runs after a refusal, so marked counts the refused fragment and the
    // clearing loop reaches it.
    for (; marked < frags.size() && ok; ++marked)
        ok = bits->mark(frags[marked].rect);
    // A refused fragment may have marked part of itself: clear it too.
    for (size_t i = 0; i < marked; ++i)
        bits->clear(frags[i].rect);
    return ok;
}

// Either output may be null, and both are written only once the whole blob has passed.
bool parse_tracking_state(const uint8_t* data, size_t size, std::vector<std::unique_ptr<Upload>>* out,
                          uint64_t* out_next)
{
    if (!data || size < kHeader || size > kMaxBlobBytes)
        return false;
    Cursor c{data, size};
    uint32_t magic = 0, version = 0, count = 0, reserved = 0;
    uint64_t next = 0;
    if (!take_u32_le(c, magic) || !take_u32_le(c, version) || !take_u64_le(c, next) || !take_u32_le(c, count) ||
        !take_u32_le(c, reserved))
        return false;
    if (magic != kMagic || version != 1 || next == 0 || reserved != 0 || count > kMaxUploads)
        return false;
    std::vector<std::unique_ptr<Upload>> ups;
    std::unordered_set<uint64_t> serials;
    uint64_t largest = 0;
    size_t fragments = 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<Upload> u(new Upload());
        uint32_t nf = 0;
        if (!take_u64_le(c, u->serial) || !take_u32_le(c, u->hash) || !take_u16_le(c, u->width) ||
            !take_u16_le(c, u->height) || !take_u32_le(c, nf))
            return false;
        // The running total never exceeds kMaxFragments, so the subtraction cannot wrap.
        if (u->serial == 0 || u->width == 0 || u->height == 0 || u->width > 1024 || u->height > 512 || nf == 0 ||
            nf > kMaxFragments - fragments)
            return false;
        fragments += nf;
        // Compares the claimed count with the bytes really left before reserving memory for it:
        // with 30 bytes left, 30 / 12 = 2, so a count of 3 is refused.
        if (c.left / kFragmentRec < nf)
            return false;
        u->fragments.reserve(nf);
        for (uint32_t k = 0; k < nf; ++k) {
            uint16_t v[6];
            for (uint16_t& w : v)
                if (!take_u16_le(c, w))
                    return false;
            const Fragment f{Rect{v[0], v[1], v[2], v[3]}, v[4], v[5]};
            if (!valid_fragment(f, u->width, u->height))
                return false;
            u->fragments.push_back(f);
        }
        if (!fragments_disjoint(u->fragments))
            return false;
        // Bounds are not part of the blob, so they are derived again from the fragments.
        u->bounds = fragment_bounds(u->fragments);
        if (!serials.insert(u->serial).second)
            return false;
        if (u->serial > largest)
            largest = u->serial;
        if (out)
            ups.push_back(std::move(u));
    }
    // The next tracked upload takes next as its serial, so a stored serial at or above it would
    // later be duplicated. An empty list has largest 0 and passes with any next from 1 up.
    if (c.left != 0 || largest >= next)
        return false;
    if (out)
        *out = std::move(ups);
    if (out_next)
        *out_next = next;
    return true;
}

}  // namespace

// A null pack saves as an empty list with next serial 1, which is just the 24-byte header. On
// success the caller receives a malloc buffer; on failure the outputs, if given, are null and 0.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, size_t* out_size)
{
    if (!out_data || !out_size)
        return 0;
    *out_data = nullptr;
    *out_size = 0;
    try {
        const uint64_t next = pack ? pack->next_upload_serial : 1;
        const size_t count = pack ? pack->uploads.size() : 0;
        if (next == 0 || count > kMaxUploads)
            return 0;
        size_t fragments = 0;
        if (pack)
            for (const auto& u : pack->uploads) {
                // Applies the parser's ranges to the live records, so a value out of range fails
                // the save instead of producing a blob that load refuses.
                if (u->serial == 0 || u->serial >= next || u->width == 0 || u->height == 0 || u->width > 1024 ||
                    u->height > 512 || u->fragments.empty() || u->fragments.size() > kMaxFragments - fragments)
                    return 0;
                fragments += u->fragments.size();
                for (const Fragment& f : u->fragments)
                    if (!valid_fragment(f, u->width, u->height))
                        return 0;
            }
        // The limits keep this far from overflow; the check stands anyway.
        const size_t size = kHeader + kUploadRec * count + kFragmentRec * fragments;
        // At both limits the size is 24 + 8192 * 20 + 262144 * 12 = 3,309,592 bytes, well under 8
        // MiB.
        if (size > kMaxBlobBytes)
            return 0;
        std::vector<uint8_t> v;
        v.reserve(size);
        append_u32_le(v, kMagic);
        append_u32_le(v, 1);
        append_u64_le(v, next);
        append_u32_le(v, (uint32_t)count);
        append_u32_le(v, 0);
        if (pack)
            for (const auto& u : pack->uploads) {
                append_u64_le(v, u->serial);
                append_u32_le(v, u->hash);
                append_u16_le(v, u->width);
                append_u16_le(v, u->height);
                append_u32_le(v, (uint32_t)u->fragments.size());
                for (const Fragment& f : u->fragments) {
                    // The casts lose nothing, since valid_fragment has held these values to at
                    // most 1024.
                    append_u16_le(v, (uint16_t)f.rect.x);
                    append_u16_le(v, (uint16_t)f.rect.y);
                    append_u16_le(v, (uint16_t)f.rect.width);
                    append_u16_le(v, (uint16_t)f.rect.height);
                    append_u16_le(v, (uint16_t)f.source_x);
                    append_u16_le(v, (uint16_t)f.source_y);
                }
            }
        if (v.size() != size)
            return 0;
        uint8_t* buf = (uint8_t*)std::malloc(size);
        if (!buf)
            return 0;
        std::memcpy(buf, v.data(), size);
        *out_data = buf;
        *out_size = size;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size)
{
    try {
        return parse_tracking_state(data, size, nullptr, nullptr) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// A valid blob with a null pack returns 1 and changes nothing.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size)
{
    try {
        std::vector<std::unique_ptr<Upload>> ups;
        uint64_t next = 0;
        if (!parse_tracking_state(data, size, &ups, &next))
            return 0;
        // Replaces the whole list; nothing of the earlier tracking is merged in.
        if (pack)
            tracking_replace(pack, std::move(ups), next);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
