#pragma once
// Overlay library cache names and manifests: the file-name forms, the
// ".ranges" manifest parser and its structural tests, CRC-32 of guest RAM
// ranges, unit lines and the path comparisons the cache uses.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    MANIFEST_PROVENANCE_AMBIGUOUS = -1,
    MANIFEST_PROVENANCE_AUTHORITY = 0,
    MANIFEST_PROVENANCE_HOSTED = 1,
    MANIFEST_PROVENANCE_ORPHAN = 2,
};
enum { CACHE_TIER_UNKNOWN = 0, CACHE_TIER_TCC = 1, CACHE_TIER_GCC = 2 };

struct ManFn {
    uint32_t entry;
    uint32_t crc;
    int has_crc;
    uint32_t lo[16];
    uint32_t len[16];
    int n;
};

// 1 when name is RRRRRRRR_CCCCCCCC.so or RRRRRRRR_CCCCCCCC_AAAAAAAA.so.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region_start, uint32_t* content_crc);
int cache_name_is_immutable(const char* name);
// Owned array (free()), or null when the file is missing or invalid; then
// why (when given) is one line naming the file and the first fault ("PATH
// is not a regular file (a FIFO)", "PATH: line 3 is longer than 128
// characters"). It steers what native code runs, so it is read as a
// library is: no wait on a FIFO, a regular file and no link, the user's
// own and closed to other writers, at most 32 MiB and 65536 functions.
ManFn* parse_manifest(const char* path, int* n, uint64_t* pair_id, int* has_pair_id, int* provenance, uint32_t* seg,
                      char* why = nullptr, size_t why_size = 0);
int man_structurally_valid(const ManFn* fn);

// Segment of a library from its parent directory's name.
uint32_t overlay_dir_segment(const char* path);
int overlay_path_tier(const char* path);
// 0 kuseg, 1 kseg0, 2 kseg1, -1 otherwise.
int overlay_seg_index(uint32_t addr);

int cache_path_equal(const char* a, const char* b);
int cache_path_has_root(const char* path, const char* root);
int unit_line(const char* path, const char* game_id, char* out, size_t cap);
int overlay_loader_unit_local(const char* line, char* out, size_t cap);

const char* overlay_loader_arch_abi(void);
uint32_t overlay_loader_codegen_hash(void);
const char* overlay_loader_lib_ext(void);

uint32_t overlay_crc32(uint32_t crc, const uint8_t* p, size_t n);
// CRC of the ranges in guest RAM; 0 when a range is not in RAM.
int overlay_ranges_crc(const uint32_t* lo, const uint32_t* len, int n, uint32_t* out);
// Every control transfer's delay slot lies in the ranges and is plain.
int ranges_delay_slots_hashed(const uint32_t* lo, const uint32_t* len, int n);
}
