// The replay file's writer and reader.
//
// Layout: header (magic "TARNTI3\0", version 3, record size 12, frame
// count, flags 0, extension size), then entries of uint32 tag, uint32
// length, payload and zero padding to a multiple of 4, then the records.
// A tag with bit 31 clear is mandatory: an unknown one refuses the file.
// An unknown optional tag is skipped, except inside the identity-and-marker
// group 0x800001xx, whose members a reader must know.
//
// The reader keeps only small fields; the anchor, digests, thumbnail, cards
// and code log are noted by offset. Input records are folded into runs of
// equal frames (ReplayStep) as they are read.
#include "states/replay_file.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace {

constexpr char kMagic[8] = {'T', 'A', 'R', 'N', 'T', 'I', '3', 0};
constexpr uint32_t kVersion = 3;

enum : uint32_t {
    TAG_BUILD = 0x80000101u,
    TAG_SERIAL = 0x80000102u,
    TAG_DIGEST = 0x80000103u,
    TAG_BIOS = 0x80000104u,
    TAG_BOOT = 0x80000105u,
    TAG_MARKER = 0x80000110u,
    TAG_CHECKPOINT = 0x80000111u,
    TAG_ANCHOR = 0x00000301u,
    TAG_SETTINGS = 0x00000302u,
    TAG_DIGESTS = 0x00000303u,
    TAG_POWER_ON = 0x00000306u,
    TAG_CARDS = 0x00000307u,
    TAG_THUMB = 0x80000304u,
    TAG_NAME = 0x80000305u,
    TAG_PRODUCT = 0x80000308u,
    TAG_CODE_SET = 0x80000309u,
    TAG_CODE_LOG = 0x8000030Au,
};

// Frame 4, reserved 4, cycle 8, SHA-256 32 and 512 page hashes of 8 bytes: 48 + 4096 = 4144.
constexpr uint32_t kCheckpointBytes = 4144;
constexpr uint32_t kMaxMarkers = 256;
constexpr uint32_t kMaxThumbPixels = 65536;
// Two 16-bit sides and 4 bytes for each of 65536 pixels: 4 + 262144.
constexpr uint32_t kMaxThumbPayload = 262148;

// Rounds up to a multiple of 4, so 37 gives 40. It wraps to 0 for lengths above 0xFFFFFFFC, so the
// length itself must be checked before the padded one.
uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }
// Tag, length and padded payload, in 64 bits so that sums of large entries do not wrap. A 40-byte
// build text takes 48 bytes, a 5-byte text 16.
uint64_t entry_size(uint64_t n) { return 8 + ((n + 3u) & ~uint64_t(3)); }

void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void put64(uint8_t* p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

uint64_t le64(const uint8_t* p) { return replay_file_le32(p) | uint64_t(replay_file_le32(p + 4)) << 32; }

size_t text_len(const char* s) { return s ? std::strlen(s) : 0; }

// The same length range read_identity accepts; null counts as empty and is refused.
bool identity_text_ok(const char* s)
{
    const size_t n = text_len(s);
    return n >= 1 && n <= 127;
}

// ---- writing ----

struct Writer {
    FILE* f;
    // Stays false after the first failed write and turns later writes into no-ops, so callers need
    // to look only once after each entry.
    bool ok = true;

    void bytes(const void* p, size_t n)
    {
        if (ok && n && std::fwrite(p, 1, n, f) != n)
            ok = false;
    }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        put32(b, v);
        bytes(b, 4);
    }
    // n is the payload length already written, not the number of zeros; 5 writes three, 8 writes
    // none.
    void pad(uint64_t n)
    {
        static const uint8_t zero[4] = {};
        bytes(zero, size_t(((n + 3u) & ~uint64_t(3)) - n));
    }
    // One entry whose payload is the concatenation of up to two pieces.
    void entry(uint32_t tag, const void* a, size_t an, const void* b = nullptr, size_t bn = 0)
    {
        u32(tag);
        // The stored length leaves out the padding; the reader works that out again from the
        // length.
        u32(uint32_t(an + bn));
        bytes(a, an);
        bytes(b, bn);
        pad(an + bn);
    }
};

