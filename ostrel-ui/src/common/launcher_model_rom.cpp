// Choosing the game image: the choice itself (deferred to the preparation
// worker when the host prepares images on selection), the adoption that
// reads and judges the file, the discs of a multi-disc set and their
// matching to a chosen path, the host's ROM sources and system files.
// Cartridge images are hashed whole in memory; disc images are never read
// here, only sized, and judged by the host's disc verifier. Without a
// verifier a disc is usable but not verified: no serial is made up, so the
// pages that need a verified disc (mods, netplay) stay closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_model_files.h"
#include "ostrelui_checksums.h"

namespace {

bool empty(const char* s) { return !s || !*s; }

// Decides whether the image's bytes get loaded at all: a disc is only sized, anything else is
// hashed whole. With no profile the answer is false, so the image counts as a cartridge.
bool treats_as_disc(const LauncherModel* m)
{
    return m->profile && (m->profile->verify.mode == 1 || lps_streq_ci(m->profile->id, "ps2"));
}

// An absent digest equals nothing, not even another absent one, so an empty entry in a host list
// cannot make a file count as matched.
bool hex_equal_ci(const char* a, const char* b)
{
    if (empty(a) || empty(b)) return false;
    return lps_streq_ci(a, b);
}

// Writes 2 * n digits and a terminator, so out needs 2 * n + 1 bytes: 65 for a 32-byte SHA-256.
void to_hex(const uint8_t* p, size_t n, char* out)
{
    static const char k[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = k[p[i] >> 4];
        out[2 * i + 1] = k[p[i] & 15];
    }
    out[2 * n] = 0;
}

const char* noun(const LauncherModel* m) { return empty(m->rom_noun) ? "ROM" : m->rom_noun; }

void set_unreadable(LauncherModel* m, const char* why)
{
    m->rom_verdict = LNG_ROM_UNREADABLE;
    safe_copy(m->rom_detail, sizeof m->rom_detail, why);
}

// Looks at leading signature bytes only. Each length test comes before the bytes it guards, so
// very short files are not read past their end. Null means no known archive.
const char* archive_kind(const uint8_t* b, size_t n)
{
    if (n >= 4 && b[0] == 0x50 && b[1] == 0x4B &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    if (n >= 6 && memcmp(b, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && memcmp(b, kRar, 6) == 0) return "RAR";
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "gzip";
    return nullptr;
}

// Every digest the row gives must match, and the ones it leaves empty are skipped. A row with a
// right CRC32 but a wrong SHA-1 fails.
bool revision_matches(const OstrelLauncherCRomRevision& r, const char* sha256, const char* sha1, const char* crc)
{
    const bool any = !empty(r.sha256_hex) || !empty(r.sha1_hex) || !empty(r.crc32_hex);
    // Without this, a row with no digests would pass each test below and match any file.
    if (!any) return false;
    if (!empty(r.sha256_hex) && !hex_equal_ci(r.sha256_hex, sha256)) return false;
    if (!empty(r.sha1_hex) && !hex_equal_ci(r.sha1_hex, sha1)) return false;
    if (!empty(r.crc32_hex) && !hex_equal_ci(r.crc32_hex, crc)) return false;
    return true;
}

bool has_supported_revision(const LauncherModel* m)
{
    for (int i = 0; i < m->num_rom_revisions; ++i)
        if (m->rom_revisions[i].supported) return true;
    return false;
}

// Builds the "needs ..." text from the supported revisions, joined by " or ", each with just the
// first digest it has in the order SHA-256, SHA-1, CRC32. The result stays empty when the host
// gave nothing to compare with, and launcher_model_rom_report tests for that.
void rom_requirement(const LauncherModel* m, char* out, size_t cap)
{
    out[0] = 0;
    bool any = false;
    for (int i = 0; i < m->num_rom_revisions; ++i) {
        const OstrelLauncherCRomRevision& r = m->rom_revisions[i];
        if (!r.supported) continue;
        if (any) lm_appendf(out, cap, " or ");
        any = true;
        lm_appendf(out, cap, "%s", empty(r.label) ? "the supported ROM" : r.label);
        if (!empty(r.sha256_hex))
            lm_appendf(out, cap, " (SHA-256 %s)", r.sha256_hex);
        else if (!empty(r.sha1_hex))
            lm_appendf(out, cap, " (SHA-1 %s)", r.sha1_hex);
        else if (!empty(r.crc32_hex))
            lm_appendf(out, cap, " (CRC32 %s)", r.crc32_hex);
    }
    // The plain digest lists speak only when no revision row is marked supported, and then just
    // the first entry of the first list that has one is named.
    if (any) return;
    if (m->num_known_sha256 > 0) {
        char hex[65];
        to_hex(m->known_sha256[0], 32, hex);
        snprintf(out, cap, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (m->num_known_sha1 > 0) {
        snprintf(out, cap, "the ROM it was built from (SHA-1 %s)", m->known_sha1_hex[0] ? m->known_sha1_hex[0] : "");
    } else if (m->has_expected_crc) {
        snprintf(out, cap, "the ROM it was built from (CRC32 %08X)", m->expected_crc);
    }
}

}  // namespace

// Returns how many leading bytes to leave out of hashing. A file that starts with the four-byte
// signature skips 16. Otherwise the size decides: 524800 bytes is 512 * 1024 + 512, so 512 are
// skipped, while 524288 leaves no remainder and skips none. The 3ds system is exempt from both
// rules.
size_t launcher_rom_header_bytes(const char* system_id, const uint8_t* bytes, size_t count)
{
    if (!bytes || lps_streq_ci(system_id, "3ds")) return 0;
    if (count > 16 && bytes[0] == 0x4E && bytes[1] == 0x45 && bytes[2] == 0x53 && bytes[3] == 0x1A) return 16;
    return count % 1024 == 512 ? 512 : 0;
}

namespace {

// Hashes the image without its header, so the same dump with and without one gives the same
// digests, then sets one verdict and its detail text. It writes rom_identified and rom_detail only
// in some branches and relies on lm_adopt_rom having cleared them first.
void identify_rom(LauncherModel* m, const uint8_t* buf, size_t n)
{
    const size_t skip = launcher_rom_header_bytes(m->profile ? m->profile->id : nullptr, buf, n);
    const uint8_t* body = buf + skip;
    const size_t len = n - skip;
    const uint32_t crc = ostrelui_crc32_compute(body, len);
    uint8_t sha256[32], sha1[20];
    ostrelui_sha256_compute(body, len, sha256);
    ostrelui_sha1_compute(body, len, sha1);
    to_hex(sha256, 32, m->rom_sha256_hex);
    snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);
    ostrelui_sha1_hex(sha1, m->rom_sha1_hex);

    // The three match flags are set afresh here for each image. For the two lists, one equal entry
    // is enough.
    m->crc_match = m->has_expected_crc && m->expected_crc == crc;
    m->sha_match = 0;
    for (size_t i = 0; i < m->num_known_sha256; ++i)
        if (memcmp(m->known_sha256[i], sha256, 32) == 0) m->sha_match = 1;
    m->sha1_match = 0;
    for (size_t i = 0; i < m->num_known_sha1; ++i)
        if (hex_equal_ci(m->known_sha1_hex[i], m->rom_sha1_hex)) m->sha1_match = 1;

    const OstrelLauncherCRomRevision* hit = nullptr;
    for (int i = 0; i < m->num_rom_revisions; ++i) {
        const OstrelLauncherCRomRevision& r = m->rom_revisions[i];
        if (!revision_matches(r, m->rom_sha256_hex, m->rom_sha1_hex, m->rom_crc32_hex)) continue;
        // The first matching row is kept, unless it is unsupported and a later match is supported.
        // With matches A (unsupported), B and C (both supported), B wins.
        if (!hit || (!hit->supported && r.supported)) hit = &r;
    }
    if (hit && !empty(hit->label)) safe_copy(m->rom_identified, sizeof m->rom_identified, hit->label);

    const bool legacy = m->has_expected_crc || m->num_known_sha256 > 0 || m->num_known_sha1 > 0;
    // Each kind of digest the host supplied must agree, and a kind it left out does not count. A
    // matching CRC32 with a SHA-256 list that lacks this file is therefore not enough.
    const bool legacy_ok = legacy && (!m->has_expected_crc || m->crc_match) &&
                           (m->num_known_sha256 == 0 || m->sha_match) && (m->num_known_sha1 == 0 || m->sha1_match);
    const char* archive = archive_kind(body, len);
    // Tested first, so an image whose digest is accepted stays verified even if its bytes look
    // like an archive.
    if (legacy_ok || (hit && hit->supported)) {
        m->rom_verdict = LNG_ROM_VERIFIED;
    } else if (!hit && archive) {
        m->rom_verdict = LNG_ROM_ARCHIVE;
        snprintf(m->rom_detail, sizeof m->rom_detail,
                 "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", archive,
                 noun(m), noun(m));
    } else if (legacy || has_supported_revision(m)) {
        const char* game = empty(m->game_name) ? "This game" : m->game_name;
        char need[640];
        rom_requirement(m, need, sizeof need);
        // A hit that gets this far is an unsupported revision, since supported ones were verified
        // above. That is why the text can name what the file is as well as what is needed.
        if (hit) {
            m->rom_verdict = LNG_ROM_WRONG;
            snprintf(m->rom_detail, sizeof m->rom_detail, "This is %s. %s needs %s.",
                     empty(hit->label) ? "a different ROM" : hit->label, game, need);
            if (!empty(hit->note)) lm_appendf(m->rom_detail, sizeof m->rom_detail, " %s", hit->note);
        } else {
            m->rom_verdict = LNG_ROM_UNRECOGNIZED;
            char text[256] = {0};
            // The comma expression ends the text by force before its first character is tested, so
            // a callback that fills the whole buffer cannot cause an overread. An empty
            // description falls through to the general text.
            if (m->rom_describe && m->rom_describe(m->rom_describe_ctx, body, len, text, sizeof text) &&
                (text[sizeof text - 1] = 0, text[0]))
                snprintf(m->rom_detail, sizeof m->rom_detail, "This file matches no known dump. %s %s needs %s.", text,
                         game, need);
            else
                snprintf(m->rom_detail, sizeof m->rom_detail,
                         "This file matches no known dump: it may be another revision or region, a hack, a "
                         "translation or a bad dump. %s needs %s.",
                         game, need);
        }
        if (!empty(m->rom_help)) lm_appendf(m->rom_detail, sizeof m->rom_detail, " %s", m->rom_help);
    } else {
        // There was nothing to compare with, neither digests nor a supported revision, so the
        // image is neither confirmed nor refused.
        m->rom_verdict = LNG_ROM_UNCHECKED;
    }
}

void format_size(LauncherModel* m, unsigned long long n)
{
    // Megabytes are rounded to two places, but megabits are cut to a whole number: 1048576 bytes
    // gives "1.00 MB (8 Mbit)", while 1000000 gives "0.95 MB (7 Mbit)".
    snprintf(m->rom_size, sizeof m->rom_size, "%.2f MB (%llu Mbit)", (double)n / 1048576.0, n / 131072ull);
}

// Fills in the size and, for cartridges, the verdict of the file in rom_full. It expects
// lm_adopt_rom to have set the verdict to LNG_ROM_NONE, because the last step reads that value as
// "nothing judged yet".
void read_image(LauncherModel* m)
{
    const bool disc = treats_as_disc(m);
    // A host reader replaces the direct file access completely for cartridges: its failure is
    // final and the path is not opened as a fallback.
    if (!disc && m->rom_read) {
        uint8_t* bytes = nullptr;
        size_t length = 0;
        char reason[1024] = {0};
        const int ok = m->rom_read(m->rom_read_ctx, m->rom_full, &bytes, &length, reason, sizeof reason);
        // The reason is ended by force because it comes from a host callback, and an empty one is
        // replaced by the general message.
        reason[sizeof reason - 1] = 0;
        if (ok && bytes && length > 0) {
            format_size(m, length);
            identify_rom(m, bytes, length);
        } else {
            set_unreadable(m, reason[0] ? reason : "This file could not be read.");
        }
        // The buffer goes back to the host that made it, also when the call reported failure but
        // still handed one out.
        if (bytes) m->rom_read_free(m->rom_read_ctx, bytes);
        return;
    }
    // Opened without blocking, so a FIFO ends as "empty" instead of
    // hanging the launcher; only a regular file is read.
    const int fd = open(m->rom_full, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // After a failed fdopen the descriptor still belongs to this function. Once fdopen succeeds,
    // the stream owns it and fclose closes both.
    if (fd >= 0 && !f) close(fd);
    if (f) {
        struct stat st;
        // The type and size are taken from the open file, not from the path, so they describe the
        // same file that is read below even if the path is replaced meanwhile.
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            format_size(m, (unsigned long long)st.st_size);
            if (!disc) {
                uint8_t* buf = (uint8_t*)malloc((size_t)st.st_size);
                // A short read counts as unreadable. Hashing the part that arrived would give
                // digests of a different image and a misleading verdict.
                if (buf && fread(buf, 1, (size_t)st.st_size, f) == (size_t)st.st_size)
                    identify_rom(m, buf, (size_t)st.st_size);
                else
                    set_unreadable(m, "This file could not be read.");
                free(buf);
            }
        }
        fclose(f);
    }
    // A verdict still at LNG_ROM_NONE means no bytes were judged: the open failed, or the file is
    // empty or not a regular one. Discs keep that value, since run_verify judges them instead.
    if (!disc && m->rom_verdict == LNG_ROM_NONE)
        set_unreadable(m, f ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
}

// Paths compare exactly: two files that differ only in letter case are
// different files here.
bool path_key(const char* path, std::string& key)
{
    // Makes a comparison key: backslashes become slashes and the extension goes, so
    // "games\Foo.cue" and "games/Foo.bin" share the key "games/Foo". Empty paths and those of 512
    // characters or more yield no key.
    if (empty(path) || strlen(path) >= 512) return false;
    key = path;
    for (char& c : key)
        if (c == '\\') c = '/';
    const size_t slash = key.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = key.find_last_of('.');
    // The dot must lie after the first character of the file name. A dot in a folder name, as in
    // "/a.b/game", or one that starts the name is no extension.
    if (dot != std::string::npos && dot > start) key.resize(dot);
    return true;
}

// The file name part of a key, cut to 127 characters, so longer names that agree up to there count
// as equal.
std::string stem_of(const std::string& key)
{
    const size_t slash = key.find_last_of('/');
    std::string s = slash == std::string::npos ? key : key.substr(slash + 1);
    if (s.size() > 127) s.resize(127);
    return s;
}

// Looks for the same path first, extension aside, and only then for the same file name in another
// folder.
int disc_index_for_path(const LauncherModel* m, const char* path)
{
    std::string want;
    if (!path_key(path, want)) return -1;
    for (int i = 0; i < m->num_discs; ++i) {
        std::string k;
        if (path_key(launcher_model_disc_path(m, i), k) && k == want) return i;
    }
    const std::string stem = stem_of(want);
    int found = -1, hits = 0;
    for (int i = 0; i < m->num_discs; ++i) {
        std::string k;
        if (path_key(launcher_model_disc_path(m, i), k) && stem_of(k) == stem) {
            found = i;
            ++hits;
        }
    }
    // A name match counts only if it is unique. If two discs are both called "game" in different
    // folders, guessing could bind the image to the wrong one, so the result is -1.
    return hits == 1 ? found : -1;
}

// Keeps the selected disc in step with the loaded image. The selection is -1 without a disc set,
// and otherwise it is brought into range before it is used as an index.
void bind_disc_selection(LauncherModel* m)
{
    if (m->num_discs == 0) {
        m->disc_selected = -1;
        return;
    }
    if (m->disc_selected < 0 || m->disc_selected >= m->num_discs) m->disc_selected = 0;
    const int idx = disc_index_for_path(m, m->rom_full);
    if (idx >= 0)
        m->disc_selected = idx;
    else if (m->rom_present)
        safe_copy(m->disc_path_override[m->disc_selected], sizeof m->disc_path_override[0], m->rom_full);
    // Holds the disc's number, not its index: the second disc without a number from the host gives
    // 2, not 1.
    m->s.disc_index = launcher_model_disc_number(m, m->disc_selected);
}

// Judges a disc in three steps: the host's callback, then the profile's probe, then a plain
// default. The first that answers ends the search. Other profile modes leave the verify fields
// untouched.
void run_verify(LauncherModel* m)
{
    if (!m->profile || m->profile->verify.mode != 1) return;
    // Cleared before anyone is asked, so the serial or netplay result of an earlier disc cannot
    // stay behind when nobody answers.
    memset(&m->verify, 0, sizeof m->verify);
    if (m->disc_verify_cb && m->rom_present) {
        OstrelLauncherCDiscVerify r;
        memset(&r, 0, sizeof r);
        if (m->disc_verify_cb(m->rom_full, &r)) {
            // A handoff asks the launcher to quit, yet the result is still copied below, so the
            // model stays complete until then.
            if (r.profile_handoff) {
                m->profile_handoff = 1;
                m->action = LNG_ACTION_QUIT;
            }
            // The host may have filled these arrays to the last byte. Each is ended here before
            // the copies read it as a string.
            r.serial[sizeof r.serial - 1] = 0;
            r.region[sizeof r.region - 1] = 0;
            r.expected_serials[sizeof r.expected_serials - 1] = 0;
            r.disc_fp[sizeof r.disc_fp - 1] = 0;
            r.netplay_detail[sizeof r.netplay_detail - 1] = 0;
            safe_copy(m->verify.serial, sizeof m->verify.serial, r.serial);
            safe_copy(m->verify.region, sizeof m->verify.region, r.region);
            m->verify.iso_ok = r.iso_ok ? 1 : 0;
            // Keeps the host's value in the range 0 to 3 that the rest of the model compares
            // against.
            m->verify.verdict = clampi(r.verdict, 0, 3);
            m->verify.serial_status = r.serial_status;
            safe_copy(m->verify.expected_serials, sizeof m->verify.expected_serials, r.expected_serials);
            m->verify.track_count = r.track_count;
            m->verify.netplay_ok = r.netplay_ok;
            safe_copy(m->verify.disc_fp, sizeof m->verify.disc_fp, r.disc_fp);
            safe_copy(m->verify.netplay_detail, sizeof m->verify.netplay_detail, r.netplay_detail);
            return;
        }
    }
    if (m->profile->verify.probe && m->profile->verify.probe(m, &m->verify)) return;
    // Nobody judged the disc: usable, not verified, no serial.
    if (m->rom_present) m->verify.verdict = 2;
}

// Tells the host's source provider about the loaded image through its first primary row; any later
// primary row is ignored. A refusal ends up in setup_error.
void sync_rom_source(LauncherModel* m)
{
    const OstrelLauncherCRomSourceProvider* p = m->rom_sources;
    if (!p || !p->set_path) return;
    const int n = launcher_model_rom_source_count(m);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCRomSource row;
        if (!launcher_model_rom_source_get(m, i, &row) || !row.primary) continue;
        // An unchanged path is sent again when the row was refused or the image failed its
        // digests. Otherwise equal paths cause no call.
        if (strcmp(row.path, m->rom_full) != 0 || row.status == 2 ||
            (m->rom_present && launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m))) {
            if (!p->set_path(p->ctx, i, m->rom_full)) {
                const char* why = p->last_error ? p->last_error(p->ctx) : nullptr;
                safe_copy(m->setup_error, sizeof m->setup_error, empty(why) ? "The game image was not accepted." : why);
            }
        }
        return;
    }
}

bool ends_with_sbi(const char* p)
{
    const size_t n = p ? strlen(p) : 0;
    return n >= 4 && lps_streq_ci(p + n - 4, ".sbi");
}

}  // namespace

// Picks the host's patterns over the profile's and, when SBI import is not available, takes the
// SBI entries out. The result may point into buffers of the model that the next call overwrites,
// so it should be used before asking again.
RomFilterSpec launcher_model_rom_filter(LauncherModel* m)
{
    RomFilterSpec f = {nullptr, 0, ""};
    if (!m) return f;
    if (m->rom_patterns && m->num_rom_patterns > 0)
        f = {m->rom_patterns, m->num_rom_patterns, m->rom_filter_desc ? m->rom_filter_desc : ""};
    else if (m->profile)
        f = m->profile->rom_filter;
    if (m->import_sbi_cb || !f.patterns) return f;
    int n = 0;
    bool dropped = false;
    for (int i = 0; i < f.pattern_count; ++i) {
        const char* p = f.patterns[i];
        if (!p) continue;
        if (lps_streq_ci(p, "*.sbi")) {
            dropped = true;
            continue;
        }
        // The rebuilt list ends at the size of the model's array, and patterns beyond that are
        // left out of it.
        if (n < (int)(sizeof m->rom_filter_patterns / sizeof m->rom_filter_patterns[0])) m->rom_filter_patterns[n++] = p;
    }
    if (!dropped) return f;
    // The description names what the filter offers: its SBI mentions go too.
    std::string d = f.desc ? f.desc : "";
    // The cuts are exact and repeat until none is left: "Disc (.cue/.bin/.sbi)" becomes "Disc
    // (.cue/.bin)".
    for (const char* cut : {" / SBI", "/.sbi", " .sbi"}) {
        for (size_t at; (at = d.find(cut)) != std::string::npos;) d.erase(at, strlen(cut));
    }
    safe_copy(m->rom_filter_text, sizeof m->rom_filter_text, d.c_str());
    return {m->rom_filter_patterns, n, m->rom_filter_text};
}

// Lets other parts of the launcher judge the current disc again without reading the image or
// changing the selection.
void lm_run_verify(LauncherModel* m)
{
    if (m) run_verify(m);
}

// Makes path the current image at once, without the preparation that launcher_model_set_rom may
// put first. The order matters: old results are cleared, the file is read, the disc is bound and
// verified, and only then are the host's callbacks told. An empty path clears the image by the
// same steps.
void lm_adopt_rom(LauncherModel* m, const char* path)
{
    if (!m) return;
    // An SBI file is not an image in itself. It is handed to the host together with the current
    // image, and the path the host returns becomes the new choice. On failure the current image
    // stays.
    if (ends_with_sbi(path)) {
        m->setup_error[0] = 0;
        if (m->rom_present && m->import_sbi_cb) {
            char out[1024] = {0};
            if (!m->import_sbi_cb(m->rom_full, path, out, sizeof out, m->setup_error, sizeof m->setup_error)) return;
            out[sizeof out - 1] = 0;
            launcher_model_set_rom(m, out);
        } else {
            safe_copy(m->setup_error, sizeof m->setup_error,
                      "Select a supported disc first, then select its matching SBI file.");
        }
        return;
    }
    m->setup_error[0] = 0;
    m->disc_note_revealed[0] = 0;
    m->disc_note_reveal_frames = 0;
    // Must be worked out before rom_full is overwritten below, as it compares the old path with
    // the new one.
    const bool same_refused = m->disc_refused_by_setup && m->rom_present && path && strcmp(m->rom_full, path) == 0;
    m->rom_present = !empty(path);
    safe_copy(m->rom_full, sizeof m->rom_full, path ? path : "");
    m->rom_sha1_hex[0] = m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = 0;
    if (m->rom_present) {
        const char* a = strrchr(m->rom_full, '/');
        const char* b = strrchr(m->rom_full, '\\');
        // Takes the later of the two kinds of separator, so "dir\sub/game.bin" yields "game.bin".
        const char* sep = a > b ? a : b;
        safe_copy(m->rom_file, sizeof m->rom_file, sep ? sep + 1 : m->rom_full);
    } else {
        safe_copy(m->rom_file, sizeof m->rom_file, "(none)");
    }
    m->rom_size[0] = 0;
    m->crc_match = m->sha_match = m->sha1_match = 0;
    // read_image and identify_rom write these only in the cases that apply, so texts and digests
    // of the previous file would survive without this reset.
    m->rom_verdict = LNG_ROM_NONE;
    m->rom_sha256_hex[0] = m->rom_crc32_hex[0] = m->rom_identified[0] = m->rom_detail[0] = 0;
    if (m->rom_present) read_image(m);
    if (!m->rom_size[0]) safe_copy(m->rom_size, sizeof m->rom_size, "--");
    // Comes before run_verify, whose probe gets the whole model and so sees the new disc
    // selection.
    bind_disc_selection(m);
    run_verify(m);
    // An earlier refusal holds only if the same file was chosen again and the verifier still gives
    // verdict 3. Another path or a better verdict lifts it.
    m->disc_refused_by_setup = same_refused && m->verify.verdict == 3;
    if (m->verified_rom_changed_cb) {
        const bool verified = m->rom_verdict == LNG_ROM_VERIFIED;
        // The host gets the path of a verified image and null for anything else. If it fails on a
        // verified one, the verdict drops to unreadable and the host is called again with null, so
        // both sides agree that no image is in use.
        if (!m->verified_rom_changed_cb(verified ? m->rom_full : nullptr) && verified) {
            set_unreadable(m, "The selected file could not be read again.");
            m->verified_rom_changed_cb(nullptr);
        }
    }
    lm_update_msu1_patch_available(m);
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
    // Comes last because it looks at the final verdict, which the callback above may have lowered.
    sync_rom_source(m);
}

// The entry point for a user's choice. It either adopts the path straight away or queues it for
// preparation, and ignores the choice if the selection is locked to another path or a preparation
// is running.
void launcher_model_set_rom(LauncherModel* m, const char* path)
{
    if (!m) return;
    if (m->disc_selection_locked && (!path || strcmp(path, m->rom_full) != 0)) return;
    if (m->prepare_on_select && m->setup_preparing) return;
    // Clearing the image needs no preparation, so it happens at once and also drops a choice that
    // was still queued.
    if (!m->prepare_on_select || empty(path)) {
        m->prepare_selection_pending = 0;
        lm_adopt_rom(m, path);
        return;
    }
    // A path that does not fit is refused, since a cut one would name a different file.
    if (strlen(path) >= sizeof m->prepare_selection_source) {
        safe_copy(m->setup_error, sizeof m->setup_error, "The game image path is too long.");
        return;
    }
    safe_copy(m->prepare_selection_source, sizeof m->prepare_selection_source, path);
    // Only queues the choice: rom_full and the verdict still describe the previous image until the
    // prepared one is adopted.
    m->prepare_selection_pending = 1;
    m->setup_error[0] = 0;
    m->setup_status[0] = 0;
}

bool launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_present && m->rom_verdict == LNG_ROM_VERIFIED; }

// Tells whether a cartridge can be verified at all. Revisions that are merely known but not
// supported do not count, because matching them cannot lead to a verified verdict.
bool launcher_model_rom_has_fingerprint(const LauncherModel* m)
{
    if (!m) return false;
    return m->has_expected_crc || m->num_known_sha256 > 0 || m->num_known_sha1 > 0 || has_supported_revision(m);
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->num_discs : 0; }

int launcher_model_disc_selected(const LauncherModel* m)
{
    if (!m || m->num_discs == 0) return -1;
    return clampi(m->disc_selected, 0, m->num_discs - 1);
}

// The host's number wins if it is positive, otherwise the position counts from one: index 0 gives
// 1. An index out of range gives 0.
int launcher_model_disc_number(const LauncherModel* m, int idx)
{
    if (!m || idx < 0 || idx >= m->num_discs) return 0;
    return m->discs[idx].number > 0 ? m->discs[idx].number : idx + 1;
}

// Each disc has its own scratch buffer, so the made-up labels of several discs can be held at the
// same time.
const char* launcher_model_disc_label(LauncherModel* m, int idx)
{
    if (!m || idx < 0 || idx >= m->num_discs) return "";
    if (!empty(m->discs[idx].label)) return m->discs[idx].label;
    snprintf(m->disc_label_scratch[idx], sizeof m->disc_label_scratch[idx], "Disc %d", launcher_model_disc_number(m, idx));
    return m->disc_label_scratch[idx];
}

// The user's choice for a disc hides the host's path. Emptying that override brings the host's
// path back.
const char* launcher_model_disc_path(const LauncherModel* m, int idx)
{
    if (!m || idx < 0 || idx >= m->num_discs) return "";
    if (m->disc_path_override[idx][0]) return m->disc_path_override[idx];
    return m->discs[idx].path ? m->discs[idx].path : "";
}

// Uses the host's path and ignores any override, so the suggestion does not change with the user's
// choice: "discs/Game 2.cue" gives "Game 2.cue".
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int idx)
{
    if (!m || idx < 0 || idx >= m->num_discs || empty(m->discs[idx].path)) return "";
    const char* p = m->discs[idx].path;
    for (const char* c = p; *c; ++c)
        if (*c == '/' || *c == '\\') p = c + 1;
    return p;
}

