// Hands the hashes, the pack identity and the image decoder to the Python
// checks, which hold them against zlib, their own FNV-1a, ImageMagick and
// dwebp.
//   crc WORD...                     CRC of the 16-bit hex words
//   clut VRAMFILE X Y DEPTH         palette hash over a raw 1024 x 512 LE file
//   identity DIR                    pack identity
//   probe FILE [BUDGET]             "ok W H FORMAT" or "refused: MESSAGE"
//   decode FILE OUT [BUDGET]        the same, and the RGBA bytes into OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "texture/hd_texture_pack.h"
#include "texture/texture_image_decode.h"

namespace {

std::vector<uint8_t> slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "crc") {
        std::vector<uint16_t> w;
        for (int i = 2; i < argc; ++i)
            w.push_back((uint16_t)std::strtoul(argv[i], nullptr, 16));
        std::printf("%08x\n", hd_texture_crc32_words_le(w.data(), w.size()));
        return 0;
    }
    if (cmd == "clut" && argc == 6) {
        const std::vector<uint8_t> raw = slurp(argv[2]);
        std::vector<uint16_t> vram(raw.size() / 2);
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = (uint16_t)(raw[2 * i] | (raw[2 * i + 1] << 8));
        std::printf("%08x\n", hd_texture_hash_clut(vram.data(), vram.size(), (uint16_t)std::atoi(argv[3]),
                                                   (uint16_t)std::atoi(argv[4]), (uint8_t)std::atoi(argv[5])));
        return 0;
    }
    if (cmd == "identity" && argc == 3) {
        HdTexturePack* pack = nullptr;
        char err[256];
        if (!hd_texture_pack_create(argv[2], &pack, err, sizeof err)) {
            std::printf("refused: %s\n", err);
            return 1;
        }
        std::printf("%08x\n", hd_texture_pack_identity(pack));
        hd_texture_pack_destroy(pack);
        return 0;
    }
    if ((cmd == "probe" && argc >= 3) || (cmd == "decode" && argc >= 4)) {
        const std::vector<uint8_t> data = slurp(argv[2]);
        const int budget_arg = cmd == "probe" ? 3 : 4;
        const size_t budget = argc > budget_arg ? (size_t)std::strtoull(argv[budget_arg], nullptr, 10) : (size_t)-1;
        std::string error;
        TextureImageProbe probe;
        if (!texture_image_probe(data.data(), data.size(), budget, probe, error)) {
            std::printf("refused: %s\n", error.c_str());
            return 0;
        }
        if (cmd == "probe") {
            std::printf("ok %u %u %u\n", probe.width, probe.height, (unsigned)probe.format);
            return 0;
        }
        DecodedTextureImage img;
        if (!texture_image_decode(data.data(), data.size(), budget, img, error)) {
            std::printf("refused: %s\n", error.c_str());
            return 0;
        }
        std::ofstream(argv[3], std::ios::binary).write((const char*)img.rgba.data(), (std::streamsize)img.rgba.size());
        std::printf("ok %u %u %u\n", img.width, img.height, (unsigned)probe.format);
        return 0;
    }
    return 2;
}
