// index.bin files of a pack written by fmv_pack.py (Python's struct),
// mutated byte by byte, cut short, grown and scrambled at random, each on a
// heap block of its exact size, read by the index reader built with
// AddressSanitizer and UndefinedBehaviorSanitizer: whatever it accepts, every
// table byte it points at is read, so a read past the block or an overflowing
// count stops the program.
//
//   fmv_hd_index_mutations FMV_PACK_SCRIPT WORK_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gl/gl_fmv_hd_index.h"

namespace {

uint64_t s_accepted, s_refused;
uint32_t s_sink;

// Exactly size bytes on the heap, so the sanitizer sees the block's end.
void read_one(const std::vector<uint8_t>& bytes)
{
    const size_t n = bytes.size();
    std::unique_ptr<uint8_t[]> block(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(block.get(), bytes.data(), n);
    for (int legacy = 0; legacy < 2; ++legacy) {
        FmvHdIndexView v{};
        if (fmv_hd_index_parse(n ? block.get() : nullptr, n, legacy, &v)) {
            ++s_refused;
            continue;
        }
        ++s_accepted;
        const uint64_t header = v.version == 3 ? 64 : 56;
        const uint64_t sig_bytes = (uint64_t)v.h.frames * v.h.sig_w * v.h.sig_h;
        if (v.table_bytes + header > n || sig_bytes > v.table_bytes) {
            std::fprintf(stderr, "accepted tables of %llu bytes in a file of %zu\n",
                         (unsigned long long)v.table_bytes, n);
            std::abort();
        }
        for (uint64_t i = 0; i < sig_bytes; ++i)
            s_sink += v.sigs[i];
        if (v.lbas)
            for (uint64_t i = 0; i < (uint64_t)v.h.frames * 4; ++i)
                s_sink += v.lbas[i];
    }
}

uint32_t next_random(uint64_t* s)
{
    *s = *s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(*s >> 33);
}

void mutate_all(const std::vector<uint8_t>& ok, uint64_t seed)
{
    static const uint8_t kValues[] = {0x00, 0x01, 0x02, 0x33, 0x3F, 0x40, 0x7F, 0x80, 0xDF, 0xFE, 0xFF};
    for (size_t at = 0; at < ok.size(); ++at)
        for (uint8_t val : kValues) {
            std::vector<uint8_t> b = ok;
            b[at] = val;
            read_one(b);
        }
    for (size_t n = 0; n <= ok.size() + 70; ++n) {
        std::vector<uint8_t> b(ok.begin(), ok.begin() + (long)std::min(n, ok.size()));
        b.resize(n, 0xA5);
        read_one(b);
    }
    // A 32-bit field of the header set to values near the limits.
    static const uint32_t kWords[] = {0u, 1u, 2u, 63u, 64u, 65u, 8192u, 8193u, 0x3FFFFFFFu, 0x40000000u,
                                      0x7FFFFFDFu, 0x7FFFFFE0u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (size_t at = 8; at + 4 <= 64 && at + 4 <= ok.size(); at += 4)
        for (uint32_t w : kWords) {
            std::vector<uint8_t> b = ok;
            for (int k = 0; k < 4; ++k)
                b[at + k] = (uint8_t)(w >> (8 * k));
            read_one(b);
        }
    uint64_t s = seed;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> b = ok;
        const int edits = 1 + (int)(next_random(&s) % 6);
        for (int e = 0; e < edits && !b.empty(); ++e)
            b[next_random(&s) % b.size()] = (uint8_t)next_random(&s);
        if (next_random(&s) % 4 == 0)
            b.resize(next_random(&s) % (b.size() + 16), (uint8_t)next_random(&s));
        read_one(b);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FMV_PACK_SCRIPT WORK_DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string work = argv[2];
    const std::string cmd = std::string("python3 '") + argv[1] + "' '" + work + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", cmd.c_str());
        return 1;
    }
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(work + "/pack")) {
        if (!e.is_regular_file() || e.path().filename() != "index.bin")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> ok((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const uint64_t before = s_accepted;
        read_one(ok);
        if (s_accepted == before) {
            std::fprintf(stderr, "%s: the unchanged file is refused\n", e.path().c_str());
            return 1;
        }
        mutate_all(ok, 0x9E3779B97F4A7C15ull + (uint64_t)files);
        ++files;
    }
    std::printf("%d index files, %llu mutated readings accepted, %llu refused (sum %u)\n", files,
                (unsigned long long)s_accepted, (unsigned long long)s_refused, s_sink);
    fs::remove_all(work);
    return files >= 2 && s_refused > 0 ? 0 : 1;
}