bool launcher_model_disc_ready(const LauncherModel* m, int idx) { return lm_path_readable(launcher_model_disc_path(m, idx)); }

int launcher_model_discs_ready_count(const LauncherModel* m)
{
    int n = 0;
    for (int i = 0; m && i < m->num_discs; ++i) n += launcher_model_disc_ready(m, i) ? 1 : 0;
    return n;
}

void launcher_model_select_disc(LauncherModel* m, int idx)
{
    // Choosing the disc that is already selected does nothing, so it does not read or verify the
    // image again.
    if (!m || m->num_discs == 0 || idx < 0 || idx >= m->num_discs || idx == m->disc_selected) return;
    m->disc_selected = idx;
    const int sel = launcher_model_start_selected(m);
    if (sel >= 0) {
        const LauncherStartEntry& e = m->start_entries[sel];
        // A saved state tied to another disc cannot stay chosen. With a state of disc 2 selected,
        // switching to disc 1 clears the start choice, while an entry without a disc number is
        // kept.
        if (e.kind == LNG_START_STATE && e.disc > 0 && e.disc != launcher_model_disc_number(m, idx)) m->start_selected = -1;
    }
    // Copied because the path may point into disc_path_override, which binding the new image can
    // rewrite.
    char path[1024];
    safe_copy(path, sizeof path, launcher_model_disc_path(m, idx));
    launcher_model_set_rom(m, path);
}

