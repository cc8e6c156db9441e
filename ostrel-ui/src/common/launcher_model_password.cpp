// Password commit rewrites the whole file through a flushed temporary and
// keeps the previous file as "<file>.bak", so a crash never leaves a save
// half written; every other byte of the save stays as it was. A save file
// is read only when it is a regular file of bounded size, and the record's
// offset must lie inside that bound.
#include "launcher_model_password.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher_model_files.h"
#include "launcher_model_saves.h"

// All eight bytes are compared, including the closing zero.
const char kLmQvxPassMagic[8] = {'Q', 'V', 'X', 'P', 'A', 'S', 'S', 0};

namespace {

// Larger than any battery save; also bounds the record offset.
constexpr size_t kMaxSaveFile = 16u << 20;

// Uses `lstat`, so a symbolic link whose target is missing still counts as present and commit will
// not write over it.
bool present(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

}  // namespace

// Dashes and blanks may stand anywhere; any other character outside 1..8, or a thirteenth digit,
// fails the parse. "1234-5678-1234" gives twelve digits and returns 1. On failure `digits` may be
// partly filled, so callers must check the result first.
int lm_qvxpass_parse_text(const char* text, uint8_t digits[LM_QVXPASS_DIGITS])
{
    int n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c < '1' || c > '8' || n == LM_QVXPASS_DIGITS) return 0;
        digits[n++] = (uint8_t)(c - '0');
    }
    return n == LM_QVXPASS_DIGITS;
}

// The full text takes 15 bytes with its terminator: twelve digits, two dashes and the zero. A
// smaller `cap` truncates it.
void lm_qvxpass_format_text(const uint8_t d[LM_QVXPASS_DIGITS], char* out, size_t cap)
{
    if (!out || cap == 0) return;
    snprintf(out, cap, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9],
             d[10], d[11]);
}

// The order of digits matters, since each step multiplies before mixing in the next. From 90 with
// a first digit of 1: 90 * 33 = 2970, which is 154 in its low byte, and 154 ^ 1 = 155.
uint8_t lm_qvxpass_checksum(const uint8_t digits[LM_QVXPASS_DIGITS])
{
    uint8_t c = 90;
    for (int i = 0; i < LM_QVXPASS_DIGITS; ++i) c = (uint8_t)((c * 33) ^ digits[i]);
    return c;
}

int lm_qvxpass_valid(const LmQvxPassRecord* r)
{
    if (!r || memcmp(r->magic, kLmQvxPassMagic, sizeof r->magic) != 0 || r->version != 1) return 0;
    for (uint8_t d : r->digits)
        if (d < 1 || d > 8) return 0;
    return r->checksum == lm_qvxpass_checksum(r->digits);
}

// Clears the text first, so a missing file or an invalid record shows an empty password. A
// configured save-file path takes precedence, and the text file is not tried when that read fails.
void launcher_model_password_reload(LauncherModel* m)
{
    if (!m) return;
    m->password_text[0] = 0;
    if (m->password_sram_path && *m->password_sram_path) {
        uint8_t* data = nullptr;
        size_t len = 0;
        if (!lm_read_regular_file(m->password_sram_path, kMaxSaveFile, &data, &len)) return;
        const size_t off = m->password_sram_offset > 0 ? (size_t)m->password_sram_offset : 0;
        LmQvxPassRecord r;
        // `off <= len` must come first, because the subtraction is unsigned and would wrap for an
        // offset past the end.
        if (off <= len && len - off >= sizeof r) {
            memcpy(&r, data + off, sizeof r);
            if (lm_qvxpass_valid(&r)) lm_qvxpass_format_text(r.digits, m->password_text, sizeof m->password_text);
        }
        free(data);
        return;
    }
    if (m->password_save_path && *m->password_save_path)
        lm_read_first_line(m->password_save_path, m->password_text, sizeof m->password_text);
}

// A save file gets the parsed digits as a record, while a text file gets the typed line unparsed.
// The early returns skip the reload and leave the shown text alone; once a write has been tried,
// the text is read back from disk whether or not it succeeded.
bool launcher_model_password_commit(LauncherModel* m, const char* text)
{
    if (!m) return false;
    bool wrote = false;
    if (m->password_sram_path && *m->password_sram_path) {
        uint8_t digits[LM_QVXPASS_DIGITS];
        if (!lm_qvxpass_parse_text(text, digits)) return false;
        const size_t size = m->password_sram_size > 0 ? (size_t)m->password_sram_size : LM_QVXPASS_MIN_SIZE;
        const size_t off = m->password_sram_offset > 0 ? (size_t)m->password_sram_offset : 0;
        // Comparing against the bound minus the record size avoids an overflow in `off + sizeof`
        // with a huge offset.
        if (size > kMaxSaveFile || off > kMaxSaveFile - sizeof(LmQvxPassRecord)) {
            fprintf(stderr, "[launcher] password record offset %zu or size %zu is out of range\n", off, size);
            return false;
        }
        // Big enough for both the configured size and the end of the record: offset 2040 with size
        // 2048 needs 2062 bytes, because the record is 22 long.
        const size_t need = off + sizeof(LmQvxPassRecord) > size ? off + sizeof(LmQvxPassRecord) : size;
        std::vector<uint8_t> file;
        uint8_t* data = nullptr;
        size_t len = 0;
        // A file that does not exist yet is no error. The buffer stays empty and is filled with
        // zeros to `need` below.
        if (lm_read_regular_file(m->password_sram_path, kMaxSaveFile, &data, &len)) {
            file.assign(data, data + len);
            free(data);
        } else if (present(m->password_sram_path)) {
            // Something is there that we cannot read whole: leave it.
            fprintf(stderr, "[launcher] cannot update %s: not a readable save file\n", m->password_sram_path);
            return false;
        }
        // Grows a short file but does not cut a longer one, so data past `need` is kept.
        if (file.size() < need) file.resize(need, 0);
        LmQvxPassRecord r;
        memcpy(r.magic, kLmQvxPassMagic, sizeof r.magic);
        r.version = 1;
        memcpy(r.digits, digits, sizeof r.digits);
        r.checksum = lm_qvxpass_checksum(digits);
        memcpy(file.data() + off, &r, sizeof r);
        lm_make_parent_dirs(m->password_sram_path);
        wrote = lm_write_file_atomic(m->password_sram_path, file.data(), file.size(), LM_WRITE_BACKUP);
    } else if (m->password_save_path && *m->password_save_path) {
        std::string line = text ? text : "";
        line += '\n';
        char old[128];
        if (present(m->password_save_path) && !lm_read_first_line(m->password_save_path, old, sizeof old)) {
            struct stat st;
            // An empty file has no first line but is still ours to write.
            if (stat(m->password_save_path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
        }
        wrote = lm_write_file_atomic(m->password_save_path, line.data(), line.size(), LM_WRITE_BACKUP);
    } else {
        return false;
    }
    if (!wrote) fprintf(stderr, "[launcher] could not write the password file\n");
    launcher_model_password_reload(m);
    return wrote;
}
