// POSIX platform layer of the overlay cache. A library is native code run
// in this process, so every file and folder on its way must belong to the
// user and be closed to other writers; the exported names (and the value an
// export that returns a constant gives) are read from the ELF file itself
// (section headers, .dynsym and its string table, the export's code) so that
// nothing of a library runs before its manifest and exports have passed;
// the mapping goes through /proc/self/fd of the descriptor that was checked,
// after confirming the published path still names that same inode.
#include "overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/host_user_file.h"
#include "overlay_manifest.h"

namespace {

constexpr uint64_t kMaxLibraryBytes = 256ull << 20;
// Symbols may share one name, so what a table hands out is not bounded by
// the file: the loader keeps every name, and a library of ours has at most
// 65536 functions with short names, far below these.
constexpr int kMaxExports = 1 << 18;
constexpr uint64_t kMaxExportNameBytes = 16ull << 20;

void say(char* why, size_t cap, const char* fmt, const char* a, const char* b = "")
{
    if (why && cap)
        std::snprintf(why, cap, fmt, a, b);
}

bool trusted_stat(const struct stat& st, bool want_dir)
{
    if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    return host_user_file_owner_closed(st);
}

bool pread_all(int fd, void* buf, size_t n, uint64_t off)
{
    uint8_t* p = (uint8_t*)buf;
    while (n) {
        const ssize_t r = pread(fd, p, n, (off_t)off);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
        off += (uint64_t)r;
    }
    return true;
}

// An ELF64 little-endian shared object's header and section headers,
// checked against the file's size.
struct ElfFile {
    int fd = -1;
    uint64_t size = 0;
    Elf64_Ehdr eh{};
    std::vector<Elf64_Shdr> sh;
};

bool elf_open(int fd, ElfFile* f, char* why, size_t why_size)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (uint64_t)st.st_size > kMaxLibraryBytes) {
        say(why, why_size, "%s", "library file missing or too large");
        return false;
    }
    f->fd = fd;
    f->size = (uint64_t)st.st_size;
    Elf64_Ehdr& eh = f->eh;
    if (f->size < sizeof eh || !pread_all(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 ||
        eh.e_shoff > f->size || (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr) > f->size - eh.e_shoff) {
        say(why, why_size, "%s", "not a 64-bit little-endian ELF shared object");
        return false;
    }
    f->sh.assign(eh.e_shnum, Elf64_Shdr{});
    if (!pread_all(fd, f->sh.data(), f->sh.size() * sizeof(Elf64_Shdr), eh.e_shoff)) {
        say(why, why_size, "%s", "ELF section headers unreadable");
        return false;
    }
    return true;
}

