// A memory-card file as the player keeps it, through the runtime's own
// insert (a file in a temp folder, memcard_init_slots) and the launcher's
// card summary. The first byte picks the input's form: the file verbatim,
// or a card built around the bytes (a formatted image with them over its
// first frames, a header of a chosen layout, a tail of a chosen length).
// Checked: a card taken is a 128 KiB window of the file; after one sector
// is written and flushed the file is that window changed and the bytes
// around it as they were, or, for a layout that is read only, untouched;
// a file refused is never written and leaves nothing beside it; the
// summary agrees with the insert and counts 0..15 used blocks.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "controllers/memcard.h"

namespace {

constexpr size_t kDexHeader = 3904;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "memcard fuzz: %s\n", what);
        std::abort();
    }
}

const std::string& work_dir()
{
    static const std::string dir = fuzz_folder("memcard_fuzz").string();
    return dir;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = bytes.empty() || write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

int entries(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
        closedir(d);
    }
    return n;
}

// The card extension as a game's own codec would use it: the tail given
// back unchanged.
std::vector<uint8_t> s_codec_tail;
int codec_load(int, const uint8_t*, const uint8_t* tail, uint32_t len)
{
    s_codec_tail.assign(tail, tail + len);
    return 0;
}
int codec_save(int, const uint8_t*, uint8_t* tail, uint32_t cap)
{
    if (s_codec_tail.size() > cap) return -1;
    if (!s_codec_tail.empty()) std::memcpy(tail, s_codec_tail.data(), s_codec_tail.size());
    return int(s_codec_tail.size());
}

// A card built around the input: [layout|flags] [tail lo] [tail hi] [short]
// then bytes laid over the image from its first frame.
std::vector<uint8_t> built_file(const uint8_t* d, size_t n, bool& codec)
{
    uint8_t head[4] = {};
    std::memcpy(head, d, n < 4 ? n : 4);
    d += n < 4 ? n : 4;
    n -= n < 4 ? n : 4;
    const int layout = head[0] & 7;
    codec = head[0] & 0x10;
    std::vector<uint8_t> image(MEMCARD_SIZE);
    if (head[0] & 0x20)
        std::memset(image.data(), 0, MEMCARD_SIZE);
    else
        memcard_format_image(image.data());
    std::memcpy(image.data(), d, n < MEMCARD_SIZE ? n : MEMCARD_SIZE);
    // A tail code near the top stands for lengths around one image's worth.
    const uint32_t code = uint32_t(head[1]) | uint32_t(head[2]) << 8;
    const size_t tail = code >= 0xFF00 ? MEMCARD_SIZE + code - 0xFF80 : code;
    image.resize(MEMCARD_SIZE - head[3]);

    std::vector<uint8_t> f;
    switch (layout) {
    case 1: f.assign(kDexHeader, 0); std::memcpy(f.data(), "123-456-STD", 11); break;
    case 2: f.assign(64, 0); std::memcpy(f.data(), "VgsM", 4); break;
    case 3: f.assign(128, 0); std::memcpy(f.data(), "\0PMV", 4); break;
    case 4: f.assign(kDexHeader, 0); break;
    case 5: f.assign(64, 0x5A); break;
    default: break;
    }
    f.insert(f.end(), image.begin(), image.end());
    for (size_t i = 0; i < tail; ++i) f.push_back(uint8_t(i * 7 + (n ? d[i % n] : 0)));
    return f;
}

bool card_mark(const uint8_t* img) { return img[0] == 0x4D && img[1] == 0x43; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t sector_lo = data[1];
    const int sector = (sector_lo | (data[2] & 3) << 8);
    data += 3;
    size -= 3;
    bool codec = false;
    std::vector<uint8_t> file;
    if (mode & 1)
        file = built_file(data, size, codec);
    else
        file.assign(data, data + size);

    const std::string& dir = work_dir();
    const std::string path = dir + "/card.mcd";
    check(write_file(path, file), "cannot write the card file");
    s_codec_tail.clear();
    if (codec)
        memcard_set_extension_codec(codec_load, codec_save);
    else
        memcard_set_extension_codec(nullptr, nullptr);

    MemcardSummary sum{};
    check(memcard_summary_path(path.c_str(), &sum) == 0, "summary failed");
    check(sum.exists == 1 && sum.total_blocks == 15, "summary: a file that is there");
    check(sum.size_bytes == int64_t(file.size()), "summary: size");
    check(sum.used_blocks >= 0 && sum.used_blocks <= 15, "summary: used blocks out of 0..15");
    int used = 0;
    for (uint8_t b : sum.block_used) {
        check(b <= 1, "summary: block flag");
        used += b;
    }
    check(used == sum.used_blocks, "summary: used count and flags disagree");

    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(dir.c_str(), slots);
    const bool present = memcard_is_present(0);
    check(!memcard_is_present(1), "a disabled slot has a card");

    if (!present) {
        check(!sum.valid, "the summary calls valid a card the runtime refuses");
        check(file.size() != MEMCARD_SIZE, "a file of exactly one image was refused");
        check(read_file(path) == file && entries(dir) == 1, "a refused file was touched");
        memcard_rebind_path(0, nullptr);
        return 0;
    }
    std::vector<uint8_t> image(MEMCARD_SIZE);
    check(memcard_export_raw(0, image.data()) == 0, "export of a present card");
    // The window the card came from: a layout's header then the image to
    // the end, or a raw image from the start.
    size_t at = SIZE_MAX;
    for (size_t h : {size_t(64), size_t(128), kDexHeader, size_t(0)})
        if ((h ? file.size() == h + MEMCARD_SIZE : file.size() >= MEMCARD_SIZE) &&
            std::memcmp(file.data() + h, image.data(), MEMCARD_SIZE) == 0) {
            at = h;
            break;
        }
    check(at != SIZE_MAX, "the card taken is no 128 KiB window of the file");
    if (at == 0 && file.size() > MEMCARD_SIZE)
        check(card_mark(file.data()), "a longer file without the card mark was taken raw");

    check(sum.valid == card_mark(image.data()), "the summary and the card taken disagree on the mark");
    if (sum.valid)
        for (int b = 0; b < 15; ++b)
            check(sum.block_used[b] == ((image[size_t(b + 1) * 128] >> 4) == 5), "summary: block use");

    uint8_t frame[128];
    for (int i = 0; i < 128; ++i) frame[i] = uint8_t(i ^ sector ^ 0xA5);
    check(memcard_write_sector(0, sector, frame) == 0, "write of a present card");
    std::memcpy(image.data() + size_t(sector) * 128, frame, 128);
    memcard_flush(0);
    const int result = memcard_last_flush_result(0);
    const std::vector<uint8_t> after = read_file(path);
    const bool read_only = (at == 128 && std::memcmp(file.data(), "\0PMV", 4) == 0) ||
                           file.size() - at - MEMCARD_SIZE > MEMCARD_SIZE;
    if (read_only) {
        check(result == -2, "a read-only card was written or failed otherwise");
        check(after == file, "a read-only card file changed");
    } else {
        check(result == 0, "a card that can be written back was not");
        std::vector<uint8_t> want(file.begin(), file.begin() + long(at));
        want.insert(want.end(), image.begin(), image.end());
        want.insert(want.end(), file.begin() + long(at + MEMCARD_SIZE), file.end());
        check(after == want, "the flushed file is not the card with the bytes around it kept");
    }
    check(entries(dir) == 1, "the flush left a file beside the card");
    memcard_rebind_path(0, nullptr);
    return 0;
}
