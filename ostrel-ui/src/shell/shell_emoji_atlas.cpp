// Sprites are rendered once per sequence and pixel size and kept in memory,
// so a font rebuild only copies pixels. The cache only grows, within 1024
// sprites and 8 MiB of pixels (checked before each render, so one bitmap
// may pass the budget); a sequence past that shows as its own characters.
#include "shell_emoji_atlas.h"

#include <string.h>

#include <unordered_map>

#include "ostrel_emoji.h"

// Replaces emoji sequences in text with single code points whose glyphs are sprites in the ImGui
// font atlas. emoji_display finds the sequences and emoji_register renders new ones, raising the
// dirty flag because the current atlas lacks them. A rebuild then calls emoji_atlas_reserve before
// the atlas is packed and emoji_atlas_blit afterwards. A sprite's code point follows from its
// index, so entries keep their place until emoji_cache_reset.
bool g_emoji_atlas_dirty;

namespace {

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, size_t> g_emoji_lookup;
ImFont* g_emoji_font;
// Borrowed, not owned; emoji_atlas_detach drops it.
ImFontAtlas* g_emoji_atlas;
int g_emoji_px;
size_t g_emoji_sprite_bytes;

// Copies the bitmap, four bytes per pixel, and frees the renderer's own. A 20 by 20 sprite adds
// 1600 bytes to the budget. On failure the sprite stays as the caller prepared it.
bool render_into(EmojiSprite& s, int px)
{
    OstrelEmojiBitmap bm = {0, 0, nullptr};
    if (!ostrel_emoji_render(s.seq.data(), s.seq.size(), px, &bm)) return false;
    s.w = bm.w;
    s.h = bm.h;
    s.rgba.assign(bm.rgba, bm.rgba + (size_t)bm.w * (size_t)bm.h * 4);
    ostrel_emoji_free(&bm);
    s.ok = true;
    g_emoji_sprite_bytes += s.rgba.size();
    return true;
}

}  // namespace

void emoji_atlas_reserve(ImFontAtlas* atlas, ImFont* font, float body)
{
    g_emoji_font = font;
    g_emoji_atlas = atlas;
    const int px = (int)(body + 0.5f);
    // A new size makes all pixels stale, so the sprites are rendered again in place. One that
    // fails or no longer fits the budget keeps its slot and code point with ok false.
    if (px != g_emoji_px) {
        g_emoji_px = px;
        g_emoji_sprite_bytes = 0;
        for (EmojiSprite& s : g_emoji_sprites) {
            s.ok = false;
            s.rgba.clear();
            s.rgba.shrink_to_fit();
            s.w = s.h = 0;
            if (g_emoji_sprite_bytes < kEmojiMaxBytes) render_into(s, px);
        }
    }
    for (EmojiSprite& s : g_emoji_sprites) {
        // Rect ids belong to one atlas build, so old ones are dropped and new ones requested each
        // time.
        s.rect_id = -1;
        // The advance leaves one pixel after the sprite, and the offset centres it in the line: a
        // body of 20 and a height of 16 give 2.
        if (s.ok && font && atlas)
            s.rect_id = atlas->AddCustomRectFontGlyph(font, s.cp, s.w, s.h, (float)(s.w + 1),
                                                      ImVec2(0, (body - (float)s.h) / 2));
    }
}

void emoji_atlas_blit(ImFontAtlas* atlas)
{
    if (!atlas) return;
    bool any = false;
    for (const EmojiSprite& s : g_emoji_sprites) any = any || (s.ok && s.rect_id >= 0);
    // Leaves early so that the RGBA texture is not requested when no sprite needs it.
    if (!any) return;
    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tw, &th);
    if (!pixels) return;
    for (const EmojiSprite& s : g_emoji_sprites) {
        if (!s.ok || s.rect_id < 0) continue;
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.rect_id);
        if (!r || !r->IsPacked()) continue;
        // Copies no more than both the sprite and its rect hold.
        const int rows = s.h < r->Height ? s.h : r->Height;
        const int cols = s.w < r->Width ? s.w : r->Width;
        for (int y = 0; y < rows; ++y) {
            if (r->Y + y >= th || r->X + cols > tw) break;
            // Goes row by row because the atlas is wider than the sprite. In a texture 512 wide, a
            // rect at X 10, Y 3 starts at byte (3 * 512 + 10) * 4 = 6184.
            memcpy(pixels + ((size_t)(r->Y + y) * (size_t)tw + r->X) * 4, s.rgba.data() + (size_t)y * (size_t)s.w * 4,
                   (size_t)cols * 4);
        }
    }
}