// Refuses bad input before a byte is written and adds up the extension size for the header. The
// sum must match what replay_file_write puts out entry by entry, or the reader's file size test
// fails; a new entry has to be added in both places.
const char* write_checks(FILE* f, const ReplayFileOut* o, uint64_t* ext_out)
{
    if (!f || !o || !o->id || !o->words || !o->end)
        return "missing replay parts";
    if (o->frames == 0 || o->frames > REPLAY_MAX_FRAMES)
        return "frame count";
    if (o->end->frame != o->frames)
        return "END checkpoint frame";
    // Both sides being equal means either both starts were given or neither, so one test catches
    // the two cases.
    if ((o->anchor != nullptr) == (o->power_on != 0))
        return "replay needs exactly one of an anchor and a power-on start";
    if (o->anchor && o->anchor_length == 0)
        return "replay anchor length";
    const uint32_t cards = replay_file_card_count(o->cards_mask);
    // Only bits 0 and 1 stand for cards. The data pointer may be null as long as no bit is set.
    if (o->cards_mask > 3 || (cards && !o->cards))
        return "replay cards";
    const size_t settings = text_len(o->settings), product = text_len(o->product), code_set = text_len(o->code_set),
                 code_log = text_len(o->code_log), name = text_len(o->name);
    if (settings > 4096 || !replay_file_lines_ok(o->settings, settings))
        return "replay settings";
    if (product > 1024 || !replay_file_lines_ok(o->product, product))
        return "replay product";
    if (code_set > 4096 || !replay_file_lines_ok(o->code_set, code_set))
        return "replay code set";
    if (code_log > REPLAY_MAX_CODE_LOG || !replay_file_lines_ok(o->code_log, code_log))
        return "replay code log";
    if (name && !replay_file_name_ok(o->name, name))
        return "replay name";
    if (o->thumb && uint32_t(o->thumb_w) * o->thumb_h > kMaxThumbPixels)
        return "replay thumbnail size";
    // Digest frames run from 0 to frames inclusive, hence one more than the frame count.
    if (o->digest_count > uint64_t(o->frames) + 1)
        return "replay digests";
    for (uint32_t i = 0; i < o->digest_count; ++i) {
        // Frames must rise strictly; equal neighbours are refused too.
        if (!o->digests || o->digests[i][0] > o->frames || (i && o->digests[i][0] <= o->digests[i - 1][0]))
            return "replay digest order";
    }
    const char* ids[4] = {o->id->build, o->id->disc_serial, o->id->bios_stem, o->id->boot_mode};
    for (const char* s : ids)
        if (!identity_text_ok(s))
            return "identity text";
    if (std::strlen(o->id->build) != 40)
        return "build length";

    uint64_t ext = 0;
    for (const char* s : ids)
        ext += entry_size(std::strlen(s));
    // A 4-byte digest kind followed by the 32-byte digest.
    ext += entry_size(36);
    if (o->anchor)
        ext += entry_size(o->anchor_length);
    if (o->power_on)
        ext += entry_size(4);
    // A power-on start gets a cards entry even with no cards, holding just the 4-byte mask,
    // because the reader insists on one.
    if (o->power_on || o->cards)
        ext += entry_size(4 + uint64_t(REPLAY_CARD_BYTES) * cards);
    for (size_t n : {product, code_set, code_log, settings})
        if (n)
            ext += entry_size(n);
    if (o->digest_count)
        ext += entry_size(4 + uint64_t(o->digest_count) * 20);
    if (o->thumb)
        ext += entry_size(4 + uint64_t(o->thumb_w) * o->thumb_h * 4);
    if (name)
        ext += entry_size(name);
    ext += entry_size(8) + entry_size(kCheckpointBytes);
    if (ext > REPLAY_MAX_EXTENSION)
        return "extension size";
    *ext_out = ext;
    return nullptr;
}

// ---- reading ----

struct Reader {
    FILE* f;
    // Where the replay begins in the stream. Stored offsets count from here, so they hold even if
    // the stream was not at 0 when reading began.
    long start;
    uint64_t left;  // extension bytes not yet walked

