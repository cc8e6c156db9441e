// Memory-card images and their files: load, format, crash-safe publication
// of the whole file after each write, rebinding, raw import and export, and
// temporary images for replays.
#include "memcard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel_atomic_file.h"
#include "host/host_zero.h"

namespace {

struct MemCard {
    uint8_t data[MEMCARD_SIZE];
    char filepath[512];
    int present;
    int dirty;
    uint8_t* extension;
    uint32_t extension_size;
    int extension_read_failed;
    int extension_codec_failed;
    int flush_result;
};

MemCard cards[2];
MemCard player_cards[2];
int replay_active;
MemcardExtensionLoad s_load;
MemcardExtensionSave s_save;
int s_atexit_registered;

bool card_ok(int c) { return c == 0 || c == 1; }

void drop_extension(MemCard& m)
{
    std::free(m.extension);
    m.extension = nullptr;
    m.extension_size = 0;
    m.extension_read_failed = m.extension_codec_failed = 0;
}

void clear_card(MemCard& m)
{
    drop_extension(m);
    host_zero_fill(&m, sizeof m);
}

void notify_extension_load(int c)
{
    MemCard& m = cards[c];
    m.extension_codec_failed = 0;
    if (s_load && s_save && s_load(c, m.data, m.extension, m.extension_size) < 0)
        m.extension_codec_failed = 1;
}

void frame_checksum(uint8_t* f)
{
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i)
        x ^= f[i];
    f[127] = x;
}

bool load_card_image(int c, FILE* f)
{
    MemCard& m = cards[c];
    drop_extension(m);
    if (std::fread(m.data, 1, MEMCARD_SIZE, f) != MEMCARD_SIZE)
        return false;
    const int first = std::fgetc(f);
    if (first == EOF && !std::ferror(f)) {
        notify_extension_load(c);
        return true;
    }
    uint8_t* block = first == EOF ? nullptr : (uint8_t*)std::malloc(MEMCARD_SIZE + 1);
    if (block) {
        block[0] = (uint8_t)first;
        const size_t more = std::fread(block + 1, 1, MEMCARD_SIZE, f);
        const uint32_t total = (uint32_t)(1 + more);
        if (total <= MEMCARD_SIZE && !std::ferror(f)) {
            m.extension = block;
            m.extension_size = total;
            notify_extension_load(c);
            return true;
        }
        std::free(block);
    }
    m.extension_read_failed = 1;
    return true;
}

// Creates the folder and every missing parent; errors are ignored.
void ensure_dir(const char* path)
{
    if (!path || !*path)
        return;
    char p[512];
    std::snprintf(p, sizeof p, "%s", path);
    size_t n = std::strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\'))
        p[--n] = 0;
    for (size_t i = 1; i < n; ++i)
        if (p[i] == '/' || p[i] == '\\') {
            const char keep = p[i];
            p[i] = 0;
            mkdir(p, 0777);
            p[i] = keep;
        }
    mkdir(p, 0777);
}

void parent_dir(const char* path)
{
    char p[512];
    std::snprintf(p, sizeof p, "%s", path);
    char* cut = std::strrchr(p, '/');
    if (cut && cut != p) {
        *cut = 0;
        ensure_dir(p);
    }
}

void default_name(char* out, size_t cap, const char* dir, int c) { std::snprintf(out, cap, "%s/card%d.mcd", dir, c + 1); }

// A new card file: formatted and published crash-safely, never over an
// existing file.
bool create_formatted(int c)
{
    MemCard& m = cards[c];
    memcard_format_image(m.data);
    return ostrel_atomic_file_create(m.filepath, m.data, MEMCARD_SIZE) == 1;
}

}  // namespace

