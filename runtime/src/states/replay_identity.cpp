// Replay identity. The disc digest of a cue sheet is SHA-256 over the hex
// digest of the sheet, then for each BINARY track in order a line feed and
// the hex digest of the track file: it changes with any track or the sheet
// and survives copying the set to another folder. A single image is the
// SHA-256 of its file.
#include "states/replay_identity.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_user_file.h"
#include "psx_hash.h"
#include "states/replay_checkpoint.h"

#ifndef PSX_SOURCE_REVISION
#define PSX_SOURCE_REVISION ""
#endif

namespace {

constexpr uint64_t kMaxCue = 1048576;
// Larger than any CD image; what is named must still be a regular file.
constexpr uint64_t kMaxImage = uint64_t(64) << 30;
// Limits the stored disc path, the cue folder and each track path, terminator included: a path of
// 4096 characters or more is refused by cue_digest.
constexpr size_t kMaxPath = 4096;

// The product fields from here to s_digest are read and written under s_mutex.
char s_serial[128];
char s_disc_path[kMaxPath];
char s_bios_stem[128];
// s_kind and s_digest hold a usable value only while this is true. A failed digest leaves it
// false, so the next call tries again.
bool s_cached;
// The digest may be taken on a worker while the session starts.
std::mutex s_mutex;
// 1 is a cue sheet, 2 a single image, 3 a digest handed in by replay_identity_set_board. Two
// replays match only if the kinds are equal too.
uint32_t s_kind;
uint8_t s_digest[32];

// Null becomes empty text, and a source longer than the buffer is cut but still terminated.
void copy_cut(char* dst, size_t cap, const char* src)
{
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Writes 64 lowercase digits and a terminator, so out needs 65 bytes. The high half of a byte
// comes first: 0xA5 gives "a5".
void hex_of(const uint8_t* d, char* out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    out[64] = 0;
}

bool file_sha256(const char* path, uint8_t* out, std::string& why)
{
    char text[kMaxPath + 128];
    if (replay_sha256_file(path, kMaxImage, out, text, sizeof text))
        return true;
    why = text;
    return false;
}

// The refusal handed back as a const char*: what failed and the reason,
// kept until the next refusal on this thread.
const char* refusal(const char* what, const std::string& why)
{
    // Per thread, because the worker that warms the digest and the session may each be holding a
    // refusal text.
    thread_local std::string text;
    text = std::string(what) + ": " + why;
    return text.c_str();
}

bool ends_with_cue(const char* p)
{
    const size_t n = std::strlen(p);
    if (n < 4)
        return false;
    const char* e = p + n - 4;
    return e[0] == '.' && std::tolower((unsigned char)e[1]) == 'c' && std::tolower((unsigned char)e[2]) == 'u' &&
           std::tolower((unsigned char)e[3]) == 'e';
}

bool is_word_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// word must be in upper case, since only the text is folded. at must not be past the end of s, or
// the unsigned subtraction would wrap; the callers stop their scans at s.size().
bool starts_word_ci(const std::string& s, size_t at, const char* word)
{
    const size_t n = std::strlen(word);
    if (s.size() - at < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper((unsigned char)s[at + i]) != word[i])
            return false;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// One line of a cue sheet: 0 not a track line, 1 a track (name set), -1 a
// FILE line of another form.
int cue_track_name(const std::string& line, std::string& name)
{
    // FILE "a.bin" BINARY gives 1 and the name a.bin; FILE a.bin BINARY and FILE "a.wav" WAVE give
    // -1; a TRACK or INDEX line gives 0.
    size_t i = 0;
    while (i < line.size() && is_space(line[i]))
        ++i;
    if (!starts_word_ci(line, i, "FILE"))
        return 0;
    i += 4;
    // A longer word such as FILES is some other line and is passed over, while a bare FILE is
    // malformed and refuses the sheet.
    if (i < line.size() && is_word_char(line[i]))
        return 0;
    if (i >= line.size() || !is_space(line[i]))
        return -1;
    while (i < line.size() && is_space(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '"')
        return -1;
    const size_t close = line.find('"', i + 1);
    // The track is opened by its name as C text: a NUL would name another file.
    if (close == std::string::npos || close == i + 1 || close - i - 1 >= kMaxPath ||
        line.find('\0', i + 1) < close)
        return -1;
    name = line.substr(i + 1, close - i - 1);
    i = close + 1;
    if (i >= line.size() || !is_space(line[i]))
        return -1;
    while (i < line.size() && is_space(line[i]))
        ++i;
    if (!starts_word_ci(line, i, "BINARY"))
        return -1;
    i += 6;
    while (i < line.size() && is_space(line[i]))
        ++i;
    // Blanks may follow BINARY. Anything else, as in BINARYX, leaves i short of the end and
    // refuses the line.
    return i == line.size() ? 1 : -1;
}

// Null on success, else the reason. out is written only at the very end, so a refusal halfway
// through the tracks leaves it as it was. For two tracks the outer hash covers 64 + 65 + 65 = 194
// bytes.
const char* cue_digest(const char* path, uint8_t* out)
{
    std::vector<uint8_t> bytes;
    std::string why;
    if (host_user_file_read(path, kMaxCue, bytes, why) != HostUserFile::Ok)
        return refusal("cannot read the cue sheet", why);
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    // The separator stays on the folder, so a track name can be appended directly. A bare sheet
    // name gives an empty folder, and its tracks are looked up in the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    if (folder.size() >= kMaxPath)
        return "cue track path too long";
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    hex_of(d, hex);
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>(hex), 64);
    std::string text(bytes.begin(), bytes.end());
    // A UTF-8 byte order mark is stepped over for parsing, or it would hide a FILE on the first
    // line. The sheet's own hash, taken above, still includes it.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int tracks = 0;
    while (at < text.size()) {
        // Lines end at either CR or LF. A CR LF pair therefore yields an extra empty line, which
        // cue_track_name answers with 0.
        const size_t end = text.find_first_of("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::string name;
        const int kind = cue_track_name(line, name);
        if (kind == 0)
            continue;
        if (kind < 0)
            return "cue FILE line is not a quoted BINARY track";
        const std::string track = folder + name;
        if (track.size() >= kMaxPath)
            return "cue track path too long";
        if (!file_sha256(track.c_str(), d, why))
            return refusal("cannot read a cue track", why);
        hex_of(d, hex);
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>("\n"), 1);
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>(hex), 64);
        ++tracks;
    }
    if (!tracks)
        return "cue sheet has no tracks";
    psx_sha256_final(&ctx, out);
    return nullptr;
}

// Keeps the file name without its last extension: bios/rom.v2.bin becomes rom.v2. A name whose
// only dot is the first character, such as .bin, is kept whole.
void set_bios_stem(const char* bios_path)
{
    s_bios_stem[0] = 0;
    if (!bios_path)
        return;
    const char* name = bios_path;
    for (const char* c = bios_path; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    std::string stem = name;
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (stem.size() > 127)
        stem.resize(127);
    copy_cut(s_bios_stem, sizeof s_bios_stem, stem.c_str());
}

bool build_form_ok(const char* b)
{
    if (std::strlen(b) != 40)
        return false;
    for (int i = 0; i < 40; ++i)
        if (!((b[i] >= '0' && b[i] <= '9') || (b[i] >= 'a' && b[i] <= 'f')))
            return false;
    return true;
}

bool equal_ci(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b))
            return false;
    // The loop stops at the shorter text, so this is true only when both ended together: "ab"
    // against "abc" compares the terminator with c and fails.
    return *a == *b;
}

}  // namespace