bool emoji_cache_has_room() { return g_emoji_sprites.size() < kEmojiMaxSprites && g_emoji_sprite_bytes < kEmojiMaxBytes; }

// Returns 0 when the sequence has no sprite, and also before the first reserve has set a pixel
// size.
unsigned emoji_register(const char* seq, size_t len)
{
    if (g_emoji_px <= 0 || !seq || !len) return 0;
    const std::string key(seq, len);
    const auto it = g_emoji_lookup.find(key);
    // Looked up before the room check, so known sequences still work in a full cache. Failed
    // renders are remembered too and not retried until the size changes.
    if (it != g_emoji_lookup.end()) {
        const EmojiSprite& s = g_emoji_sprites[it->second];
        return s.ok ? s.cp : 0;
    }
    if (!emoji_cache_has_room()) return 0;
    EmojiSprite s;
    s.seq = key;
    s.cp = (ImWchar)(kEmojiFirstCodePoint + g_emoji_sprites.size());
    if (render_into(s, g_emoji_px)) g_emoji_atlas_dirty = true;
    // Runs before push_back, while size() is still the index the new sprite will get.
    g_emoji_lookup.emplace(key, g_emoji_sprites.size());
    g_emoji_sprites.push_back(std::move(s));
    const EmojiSprite& added = g_emoji_sprites.back();
    return added.ok ? added.cp : 0;
}

// Writes one to four bytes without a terminator and returns their number. 0xE001, for example,
// becomes EE 80 81.
int utf8_encode(unsigned cp, char* out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

void emoji_display(const char* in, char* out, size_t cap)
{
    if (!out || !cap) return;
    out[0] = 0;
    if (!in) return;
    const size_t len = strlen(in);
    size_t pos = 0, w = 0;
    auto append = [&](const char* p, size_t n) {
        // Holds one byte back for the terminator.
        const size_t room = cap - w - 1;
        const size_t k = n < room ? n : room;
        memcpy(out + w, p, k);
        w += k;
    };
    while (pos < len && w + 1 < cap) {
        size_t start = len, n = 0;
        // With no further emoji, start becomes len, so the rest is copied as it is and the loop
        // ends.
        if (!ostrel_emoji_scan(in, len, pos, &start, &n)) start = len;
        append(in + pos, start - pos);
        if (start >= len) break;
        const unsigned cp = emoji_register(in + start, n);
        if (cp) {
            char enc[4];
            const int k = utf8_encode(cp, enc);
            // A code point is written whole or not at all, as part of one would be invalid UTF-8.
            if (w + (size_t)k >= cap) break;
            memcpy(out + w, enc, (size_t)k);
            w += (size_t)k;
        } else {
            append(in + start, n);
        }
        pos = start + n;
    }
    out[w] = 0;
}

size_t emoji_sprite_count() { return g_emoji_sprites.size(); }

const EmojiSprite* emoji_sprite_at(size_t index) { return index < g_emoji_sprites.size() ? &g_emoji_sprites[index] : nullptr; }

int emoji_sprite_px() { return g_emoji_px; }

// Succeeds only for a rendered sprite with a packed rect in an attached atlas. Null out pointers
// are skipped.
bool emoji_sprite_atlas_rect(size_t index, int* x, int* y, int* w, int* h)
{
    if (index >= g_emoji_sprites.size() || !g_emoji_atlas) return false;
    const EmojiSprite& s = g_emoji_sprites[index];
    if (!s.ok || s.rect_id < 0) return false;
    const ImFontAtlasCustomRect* r = g_emoji_atlas->GetCustomRectByIndex(s.rect_id);
    if (!r || !r->IsPacked()) return false;
    if (x) *x = r->X;
    if (y) *y = r->Y;
    if (w) *w = r->Width;
    if (h) *h = r->Height;
    return true;
}

// Keeps the sprites and their code points, so the next reserve can place them without rendering
// again.
void emoji_atlas_detach()
{
    g_emoji_font = nullptr;
    g_emoji_atlas = nullptr;
}

// Code points are handed out from the start again, so text converted earlier must be converted
// anew. Registration stays off until the next reserve.
void emoji_cache_reset()
{
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_font = nullptr;
    g_emoji_atlas = nullptr;
    g_emoji_px = 0;
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}
