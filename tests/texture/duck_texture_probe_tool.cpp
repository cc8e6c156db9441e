// Prints the named-layout hashes and names for duck_texture_check.py:
//   words <hex>...                       hash of the words
//   rect <vram.bin> <x> <y> <w> <h>      hash of a VRAM rectangle
//   palette <vram.bin> <depth> <clut x> <clut y> <first> <last>
//   name <file name>                     the stem it formats back to
//   config <pack root>                   every option as "Key=value", then
//                                        "entries=N" and the diagnostic
//   dump <pack root> <vram.bin> <x> <y> <w> <h> <page x> <page y> <depth>
//        <clut x> <clut y> <u0> <v0> <u1> <v1> [semi]
//                                        tracks the upload (x, y, w, h) of
//                                        the VRAM, reports one draw for
//                                        dumping, flushes; prints "ok" or
//                                        the error
// Hashes print as 16 lower-case digits; refused input prints "invalid".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/duck_texture_pack_internal.h"
#include "texture/hd_texture_pack.h"

namespace {

// Runs one hashing, naming or pack command per call and prints the result as text for a script to
// compare. main picks the branch by argv[1] and the argument count, and commands that need VRAM
// call read_vram last in the condition, so the file is opened only once the rest matches.
// read_vram joins byte pairs low byte first and starts from zeros, so a short file leaves the
// remaining words 0; it fails only when the file cannot be opened.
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

// Base 0 takes decimal, 0x hex and octal after a leading 0, so "010" is 8. Text that is no number
// gives 0. The caller has checked that argv[i] exists.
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
        // Words are hex without needing a prefix, so "10" is 16, and are cut to 16 bits. With no
        // words given, the hash of empty input is printed.
        for (int i = 2; i < argc; ++i)
            words.push_back(static_cast<uint16_t>(strtoul(argv[i], nullptr, 16)));
        printf("%016llx\n", (unsigned long long)duck_texture_hash_words_le(words.data(), words.size()));
    } else if (strcmp(cmd, "rect") == 0 && argc == 7 && read_vram(argv[2], vram)) {
        const uint64_t h = duck_texture_hash_rect(vram.data(), vram.size(), static_cast<uint16_t>(arg(argv, 3)),
                                                  static_cast<uint16_t>(arg(argv, 4)),
                                                  static_cast<uint16_t>(arg(argv, 5)),
                                                  static_cast<uint16_t>(arg(argv, 6)));
        // The hash function reports a refused rectangle as 0, so 0 cannot be printed as a result.
        if (h == 0)
            printf("invalid\n");
        else
            printf("%016llx\n", (unsigned long long)h);
    } else if (strcmp(cmd, "palette") == 0 && argc == 8 && read_vram(argv[2], vram)) {
        uint64_t h = 0;
        // Here the return value tells success, not the hash: at depth 2 the call succeeds with
        // hash 0, which must print as sixteen zeros and not as "invalid".
        if (duck_texture_palette_hash(vram.data(), vram.size(), arg(argv, 3), arg(argv, 4), arg(argv, 5),
                                      arg(argv, 6), arg(argv, 7), &h))
            printf("%016llx\n", (unsigned long long)h);
        else
            printf("invalid\n");
    } else if (strcmp(cmd, "name") == 0 && argc == 3) {
        DuckTextureKey k{};
        char stem[DUCK_TEXTURE_NAME_MAX];
        // Formatting runs only after a successful parse, so it never sees a key that was not
        // filled.
        if (duck_texture_parse_name(argv[2], &k) && duck_texture_format_name(&k, stem, sizeof stem))
            printf("%s\n", stem);
        else
            printf("invalid\n");
    } else if (strcmp(cmd, "config") == 0 && argc == 3) {
        DuckTexturePack* p = nullptr;
        char error[256];
        if (!duck_texture_pack_create(argv[2], &p, error, sizeof error)) {
            printf("error=%s\n", error);
            return 1;
        }
        DuckTextureConfig c;
        duck_texture_pack_get_config(p, &c);
        // Widening each value lets one format print them all. The last three rows come from the
        // pack and show the limits in force after any lowering; the two budgets print in bytes, so
        // 64 MB appears as 67108864.
        const struct {
            const char* key;
            unsigned long long value;
        } rows[] = {
            {"MaxVRAMWriteSplits", c.max_vram_write_splits},
            {"MaxVRAMWriteCoalesceWidth", c.max_vram_write_coalesce_width},
            {"MaxVRAMWriteCoalesceHeight", c.max_vram_write_coalesce_height},
            {"DumpTextureWidthThreshold", c.texture_dump_width_threshold},
            {"DumpTextureHeightThreshold", c.texture_dump_height_threshold},
            {"DumpVRAMWriteWidthThreshold", c.vram_write_dump_width_threshold},
            {"DumpVRAMWriteHeightThreshold", c.vram_write_dump_height_threshold},
            {"DumpTexturePages", c.dump_texture_pages},
            {"DumpFullTexturePages", c.dump_full_texture_pages},
            {"DumpTextureForceAlphaChannel", c.dump_texture_force_alpha_channel},
            {"DumpVRAMWriteForceAlphaChannel", c.dump_vram_write_force_alpha_channel},
            {"DumpC16Textures", c.dump_c16_textures},
            {"ReducePaletteRange", c.reduce_palette_range},
            {"ConvertCopiesToWrites", c.convert_copies_to_writes},
            {"ReplacementScaleLinearFilter", c.replacement_scale_linear_filter},
            {"MaxHashCacheEntries", p->rect_cache_limit},
            {"MaxHashCacheVRAMUsageMB", p->snapshot_budget},
            {"MaxReplacementCacheVRAMUsage", p->worker.budget},
        };
        for (const auto& r : rows)
            printf("%s=%llu\n", r.key, r.value);
        DuckTexturePackInfo info;
        duck_texture_pack_get_info(p, &info);
        // Print before destroying the pack, so that no pointer held in info is used after it.
        printf("entries=%zu\ndiagnostic=%s\n", info.replacement_count, info.diagnostic);
        duck_texture_pack_destroy(p);
    } else if (strcmp(cmd, "dump") == 0 && (argc == 17 || argc == 18) && read_vram(argv[3], vram)) {
        DuckTexturePack* p = nullptr;
        char error[256];
        if (!duck_texture_pack_create(argv[2], &p, error, sizeof error)) {
            printf("error=%s\n", error);
            return 1;
        }
        // Keep this order: the upload is tracked before the draw that samples it, and the flush
        // comes after the draw so that its dump is included.
        const int tracked = duck_texture_pack_track_upload(p, (uint16_t)arg(argv, 4), (uint16_t)arg(argv, 5),
                                                           (uint16_t)arg(argv, 6), (uint16_t)arg(argv, 7), vram.data(),
                                                           vram.size());
        HdTextureDrawQuery q{};
        q.page_x = (uint16_t)arg(argv, 8);
        q.page_y = (uint16_t)arg(argv, 9);
        q.depth = (uint8_t)arg(argv, 10);
        q.clut_x = (uint16_t)arg(argv, 11);
        q.clut_y = (uint16_t)arg(argv, 12);
        q.u_first = (uint8_t)arg(argv, 13);
        q.v_first = (uint8_t)arg(argv, 14);
        q.u_last = (uint8_t)arg(argv, 15);
        q.v_last = (uint8_t)arg(argv, 16);
        q.vram = vram.data();
        q.vram_word_count = vram.size();
        // The last argument counts by being there, whatever its text, so even "0" turns it on.
        const int drawn = duck_texture_pack_dump_draw(p, &q, argc == 18, error, sizeof error);
        const int flushed = duck_texture_pack_flush_dumps(p, error, sizeof error);
        // A draw result of 0 is no error, just a negative one is; the other two calls must return
        // 1. The exit status is 0 either way, so the caller has to read the text.
        if (tracked == 1 && drawn >= 0 && flushed == 1)
            printf("ok\n");
        else
            printf("error=%d %d %d %s\n", tracked, drawn, flushed, error);
        duck_texture_pack_destroy(p);
    } else {
        // Unknown commands, wrong argument counts and VRAM files that cannot be opened all end
        // here with no output.
        return 2;
    }
    return 0;
}