// Stores the file for one disc. The loaded image changes only if that disc is the selected one;
// for the others the path just waits until they are chosen.
void launcher_model_set_disc_path(LauncherModel* m, int idx, const char* path)
{
    if (!m || idx < 0 || idx >= m->num_discs) return;
    char chosen[1024];
    safe_copy(chosen, sizeof chosen, path ? path : "");
    if (ends_with_sbi(chosen)) {
        m->setup_error[0] = 0;
        // The SBI file is paired with the disc at idx, which need not be the image now loaded. If
        // the import fails, the old path stays.
        const char* disc = launcher_model_disc_path(m, idx);
        if (empty(disc) || !m->import_sbi_cb) {
            safe_copy(m->setup_error, sizeof m->setup_error,
                      "Select a supported disc first, then select its matching SBI file.");
            return;
        }
        char out[1024] = {0};
        if (!m->import_sbi_cb(disc, chosen, out, sizeof out, m->setup_error, sizeof m->setup_error)) return;
        out[sizeof out - 1] = 0;
        safe_copy(chosen, sizeof chosen, out);
    }
    safe_copy(m->disc_path_override[idx], sizeof m->disc_path_override[idx], chosen);
    if (idx == m->disc_selected) launcher_model_set_rom(m, m->disc_path_override[idx][0] ? m->disc_path_override[idx] : chosen);
}