    bool read(void* p, size_t n) { return std::fread(p, 1, n, f) == n; }
    // fseek can move past the end without an error, so this relies on the file size and entry
    // length having been checked already. The limit keeps n within a 32-bit long.
    bool skip(uint64_t n)
    {
        if (n > 0x7FFFFFFF)
            return false;
        return std::fseek(f, long(n), SEEK_CUR) == 0;
    }
    int32_t here() const { return int32_t(std::ftell(f) - start); }
};

bool line_byte_ok(uint8_t c) { return c == '\n' || (c >= 32 && c <= 126); }

// An identity text into out (NUL-terminated); null or the message.
const char* read_identity(Reader& r, uint32_t len, char* out, bool* seen)
{
    if (*seen)
        return "duplicate identity tag";
    *seen = true;
    if (len == 0 || len > 127)
        return "identity text length";
    char buf[128];
    if (!r.read(buf, len))
        return "short identity text";
    for (uint32_t i = 0; i < len; ++i)
        if (uint8_t(buf[i]) < 32 || uint8_t(buf[i]) > 126)
            return "identity text byte";
    std::memcpy(out, buf, len);
    out[len] = 0;
    return nullptr;
}

// Lines of at most cap bytes into out (cap + 1 bytes); the entry's own
// message on any problem, with the text cleared.
const char* read_lines(Reader& r, uint32_t len, char* out, size_t cap, bool* seen, const char* message)
{
    // Remembered before seen is set, so a second entry is refused with the same message as a
    // malformed one.
    const bool again = *seen;
    *seen = true;
    out[0] = 0;
    // The comma clears out before returning, since a short read may have left part of the text in
    // it.
    if (again || len == 0 || len > cap || !r.read(out, len))
        return out[0] = 0, message;
    out[len] = 0;
    for (uint32_t i = 0; i < len; ++i)
        if (!line_byte_ok(uint8_t(out[i])))
            return out[0] = 0, message;
    return nullptr;
}

// What has to be remembered from one entry to the next: which entries occurred, for the duplicate
// and presence tests, and the last marker and checkpoint, for the order tests.
struct Walk {
    ReplayFileInfo* info;
    bool seen_id[5] = {};
    bool seen_thumb = false, seen_name = false, seen_product = false, seen_code_set = false, seen_code_log = false,
         seen_anchor = false, seen_settings = false, seen_digests = false, seen_power = false, seen_cards = false;
    uint32_t markers = 0, checkpoints = 0;
    uint32_t last_marker_frame = 0, last_marker_kind = 0;
    uint32_t last_checkpoint_frame = 0;
};

