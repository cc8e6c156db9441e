// Colour emoji inline in ordinary text: each sequence met in a text gets a
// private-use code point of the base font whose glyph is a colour bitmap
// packed into the font atlas. This ImGui keeps 16-bit characters, so the
// code points start at U+E000 (the Basic Multilingual Plane's private use
// area). A sprite is registered on first display and drawn from the next
// font rebuild on. UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <imgui.h>

struct EmojiSprite {
    std::string seq;
    ImWchar cp = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    bool ok = false;
    int rect_id = -1;
};

constexpr size_t kEmojiMaxSprites = 1024;
constexpr size_t kEmojiMaxBytes = 8u << 20;
constexpr unsigned kEmojiFirstCodePoint = 0xE000;

extern bool g_emoji_atlas_dirty;

void emoji_atlas_reserve(ImFontAtlas* atlas, ImFont* font, float body);
void emoji_atlas_blit(ImFontAtlas* atlas);
unsigned emoji_register(const char* seq, size_t len);
void emoji_display(const char* in, char* out, size_t cap);
int utf8_encode(unsigned cp, char* out);
bool emoji_cache_has_room();

// For tests and diagnostics.
size_t emoji_sprite_count();
const EmojiSprite* emoji_sprite_at(size_t index);
int emoji_sprite_px();
// The sprite's packed rectangle in the current atlas; false when it has none.
bool emoji_sprite_atlas_rect(size_t index, int* x, int* y, int* w, int* h);
// The atlas is going away with its context; the sprites stay.
void emoji_atlas_detach();
// Forgets every sprite (the cache otherwise lives for the process).
void emoji_cache_reset();