// Copies in to out and replaces the number after each occurrence of word, ignoring case. With
// "disc", a space and 1 to 2, "Game (Disc 1)/Game (Disc 1).cue" becomes "Game (Disc 2)/Game (Disc
// 2).cue" and the result is 2. It returns 0 both when nothing matched and when out is too small.
int lm_swap_disc_token(const char* in, const char* word, bool sep, int from_num, int to_num, char* out, size_t cap)
{
    if (!in || !word || !out || cap == 0) return 0;
    char num[16], rep[16];
    snprintf(num, sizeof num, "%d", from_num);
    snprintf(rep, sizeof rep, "%d", to_num);
    const size_t wl = strlen(word), nl = strlen(num), rl = strlen(rep);
    const size_t tl = wl + (sep ? 1 : 0) + nl;
    size_t o = 0;
    int count = 0;
    for (size_t i = 0; in[i];) {
        bool match = true;
        for (size_t k = 0; k < wl && match; ++k) {
            char a = in[i + k], b = word[k];
            // Reaching the end of the input ends the comparison, so nothing behind the terminator
            // is read.
            if (!a) match = false;
            if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
            if (a != b) match = false;
        }
        if (match && sep && in[i + wl] != ' ') match = false;
        if (match && strncmp(in + i + wl + (sep ? 1 : 0), num, nl) != 0) match = false;
        // A further digit means a longer number: looking for 1 must not turn "disc 12" into "disc
        // 22".
        if (match && in[i + tl] >= '0' && in[i + tl] <= '9') match = false;
        if (match) {
            const size_t keep = wl + (sep ? 1 : 0);
            if (o + keep + rl + 1 > cap) return 0;
            // The word is copied from the input, not from the argument, which keeps its spelling:
            // "DISC 1" becomes "DISC 2".
            memcpy(out + o, in + i, keep);
            o += keep;
            memcpy(out + o, rep, rl);
            o += rl;
            i += tl;
            ++count;
        } else {
            if (o + 2 > cap) return 0;
            out[o++] = in[i++];
        }
    }
    out[o] = 0;
    return count;
}