// On success exactly len bytes must have been consumed, because replay_file_read goes on with the
// padding and the next entry from there. Null means accepted, otherwise the message.
const char* walk_entry(Reader& r, Walk& w, uint32_t tag, uint32_t len)
{
    ReplayFileInfo& in = *w.info;
    switch (tag) {
    case TAG_BUILD:
    case TAG_SERIAL:
    case TAG_BIOS:
    case TAG_BOOT: {
        // Slots 0 to 3 are the texts; slot 4 of seen_id belongs to the disc digest, and all five
        // must be set at the end.
        const int slot = tag == TAG_BUILD ? 0 : tag == TAG_SERIAL ? 1 : tag == TAG_BIOS ? 2 : 3;
        char* out = slot == 0 ? in.id.build : slot == 1 ? in.id.disc_serial : slot == 2 ? in.id.bios_stem : in.id.boot_mode;
        if (const char* e = read_identity(r, len, out, &w.seen_id[slot]))
            return e;
        if (slot == 0) {
            if (len != 40)
                return "build length";
            for (uint32_t i = 0; i < 40; ++i)
                if (!((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'a' && out[i] <= 'f')))
                    return "build hex";
        }
        if (slot == 3 && std::strcmp(out, "hle") && std::strcmp(out, "lle") && std::strcmp(out, "hle-calls") &&
            std::strcmp(out, "hle-boot"))
            return "boot mode";
        return nullptr;
    }
    case TAG_DIGEST: {
        if (w.seen_id[4])
            return "duplicate identity tag";
        w.seen_id[4] = true;
        uint8_t b[36];
        if (len != 36 || !r.read(b, 36))
            return "disc digest length";
        const uint32_t kind = replay_file_le32(b);
        if (kind < 1 || kind > 3)
            return "disc digest kind";
        in.id.disc_digest_kind = kind;
        std::memcpy(in.id.disc_digest, b + 4, 32);
        return nullptr;
    }
    case TAG_MARKER: {
        uint8_t b[8];
        if (len != 8 || !r.read(b, 8))
            return "marker length";
        const uint32_t frame = replay_file_le32(b);
        // Byte 4 is the kind, 1 to 3, and the three bytes after it must be zero.
        if (b[4] < 1 || b[4] > 3 || b[5] || b[6] || b[7])
            return "marker kind";
        if (frame > in.frames)
            return "marker frame";
        // Strictly rising, so no two markers share a frame and the last one read has the highest
        // frame.
        if (w.markers && frame <= w.last_marker_frame)
            return "marker order";
        if (w.markers == kMaxMarkers)
            return "marker capacity";
        ++w.markers;
        w.last_marker_frame = frame;
        w.last_marker_kind = b[4];
        return nullptr;
    }
    case TAG_CHECKPOINT: {
        if (len != kCheckpointBytes)
            return "checkpoint length";
        if (w.checkpoints == kMaxMarkers)
            return "checkpoint capacity";
        uint8_t b[kCheckpointBytes];
        if (!r.read(b, sizeof b))
            return "short checkpoint";
        const uint32_t frame = replay_file_le32(b);
        if (replay_file_le32(b + 4))
            return "checkpoint reserved";
        if (frame > in.frames)
            return "checkpoint frame";
        if (w.checkpoints && frame <= w.last_checkpoint_frame)
            return "checkpoint order";
        // The latest marker must carry the same frame, so a checkpoint has to come after its
        // marker and before the next one.
        if (!w.markers || w.last_marker_frame != frame)
            return "checkpoint without marker";
        ++w.checkpoints;
        w.last_checkpoint_frame = frame;
        // Each checkpoint overwrites the one before. As their frames rise, end holds the last one,
        // which replay_file_read then requires to be at the final frame.
        in.end.frame = frame;
        in.end.cycle = le64(b + 8);
        std::memcpy(in.end.ram_sha256, b + 16, 32);
        // Page p sits at 48 + 8p; page 511 starts at 4136 and ends exactly at 4144.
        for (int p = 0; p < 512; ++p)
            in.end.pages[p] = le64(b + 48 + 8 * p);
        return nullptr;
    }
    case TAG_THUMB: {
        if (w.seen_thumb)
            return "duplicate replay thumbnail";
        w.seen_thumb = true;
        uint8_t b[4];
        if (len < 4 || len > kMaxThumbPayload || !r.read(b, 4))
            return "replay thumbnail length";
        const uint32_t tw = b[0] | uint32_t(b[1]) << 8, th = b[2] | uint32_t(b[3]) << 8;
        // The sides must account for the length exactly: 64 by 48 needs 64 * 48 * 4 + 4 = 12292.
        // The product is taken in 64 bits so that large sides cannot wrap into a match.
        if (!tw || !th || uint64_t(len) != uint64_t(tw) * th * 4 + 4)
            return "replay thumbnail length";
        in.thumb_w = tw;
        in.thumb_h = th;
        // Taken after the two sides were read, so it points at the first pixel and not at the
        // payload's start.
        in.thumb_offset = r.here();
        if (!r.skip(len - 4))
            return "short replay thumbnail";
        return nullptr;
    }
    case TAG_NAME: {
        if (w.seen_name)
            return "duplicate replay name";
        w.seen_name = true;
        char b[97];
        if (len == 0 || len > 96 || !r.read(b, len))
            return "replay name length";
        if (!replay_file_name_ok(b, len)) {
            in.name[0] = 0;
            return "replay name byte";
        }
        std::memcpy(in.name, b, len);
        in.name[len] = 0;
        return nullptr;
    }
    case TAG_PRODUCT:
        return read_lines(r, len, in.product, 1024, &w.seen_product, "replay product");
    case TAG_CODE_SET:
        return read_lines(r, len, in.code_set, 4096, &w.seen_code_set, "replay code set");
    case TAG_SETTINGS:
        // Tested here as well, to give a duplicate its own message before read_lines would report
        // the general one.
        if (w.seen_settings)
            return "duplicate replay settings";
        return read_lines(r, len, in.settings, 4096, &w.seen_settings, "replay settings");
    case TAG_CODE_LOG:
        if (w.seen_code_log)
            return "duplicate replay code log";
        w.seen_code_log = true;
        if (len == 0 || len > REPLAY_MAX_CODE_LOG)
            return "replay code log length";
        // Only the place and length are kept; neither the bytes nor the line format is checked at
        // this point.
        in.code_log_offset = r.here();
        in.code_log_length = len;
        return r.skip(len) ? nullptr : "short replay code log";
    case TAG_ANCHOR:
        if (w.seen_anchor)
            return "duplicate replay anchor";
        w.seen_anchor = true;
        if (len == 0)
            return "replay anchor length";
        in.has_anchor = 1;
        in.anchor_offset = r.here();
        in.anchor_length = len;
        return r.skip(len) ? nullptr : "short replay anchor";
    case TAG_DIGESTS: {
        if (w.seen_digests)
            return "duplicate replay digests";
        w.seen_digests = true;
        uint8_t b[4];
        if (len < 4 || !r.read(b, 4))
            return "replay digests length";
        const uint32_t count = replay_file_le32(b);
        // Each digest is five 32-bit values, so 3 digests need a length of 64. in.frames comes
        // from the header and must be set before the entries are walked.
        if (count > uint64_t(in.frames) + 1 || uint64_t(len) != uint64_t(count) * 20 + 4)
            return "replay digests length";
        in.digest_count = count;
        in.digest_offset = r.here();
        return r.skip(len - 4) ? nullptr : "short replay digests";
    }
    case TAG_POWER_ON: {
        if (w.seen_power)
            return "duplicate replay power-on";
        w.seen_power = true;
        uint8_t b[4];
        if (len != 4 || !r.read(b, 4))
            return "replay power-on length";
        // The only accepted payload is zero, which is also what the writer puts there.
        if (replay_file_le32(b))
            return "replay power-on vblank";
        in.power_on = 1;
        return nullptr;
    }
    case TAG_CARDS: {
        if (w.seen_cards)
            return "duplicate replay cards";
        w.seen_cards = true;
        uint8_t b[4];
        if (len < 4 || !r.read(b, 4))
            return "replay cards length";
        const uint32_t mask = replay_file_le32(b);
        // The length must fit the mask: 4 bytes alone for mask 0, one card's data more for 1 or 2,
        // and two cards' data more for 3.
        if (mask > 3 || uint64_t(len) != 4 + uint64_t(REPLAY_CARD_BYTES) * replay_file_card_count(mask))
            return "replay cards length";
        in.cards_mask = mask;
        in.cards_offset = r.here();
        return r.skip(len - 4) ? nullptr : "short replay cards";
    }
    default:
        // An unlisted 0x00000400 is refused for its clear bit 31, 0x80000112 for belonging to the
        // identity-and-marker group, and 0x80000400 is skipped.
        if (!(tag & 0x80000000u))
            return "unsupported mandatory extension tag";
        if ((tag & 0x7FFFFF00u) == 0x100u)
            return "unsupported identity or marker tag";
        return r.skip(len) ? nullptr : "short extension payload";
    }
}

}  // namespace

