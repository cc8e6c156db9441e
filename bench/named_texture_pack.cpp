// The named-replacement pack on the draw path:
//  1. Matching a frame of 2,000 textured draws (all different, so the match
//     cache does not hide the search) with a pack of 10,000 entries (9,000
//     upload names, 1,000 texture-page names over 250 page regions) and 64
//     tracked uploads: goal under 10 % of a 60 Hz frame on one core.
//  2. A dump checkpoint over 64 sources with new usage, on the thread that
//     reports the draws: goal under 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/hd_texture_pack.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void touch(const fs::path& p)
{
    std::ofstream(p) << "x";
}

}  // namespace

int main()
{
    const fs::path root = fs::temp_directory_path() / ("bench-named-pack-" + std::to_string(::getpid()));
    fs::create_directories(root / "replacements");
    std::mt19937_64 rng(64);
    char name[DUCK_TEXTURE_NAME_MAX + 1];
    for (int i = 0; i < 10000; ++i) {
        DuckTextureKey k{};
        k.depth = DUCK_TEXTURE_DEPTH_P4;
        k.source_hash = rng();
        k.palette_hash = rng();
        k.palette_max = 15;
        if (i < 9000) {
            k.kind = DUCK_TEXTURE_KIND_UPLOAD;
            k.source_width_words = 16;
            k.source_height = 64;
            k.width = 64;
            k.height = 64;
        } else {
            const int region = (i - 9000) % 250;
            k.kind = DUCK_TEXTURE_KIND_PAGE;
            k.source_width_words = 64;
            k.source_height = 256;
            k.offset_x = (uint16_t)(region % 16 * 16);
            k.offset_y = (uint16_t)(region / 16 * 16);
            k.width = 16;
            k.height = 16;
        }
        duck_texture_format_name(&k, name, sizeof name);
        touch(root / "replacements" / (std::string(name) + ".png"));
    }
    char error[256];
    DuckTexturePack* p = nullptr;
    DuckTexturePackInfo info;
    std::vector<uint16_t> vram(DUCK_TEXTURE_VRAM_WORDS);
    for (uint16_t& w : vram)
        w = (uint16_t)rng();
    // With the default region hash cache (256) and with the largest (4096).
    for (const char* config : {"", "MaxHashCacheEntries: 4096\n"}) {
        std::ofstream(root / "config.yaml") << config;
        duck_texture_pack_destroy(p);
        if (!duck_texture_pack_create(root.c_str(), &p, error, sizeof error)) {
            std::printf("pack: %s\n", error);
            return 1;
        }
        duck_texture_pack_get_info(p, &info);
        // 64 uploads of 16 x 64 words over the first four 4-bit pages of each half.
        for (int i = 0; i < 64; ++i)
            duck_texture_pack_track_upload(p, (uint16_t)(512 + (i % 32) * 16), (uint16_t)((i / 32) * 256 + 64), 16,
                                           64, vram.data(), vram.size());
        std::vector<HdTextureDrawQuery> draws(2000);
        for (size_t i = 0; i < draws.size(); ++i) {
            HdTextureDrawQuery& q = draws[i];
            q.page_x = (uint16_t)(512 + (i % 8) * 64);
            q.page_y = (uint16_t)((i / 8) % 2 * 256);
            q.depth = 0;
            q.u_first = (uint8_t)(i * 7 % 200);
            q.u_last = (uint8_t)(q.u_first + 15 + i % 40);
            q.v_first = (uint8_t)(i * 13 % 180);
            q.v_last = (uint8_t)(q.v_first + 15 + i % 60);
            q.clut_x = (uint16_t)(i % 4 * 16);
            q.clut_y = 480;
            q.vram = vram.data();
            q.vram_word_count = vram.size();
        }
        DuckTextureMatch parts[64];
        size_t n = 0, found = 0;
        const int frames = 60;
        double worst = 0, total = 0;
        for (int f = 0; f < frames; ++f) {
            // A frame writes a little VRAM, as games do, so some regions hash again.
            vram[(size_t)(f % 256) * 1024 + 700] ^= 1;
            duck_texture_pack_invalidate(p, 700, (uint16_t)(f % 256), 1, 1);
            const auto t0 = Clock::now();
            for (const HdTextureDrawQuery& q : draws)
                found += duck_texture_pack_match_parts(p, &q, 0, parts, 64, &n) == 1;
            const double ms = ms_since(t0);
            worst = std::max(worst, ms);
            total += ms;
        }
        const double frame_ms = 1000.0 / 60.0;
        std::printf("matching 2000 textured draws with %zu entries, region cache %zu: %.3f ms a frame on average, "
                    "%.3f ms worst (%.1f %% / %.1f %% of a 60 Hz frame; goal under 10 %%), %zu matched\n",
                    info.replacement_count, *config ? (size_t)4096 : (size_t)256, total / frames, worst,
                    100 * total / frames / frame_ms, 100 * worst / frame_ms, found);
    }

    // Checkpoints: 64 sources with new usage each time.
    double cp_worst = 0, cp_total = 0;
    const int rounds = 20;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 64; ++i) {
            HdTextureDrawQuery q{};
            q.page_x = (uint16_t)(512 + (i % 32) / 4 * 64);
            q.page_y = (uint16_t)((i / 32) * 256);
            q.u_first = (uint8_t)((i % 4) * 64);
            q.u_last = (uint8_t)((i % 4) * 64 + 16 + r);
            q.v_first = 64;
            q.v_last = (uint8_t)(64 + 16 + r);
            q.clut_x = 0;
            q.clut_y = 480;
            q.vram = vram.data();
            q.vram_word_count = vram.size();
            duck_texture_pack_dump_draw(p, &q, 0, error, sizeof error);
        }
        const auto t0 = Clock::now();
        const int ok = duck_texture_pack_checkpoint_dumps(p, error, sizeof error);
        const double ms = ms_since(t0);
        if (ok != 1)
            std::printf("checkpoint: %s\n", error);
        cp_worst = std::max(cp_worst, ms);
        cp_total += ms;
    }
    duck_texture_pack_flush_dumps(p, error, sizeof error);
    duck_texture_pack_get_info(p, &info);
    std::printf("dump checkpoint over 64 sources: %.3f ms on average, %.3f ms worst (goal under 1 ms); %zu dumps "
                "queued\n",
                cp_total / rounds, cp_worst, info.queued_dump_count);
    duck_texture_pack_destroy(p);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