// Finds the missing discs of a set by changing the number in the path of the first readable one.
// Returns how many were filled in, and 0 if no disc is readable yet.
int launcher_model_autofill_sibling_discs(LauncherModel* m)
{
    if (!m || m->num_discs <= 1) return 0;
    int src = -1;
    for (int i = 0; i < m->num_discs && src < 0; ++i)
        if (launcher_model_disc_ready(m, i)) src = i;
    if (src < 0) return 0;
    char source[1024];
    // Copied because the calls below change the stored disc paths.
    safe_copy(source, sizeof source, launcher_model_disc_path(m, src));
    const int from = launcher_model_disc_number(m, src);
    int filled = 0;
    static const char* const kWords[] = {"disc", "cd"};
    for (int i = 0; i < m->num_discs; ++i) {
        const int to = launcher_model_disc_number(m, i);
        // Discs that already have a readable file are left alone, and one with the source's own
        // number would only lead back to the same file.
        if (i == src || launcher_model_disc_ready(m, i) || to == from) continue;
        bool done = false;
        for (const char* w : kWords)
            for (int form = 0; form < 2 && !done; ++form) {
                char cand[512];
                // Tries "disc 1", "disc1", "cd 1" and "cd1" in that order. A candidate counts only
                // if something was replaced and the file can be read, so no path is stored on a
                // guess.
                if (lm_swap_disc_token(source, w, form == 0, from, to, cand, sizeof cand) > 0 && lm_path_readable(cand)) {
                    launcher_model_set_disc_path(m, i, cand);
                    done = true;
                }
            }
        filled += done ? 1 : 0;
    }
    return filled;
}