extern "C" {

const char* replay_identity_build(void)
{
    // Checked once and kept. A revision text of any other form is replaced by forty zeros, so the
    // build field has one fixed shape when two replays are compared.
    static const char* b = build_form_ok(PSX_SOURCE_REVISION) ? PSX_SOURCE_REVISION
                                                              : "0000000000000000000000000000000000000000";
    return b;
}

void replay_identity_set_product(const char* disc_serial, const char* disc_path, const char* bios_path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    copy_cut(s_serial, sizeof s_serial, disc_serial);
    copy_cut(s_disc_path, sizeof s_disc_path, disc_path);
    set_bios_stem(bios_path);
    // A new product drops the kept digest, which belonged to the previous disc path; it is
    // computed again on the next use.
    s_cached = false;
    s_kind = 0;
    std::memset(s_digest, 0, sizeof s_digest);
}

int replay_identity_set_board(const char* board, const char* game, const char* bios_path,
                              const uint8_t* original_digest)
{
    if (!board || !*board || !game || !*game || !original_digest)
        return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    // The serial is built in a local buffer and refused if it would not fit, so a failure leaves
    // the current product unchanged. Board b1 and game g7 give "b1:g7".
    char serial[128];
    const int n = std::snprintf(serial, sizeof serial, "%s:%s", board, game);
    if (n < 0 || size_t(n) >= sizeof serial)
        return 0;
    std::memcpy(s_serial, serial, sizeof serial);
    s_disc_path[0] = 0;
    set_bios_stem(bios_path);
    s_kind = 3;
    std::memcpy(s_digest, original_digest, 32);
    // The given digest counts as already computed. The empty disc path is therefore not opened by
    // replay_identity_current or the warm call.
    s_cached = true;
    return 1;
}

// Takes no lock itself: replay_identity_warm and replay_identity_current call it while holding
// s_mutex, which cannot be locked twice by one thread. kind and out are meaningful only when the
// result is null.
const char* replay_identity_disc_digest(const char* path, uint32_t* kind, uint8_t* out)
{
    if (!path || !*path)
        return "no disc is mounted";
    std::string why;
    if (!ends_with_cue(path)) {
        if (!file_sha256(path, out, why))
            return refusal("cannot read the disc image", why);
        *kind = 2;
        return nullptr;
    }
    uint8_t whole[32];
    if (!file_sha256(path, whole, why))
        return refusal("cannot read the disc image", why);
    if (const char* e = cue_digest(path, out))
        return e;
    *kind = 1;
    return nullptr;
}

int replay_identity_warm(void)
{
    // The lock is held while the files are hashed. A session that asks for its identity meanwhile
    // waits here and then finds the digest kept, instead of hashing the disc a second time.
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_cached && s_serial[0] && s_disc_path[0]) {
        uint32_t kind = 0;
        uint8_t d[32];
        if (!replay_identity_disc_digest(s_disc_path, &kind, d)) {
            s_kind = kind;
            std::memcpy(s_digest, d, 32);
            s_cached = true;
        }
    }
    return s_cached ? 1 : 0;
}

