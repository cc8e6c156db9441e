// The program's replay reader and writer as a command for the Python
// checks (replay_file_check.py):
//   replay_file_dump read FILE       the fields replay_file_read gives, as
//                                    one JSON object ({"error": ...} when
//                                    it refuses the file)
//   replay_file_dump copy IN OUT     reads IN and writes its fields and
//                                    payloads to OUT through replay_file_write
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "states/replay_file.h"
#include "states/replay_verdict.h"

namespace {

// Step storage for both commands. Its size is passed to replay_file_read as the number of steps
// there is room for.
std::vector<ReplayStep> g_steps(65536);

void hex(FILE* o, const uint8_t* p, size_t n)
{
    std::fputc('"', o);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(o, "%02x", p[i]);
    std::fputc('"', o);
}

// Writes the separator after the value, so another field must follow; a key() call placed last
// would leave a stray comma. The value is escaped by json_string, while the name k is written as
// it is.
void key(FILE* o, const char* k, const char* s)
{
    std::fprintf(o, "\"%s\": ", k);
    json_string(o, s);
    std::fputs(", ", o);
}

// Offsets count from the start of the file. A short read counts as failure, and so does a negative
// offset, because fseek rejects it.
bool read_at(FILE* f, int32_t off, void* out, size_t n)
{
    return std::fseek(f, off, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Returns 2 when the file cannot be opened. A file that the reader refuses still returns 0, with
// the reason as JSON on stdout, so a caller has to look for "error" and not rely on the status.
int do_read(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 2;
    // Static storage keeps this structure, with its 512 page hashes among other fields, off the
    // stack.
    static ReplayFileInfo info;
    const char* e = replay_file_read(f, &info, g_steps.data(), uint32_t(g_steps.size()));
    std::fclose(f);
    if (e) {
        std::printf("{\"error\": ");
        json_string(stdout, e);
        std::printf("}\n");
        return 0;
    }
    FILE* o = stdout;
    std::fprintf(o, "{\"frames\": %u, ", info.frames);
    key(o, "build", info.id.build);
    key(o, "disc_serial", info.id.disc_serial);
    key(o, "bios_stem", info.id.bios_stem);
    key(o, "boot_mode", info.id.boot_mode);
    std::fprintf(o, "\"disc_digest_kind\": %u, \"disc_digest\": ", info.id.disc_digest_kind);
    hex(o, info.id.disc_digest, 32);
    std::fprintf(o, ", \"end\": {\"frame\": %u, \"cycle\": %llu, \"ram_sha256\": ", info.end.frame,
                 (unsigned long long)info.end.cycle);
    hex(o, info.end.ram_sha256, 32);
    std::fprintf(o, ", \"pages\": [");
    // Page hashes are written as whole decimal integers, which Python's json reads exactly even
    // above 2^53. The comma goes before each entry but the first, since JSON allows none at the
    // end.
    for (int i = 0; i < 512; ++i)
        std::fprintf(o, "%s%llu", i ? ", " : "", (unsigned long long)info.end.pages[i]);
    std::fprintf(o, "]}, \"has_anchor\": %d, \"anchor_offset\": %d, \"anchor_length\": %u, ", info.has_anchor,
                 info.anchor_offset, info.anchor_length);
    key(o, "settings", info.settings);
    key(o, "product", info.product);
    key(o, "code_set", info.code_set);
    key(o, "name", info.name);
    std::fprintf(o,
                 "\"digest_count\": %u, \"digest_offset\": %d, \"thumb_w\": %u, \"thumb_h\": %u, "
                 "\"thumb_offset\": %d, \"power_on\": %d, \"cards_mask\": %u, \"cards_offset\": %d, "
                 "\"code_log_offset\": %d, \"code_log_length\": %u, \"steps\": [",
                 info.digest_count, info.digest_offset, info.thumb_w, info.thumb_h, info.thumb_offset, info.power_on,
                 info.cards_mask, info.cards_offset, info.code_log_offset, info.code_log_length);
    // A step becomes a row of seven numbers: frames, buttons, the four axes in the order LY, LX,
    // RY, RX, and the analog button. A script reading it relies on these positions.
    for (uint32_t i = 0; i < info.steps; ++i) {
        const ReplayStep& s = g_steps[i];
        std::fprintf(o, "%s[%u, %u, %u, %u, %u, %u, %u]", i ? ", " : "", s.frames, s.buttons, s.axes_ly_lx_ry_rx[0],
                     s.axes_ly_lx_ry_rx[1], s.axes_ly_lx_ry_rx[2], s.axes_ly_lx_ry_rx[3], s.analog_button);
    }
    std::fprintf(o, "]}\n");
    return 0;
}

// Returns 2 when either file cannot be opened and 1 when reading or writing fails, with the reason
// on stderr for a refusal by the reader or writer. All payloads are loaded before OUT is opened.
int do_copy(const char* in, const char* out)
{
    FILE* f = std::fopen(in, "rb");
    if (!f)
        return 2;
    static ReplayFileInfo info;
    if (const char* e = replay_file_read(f, &info, g_steps.data(), uint32_t(g_steps.size()))) {
        std::fprintf(stderr, "read: %s\n", e);
        return 1;
    }
    std::vector<ReplayWord> words;
    // Steps are runs of equal input, while the writer takes one word per frame, so each run is
    // spread out: steps of 3 and 2 frames become 5 words. The count handed over later is
    // info.frames, so the runs must add up to it.
    for (uint32_t i = 0; i < info.steps; ++i)
        for (uint32_t k = 0; k < g_steps[i].frames; ++k) {
            ReplayWord w{};
            w.buttons = g_steps[i].buttons;
            std::memcpy(w.axes_ly_lx_ry_rx, g_steps[i].axes_ly_lx_ry_rx, 4);
            words.push_back(w);
        }
    std::vector<uint8_t> anchor(info.anchor_length);
    std::vector<uint8_t> cards(size_t(replay_file_card_count(info.cards_mask)) * REPLAY_CARD_BYTES);
    std::vector<uint32_t> thumb(size_t(info.thumb_w) * info.thumb_h);
    // One zero byte more than the log, because the writer receives code_log as a bare pointer with
    // no length beside it.
    std::vector<char> log(size_t(info.code_log_length) + 1, 0);
    // A digest record is five 32-bit words, hence 20 bytes.
    std::vector<uint8_t> digest_bytes(size_t(info.digest_count) * 20);
    // Each part is read only if the file has it, as the offset of an absent part is not a place to
    // read from. The first failed read stops the chain.
    bool ok = (!info.has_anchor || read_at(f, info.anchor_offset, anchor.data(), anchor.size())) &&
              (cards.empty() || read_at(f, info.cards_offset, cards.data(), cards.size())) &&
              (thumb.empty() || read_at(f, info.thumb_offset, thumb.data(), thumb.size() * 4)) &&
              (!info.code_log_length || read_at(f, info.code_log_offset, log.data(), info.code_log_length)) &&
              (digest_bytes.empty() || read_at(f, info.digest_offset, digest_bytes.data(), digest_bytes.size()));
    std::fclose(f);
    if (!ok)
        return 1;
    std::vector<uint32_t> dflat(size_t(info.digest_count) * 5);
    // The words are decoded from little-endian bytes, whatever the byte order of the machine.
    // Three records are 60 bytes and become 15 words.
    for (size_t i = 0; i < dflat.size(); ++i)
        dflat[i] = replay_file_le32(digest_bytes.data() + 4 * i);
    ReplayFileOut o{};
    o.id = &info.id;
    o.words = words.data();
    o.frames = info.frames;
    o.end = &info.end;
    o.anchor = info.has_anchor ? anchor.data() : nullptr;
    o.anchor_length = info.anchor_length;
    o.power_on = info.power_on;
    // An offset of 0 means the file has no card part, and null passes that on to the writer.
    o.cards = info.cards_offset ? cards.data() : nullptr;
    o.cards_mask = info.cards_mask;
    o.settings = info.settings;
    // The flat array is seen as rows of five, so record r starts at word 5 * r. The output
    // structure only points into these vectors and info, which therefore have to live until the
    // write is done.
    o.digests = reinterpret_cast<const uint32_t(*)[5]>(dflat.data());
    o.digest_count = info.digest_count;
    o.thumb = thumb.empty() ? nullptr : thumb.data();
    o.thumb_w = uint16_t(info.thumb_w);
    o.thumb_h = uint16_t(info.thumb_h);
    o.name = info.name;
    o.product = info.product;
    o.code_set = info.code_set;
    o.code_log = info.code_log_length ? log.data() : nullptr;
    FILE* w = std::fopen(out, "wb");
    if (!w)
        return 2;
    const char* e = replay_file_write(w, &o);
    // Closing flushes what is still buffered, so a full disk may show only here. An error from the
    // writer itself is kept, as it came first.
    if (std::fclose(w) != 0 && !e)
        e = "close";
    if (e) {
        std::fprintf(stderr, "write: %s\n", e);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The argument count must match exactly. Anything else falls through to the usage text and
    // status 2, the same status as a file that cannot be opened.
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return do_read(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0)
        return do_copy(argv[2], argv[3]);
    std::fprintf(stderr, "usage: replay_file_dump read FILE | copy IN OUT\n");
    return 2;
}