extern "C" {

uint32_t replay_file_le32(const unsigned char* p)
{
    // Each byte is widened before the shift, since a top byte of 128 or more would not fit a
    // signed int after a shift by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Refuses control bytes and 127 but lets bytes from 128 up through, so UTF-8 names pass; whether
// the sequences are well formed is not checked.
int replay_file_name_ok(const char* s, size_t n)
{
    if (!s || n < 1 || n > 96)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(s[i]) < 32 || uint8_t(s[i]) == 127)
            return 0;
    return 1;
}

// Masks 0, 1, 2 and 3 give 0, 1, 1 and 2; higher bits are ignored, so callers test for them
// separately.
uint32_t replay_file_card_count(uint32_t mask) { return (mask & 1u) + ((mask >> 1) & 1u); }

int replay_file_lines_ok(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!line_byte_ok(uint8_t(s[i])))
            return 0;
    return 1;
}

// Writes front to back without seeking, which is why the extension size must be known for the
// header. A failure after the checks can leave a partial file behind; f is neither flushed nor
// closed here.
const char* replay_file_write(FILE* f, const ReplayFileOut* o)
{
    uint64_t ext = 0;
    if (const char* e = write_checks(f, o, &ext))
        return e;
    Writer w{f};
    uint8_t head[REPLAY_HEADER_BYTES];
    std::memcpy(head, kMagic, 8);
    put32(head + 8, kVersion);
    put32(head + 12, REPLAY_RECORD_BYTES);
    put32(head + 16, o->frames);
    put32(head + 20, 0);
    put32(head + 24, uint32_t(ext));
    w.bytes(head, sizeof head);
    if (!w.ok)
        return "write header";

    const ReplayIdentity& id = *o->id;
    w.entry(TAG_BUILD, id.build, std::strlen(id.build));
    w.entry(TAG_SERIAL, id.disc_serial, std::strlen(id.disc_serial));
    w.entry(TAG_BIOS, id.bios_stem, std::strlen(id.bios_stem));
    w.entry(TAG_BOOT, id.boot_mode, std::strlen(id.boot_mode));
    uint8_t kind[4];
    put32(kind, id.disc_digest_kind);
    w.entry(TAG_DIGEST, kind, 4, id.disc_digest, 32);
    if (!w.ok)
        return "write identity";
    if (o->anchor) {
        w.entry(TAG_ANCHOR, o->anchor, o->anchor_length);
        if (!w.ok)
            return "write replay anchor";
    }
    if (o->power_on) {
        uint8_t zero[4] = {};
        w.entry(TAG_POWER_ON, zero, 4);
        if (!w.ok)
            return "write replay power-on";
    }
    const uint32_t cards = replay_file_card_count(o->cards_mask);
    // The same condition as in write_checks. With no cards the second piece has length 0, and
    // Writer::bytes then leaves its pointer alone.
    if (o->power_on || o->cards) {
        uint8_t mask[4];
        put32(mask, o->cards_mask);
        w.entry(TAG_CARDS, mask, 4, o->cards, size_t(REPLAY_CARD_BYTES) * cards);
        if (!w.ok)
            return "write replay cards";
    }
    const struct {
        uint32_t tag;
        const char* text;
        const char* message;
    } texts[] = {{TAG_PRODUCT, o->product, "write replay product"},
                 {TAG_CODE_SET, o->code_set, "write replay code set"},
                 {TAG_CODE_LOG, o->code_log, "write replay code log"},
                 {TAG_SETTINGS, o->settings, "write replay settings"}};
    for (const auto& t : texts) {
        // An absent or empty text gets no entry at all, since the reader refuses these entries
        // when their length is 0.
        if (!text_len(t.text))
            continue;
        w.entry(t.tag, t.text, std::strlen(t.text));
        if (!w.ok)
            return t.message;
    }
    if (o->digest_count) {
        w.u32(TAG_DIGESTS);
        // Written piece by piece because the values must go out little-endian. The length, 4 + 20
        // per digest, is a multiple of 4, so no padding follows.
        w.u32(4 + o->digest_count * 20);
        w.u32(o->digest_count);
        for (uint32_t i = 0; i < o->digest_count; ++i)
            for (int k = 0; k < 5; ++k)
                w.u32(o->digests[i][k]);
        if (!w.ok)
            return "write replay digests";
    }
    if (o->thumb) {
        const uint32_t pixels = uint32_t(o->thumb_w) * o->thumb_h;
        w.u32(TAG_THUMB);
        w.u32(4 + pixels * 4);
        uint8_t wh[4] = {uint8_t(o->thumb_w), uint8_t(o->thumb_w >> 8), uint8_t(o->thumb_h), uint8_t(o->thumb_h >> 8)};
        w.bytes(wh, 4);
        // Going through u32 fixes the byte order of the pixels on any host; 4 + 4 per pixel needs
        // no padding either.
        for (uint32_t i = 0; i < pixels; ++i)
            w.u32(o->thumb[i]);
        if (!w.ok)
            return "write replay thumbnail";
    }
    if (text_len(o->name)) {
        w.entry(TAG_NAME, o->name, std::strlen(o->name));
        if (!w.ok)
            return "write replay name";
    }
    uint8_t marker[8] = {};
    put32(marker, o->frames);
    // Kind 3 is the END marker the reader looks for at the last frame. It has to be written before
    // the checkpoint, which the reader accepts only after a marker of its frame.
    marker[4] = 3;
    w.entry(TAG_MARKER, marker, 8);
    if (!w.ok)
        return "write marker";
    // Zeroed memory leaves the reserved word at offset 4 at zero, as the reader demands.
    uint8_t* cp = static_cast<uint8_t*>(std::calloc(1, kCheckpointBytes));
    if (!cp)
        return "out of memory";
    put32(cp, o->end->frame);
    put64(cp + 8, o->end->cycle);
    std::memcpy(cp + 16, o->end->ram_sha256, 32);
    for (int p = 0; p < 512; ++p)
        put64(cp + 48 + 8 * p, o->end->pages[p]);
    w.entry(TAG_CHECKPOINT, cp, kCheckpointBytes);
    std::free(cp);
    if (!w.ok)
        return "write checkpoint";
    for (uint32_t i = 0; i < o->frames; ++i) {
        const ReplayWord& rw = o->words[i];
        uint8_t rec[REPLAY_RECORD_BYTES] = {};
        // Records are numbered from 1, so the first frame's record carries 1 and the last one the
        // frame count.
        put32(rec, i + 1);
        rec[4] = uint8_t(rw.buttons);
        rec[5] = uint8_t(rw.buttons >> 8);
        // Axes fill bytes 6 to 9. Bytes 10 and 11 keep their zeros; the reader takes byte 10 as
        // the analog button and requires 11 to be zero.
        std::memcpy(rec + 6, rw.axes_ly_lx_ry_rx, 4);
        w.bytes(rec, sizeof rec);
        if (!w.ok)
            return "write record";
    }
    // Catches errors the stream has noted so far. Data still buffered can fail later, when the
    // caller flushes or closes f.
    if (std::ferror(f))
        return "write error";
    return nullptr;
}

