// Colour emoji for the launcher: a scanner that cuts emoji sequences out of
// UTF-8 text, a renderer that turns one sequence into an RGBA bitmap (a
// bundled flag sheet for country flags, otherwise the colour bitmap font
// through FreeType), and the flag sheet itself. Without the colour font the
// back end is "none": scanning still works and rendering fails, so callers
// show the text as it is. Main thread only.
#pragma once

#include <stddef.h>

struct OstrelEmojiBitmap {
    int w, h;
    unsigned char* rgba;  // w * h straight-alpha RGBA pixels, rows without gaps
};

// 1 with the byte offset and length of the first sequence at or after pos.
int ostrel_emoji_scan(const char* utf8, size_t len, size_t pos, size_t* start, size_t* seq_len);
// 1 with a bitmap px pixels high for one sequence (as the scanner cuts it).
int ostrel_emoji_render(const char* utf8, size_t len, int px, OstrelEmojiBitmap* out);
void ostrel_emoji_free(OstrelEmojiBitmap* bm);
// "freetype" when the colour font renders, else "none"; probed once.
const char* ostrel_emoji_backend_name(void);
int ostrel_emoji_backend_available(void);

// The colour font: the first code point of the sequence that the font maps
// (the font's ligatures need a text shaper, which the launcher lacks).
int ostrel_emoji_render_freetype(const char* utf8, size_t len, int px, OstrelEmojiBitmap* out);
const char* ostrel_emoji_freetype_name(void);
// Replaces the colour font's path (null: the system's Noto Color Emoji);
// the probe runs again on next use.
void ostrel_emoji_set_font_path(const char* path);

int ostrel_emoji_flags_load(const char* png_path);
int ostrel_emoji_flags_available(void);
int ostrel_emoji_flags_has(char first, char second);
int ostrel_emoji_flags_code(const char* utf8, size_t len, char* first, char* second);
int ostrel_emoji_flags_render(char first, char second, int px, OstrelEmojiBitmap* out);