// These texts are stored in the replay and compared exactly, so changing one makes earlier
// recordings refuse with a different boot mode.
const char* replay_identity_boot_mode(int call_hle, int boot_skip)
{
    if (call_hle && boot_skip)
        return "hle";
    if (call_hle)
        return "hle-calls";
    if (boot_skip)
        return "hle-boot";
    return "lle";
}

int replay_identity_current(ReplayIdentity* id, int call_hle, int boot_skip, char* why, size_t why_size)
{
    auto fail = [&](const char* text) {
        if (why && why_size)
            std::snprintf(why, why_size, "%s", text);
        return 0;
    };
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_serial[0] || !s_bios_stem[0])
        return fail("a disc with a boot serial and a BIOS file are required");
    if (!s_cached) {
        uint32_t kind = 0;
        uint8_t d[32];
        if (const char* e = replay_identity_disc_digest(s_disc_path, &kind, d))
            return fail(e);
        s_kind = kind;
        std::memcpy(s_digest, d, 32);
        s_cached = true;
    }
    // Reached only when every part is available, so a refusal leaves id untouched. Clearing it
    // first also zeroes the bytes behind the shorter texts.
    std::memset(id, 0, sizeof *id);
    copy_cut(id->build, sizeof id->build, replay_identity_build());
    copy_cut(id->disc_serial, sizeof id->disc_serial, s_serial);
    copy_cut(id->bios_stem, sizeof id->bios_stem, s_bios_stem);
    copy_cut(id->boot_mode, sizeof id->boot_mode, replay_identity_boot_mode(call_hle, boot_skip));
    id->disc_digest_kind = s_kind;
    std::memcpy(id->disc_digest, s_digest, 32);
    return 1;
}

// Finds the first "key=value" line and copies its value, cut to cap - 1 characters. A missing key
// gives empty text, the same as an empty value.
void replay_identity_line_value(const char* lines, const char* key, char* out, size_t cap)
{
    if (!out || !cap)
        return;
    out[0] = 0;
    if (!lines || !key)
        return;
    const size_t klen = std::strlen(key);
    for (const char* line = lines; *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t len = end ? size_t(end - line) : std::strlen(line);
        // The '=' must follow the key directly, so looking for "exe" does not stop at an
        // "exe_sha256=" line.
        if (len > klen && std::strncmp(line, key, klen) == 0 && line[klen] == '=') {
            size_t n = len - klen - 1;
            if (n >= cap)
                n = cap - 1;
            std::memcpy(out, line + klen + 1, n);
            out[n] = 0;
            return;
        }
        if (!end)
            break;
        line = end + 1;
    }
}

ReplayIdentityMatch replay_identity_check(const ReplayIdentity* rec, const char* rec_product,
                                          const ReplayIdentity* player, const char* player_product, char* why,
                                          size_t why_size)
{
    auto refuse = [&](const char* text) {
        if (why && why_size)
            std::snprintf(why, why_size, "%s", text);
        return REPLAY_IDENTITY_REFUSE;
    };
    if (std::strcmp(rec->disc_serial, player->disc_serial) != 0 ||
        rec->disc_digest_kind != player->disc_digest_kind ||
        std::memcmp(rec->disc_digest, player->disc_digest, 32) != 0)
        return refuse("it was recorded on a different game or disc image");
    // Large enough for the longest value read here, a 64-digit SHA-256 with its terminator.
    char a[80], b[80];
    replay_identity_line_value(rec_product, "bios_crc32", a, sizeof a);
    replay_identity_line_value(player_product, "bios_crc32", b, sizeof b);
    // The CRC decides only when both sides have one, so a renamed BIOS file still matches. If
    // either lacks it, the file stems are compared instead, ignoring case.
    const bool same_bios = (a[0] && b[0]) ? equal_ci(a, b) : equal_ci(rec->bios_stem, player->bios_stem);
    if (!same_bios)
        return refuse("it was recorded with a different BIOS");
    if (std::strcmp(rec->boot_mode, player->boot_mode) != 0)
        return refuse("it was recorded with a different boot mode");
    if (why && why_size)
        why[0] = 0;
    if (std::strcmp(rec->build, player->build) != 0)
        return REPLAY_IDENTITY_OTHER_BUILD;
    replay_identity_line_value(rec_product, "exe_sha256", a, sizeof a);
    replay_identity_line_value(player_product, "exe_sha256", b, sizeof b);
    // Equal revisions can still come from different executables. If either product text has no
    // digest, the revision alone decides.
    if (a[0] && b[0] && std::strcmp(a, b) != 0)
        return REPLAY_IDENTITY_OTHER_BUILD;
    return REPLAY_IDENTITY_SAME_BUILD;
}
}