extern "C" {

void memcard_format_image(uint8_t* d)
{
    std::memset(d, 0xFF, MEMCARD_SIZE);
    std::memset(d, 0, 128);
    d[0] = 0x4D;
    d[1] = 0x43;
    frame_checksum(d);
    for (int f = 1; f <= 15; ++f) {
        uint8_t* fr = d + f * 128;
        std::memset(fr, 0, 128);
        fr[0] = 0xA0;
        fr[8] = fr[9] = 0xFF;
        frame_checksum(fr);
    }
    for (int f = 16; f <= 35; ++f) {
        uint8_t* fr = d + f * 128;
        std::memset(fr, 0, 128);
        fr[0] = fr[1] = fr[2] = fr[3] = 0xFF;
        fr[8] = fr[9] = 0xFF;
        frame_checksum(fr);
    }
    std::memset(d + 36 * 128, 0, 27 * 128);
    std::memcpy(d + 63 * 128, d, 128);
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig* slots)
{
    if (replay_active)
        return;
    if (!s_atexit_registered) {
        s_atexit_registered = 1;
        std::atexit(memcard_flush_all);
    }
    for (MemCard& m : cards)
        clear_card(m);
    ensure_dir(dir);
    for (int c = 0; c < 2; ++c) {
        MemCard& m = cards[c];
        if (slots && !slots[c].enabled)
            continue;
        if (slots && slots[c].path && slots[c].path[0])
            std::snprintf(m.filepath, sizeof m.filepath, "%s", slots[c].path);
        else if (dir && dir[0])
            default_name(m.filepath, sizeof m.filepath, dir, c);
        else
            continue;
        if (FILE* f = std::fopen(m.filepath, "rb")) {
            m.present = load_card_image(c, f) ? 1 : 0;
            std::fclose(f);
        } else if (errno == ENOENT && create_formatted(c)) {
            m.present = 1;
            notify_extension_load(c);
        }
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int c) { return card_ok(c) && cards[c].present ? 1 : 0; }

int memcard_read_sector(int c, int sector, uint8_t* buf)
{
    if (!memcard_is_present(c) || sector < 0 || sector >= MEMCARD_SECTORS || !buf)
        return -1;
    std::memcpy(buf, cards[c].data + sector * 128, 128);
    return 0;
}

int memcard_write_sector(int c, int sector, const uint8_t* buf)
{
    if (!memcard_is_present(c) || sector < 0 || sector >= MEMCARD_SECTORS || !buf)
        return -1;
    std::memcpy(cards[c].data + sector * 128, buf, 128);
    cards[c].dirty = 1;
    return 0;
}

void memcard_flush(int c)
{
    if (!card_ok(c))
        return;
    MemCard& m = cards[c];
    if (!m.dirty || !m.filepath[0])
        return;
    if (m.extension_read_failed || m.extension_codec_failed) {
        m.flush_result = -2;
        return;
    }
    uint8_t* codec_block = nullptr;
    const uint8_t* block = m.extension;
    uint32_t block_len = m.extension_size;
    if (s_load && s_save) {
        codec_block = (uint8_t*)std::malloc(MEMCARD_SIZE);
        if (!codec_block) {
            m.flush_result = -1;
            return;
        }
        const int n = s_save(c, m.data, codec_block, MEMCARD_SIZE);
        if (n < 0 || n > (int)MEMCARD_SIZE) {
            std::free(codec_block);
            m.flush_result = -2;
            return;
        }
        block = codec_block;
        block_len = (uint32_t)n;
    }
    uint8_t* out = (uint8_t*)std::malloc(MEMCARD_SIZE + block_len);
    int ok = 0;
    if (out) {
        std::memcpy(out, m.data, MEMCARD_SIZE);
        if (block_len)
            std::memcpy(out + MEMCARD_SIZE, block, block_len);
        ok = ostrel_atomic_file_store(m.filepath, out, MEMCARD_SIZE + block_len);
        std::free(out);
    }
    m.flush_result = ok ? 0 : -1;
    if (!ok) {
        std::free(codec_block);
        return;
    }
    m.dirty = 0;
    if (codec_block) {
        std::free(m.extension);
        m.extension = block_len ? codec_block : nullptr;
        m.extension_size = block_len;
        if (!block_len)
            std::free(codec_block);
    }
}

void memcard_flush_all(void)
{
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int c) { return card_ok(c) ? cards[c].flush_result : -1; }

void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save)
{
    if (!load || !save) {
        s_load = nullptr;
        s_save = nullptr;
        return;
    }
    s_load = load;
    s_save = save;
    for (MemCard& m : cards)
        if (m.present)
            m.extension_codec_failed = 1;
}

int memcard_extension_codec_active(void) { return s_load && s_save ? 1 : 0; }

int memcard_summary_path(const char* path, MemcardSummary* out)
{
    if (!out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path || !*path)
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    out->exists = 1;
    uint8_t* buf = (uint8_t*)std::malloc(MEMCARD_SIZE);
    if (buf) {
        const size_t n = std::fread(buf, 1, MEMCARD_SIZE, f);
        out->size_bytes = (int64_t)n;
        if (n == MEMCARD_SIZE && buf[0] == 0x4D && buf[1] == 0x43) {
            out->valid = 1;
            for (int b = 0; b < 15; ++b) {
                const uint8_t first = buf[(b + 1) * 128];
                if (first >= 0x50 && first <= 0x5F) {
                    out->block_used[b] = 1;
                    ++out->used_blocks;
                }
            }
        }
        std::free(buf);
    }
    std::fclose(f);
    struct stat st {};
    if (stat(path, &st) == 0) {
        out->mtime = (int64_t)st.st_mtime;
        out->size_bytes = (int64_t)st.st_size;
    }
    return 0;
}

int memcard_format_file(const char* path)
{
    if (!path || !*path)
        return -1;
    uint8_t* img = (uint8_t*)std::malloc(MEMCARD_SIZE);
    if (!img)
        return -1;
    memcard_format_image(img);
    const int ok = ostrel_atomic_file_store(path, img, MEMCARD_SIZE);
    std::free(img);
    return ok ? 0 : -1;
}

int memcard_export_raw(int c, uint8_t* dst)
{
    if (!memcard_is_present(c) || !dst)
        return -1;
    std::memcpy(dst, cards[c].data, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int c, const uint8_t* src)
{
    if (!card_ok(c) || !src || !cards[c].filepath[0])
        return -1;
    MemCard& m = cards[c];
    std::memcpy(m.data, src, MEMCARD_SIZE);
    drop_extension(m);
    notify_extension_load(c);
    m.present = 1;
    m.dirty = 1;
    memcard_flush(c);
    return m.flush_result;
}

// A card moves to the new folder only where no card file exists there yet:
// an existing image in the folder is never written over.
int memcard_rebind_dir(const char* dir)
{
    if (!dir || !*dir || replay_active)
        return -1;
    ensure_dir(dir);
    int result = 0;
    for (int c = 0; c < 2; ++c) {
        MemCard& m = cards[c];
        if (!m.present && !m.filepath[0])
            continue;
        char target[512];
        default_name(target, sizeof target, dir, c);
        struct stat st {};
        if (stat(target, &st) == 0) {
            result = -1;
            continue;
        }
        if (m.extension_read_failed || m.extension_codec_failed) {
            result = -1;
            continue;
        }
        uint8_t* out = (uint8_t*)std::malloc(MEMCARD_SIZE + m.extension_size);
        int ok = 0;
        if (out) {
            std::memcpy(out, m.data, MEMCARD_SIZE);
            if (m.extension_size)
                std::memcpy(out + MEMCARD_SIZE, m.extension, m.extension_size);
            ok = ostrel_atomic_file_create(target, out, MEMCARD_SIZE + m.extension_size);
            std::free(out);
        }
        if (!ok) {
            result = -1;
            continue;
        }
        std::snprintf(m.filepath, sizeof m.filepath, "%s", target);
        m.dirty = 0;
        m.flush_result = 0;
    }
    return result;
}

int memcard_rebind_paths(const char* p0, const char* p1)
{
    if (replay_active)
        return -1;
    const char* p[2] = {p0, p1};
    for (int c = 0; c < 2; ++c)
        if (p[c] && p[c][0])
            std::snprintf(cards[c].filepath, sizeof cards[c].filepath, "%s", p[c]);
    return 0;
}

int memcard_rebind_path(int c, const char* path)
{
    if (!card_ok(c) || replay_active)
        return -1;
    MemCard& m = cards[c];
    if (path && path[0]) {
        std::snprintf(m.filepath, sizeof m.filepath, "%s", path);
        parent_dir(path);
    } else {
        m.filepath[0] = 0;
        m.present = 0;
        m.dirty = 0;
    }
    return 0;
}

int memcard_reload_bound(void)
{
    if (replay_active)
        return 0;
    for (int c = 0; c < 2; ++c) {
        MemCard& m = cards[c];
        FILE* f = m.filepath[0] ? std::fopen(m.filepath, "rb") : nullptr;
        if (f) {
            m.present = load_card_image(c, f) ? 1 : 0;
            std::fclose(f);
        } else {
            drop_extension(m);
            m.present = 0;
        }
        m.dirty = 0;
    }
    return 0;
}

int memcard_replay_supported(void)
{
    if (memcard_extension_codec_active())
        return 0;
    const MemCard* src = replay_active ? player_cards : cards;
    for (int c = 0; c < 2; ++c)
        if (src[c].extension_size || src[c].extension_read_failed || src[c].extension_codec_failed)
            return 0;
    return 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t mask)
{
    if (!images || mask > 3 || !memcard_replay_supported())
        return -1;
    if (!replay_active) {
        memcard_flush_all();
        std::memcpy(player_cards, cards, sizeof cards);
        replay_active = 1;
    }
    std::memset(cards, 0, sizeof cards);  // player records keep their own pointers
    for (int c = 0; c < 2; ++c)
        if (mask >> c & 1) {
            std::memcpy(cards[c].data, images + (size_t)c * MEMCARD_SIZE, MEMCARD_SIZE);
            cards[c].present = 1;
        }
    return 0;
}

void memcard_replay_end(void)
{
    if (!replay_active)
        return;
    std::memcpy(cards, player_cards, sizeof cards);
    replay_active = 0;
}

int memcard_debug_info(int c, const char** path_out, uint8_t* magic_out, int* present_out, int* dirty_out)
{
    if (!card_ok(c))
        return -1;
    if (path_out) *path_out = cards[c].filepath;
    if (magic_out) {
        magic_out[0] = cards[c].data[0];
        magic_out[1] = cards[c].data[1];
    }
    if (present_out) *present_out = cards[c].present;
    if (dirty_out) *dirty_out = cards[c].dirty;
    return 0;
}

int memcard_debug_read_buffer(int c, uint32_t offset, uint32_t len, uint8_t* dst)
{
    if (!memcard_is_present(c) || !dst || offset >= MEMCARD_SIZE)
        return 0;
    const uint32_t n = len < MEMCARD_SIZE - offset ? len : MEMCARD_SIZE - offset;
    std::memcpy(dst, cards[c].data + offset, n);
    return (int)n;
}

}  // extern "C"