// Reads from the current position, and the replay must reach exactly to the end of the file. info
// is filled only on success, but steps may already hold some runs when a message is returned.
const char* replay_file_read(FILE* f, ReplayFileInfo* info, ReplayStep* steps, uint32_t step_cap)
{
    if (!f)
        return "unseekable replay";
    const long start = std::ftell(f);
    if (start < 0)
        return "unseekable replay";
    // Zeroed, so entries that do not occur leave empty texts and zero counts.
    ReplayFileInfo* work = static_cast<ReplayFileInfo*>(std::calloc(1, sizeof(ReplayFileInfo)));
    if (!work)
        return "out of memory";
    // Frees the working copy on every return below, including the successful one.
    struct Free {
        ReplayFileInfo* p;
        ~Free() { std::free(p); }
    } guard{work};

    uint8_t head[REPLAY_HEADER_BYTES];
    if (std::fread(head, 1, sizeof head, f) != sizeof head)
        return "short header";
    if (std::memcmp(head, kMagic, 8) != 0 || replay_file_le32(head + 8) != kVersion)
        return "not a replay file";
    if (replay_file_le32(head + 12) != REPLAY_RECORD_BYTES)
        return "record size";
    const uint32_t frames = replay_file_le32(head + 16);
    if (frames == 0 || frames > REPLAY_MAX_FRAMES)
        return "frame count";
    if (replay_file_le32(head + 20) != 0)
        return "flags";
    const uint32_t ext = replay_file_le32(head + 24);
    // Every entry is a multiple of 4 long with its padding, so their sum must be too.
    if (ext % 4 || ext > REPLAY_MAX_EXTENSION)
        return "extension size";
    if (std::fseek(f, 0, SEEK_END) != 0)
        return "unseekable replay";
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, start + long(REPLAY_HEADER_BYTES), SEEK_SET) != 0)
        return "unseekable replay";
    // Settles the exact size before any entry is walked, so skips bounded by the extension stay
    // inside the file. With 12-byte records, 100 frames and an extension of 5000 need 6200 bytes
    // after the header.
    if (uint64_t(end - start) != uint64_t(REPLAY_HEADER_BYTES) + uint64_t(frames) * REPLAY_RECORD_BYTES + ext)
        return "file size";
    work->frames = frames;

    Reader r{f, start, ext};
    Walk w{work};
    while (r.left > 0) {
        uint8_t eh[8];
        if (r.left < 8 || !r.read(eh, 8))
            return "short extension entry";
        r.left -= 8;
        const uint32_t tag = replay_file_le32(eh), len = replay_file_le32(eh + 4);
        // The plain length is tested first because padded() wraps for values near the 32-bit limit
        // and could then look small enough.
        if (len > r.left || padded(len) > r.left)
            return "extension length";
        if (const char* e = walk_entry(r, w, tag, len))
            return e;
        uint8_t pad[4] = {};
        const uint32_t pn = padded(len) - len;
        // At most three padding bytes are read, and each must be zero; the unread ones in pad are
        // zero already.
        if (pn && (!r.read(pad, pn) || pad[0] | pad[1] | pad[2]))
            return "extension padding";
        r.left -= padded(len);
    }
    int present = 0;
    for (bool s : w.seen_id)
        present += s ? 1 : 0;
    if (present == 0)
        return "replay identity missing";
    if (present < 5)
        return "partial identity";
    if (work->has_anchor && work->power_on)
        return "replay has an anchor and a power-on start";
    if (!work->has_anchor && !work->power_on)
        return "replay anchor missing";
    // A mask of 0 still needs its entry, so a power-on replay without cards says so explicitly.
    if (work->power_on && !w.seen_cards)
        return "replay cards missing";
    // Marker frames rise strictly, so looking at the last marker is enough: it must be of kind 3
    // and sit at the final frame.
    if (!w.markers || w.last_marker_kind != 3 || w.last_marker_frame != frames)
        return "replay END marker missing";
    if (!w.checkpoints || w.last_checkpoint_frame != frames)
        return "replay END checkpoint missing";

    uint32_t n = 0;
    // A copy of the newest run, compared with each record. Three equal frames followed by two
    // others give two steps, with frames 3 and 2.
    ReplayStep cur{};
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t rec[REPLAY_RECORD_BYTES];
        if (std::fread(rec, 1, sizeof rec, f) != sizeof rec)
            return "short record";
        // A record out of its place, an analog button other than 0 or 1, or a nonzero last byte
        // refuses the whole file.
        if (replay_file_le32(rec) != i + 1 || rec[10] > 1 || rec[11])
            return "record sequence/button/reserved";
        const uint16_t buttons = uint16_t(rec[4] | rec[5] << 8);
        // n is tested first, because before the first record cur is all zeros and would match an
        // idle frame without any step to extend.
        if (n && cur.buttons == buttons && std::memcmp(cur.axes_ly_lx_ry_rx, rec + 6, 4) == 0 &&
            cur.analog_button == rec[10]) {
            ++cur.frames;
            steps[n - 1].frames = cur.frames;
            continue;
        }
        // Too many runs fail the read rather than being cut. With steps null this happens at the
        // first record.
        if (n >= step_cap || !steps)
            return "step capacity";
        cur.frames = 1;
        cur.buttons = buttons;
        std::memcpy(cur.axes_ly_lx_ry_rx, rec + 6, 4);
        cur.analog_button = rec[10];
        steps[n++] = cur;
    }
    uint8_t extra;
    // Reading one more byte must fail because of the end of the file, not because of an error.
    if (std::fread(&extra, 1, 1, f) != 0 || !std::feof(f) || std::ferror(f))
        return "trailing bytes or read error";
    // Set only now that every record has been accepted, just before the whole result is copied to
    // the caller.
    work->steps = n;
    *info = *work;
    return nullptr;
}
}
