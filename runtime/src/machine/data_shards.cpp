// Data shards. The recorder keeps flat byte maps over the whole index
// space (RAM, then the scratchpad) so that a bus note is a few array
// operations; only the pages a recording touched are scanned when its
// ranges are built and cleared when the recorder is reset.
#include "data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "data_shard_file.h"
#include "dirty_ram.h"
#include "host/host_new_file.h"
#include "host/host_user_file.h"
#include "psx_clock.h"
#include "psx_hash.h"
#include "psx_irq.h"
#include "psx_memory.h"

extern "C" {
int g_ds_recording;
}

namespace {

constexpr uint32_t kScratchIndex = 0x800000u;
constexpr uint32_t kPageCount = (DS_INDEX_SPACE + 4095) / 4096;  // 2049
constexpr uint32_t kBudget = 0x400000u;
constexpr uint32_t kChunk = 2048;
constexpr int kBuckets = 64;
// at, v0, v1, a0-a3, t0-t7, t8, t9: what a data function may leave changed.
constexpr uint8_t k_ds_gprs[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

enum PoisonCause { POISON_MMIO = 1, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE };

struct DsShard {
    DsShard* next;
    uint32_t rd_crc;
    uint32_t hits;
    DsShardImage img;
};

int s_enabled;
int s_poisoned;
uint8_t* s_rd_flag;
uint8_t* s_wr_flag;
uint8_t* s_rd_orig;
uint8_t s_page_touched[kPageCount];
uint32_t s_pages[kPageCount];
uint32_t s_npages;
uint32_t s_bytes_touched;
uint32_t s_arm_key;
CPUState* s_arm_cpu;
uint32_t s_arm_sp, s_arm_ra;
uint32_t s_arm_args[4];
uint64_t s_arm_cyc0;
DsShard* s_buckets[kBuckets];
std::vector<uint32_t> s_loaded_keys;
std::string s_cache_dir;  // empty until ds_init
DsStats s_st;

int bucket_of(uint32_t key) { return (int)((key & 0xFFu) / 4); }

// The index of a guest address; -1 ignored (ROM and above), -2 a device
// or unmapped address (poisons the recording).
int64_t ds_index_of(uint32_t addr)
{
    const uint32_t a = addr & 0x1FFFFFFFu;
    if (a < 0x800000u)
        return a & g_psx_ram_mask;
    if (a >= 0x1F800000u && a <= 0x1F8003FFu)
        return kScratchIndex + (a - 0x1F800000u);
    if (a >= 0x1FC00000u)
        return -1;
    return -2;
}

uint8_t byte_at(uint32_t idx)
{
    return idx < kScratchIndex ? g_psx_ram[idx] : g_psx_scratchpad[(idx - kScratchIndex) & 0x3FFu];
}

void poison(int cause)
{
    if (!g_ds_recording || s_poisoned)
        return;
    s_poisoned = 1;
    ++s_st.captures_poisoned;
    s_st.last_poison_key = s_arm_key;
    switch (cause) {
    case POISON_MMIO: ++s_st.poison_mmio; break;
    case POISON_DMA: ++s_st.poison_dma; break;
    case POISON_THREAD: ++s_st.poison_thread; break;
    case POISON_BUDGET: ++s_st.poison_budget; break;
    default: ++s_st.poison_stale; break;
    }
}

void touch_page(uint32_t idx)
{
    const uint32_t page = idx / 4096;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_pages[s_npages++] = page;
    }
}

uint32_t page_end(uint32_t page)
{
    const uint32_t end = (page + 1) * 4096;
    return end > DS_INDEX_SPACE ? DS_INDEX_SPACE : end;
}

void recorder_reset()
{
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i], lo = page * 4096, n = page_end(page) - lo;
        std::memset(s_rd_flag + lo, 0, n);
        std::memset(s_wr_flag + lo, 0, n);
        s_page_touched[page] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

bool maps_ready()
{
    if (s_rd_flag)
        return true;
    s_rd_flag = static_cast<uint8_t*>(std::calloc(DS_INDEX_SPACE, 1));
    s_wr_flag = static_cast<uint8_t*>(std::calloc(DS_INDEX_SPACE, 1));
    s_rd_orig = static_cast<uint8_t*>(std::malloc(DS_INDEX_SPACE));
    if (s_rd_flag && s_wr_flag && s_rd_orig)
        return true;
    std::free(s_rd_flag);
    std::free(s_wr_flag);
    std::free(s_rd_orig);
    s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
    return false;
}

// Maximal runs of set flags over the touched pages in ascending order; a
// run crosses into the next page only when that page was touched too and
// starts where the run reached.
void build_ranges(const uint8_t* flags, bool from_orig, std::vector<DsRange>* ranges, std::vector<uint8_t>* bytes)
{
    std::vector<uint32_t> pages(s_pages, s_pages + s_npages);
    for (size_t i = 1; i < pages.size(); ++i)
        for (size_t j = i; j > 0 && pages[j - 1] > pages[j]; --j)
            std::swap(pages[j - 1], pages[j]);
    ranges->clear();
    ranges->reserve(64);
    bytes->clear();
    bool open = false;
    uint32_t open_at = 0, next_expected = 0;
    for (uint32_t page : pages) {
        const uint32_t lo = page * 4096, hi = page_end(page);
        if (open && lo != next_expected) {
            ranges->push_back({open_at, next_expected - open_at});
            open = false;
        }
        for (uint32_t i = lo; i < hi; ++i) {
            if (flags[i]) {
                if (!open) {
                    open = true;
                    open_at = i;
                }
                bytes->push_back(from_orig ? s_rd_orig[i] : byte_at(i));
            } else if (open) {
                ranges->push_back({open_at, i - open_at});
                open = false;
            }
        }
        next_expected = hi;
    }
    if (open)
        ranges->push_back({open_at, next_expected - open_at});
}

void write_shard_file(const DsShard& s)
{
    if (s_cache_dir.empty())
        return;
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", s.img.key, s.rd_crc);
    const std::string path = s_cache_dir + "/" + name;
    const std::vector<uint8_t> bytes = ds_file_serialize(s.img);
    // Written beside and renamed, so a reader never sees half a shard.
    const std::string tmp = path + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 1);
    if (!f)
        return;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        std::remove(tmp.c_str());
}