// Calls visit(symbol, name) for each defined global or weak symbol of the
// dynamic symbol tables until it returns false: 1 when every one was
// visited, 0 when visit stopped, -1 on a malformed table.
template <typename Visit>
int elf_each_dynsym(const ElfFile& f, char* why, size_t why_size, Visit visit)
{
    for (const Elf64_Shdr& s : f.sh) {
        if (s.sh_type != SHT_DYNSYM)
            continue;
        if (s.sh_link >= f.sh.size() || s.sh_entsize != sizeof(Elf64_Sym) || s.sh_offset > f.size ||
            s.sh_size > f.size - s.sh_offset) {
            say(why, why_size, "%s", "ELF symbol table malformed");
            return -1;
        }
        const Elf64_Shdr& str = f.sh[s.sh_link];
        if (str.sh_type != SHT_STRTAB || str.sh_offset > f.size || str.sh_size > f.size - str.sh_offset ||
            str.sh_size == 0) {
            say(why, why_size, "%s", "ELF string table malformed");
            return -1;
        }
        std::vector<Elf64_Sym> syms(s.sh_size / sizeof(Elf64_Sym));
        std::vector<char> names(str.sh_size + 1, 0);
        if (!pread_all(f.fd, syms.data(), syms.size() * sizeof(Elf64_Sym), s.sh_offset) ||
            !pread_all(f.fd, names.data(), str.sh_size, str.sh_offset)) {
            say(why, why_size, "%s", "ELF symbols unreadable");
            return -1;
        }
        for (const Elf64_Sym& y : syms) {
            const int bind = ELF64_ST_BIND(y.st_info);
            if (y.st_shndx == SHN_UNDEF || y.st_name == 0 || y.st_name >= str.sh_size)
                continue;
            if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
                continue;
            if (!visit(y, names.data() + y.st_name))
                return 0;
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int psx_overlay_posix_path_trusted(const char* path, int want_dir, char* why, size_t why_size)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0) {
        say(why, why_size, "%s: cannot be read", path ? path : "(null)");
        return 0;
    }
    if (!trusted_stat(st, want_dir != 0)) {
        say(why, why_size, "%s: refused: not a %s owned by this user and closed to other writers", path,
            want_dir ? "folder" : "regular file");
        return 0;
    }
    return 1;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, PsxOverlayCacheVisitor visitor, void* opaque, char* why,
                                     size_t why_size)
{
    if (!psx_overlay_posix_path_trusted(dir, 1, why, why_size))
        return -1;
    DIR* d = opendir(dir);
    if (!d) {
        say(why, why_size, "%s: cannot be listed", dir);
        return -1;
    }
    int visited = 0;
    while (struct dirent* e = readdir(d)) {
        uint32_t region = 0, crc = 0;
        if (!psx_overlay_cache_name_parse(e->d_name, &region, &crc))
            continue;
        PsxOverlayCacheFile f{};
        std::memcpy(f.name, e->d_name, std::strlen(e->d_name) + 1);  // 20 or 29 characters
        if (std::snprintf(f.path, sizeof f.path, "%s/%s", dir, e->d_name) >= (int)sizeof f.path)
            continue;
        struct stat st;
        if (lstat(f.path, &st) != 0)
            continue;  // gone since listed
        char refused[sizeof f.path + 96];
        if (!trusted_stat(st, false)) {
            say(refused, sizeof refused, "%s: refused: not a regular file owned by this user and closed to other writers",
                f.path);
            f.refused = refused;
            if (visitor && visitor(&f, opaque))
                break;
            continue;
        }
        f.region_start = region;
        f.content_crc = crc;
        f.mtime = (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec;
        f.size = (uint64_t)st.st_size;
        ++visited;
        if (visitor && visitor(&f, opaque))
            break;
    }
    closedir(d);
    return visited;
}

int psx_overlay_posix_find_other_cache_tag(const char* base_dir, const char* expected_tag, char* found_tag,
                                           size_t found_tag_size)
{
    if (!base_dir || !expected_tag)
        return 0;
    DIR* d = opendir(base_dir);
    if (!d)
        return 0;
    int found = 0;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "cg", 2) != 0 || std::strcmp(e->d_name, expected_tag) == 0)
            continue;
        char sub[1024];
        std::snprintf(sub, sizeof sub, "%s/%s", base_dir, e->d_name);
        DIR* s = opendir(sub);
        if (!s)
            continue;
        bool has = false;
        // Any library file counts, whether or not its name would index.
        while (struct dirent* f = readdir(s))
            if (fnmatch("*_*.so", f->d_name, 0) == 0)
                has = true;
        closedir(s);
        // Every such folder is named in turn; the last one listed stays.
        if (has) {
            if (found_tag && found_tag_size)
                std::snprintf(found_tag, found_tag_size, "%s", e->d_name);
            ++found;
        }
    }
    closedir(d);
    return found;
}

int psx_overlay_posix_elf_exports(int fd, void (*fn)(const char* name, void* opaque), void* opaque, char* why,
                                  size_t why_size)
{
    ElfFile elf;
    if (!elf_open(fd, &elf, why, why_size))
        return -1;
    int count = 0, seen_n = 0;
    uint64_t name_bytes = 0;
    // Each name once, as an export directory holds it: versioned symbols
    // (name@V1, name@@V2) and a second table repeat it.
    std::unordered_set<std::string> seen;
    // Stopped only past the bounds.
    const int r = elf_each_dynsym(elf, why, why_size, [&](const Elf64_Sym&, const char* name) {
        name_bytes += std::strlen(name);
        if (seen_n == kMaxExports || name_bytes > kMaxExportNameBytes) {
            if (why && why_size)
                std::snprintf(why, why_size, "ELF exports past %d names or %llu name bytes", kMaxExports,
                              (unsigned long long)kMaxExportNameBytes);
            return false;
        }
        ++seen_n;
        if (!seen.insert(name).second)
            return true;
        if (fn)
            fn(name, opaque);
        ++count;
        return true;
    });
    return r <= 0 ? -1 : count;
}

int psx_overlay_posix_elf_has_dynsym(int fd)
{
    ElfFile elf;
    if (!elf_open(fd, &elf, nullptr, 0))
        return -1;
    for (const Elf64_Shdr& s : elf.sh)
        if (s.sh_type == SHT_DYNSYM)
            return 1;
    return 0;
}