// A provider that lacks one of its three functions, or reports a count outside 1 to 8, is treated
// as having no rows.
int launcher_model_rom_source_count(const LauncherModel* m)
{
    if (!m || !m->rom_sources) return 0;
    const OstrelLauncherCRomSourceProvider* p = m->rom_sources;
    if (!p->count || !p->get || !p->set_path) return 0;
    const int n = p->count(p->ctx);
    return n >= 1 && n <= 8 ? n : 0;
}

bool launcher_model_rom_source_get(const LauncherModel* m, int index, OstrelLauncherCRomSource* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    if (index < 0 || index >= launcher_model_rom_source_count(m)) return false;
    if (!m->rom_sources->get(m->rom_sources->ctx, index, out)) return false;
    out->label[sizeof out->label - 1] = 0;
    out->path[sizeof out->path - 1] = 0;
    out->status_text[sizeof out->status_text - 1] = 0;
    out->boxart_path[sizeof out->boxart_path - 1] = 0;
    // The launcher's own digest check overrules the provider: a primary row it reports as good
    // turns into a refused one when the loaded image is not verified.
    if (out->primary && out->status == 1 && launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) {
        out->status = 2;
        safe_copy(out->status_text, sizeof out->status_text,
                  m->rom_detail[0] ? m->rom_detail : "The primary game image could not be verified.");
    }
    return out->status >= 0 && out->status <= 2;
}