void add_shard(DsShard* s)
{
    const int b = bucket_of(s->img.key);
    s->next = s_buckets[b];
    s_buckets[b] = s;
    ++s_st.shards;
}

void finalise(CPUState* cpu)
{
    auto* s = new DsShard{};
    build_ranges(s_rd_flag, true, &s->img.rd, &s->img.rd_bytes);
    build_ranges(s_wr_flag, false, &s->img.wr, &s->img.wr_bytes);
    s->rd_crc = crc32_compute(s->img.rd_bytes.data(), s->img.rd_bytes.size());
    for (int i = 0; i < 17; ++i)
        s->img.regs[i] = cpu->gpr[k_ds_gprs[i]];
    s->img.regs[17] = cpu->hi;
    s->img.regs[18] = cpu->lo;
    s->img.cyc_cost = psx_get_cycle_count() - s_arm_cyc0;
    s->img.key = s_arm_key;
    std::memcpy(s->img.args, s_arm_args, sizeof s_arm_args);
    add_shard(s);
    ++s_st.captures_ok;
    write_shard_file(*s);
}

bool key_loaded(uint32_t key)
{
    for (uint32_t k : s_loaded_keys)
        if (k == key)
            return true;
    return false;
}

// Reads one file whole (bounded by what a shard can hold) and keeps it
// when it parses as a shard of this key. The cache is a user's folder: a
// FIFO there is not waited on, and what is not a regular file within the
// bound is said and left.
void load_file(const std::string& path, uint32_t key)
{
    constexpr size_t kMaxFile = DS_FILE_HEADER_BYTES + 16 + 4 * DS_REG_COUNT + 2 * (9ull * DS_INDEX_SPACE);
    std::vector<uint8_t> data;
    std::string why;
    switch (host_user_file_read(path.c_str(), kMaxFile, data, why)) {
    case HostUserFile::Ok:
        break;
    case HostUserFile::Missing:
        return;  // removed since the folder was listed
    case HostUserFile::Refused:
        std::fprintf(stderr, "tarnwheel: data shard not read: %s\n", why.c_str());
        return;
    }
    auto* s = new DsShard{};
    if (!ds_file_parse(data.data(), data.size(), key, &s->img)) {
        delete s;
        return;
    }
    s->rd_crc = crc32_compute(s->img.rd_bytes.data(), s->img.rd_bytes.size());
    add_shard(s);
}