int psx_overlay_posix_elf_constant_return(int fd, const char* name, int32_t* value, char* why, size_t why_size)
{
    ElfFile elf;
    if (!name || !elf_open(fd, &elf, why, why_size))
        return -1;
    Elf64_Sym found{};
    bool have = false;
    if (elf_each_dynsym(elf, why, why_size, [&](const Elf64_Sym& y, const char* n) {
            if (std::strcmp(n, name) != 0)
                return true;
            found = y;
            have = true;
            return false;
        }) < 0)
        return -1;
    if (!have)
        return -2;
    // Only x86-64 code is read; a data symbol or another machine's code is
    // left to running it.
    if (elf.eh.e_machine != EM_X86_64 || ELF64_ST_TYPE(found.st_info) != STT_FUNC || found.st_shndx >= elf.sh.size())
        return 0;
    const Elf64_Shdr& text = elf.sh[found.st_shndx];
    if (text.sh_type != SHT_PROGBITS || !(text.sh_flags & SHF_EXECINSTR) || found.st_value < text.sh_addr ||
        found.st_value - text.sh_addr >= text.sh_size || text.sh_offset > elf.size ||
        text.sh_size > elf.size - text.sh_offset)
        return 0;
    const uint64_t at = found.st_value - text.sh_addr;
    uint64_t n = text.sh_size - at;
    if (found.st_size && found.st_size < n)
        n = found.st_size;
    uint8_t code[32] = {};
    if (n > sizeof code)
        n = sizeof code;
    if (!pread_all(fd, code, (size_t)n, text.sh_offset + at))
        return -1;
    // The shapes compilers give "return a constant": an optional branch
    // target mark (endbr64), an optional frame (push rbp; mov rbp, rsp),
    // mov eax, imm32 or xor eax, eax, the frame undone (pop rbp or leave),
    // ret.
    size_t p = 0;
    const auto is = [&](std::initializer_list<uint8_t> bytes) {
        if (p + bytes.size() > n)
            return false;
        size_t k = p;
        for (uint8_t b : bytes)
            if (code[k++] != b)
                return false;
        p = k;
        return true;
    };
    is({0xF3, 0x0F, 0x1E, 0xFA});
    const bool frame = is({0x55, 0x48, 0x89, 0xE5});
    int32_t v = 0;
    if (p + 5 <= n && code[p] == 0xB8) {
        std::memcpy(&v, code + p + 1, 4);
        p += 5;
    } else if (!is({0x31, 0xC0}) && !is({0x33, 0xC0})) {
        return 0;
    }
    if (frame && !is({0x5D}) && !is({0xC9}))
        return 0;
    if (!is({0xC3}) && !is({0xF3, 0xC3}))
        return 0;
    if (value)
        *value = v;
    return 1;
}

int psx_overlay_posix_library_check_open(const char* path, char* why, size_t why_size)
{
    // O_NONBLOCK: a FIFO under a library's name must not hold the open
    // until a writer comes; O_NOCTTY: nor a terminal become ours.
    const int fd = path ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    if (fd < 0) {
        say(why, why_size, "%s: cannot be opened", path ? path : "(null)");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !trusted_stat(st, false) || (uint64_t)st.st_size > kMaxLibraryBytes) {
        say(why, why_size, "%s: refused: not a regular file of this user closed to other writers (or too large)",
            path);
        close(fd);
        return -1;
    }
    // A regular file: the descriptor is read and mapped as any other.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        say(why, why_size, "%s: cannot be read", path);
        close(fd);
        return -1;
    }
    return fd;
}

void* psx_overlay_posix_library_open_fd(int fd, const char* path, char* why, size_t why_size)
{
    struct stat a, b;
    if (fd < 0 || fstat(fd, &a) != 0 || !path || stat(path, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino) {
        say(why, why_size, "%s: replaced while being checked", path ? path : "(null)");
        return nullptr;
    }
    // The loader takes a name it has mapped before for the same object
    // without looking at the file, and descriptor numbers are reused: each
    // mapping spells its path differently ("./" or "/" per bit of a count),
    // so only a file of the same inode is ever shared.
    // Mapped from the publication's worker and the main thread alike.
    static std::atomic<uint32_t> s_spelling;
    const uint32_t n = s_spelling.fetch_add(1) + 1;
    char via[128];
    size_t len = (size_t)std::snprintf(via, sizeof via, "/proc/self/fd/");
    for (int bit = 0; bit < 32 && (n >> bit); ++bit)
        len += (size_t)std::snprintf(via + len, sizeof via - len, "%s", (n >> bit) & 1u ? "./" : "/");
    std::snprintf(via + len, sizeof via - len, "%d", fd);
    void* h = dlopen(via, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        say(why, why_size, "%s", e ? e : "dlopen failed");
    }
    return h;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name)
{
    return handle && name ? dlsym(handle, name) : nullptr;
}

void psx_overlay_posix_library_close(void* handle)
{
    if (handle)
        dlclose(handle);
}

}  // extern "C"
