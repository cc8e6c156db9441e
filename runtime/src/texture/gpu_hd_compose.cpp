// Compositions of named-layout replacements over native texels.
//
// The output covers the draw's texel rectangle at the largest scale of its
// parts; native texels fill the background, and each decoded part, in match
// order, paints the pixels whose texel centres fall inside its clip
// rectangle. A part still decoding leaves native texels; the image then
// carries a smaller ready mask, and later draws look for the full one first
// and build again once more parts are ready. The cache holds at most 256
// images and 64 MiB; the least recently used leaves first, and a leased
// image outlives its eviction.
#include "texture/gpu_hd_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "texture/duck_texture_names.h"

namespace {

constexpr size_t kCacheEntries = 256;
constexpr size_t kCacheBytes = 0x4000000;  // 64 MiB
constexpr uint32_t kSideMax = 8192;
// 1024 words by 512 rows, the whole VRAM.
constexpr size_t kVramWords = 0x80000;

// In publishing order, not by age; last_use decides what leaves. This state has no lock, so calls
// into this unit must not overlap.
std::vector<std::shared_ptr<HdComposition>> s_cache;
// Pixel bytes of the images in s_cache only. An image created but not yet published, or evicted
// while leased, is not counted.
size_t s_bytes;
uint64_t s_clock;
uint64_t s_serial;  // never reset: a rebuilt image never reuses a key
HdCompositionStats s_stats;

// Gives the decoded pixels back on each way out of hd_compose_draw. The slots start zeroed, and
// release also runs on those never filled.
struct DecodedParts {
    DuckTexturePixels px[kHdComposePartsMax]{};
    ~DecodedParts()
    {
        for (DuckTexturePixels& p : px)
            duck_texture_pixels_release(&p);
    }
};

// Gives 4, 2 and 1 for depths 0, 1 and 2. A larger depth would give 0 and a division by zero, so
// callers check the depth first.
int texels_per_word(uint8_t depth) { return 4 >> depth; }

// Gathers what the pixels of a composition depend on, so equal signatures can share one image. It
// also fills the palette, which native_pixel reads later; the hashed entries are therefore the
// ones drawn.
std::vector<uint64_t> signature_of(DuckTexturePack* pack, const HdTextureDrawQuery& q, const DuckTextureMatch* parts,
                                   size_t count, uint16_t* palette)
{
    const int p = texels_per_word(q.depth);
    std::vector<uint64_t> sig;
    // Five values for the draw and ten for each part.
    sig.reserve(5 + 10 * count);
    sig.push_back(q.page_x + ((uint64_t)q.page_y << 16) + ((uint64_t)q.depth << 32));
    sig.push_back(q.u_first + ((uint64_t)q.v_first << 8) + ((uint64_t)q.u_last << 16) + ((uint64_t)q.v_last << 24));
    // Only the words under the texel box are hashed. At depth 0, u from 10 to 21 covers words 2 to
    // 5, so four words per row.
    const unsigned w0 = q.u_first / p, w1 = q.u_last / p;
    sig.push_back(duck_texture_hash_rect(q.vram, kVramWords, (uint16_t)(q.page_x + w0), (uint16_t)(q.page_y + q.v_first),
                                         (uint16_t)(w1 - w0 + 1), (uint16_t)(q.v_last - q.v_first + 1)));
    // Depth 2 has direct colours, so its palette hash covers no entries.
    const size_t entries = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    for (size_t i = 0; i < entries; ++i)
        palette[i] = q.vram[(size_t)(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
    sig.push_back(duck_texture_hash_words_le(palette, entries));
    sig.push_back(duck_texture_pack_linear_filter(pack) ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        const DuckTextureMatch& m = parts[i];
        sig.push_back(m.entry_id);
        sig.push_back((uint32_t)m.origin_u);
        sig.push_back((uint32_t)m.origin_v);
        sig.push_back(m.source_width);
        sig.push_back(m.source_height);
        sig.push_back((uint32_t)m.clip_u);
        sig.push_back((uint32_t)m.clip_v);
        sig.push_back(m.clip_width);
        sig.push_back(m.clip_height);
        sig.push_back(m.key.semitransparent);
    }
    return sig;
}

// The mask must match exactly, so an image built from fewer ready parts is not returned for more.
// It is compared first because it is cheaper than the signature. A hit renews the image's age.
std::shared_ptr<HdComposition> find(const std::vector<uint64_t>& sig, uint64_t mask)
{
    for (const std::shared_ptr<HdComposition>& c : s_cache)
        if (c->ready_mask == mask && c->signature == sig) {
            ++s_stats.hits;
            c->last_use = ++s_clock;
            return c;
        }
    return nullptr;
}

// Evicts until one more image of this size fits both limits. It stops at an empty cache, so an
// oversized request ends too.
void make_room(size_t bytes)
{
    while (!s_cache.empty() && (s_cache.size() >= kCacheEntries || s_bytes + bytes > kCacheBytes)) {
        auto oldest = std::min_element(s_cache.begin(), s_cache.end(),
                                       [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
        s_bytes -= (*oldest)->rgba.size();
        s_cache.erase(oldest);
    }
}

// Here u and v are texels within the page. At depth 0, u = 6 lies in word 1, bits 8 to 11; at
// depth 1, u = 5 lies in word 2, the high byte. Both coordinates wrap at the VRAM edges.
void native_pixel(const HdTextureDrawQuery& q, const uint16_t* palette, unsigned u, unsigned v, uint8_t* out)
{
    const int p = texels_per_word(q.depth);
    uint16_t w = q.vram[(size_t)((v + q.page_y) & 511) * 1024 + ((q.page_x + u / p) & 1023)];
    if (q.depth == 0)
        w = palette[(w >> ((u & 3) * 4)) & 15];
    else if (q.depth == 1)
        w = palette[(w >> ((u & 1) * 8)) & 255];
    hd_compose_colour(w, out);
}

// Reduces a pixel to transparent (0), semitransparent (128) or opaque (255). For semitransparent
// parts the order of tests matters: black with alpha 100 gives 128, but black with alpha 255 gives
// 0.
uint8_t alpha_class(const uint8_t* px, bool semi)
{
    if (!semi)
        return px[3] >= 128 ? 255 : 0;
    if (!px[0] && !px[1] && !px[2] && !px[3])
        return 0;
    if (px[3] <= 242)
        return 128;
    return px[0] || px[1] || px[2] ? 255 : 0;
}

// Positions outside the image take its edge pixel. n must be at least 1, or the clamp range would
// be reversed.
long clamp_index(double f, uint32_t n) { return std::clamp((long)std::floor(f), 0L, (long)n - 1); }

}  // namespace

// Widens five bits to eight with rounding: 31 gives 255 and 16 gives 132. Word 0 is transparent,
// while 0x8000, black with the top bit set, is semitransparent.
void hd_compose_colour(uint16_t w, uint8_t out[4])
{
    out[0] = (uint8_t)(((w & 31) * 255 + 15) / 31);
    out[1] = (uint8_t)((((w >> 5) & 31) * 255 + 15) / 31);
    out[2] = (uint8_t)((((w >> 10) & 31) * 255 + 15) / 31);
    out[3] = w == 0 ? 0 : (w & 0x8000) ? 128 : 255;
}

std::shared_ptr<HdComposition> hd_compose_find(const std::vector<uint64_t>& signature, uint64_t mask)
{
    return find(signature, mask);
}

// Makes room and returns a blank image outside the cache. The caller fills it and then publishes
// it, before creating another, because make_room cannot count an unpublished image.
std::shared_ptr<HdComposition> hd_compose_create(const std::vector<uint64_t>& signature, uint32_t w, uint32_t h,
                                                 uint64_t mask)
{
    const size_t bytes = (size_t)w * h * 4;
    make_room(bytes);
    auto c = std::make_shared<HdComposition>();
    ++s_stats.builds;
    s_stats.pixels += (uint64_t)w * h;
    c->signature = signature;
    c->width = w;
    c->height = h;
    c->ready_mask = mask;
    c->rgba.resize(bytes);
    return c;
}

// Call once per image, when its pixels are final: a second call would list it and count its bytes
// twice. Each publish takes a new serial, so keys differ even for equal signatures.
void hd_compose_publish(const std::shared_ptr<HdComposition>& c)
{
    c->cache_key = ++s_serial | (1ull << 63);
    c->last_use = ++s_clock;
    s_cache.push_back(c);
    s_bytes += c->rgba.size();
}

// Samples at x and y in image pixels, where centres lie at halves. The nearest pixel alone decides
// alpha; linear filtering changes only the colour.
void hd_compose_replacement_pixel(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t stride, bool semi,
                                  bool linear, double x, double y, uint8_t out[4])
{
    const uint8_t* nearest = rgba + (size_t)clamp_index(y, height) * stride + (size_t)clamp_index(x, width) * 4;
    const uint8_t cls = alpha_class(nearest, semi);
    // A transparent replacement pixel still clears the output, so the native texel below does not
    // show through.
    if (cls == 0) {
        std::memset(out, 0, 4);
        return;
    }
    out[3] = cls;
    if (!linear) {
        std::memcpy(out, nearest, 3);
        return;
    }
    // Moves to the grid of pixel centres. At x = 2.25, pixel 1 weighs 0.25 and pixel 2 weighs
    // 0.75.
    const double fx = x - 0.5, fy = y - 0.5;
    const double bx = std::floor(fx), by = std::floor(fy);
    const double ax = fx - bx, ay = fy - by;
    double sum[3] = {0, 0, 0}, weight = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const uint8_t* s = rgba + (size_t)clamp_index(by + j, height) * stride + (size_t)clamp_index(bx + i, width) * 4;
            // Neighbours of another alpha class are left out, so the colour hidden in transparent
            // pixels does not bleed into edges.
            if (alpha_class(s, semi) != cls)
                continue;
            const double wgt = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
            for (int c = 0; c < 3; ++c)
                sum[c] += s[c] * wgt;
            weight += wgt;
        }
    // Dividing by the weight actually used makes up for neighbours left out; adding 0.5 rounds to
    // nearest.
    for (int c = 0; c < 3; ++c)
        out[c] = weight > 0 ? (uint8_t)std::clamp(sum[c] / weight + 0.5, 0.0, 255.0) : nearest[c];
}

// Returns null when the arguments do not fit, no part is decoded, the box leaves VRAM or the
// result would be too large.
std::shared_ptr<const HdComposition> hd_compose_draw(DuckTexturePack* pack, const HdTextureDrawQuery& q,
                                                     const DuckTextureMatch* parts, size_t count)
{
    if (!pack || !parts || count < 1 || count > kHdComposePartsMax || !q.vram || q.vram_word_count < kVramWords ||
        q.depth > 2)
        return nullptr;
    uint16_t palette[256] = {};
    const std::vector<uint64_t> sig = signature_of(pack, q, parts, count, palette);
    // Shifting a 64-bit one by 64 is undefined, so 64 parts are a case of their own. Three parts
    // give 7.
    const uint64_t full = count == 64 ? ~0ull : (1ull << count) - 1;
    if (std::shared_ptr<HdComposition> hit = find(sig, full))
        return hit;
    DecodedParts decoded;
    uint64_t mask = 0;
    for (size_t i = 0; i < count; ++i) {
        (void)duck_texture_pack_request_decode(pack, parts[i].entry_id);
        // A part with an empty source size counts as not ready, since the size is a divisor below.
        if (duck_texture_pack_acquire_decoded(pack, parts[i].entry_id, &decoded.px[i]) == 1 && decoded.px[i].rgba &&
            parts[i].source_width && parts[i].source_height)
            mask |= 1ull << i;
    }
    if (!mask)
        return nullptr;

    const int p = texels_per_word(q.depth);
    // A box that crosses the right or bottom edge of VRAM is not composed.
    if (q.page_x + q.u_last / p > 1023 || q.page_y + q.v_last > 511)
        return nullptr;
    const uint32_t nw = (uint32_t)q.u_last - q.u_first + 1, nh = (uint32_t)q.v_last - q.v_first + 1;
    const bool linear = duck_texture_pack_linear_filter(pack) != 0;
    double scale_x = 1.0, scale_y = 1.0;
    // Only ready parts count, and the scale never falls below native size, so the image may grow
    // as more parts arrive.
    for (size_t i = 0; i < count; ++i)
        if (mask >> i & 1) {
            scale_x = std::max(scale_x, (double)decoded.px[i].width / parts[i].source_width);
            scale_y = std::max(scale_y, (double)decoded.px[i].height / parts[i].source_height);
        }
    if (mask != full)
        if (std::shared_ptr<HdComposition> hit = find(sig, mask))
            return hit;
    // Checked as doubles, before narrowing to 32 bits. The byte limit is needed as well: 8192 x
    // 8192 pixels would take 256 MiB.
    const double wd = std::ceil(nw * scale_x), hd = std::ceil(nh * scale_y);
    if (wd > kSideMax || hd > kSideMax || wd * hd * 4 > (double)kCacheBytes)
        return nullptr;
    const uint32_t W = (uint32_t)wd, H = (uint32_t)hd;
    const std::shared_ptr<HdComposition> c = hd_compose_create(sig, W, H, mask);
    uint8_t* out = c->rgba.data();
    for (uint32_t y = 0; y < H; ++y) {
        // Maps the centre of an output row to a texel in whole numbers. With 4 texels over 8 rows,
        // rows 0, 3 and 7 read texels 0, 1 and 3.
        const unsigned v = (unsigned)(((2ull * y + 1) * nh) / (2ull * H)) + q.v_first;
        for (uint32_t x = 0; x < W; ++x) {
            const unsigned u = (unsigned)(((2ull * x + 1) * nw) / (2ull * W)) + q.u_first;
            native_pixel(q, palette, u, v, out + ((size_t)y * W + x) * 4);
        }
    }
    // Later parts paint over earlier ones where their clips overlap.
    for (size_t i = 0; i < count; ++i) {
        if (!(mask >> i & 1))
            continue;
        const DuckTextureMatch& m = parts[i];
        const DuckTexturePixels& img = decoded.px[i];
        // These bounds round outwards and stay inside the image; they only narrow the loops. The
        // centre tests below decide which pixels are painted.
        const auto lo = [](double f, uint32_t n) { return (uint32_t)std::clamp(std::floor(f), 0.0, (double)n); };
        const auto hi = [](double f, uint32_t n) { return (uint32_t)std::clamp(std::ceil(f), 0.0, (double)n); };
        const uint32_t x0 = lo((double)(m.clip_u - q.u_first) * W / nw, W);
        const uint32_t y0 = lo((double)(m.clip_v - q.v_first) * H / nh, H);
        const uint32_t x1 = hi((double)(m.clip_u + m.clip_width - q.u_first) * W / nw, W);
        const uint32_t y1 = hi((double)(m.clip_v + m.clip_height - q.v_first) * H / nh, H);
        // Image pixels per source texel for this part alone, which may be less than the scale of
        // the output.
        const double sx = (double)img.width / m.source_width, sy = (double)img.height / m.source_height;
        for (uint32_t y = y0; y < y1; ++y) {
            const double v = q.v_first + (y + 0.5) * nh / H;
            // The far edge is excluded, so two clips that meet do not both paint the same pixel.
            if (v < m.clip_v || v >= m.clip_v + m.clip_height)
                continue;
            for (uint32_t x = x0; x < x1; ++x) {
                const double u = q.u_first + (x + 0.5) * nw / W;
                if (u < m.clip_u || u >= m.clip_u + m.clip_width)
                    continue;
                hd_compose_replacement_pixel(img.rgba, img.width, img.height, img.stride, m.key.semitransparent != 0,
                                             linear, (u - m.origin_u) * sx, (v - m.origin_v) * sy,
                                             out + ((size_t)y * W + x) * 4);
            }
        }
    }
    // Published only after painting, so the cache never holds an unfinished image.
    hd_compose_publish(c);
    return c;
}

// Images still leased stay alive with their holders. The serial is left alone, so later keys stay
// new.
void hd_compose_clear(void)
{
    s_cache.clear();
    s_bytes = 0;
}

void hd_compose_reset_stats(void)
{
    s_stats.hits = s_stats.builds = s_stats.pixels = 0;
}

void hd_compose_get_stats(HdCompositionStats* out)
{
    if (!out)
        return;
    *out = s_stats;
    // Taken from the cache at the time of the call, which is why resetting the counters leaves
    // them out.
    out->entries = s_cache.size();
    out->bytes = s_bytes;
}