void load_key_files(uint32_t key)
{
    if (key_loaded(key))
        return;
    // Every key is remembered: a key left out would read its files again at
    // each entry and hold its shards twice.
    s_loaded_keys.push_back(key);
    if (s_cache_dir.empty())
        return;
    DIR* d = opendir(s_cache_dir.c_str());
    if (!d)
        return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const size_t len = std::strlen(e->d_name);
        if (len > 13 && std::strncmp(e->d_name, prefix, 9) == 0 && std::strcmp(e->d_name + len - 4, ".dss") == 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names)
        load_file(s_cache_dir + "/" + name, key);
}

bool verifies(const DsShard& s)
{
    size_t at = 0;
    for (const DsRange& r : s.img.rd)
        for (uint32_t i = 0; i < r.len; ++i)
            if (byte_at(r.idx + i) != s.img.rd_bytes[at++])
                return false;
    return true;
}

void apply(CPUState* cpu, const DsShard& s)
{
    size_t at = 0;
    for (const DsRange& r : s.img.wr) {
        for (uint32_t i = 0; i < r.len; ++i) {
            const uint32_t idx = r.idx + i;
            const uint32_t addr = idx < kScratchIndex ? 0x80000000u + idx : 0x1F800000u + (idx - kScratchIndex);
            psx_write_byte(addr, s.img.wr_bytes[at++]);
        }
        // A replayed loader may have loaded code.
        if (r.idx < kScratchIndex) {
            const uint32_t end = r.idx + r.len < kScratchIndex ? r.idx + r.len : kScratchIndex;
            dirty_ram_mark_executable_range(r.idx, end - r.idx);
        }
    }
    for (int i = 0; i < 17; ++i)
        cpu->gpr[k_ds_gprs[i]] = s.img.regs[i];
    cpu->hi = s.img.regs[17];
    cpu->lo = s.img.regs[18];
    s_st.bytes_replayed += s.img.wr_bytes.size();
    // Interrupts due during the skipped run are taken at the return address.
    const uint32_t ra = cpu->gpr[31];
    for (uint64_t left = s.img.cyc_cost; left > 0;) {
        const uint32_t chunk = left > kChunk ? kChunk : (uint32_t)left;
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(cpu, ra);
        left -= chunk;
    }
    s_st.cyc_credited += s.img.cyc_cost;
}

void note_bytes(uint32_t addr, uint32_t size, bool write)
{
    if (!g_ds_recording || s_poisoned)
        return;
    const int64_t first = ds_index_of(addr);
    if (first == -1)
        return;
    if (first < 0) {
        poison(POISON_MMIO);
        return;
    }
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t idx = (uint32_t)first + i;
        if (idx >= DS_INDEX_SPACE)
            break;
        if (write) {
            if (s_wr_flag[idx])
                continue;
            s_wr_flag[idx] = 1;
        } else {
            if (s_wr_flag[idx] || s_rd_flag[idx])
                continue;
            s_rd_flag[idx] = 1;
            s_rd_orig[idx] = byte_at(idx);
        }
        touch_page(idx);
        if (++s_bytes_touched > kBudget) {
            poison(POISON_BUDGET);
            return;
        }
    }
}

}  // namespace

