// Prints the named-layout hashes and names for duck_texture_check.py:
//   words <hex>...                       hash of the words
//   rect <vram.bin> <x> <y> <w> <h>      hash of a VRAM rectangle
//   palette <vram.bin> <depth> <clut x> <clut y> <first> <last>
//   name <file name>                     the stem it formats back to
// Hashes print as 16 lower-case digits; refused input prints "invalid".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texture/duck_texture_names.h"

namespace {

bool read_vram(const char* path, std::vector<uint16_t>& vram)
{
    vram.assign(DUCK_TEXTURE_VRAM_WORDS, 0);
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t bytes[2];
    for (size_t i = 0; i < vram.size() && fread(bytes, 1, 2, f) == 2; ++i)
        vram[i] = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    fclose(f);
    return true;
}

unsigned arg(char** argv, int i)
{
    return static_cast<unsigned>(strtoul(argv[i], nullptr, 0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* cmd = argv[1];
    std::vector<uint16_t> vram;
    if (strcmp(cmd, "words") == 0) {
        std::vector<uint16_t> words;
        for (int i = 2; i < argc; ++i)
            words.push_back(static_cast<uint16_t>(strtoul(argv[i], nullptr, 16)));
        printf("%016llx\n", (unsigned long long)duck_texture_hash_words_le(words.data(), words.size()));
    } else if (strcmp(cmd, "rect") == 0 && argc == 7 && read_vram(argv[2], vram)) {
        const uint64_t h = duck_texture_hash_rect(vram.data(), vram.size(), static_cast<uint16_t>(arg(argv, 3)),
                                                  static_cast<uint16_t>(arg(argv, 4)),
                                                  static_cast<uint16_t>(arg(argv, 5)),
                                                  static_cast<uint16_t>(arg(argv, 6)));
        if (h == 0)
            printf("invalid\n");
        else
            printf("%016llx\n", (unsigned long long)h);
    } else if (strcmp(cmd, "palette") == 0 && argc == 8 && read_vram(argv[2], vram)) {
        uint64_t h = 0;
        if (duck_texture_palette_hash(vram.data(), vram.size(), arg(argv, 3), arg(argv, 4), arg(argv, 5),
                                      arg(argv, 6), arg(argv, 7), &h))
            printf("%016llx\n", (unsigned long long)h);
        else
            printf("invalid\n");
    } else if (strcmp(cmd, "name") == 0 && argc == 3) {
        DuckTextureKey k{};
        char stem[DUCK_TEXTURE_NAME_MAX];
        if (duck_texture_parse_name(argv[2], &k) && duck_texture_format_name(&k, stem, sizeof stem))
            printf("%s\n", stem);
        else
            printf("invalid\n");
    } else {
        return 2;
    }
    return 0;
}
