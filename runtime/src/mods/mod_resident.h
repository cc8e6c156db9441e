#pragma once
// Resident packs: chosen disc files (as the running plan presents them)
// held in host memory for a mod plug-in, with blobs the plug-in derives
// from them, cached on disk as a "PSXRES01" file under a key of the plan's
// fingerprint and the spec so later starts verify instead of rebuilding.
// Identical blobs are stored once. Emulation thread only.
#include <cstdint>

extern "C" {

enum {
    PSX_RESIDENT_ALLOW_MODIFIED = 0,
    PSX_RESIDENT_REQUIRE_STOCK = 1,
};

struct PSXResidentFile {
    const char* path;          // disc path, non-empty
    uint32_t stock_size;       // size on the unmodified disc; 0: not checked
    const char* stock_sha256;  // null, or 64 lower-case hex digits of the padded content
};

struct PSXResidentSink;
struct PSXResidentPack;

// Computes extra blobs from one file (emitted through psx_resident_emit);
// non-zero on success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t padded,
                                   int stock, void* user);

struct PSXResidentSpec {
    uint32_t struct_size;  // at least 72
    const char* title;     // names the cache subdirectory
    const char* format;    // names the pack files
    const PSXResidentFile* files;
    uint32_t file_count;
    uint32_t policy;
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* derive_user;
    uint32_t keep_packs;  // older packs of this format kept; 0: 3
};

// The pack, or null (the status record says why). The pack lives until
// the process ends, also after a later preparation of the same title and
// format replaces it in the status record.
const PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t tag, const uint32_t* meta, const uint8_t* bytes,
                      uint32_t size);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t file, uint32_t* size, uint32_t* padded);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// bytes at sector lba, within one file; null when no file holds them.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint32_t* meta, uint32_t* size);
}
