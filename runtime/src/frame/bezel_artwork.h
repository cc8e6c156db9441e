#pragma once
// The bezel artwork a mod chose: its path, and the one reader that decodes
// it. The reader refuses what is not a regular file, a file over the size
// limit and an image over the dimension limits before any pixel is
// decoded, and says in one line which file and why.
#include <cstdint>
#include <string>
#include <vector>

enum : uint64_t { BEZEL_ARTWORK_MAX_BYTES = 32u << 20 };
enum : uint32_t { BEZEL_ARTWORK_MAX_SIDE = 8192, BEZEL_ARTWORK_MAX_PIXELS = 7680u * 4320u };

struct BezelArtwork {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top down
};

// The chosen path ("" when none).
void bezel_artwork_set_path(const char* path);
const std::string& bezel_artwork_path();

// Decodes a PNG or JPEG file into out. false with why set ("PATH is ...")
// for a missing or refused file, a file that is not such an image, or
// one too large.
bool bezel_artwork_read(const char* path, BezelArtwork& out, std::string& why);
// The chosen path through bezel_artwork_read; a refusal is printed as
// "tarnwheel: bezel artwork: " and why, on stderr.
bool bezel_artwork_load_chosen(BezelArtwork& out);
