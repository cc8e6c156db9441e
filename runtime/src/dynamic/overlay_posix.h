#pragma once
// The platform side of the overlay cache on POSIX: listing a cache folder,
// reading a library's exported names from its ELF file without running it,
// and mapping it from the descriptor that was checked.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PsxOverlayCacheFile {
    char name[40];
    char path[768];
    uint32_t region_start;
    uint32_t content_crc;
    uint64_t mtime;
    uint64_t size;
    // Null for a file the cache may use; else one line naming it and why not.
    const char* refused;
};
typedef int (*PsxOverlayCacheVisitor)(const PsxOverlayCacheFile* file, void* opaque);

// A folder or file the cache may use: owned by this user and not writable by
// group or others (the folder must also be a folder, the file a regular
// file). 0 with a one-line reason in why otherwise.
int psx_overlay_posix_path_trusted(const char* path, int want_dir, char* why, size_t why_size);
// Calls visitor for each library name in dir, also for one the cache may
// not use (with refused set); -1 when dir is refused (why says why), else
// the number of usable files visited.
int psx_overlay_posix_scan_cache_dir(const char* dir, PsxOverlayCacheVisitor visitor, void* opaque, char* why,
                                     size_t why_size);
// The folders "cg*" of base_dir other than expected_tag that hold a library
// name: their number, the last one's name in found_tag.
int psx_overlay_posix_find_other_cache_tag(const char* base_dir, const char* expected_tag, char* found_tag,
                                           size_t found_tag_size);

// The defined dynamic symbols of an ELF64 little-endian shared object, read
// from the open file fd. Calls fn for each name; -1 on a malformed file,
// and on one whose names would pass 262144 or 16 MiB together (fn has then
// been given no more than that).
int psx_overlay_posix_elf_exports(int fd, void (*fn)(const char* name, void* opaque), void* opaque, char* why,
                                  size_t why_size);

// 1 when the ELF file fd holds a dynamic symbol table, 0 when it holds
// none (it exports nothing), -1 on a malformed file.
int psx_overlay_posix_elf_has_dynsym(int fd);

// The value the exported function name returns when its x86-64 code has
// one of the shapes compilers give "return a constant", read from the open
// file fd without running it: 1 with *value set; 0 when its code has
// another shape or it is no function (only running it would tell); -2
// when nothing of that name is exported; -1 on a malformed file.
int psx_overlay_posix_elf_constant_return(int fd, const char* name, int32_t* value, char* why, size_t why_size);

// Opens path for checking: a trusted regular file, not a link. Returns the
// descriptor or -1 (why says why).
int psx_overlay_posix_library_check_open(const char* path, char* why, size_t why_size);
// Maps the library from fd (which must still be the file at path: same
// device and inode). Null on failure with the loader's error in why.
void* psx_overlay_posix_library_open_fd(int fd, const char* path, char* why, size_t why_size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
void psx_overlay_posix_library_close(void* handle);
}