// No provider means nothing to wait for, so the answer is true. A provider without usable rows
// gives false. The primary row must have a path and status 1 even if it is not marked required,
// and there must be exactly one.
bool launcher_model_rom_sources_ready(const LauncherModel* m)
{
    if (!m || !m->rom_sources) return true;
    const int n = launcher_model_rom_source_count(m);
    if (n == 0) return false;
    int primaries = 0;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCRomSource row;
        if (!launcher_model_rom_source_get(m, i, &row)) return false;
        if (row.required && (!row.path[0] || row.status != 1)) return false;
        if (row.primary) {
            ++primaries;
            if (!row.path[0] || row.status != 1) return false;
        }
    }
    return primaries == 1;
}

void launcher_model_set_rom_source(LauncherModel* m, int index, const char* path)
{
    if (!m || !path) return;
    OstrelLauncherCRomSource row;
    if (!launcher_model_rom_source_get(m, index, &row)) return;
    // The primary row is the game image itself, so it takes the usual way through
    // launcher_model_set_rom. The provider hears of it later from sync_rom_source.
    if (row.primary) {
        launcher_model_set_rom(m, path);
        return;
    }
    m->setup_error[0] = 0;
    const OstrelLauncherCRomSourceProvider* p = m->rom_sources;
    if (!p->set_path(p->ctx, index, path)) {
        const char* why = p->last_error ? p->last_error(p->ctx) : nullptr;
        safe_copy(m->setup_error, sizeof m->setup_error, empty(why) ? "The game image was not accepted." : why);
    }
}

// Separates "no system files" (0) from "provider unusable" (-1): launcher_model_system_files_ready
// accepts the first and refuses the second.
int launcher_model_system_file_count(const LauncherModel* m)
{
    if (!m || !m->system_files) return 0;
    const OstrelLauncherCSystemFiles* p = m->system_files;
    if (!p->count || !p->get || !p->set) return -1;
    const int n = p->count(p->ctx);
    return n >= 0 && n <= 16 ? n : -1;
}

bool launcher_model_system_file_get(const LauncherModel* m, int index, OstrelLauncherCSystemFile* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    const int n = launcher_model_system_file_count(m);
    // Also covers an unusable provider, because with n at -1 no index passes.
    if (index < 0 || index >= n) return false;
    if (!m->system_files->get(m->system_files->ctx, index, out)) return false;
    out->id[sizeof out->id - 1] = 0;
    out->label[sizeof out->label - 1] = 0;
    out->path[sizeof out->path - 1] = 0;
    out->status[sizeof out->status - 1] = 0;
    out->file_patterns[sizeof out->file_patterns - 1] = 0;
    return out->id[0] != 0;
}

bool launcher_model_system_files_ready(const LauncherModel* m)
{
    const int n = launcher_model_system_file_count(m);
    if (n < 0) return false;
    char ids[16][64];
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCSystemFile row;
        if (!launcher_model_system_file_get(m, i, &row)) return false;
        if (row.required && (!row.path[0] || !row.verified)) return false;
        // Rows are set by id, so a repeated id would be ambiguous and makes the whole list not
        // ready. The array fits because the count is at most 16.
        for (int k = 0; k < i; ++k)
            if (strcmp(ids[k], row.id) == 0) return false;
        safe_copy(ids[i], sizeof ids[i], row.id);
    }
    return true;
}