extern "C" {

void ds_init(const char* cache_dir, const char* game_id)
{
    if (!cache_dir || !game_id)
        return;
    char dir[1024];
    const int n = std::snprintf(dir, sizeof dir, "%s/%s/datashards", cache_dir, game_id);
    if (n < 0 || (size_t)n >= sizeof dir)
        return;
    // Each prefix ending before a separator is made in turn.
    for (int i = 1; i <= n; ++i) {
        if (i < n && dir[i] != '/')
            continue;
        if (i <= 2)
            continue;
        const std::string prefix(dir, (size_t)i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return;
    }
    s_cache_dir = dir;
}

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

int psx_datashard_enter(CPUState* cpu, uint32_t key)
{
    if (!s_enabled)
        return 0;
    ++s_st.enters;
    s_st.last_key = key;
    if (g_ds_recording) {
        if (key == s_arm_key || cpu != s_arm_cpu)
            poison(POISON_STALE);
        return 0;
    }
    load_key_files(key);
    for (DsShard* s = s_buckets[bucket_of(key)]; s; s = s->next) {
        if (s->img.key != key || std::memcmp(s->img.args, &cpu->gpr[4], sizeof s->img.args) != 0)
            continue;
        if (!verifies(*s)) {
            ++s_st.verify_fail;
            continue;
        }
        ++s->hits;
        ++s_st.replays;
        apply(cpu, *s);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    if (!maps_ready())
        return 0;
    recorder_reset();
    s_arm_cpu = cpu;
    s_arm_key = key;
    s_arm_sp = cpu->gpr[29];
    s_arm_ra = cpu->gpr[31];
    std::memcpy(s_arm_args, &cpu->gpr[4], sizeof s_arm_args);
    s_arm_cyc0 = psx_get_cycle_count();
    g_ds_recording = 1;
    ++s_st.captures_armed;
    return 0;
}

void psx_datashard_ret(CPUState* cpu)
{
    if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[29] != s_arm_sp || cpu->gpr[31] != s_arm_ra)
        return;
    g_ds_recording = 0;
    if (!s_poisoned)
        finalise(cpu);
    recorder_reset();
}

void ds_note_read(uint32_t addr, uint32_t width) { note_bytes(addr, width, false); }
void ds_note_write(uint32_t addr, uint32_t width) { note_bytes(addr, width, true); }
void ds_note_dma_write(void) { poison(POISON_DMA); }
void ds_note_mmio(void) { poison(POISON_MMIO); }
void ds_note_thread_switch(void) { poison(POISON_THREAD); }

int ds_stats_json(char* buf, int cap)
{
    const DsStats& s = s_st;
    return std::snprintf(
        buf, buf ? (size_t)(cap > 0 ? cap : 0) : 0,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.captures_armed,
        (unsigned long long)s.captures_ok, (unsigned long long)s.captures_poisoned,
        (unsigned long long)s.verify_fail, s.shards, (unsigned long long)s.bytes_replayed,
        (unsigned long long)s.cyc_credited, g_ds_recording, s.last_key, s.last_poison_key, s.poison_mmio,
        s.poison_dma, s.poison_thread, s.poison_budget, s.poison_stale);
}

void ds_get_stats(DsStats* out)
{
    if (out)
        *out = s_st;
}

void ds_forget_all(void)
{
    for (DsShard*& head : s_buckets) {
        while (head) {
            DsShard* next = head->next;
            delete head;
            head = next;
        }
    }
    if (s_rd_flag)
        recorder_reset();
    g_ds_recording = 0;
    s_loaded_keys.clear();
    s_st = DsStats{};
}

}  // extern "C"