// Offers a file to the host for the row with this id. It is refused while a game session, a
// preparation or an announced launch is under way, since those may rely on the present files.
bool launcher_model_set_system_file(LauncherModel* m, const char* id, const char* path)
{
    if (!m || !id || !path || m->in_session || m->setup_preparing || launcher_model_launch_announced(m)) return false;
    // The id must name exactly one readable row before the host is asked.
    const int n = launcher_model_system_file_count(m);
    if (n < 0) return false;
    int match = -1;
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCSystemFile row;
        if (!launcher_model_system_file_get(m, i, &row)) return false;
        if (strcmp(row.id, id) == 0) {
            if (match >= 0) return false;
            match = i;
        }
    }
    if (match < 0) return false;
    const bool accepted = m->system_files->set(m->system_files->ctx, id, path) != 0;
    m->system_file_error[0] = 0;
    if (!accepted) {
        OstrelLauncherCSystemFile row;
        // The row is read again after the refusal, so the message is the host's own reason where
        // it gives one.
        const bool reread = launcher_model_system_file_get(m, match, &row) && row.status[0];
        safe_copy(m->system_file_error, sizeof m->system_file_error,
                  reread ? row.status : "This system file was not accepted.");
    }
    // Runs after a refusal too, so the disc result and BIOS status match whatever the host holds
    // now.
    run_verify(m);
    if (m->has_bios) launcher_model_refresh_bios_status(m);
    return accepted;
}

void launcher_model_rom_headline(const LauncherModel* m, char* out, size_t cap)
{
    if (!out || cap == 0) return;
    out[0] = 0;
    if (!m) return;
    const char* n = noun(m);
    switch (m->rom_verdict) {
    case LNG_ROM_VERIFIED: snprintf(out, cap, "%s verified", n); break;
    case LNG_ROM_UNCHECKED: snprintf(out, cap, "%s not verified", n); break;
    case LNG_ROM_WRONG: snprintf(out, cap, "Wrong %s", n); break;
    case LNG_ROM_UNRECOGNIZED: snprintf(out, cap, "%s not recognized", n); break;
    case LNG_ROM_ARCHIVE: snprintf(out, cap, "Archive, not a %s", n); break;
    case LNG_ROM_UNREADABLE: snprintf(out, cap, "%s unreadable", n); break;
    // LNG_ROM_NONE ends here, and the text depends on whether an image is set. Both format strings
    // take the noun as their single argument.
    default: snprintf(out, cap, m->rom_present ? "%s not recognized" : "No %s loaded", n); break;
    }
}

// Builds a plain text summary from the stored results without reading the image again, and returns
// its length.
size_t launcher_model_rom_report(const LauncherModel* m, char* out, size_t cap)
{
    if (!out || cap == 0) return 0;
    out[0] = 0;
    if (!m) return 0;
    char head[64];
    launcher_model_rom_headline(m, head, sizeof head);
    lm_appendf(out, cap, "%s: %s\n", m->game_name ? m->game_name : "", head);
    lm_appendf(out, cap, "File: %s\n", m->rom_present ? m->rom_full : "(none)");
    // Stands for "the image was hashed": identify_rom sets all three digests together, so discs
    // and unreadable files skip this block.
    if (m->rom_sha256_hex[0]) {
        lm_appendf(out, cap, "SHA-256: %s\n", m->rom_sha256_hex);
        if (m->rom_sha1_hex[0]) lm_appendf(out, cap, "SHA-1: %s\n", m->rom_sha1_hex);
        if (m->rom_crc32_hex[0]) lm_appendf(out, cap, "CRC32: %s\n", m->rom_crc32_hex);
    }
    if (m->rom_identified[0]) lm_appendf(out, cap, "Identified as: %s\n", m->rom_identified);
    char need[640];
    rom_requirement(m, need, sizeof need);
    if (need[0]) lm_appendf(out, cap, "Required: %s\n", need);
    if (m->rom_detail[0]) lm_appendf(out, cap, "%s\n", m->rom_detail);
    return strlen(out);
}

// Explains a wrong disc or, failing that, why netplay is not possible. Only the first case sets
// wrong_disc. A mismatch with neither serial known yields no wrong-disc text, as there would be
// nothing to name.
const char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t cap, bool* wrong_disc)
{
    if (wrong_disc) *wrong_disc = false;
    if (!buf || cap == 0) return "";
    buf[0] = 0;
    if (!m || !m->rom_present) return buf;
    const VerifyResult& v = m->verify;
    if (v.serial_status == 2 && (v.serial[0] || v.expected_serials[0])) {
        if (wrong_disc) *wrong_disc = true;
        if (v.serial[0] && v.expected_serials[0])
            snprintf(buf, cap, "This disc is %s. This build needs %s.", v.serial, v.expected_serials);
        else if (v.serial[0])
            snprintf(buf, cap, "This disc is %s. This build is made for another disc.", v.serial);
        else
            snprintf(buf, cap, "No serial was found on this disc. This build needs %s.", v.expected_serials);
    } else if (m->netplay_supported && v.netplay_detail[0] && !v.netplay_ok) {
        safe_copy(buf, cap, v.netplay_detail);
    }
    return buf;
}

// Returns true for two calls in a row when a new wrong-disc note appears: the counter goes 2, 1, 0
// and then the result is false until the text changes. lm_adopt_rom clears the remembered text, so
// choosing the same wrong disc again reveals the note again.
bool launcher_model_disc_note_reveal(LauncherModel* m)
{
    if (!m) return false;
    char note[256];
    bool wrong = false;
    launcher_model_disc_note(m, note, sizeof note, &wrong);
    if (!wrong) {
        m->disc_note_revealed[0] = 0;
        m->disc_note_reveal_frames = 0;
        return false;
    }
    if (strcmp(note, m->disc_note_revealed) != 0) {
        safe_copy(m->disc_note_revealed, sizeof m->disc_note_revealed, note);
        m->disc_note_reveal_frames = 2;
    }
    if (m->disc_note_reveal_frames > 0) {
        --m->disc_note_reveal_frames;
        return true;
    }
    return false;
}
