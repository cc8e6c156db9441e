// Overlay library names and manifests. A manifest is read line by line with
// strict hygiene (short ASCII lines, exact hex fields) because it is the
// proof that lets native code stand in for guest bytes: anything doubtful
// makes the whole manifest invalid, and its library then never loads. CRCs
// are the standard reflected CRC-32 over the ranges in manifest order.
#include "overlay_manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host_user_file.h"
#include "psx_memory.h"

namespace {

constexpr const char* kProvenancePrefix = "# tarnwheel overlay provenance ";  // 31 bytes
// Holds more than the 128 characters a line may have, so a line of 128 followed by a CR still fits
// whole. Anything past 159 bytes is refused by its length alone.
constexpr size_t kLineStore = 159;
// The loader indexes at most 65536 functions over the whole cache, so no
// library it can use has more. Written as the compiler writes them (an F
// line and up to 16 R lines of 20 bytes), that many take under 22 MiB;
// anything past 32 MiB is not a manifest, and is not read into memory.
constexpr int kManifestMaxFunctions = 65536;
constexpr uint64_t kManifestMaxBytes = uint64_t(32) << 20;

uint32_t s_crc_table[256];
bool s_crc_ready;

// Entry i is what eight single-bit steps make of the byte i. For i = 128 seven shifts leave 1, and
// the eighth turns it into 0xEDB88320.
void crc_init()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[i] = c;
    }
    // Set only after the table is full, since overlay_crc32 takes the flag as proof that every
    // entry can be used.
    s_crc_ready = true;
}

// Gives -1 for the terminating NUL too, so the digit loops below stop at the end of a string
// without a length.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Needs eight digits in a row and stops at the first other character, so a shorter string is
// refused without reading past its NUL. A null out makes it a pure check.
bool hex8(const char* p, uint32_t* out)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int h = hexval(p[i]);
        if (h < 0)
            return false;
        v = v << 4 | (uint32_t)h;
    }
    if (out)
        *out = v;
    return true;
}

// CR counts as white space, so the end of a CRLF line reads as blank. The newline is absent
// because lines are already split at it.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A hex field of at most max_digits digits, followed by white space or the
// line end.
bool hex_field(const char*& p, int max_digits, uint64_t* out)
{
    while (is_ws(*p))
        ++p;
    uint64_t v = 0;
    int n = 0;
    while (hexval(*p) >= 0) {
        // Digits are counted before they are shifted in, so v cannot overflow. Leading zeros count
        // too: with a limit of 8, "000000001" is refused.
        if (++n > max_digits)
            return false;
        v = v << 4 | (uint64_t)hexval(*p);
        ++p;
    }
    // Refuses an empty field and one with a tail: in "12G" the loop stops at G, which is neither
    // white space nor the end. The caller's pointer has moved even then.
    if (n == 0 || (*p && !is_ws(*p)))
        return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p)
{
    while (is_ws(*p))
        ++p;
    return *p == 0;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

bool ends_with(const char* s, const char* suffix)
{
    const size_t a = std::strlen(s), b = std::strlen(suffix);
    return a >= b && std::memcmp(s + a - b, suffix, b) == 0;
}

// Drops the three segment bits: 0x00010000, 0x80010000 and 0xA0010000 all become 0x00010000, so
// addresses can be compared across segments.
uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

// A manifest's first fault, said as "PATH: what" into why (when given);
// later ones are not said, the manifest being refused whole at the first.
struct Fault {
    // Refers to the flag of parse_manifest itself, so a call to the object is what ends its line
    // loop and skips its later checks.
    bool& invalid;
    char* why;
    size_t why_size;
    const char* path;

    __attribute__((format(printf, 2, 3))) void operator()(const char* fmt, ...)
    {
        if (!invalid && why && why_size) {
            char what[160];
            va_list ap;
            va_start(ap, fmt);
            std::vsnprintf(what, sizeof what, fmt, ap);
            va_end(ap);
            std::snprintf(why, why_size, "%s: %s", path, what);
        }
        // Set even when no message is wanted; the refusal must not depend on why being given.
        invalid = true;
    }
};

// PLAIN has no delay slot, TRANSFER is a jump or branch with one, and UNKNOWN is a word this code
// will not judge. ranges_delay_slots_hashed refuses a function holding an UNKNOWN word.
enum Class { PLAIN, TRANSFER, UNKNOWN };

Class classify(uint32_t w)
{
    const uint32_t op = w >> 26;
    // In opcode 0 only jr (8) and jalr (9) transfer control. 0x03E00008, "jr ra", has opcode 0 and
    // low bits 8, hence TRANSFER.
    if (op == 0)
        return ((w & 63) == 8 || (w & 63) == 9) ? TRANSFER : PLAIN;
    // Opcodes 2 to 7 are j, jal, beq, bne, blez and bgtz.
    if (op >= 2 && op <= 7)
        return TRANSFER;
    if (op == 1) {
        // Opcode 1 picks its branch by the rt field: bltz, bgez, bltzal and bgezal are known,
        // other values are left undecided.
        const uint32_t rt = (w >> 16) & 31;
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? TRANSFER : UNKNOWN;
    }
    // The branch-likely opcodes of later MIPS processors, which may cancel their delay slot.
    if (op >= 0x14 && op <= 0x17)
        return UNKNOWN;
    // Coprocessor branches: the rs field is 8 for them, while other values are moves and commands
    // and fall through to PLAIN.
    if (op >= 0x10 && op <= 0x13 && ((w >> 21) & 31) == 8)
        return UNKNOWN;
    return PLAIN;
}

bool range_in_ram(uint32_t lo, uint32_t len)
{
    const uint32_t p = phys_of(lo);
    if (p >= 0x800000u || len == 0 || !g_psx_ram)
        return false;
    // The mask folds mirrors onto the installed RAM, but the range must then end inside it. With 2
    // MiB and a mask of 0x1FFFFF, 8 bytes at 0x801FFFFC are refused, as 0x1FFFFC + 8 passes
    // 0x200000. The 64-bit sum keeps a huge length from wrapping.
    const uint32_t off = p & g_psx_ram_mask;
    return off + (uint64_t)len <= g_psx_ram_size;
}

// Does no bounds check: callers pass only addresses inside ranges that range_in_ram has accepted.
uint32_t ram_word(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (phys_of(addr) & g_psx_ram_mask), 4);
    return v;
}

}  // namespace

extern "C" {

// The two inversions cancel between calls, so passing a result back in as crc continues the sum as
// if the pieces were one buffer. Start with 0; an empty piece leaves the value unchanged.
uint32_t overlay_crc32(uint32_t crc, const uint8_t* p, size_t n)
{
    if (!s_crc_ready)
        crc_init();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = s_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Chains the ranges in the order given, so the same ranges in another order give another CRC. One
// range outside RAM fails the whole call and leaves out unwritten.
int overlay_ranges_crc(const uint32_t* lo, const uint32_t* len, int n, uint32_t* out)
{
    uint32_t crc = 0;
    for (int i = 0; i < n; ++i) {
        if (!range_in_ram(lo[i], len[i]))
            return 0;
        crc = overlay_crc32(crc, g_psx_ram + (phys_of(lo[i]) & g_psx_ram_mask), len[i]);
    }
    *out = crc;
    return 1;
}

// Checks that the word after every jump or branch in the ranges is itself inside a range. Without
// that, a CRC over the ranges could match while a delay slot that runs with the code had changed.
int ranges_delay_slots_hashed(const uint32_t* lo, const uint32_t* len, int n)
{
    if (n < 1 || n > 16)
        return 0;
    // Comes before any read: the scan below steps by whole words and reads RAM unchecked.
    for (int i = 0; i < n; ++i)
        if ((lo[i] & 3) || len[i] < 4 || (len[i] & 3) || !range_in_ram(lo[i], len[i]))
            return 0;
    auto covered = [&](uint32_t a) {
        // One unsigned comparison tests both ends: for an address 4 below the start the difference
        // wraps to 0xFFFFFFFC, which is not below the length.
        for (int i = 0; i < n; ++i)
            if (phys_of(a) - phys_of(lo[i]) < len[i])
                return true;
        return false;
    };
    for (int i = 0; i < n; ++i) {
        for (uint32_t off = 0; off < len[i]; off += 4) {
            const uint32_t a = phys_of(lo[i]) + off;
            const Class c = classify(ram_word(a));
            if (c == UNKNOWN)
                return 0;
            if (c == TRANSFER) {
                // The slot may lie in another range. A jump in the last word of a range at
                // 0x80010000 of length 8 needs 0x80010008 covered by one of the others.
                if (!covered(a + 4))
                    return 0;
                // A transfer in a delay slot is refused, and so is an undecided word.
                if (classify(ram_word(a + 4)) != PLAIN)
                    return 0;
            }
        }
    }
    return 1;
}

// Names the platform folder that overlay_loader_unit_local puts into a line, so it must keep one
// of the prefixes that function recognises for its output to be accepted as input again.
const char* overlay_loader_arch_abi(void) { return "linux-x64"; }
uint32_t overlay_loader_codegen_hash(void) { return 0x729ED52Cu; }
const char* overlay_loader_lib_ext(void) { return ".so"; }

// Tells the segment from the top three address bits: kuseg, kseg0 and kseg1 get 0, 1 and 2.
// Addresses such as 0xC0000000 get -1, which the manifest checks treat as a refusal.
int overlay_seg_index(uint32_t addr)
{
    switch (addr >> 29) {
    case 0: return 0;
    case 4: return 1;
    case 5: return 2;
    default: return -1;
    }
}

int cache_name_is_immutable(const char* name)
{
    if (!name)
        return 0;
    const size_t n = std::strlen(name);
    // Two shapes pass: 8 + 1 + 8 + 3 = 20 characters, as in "80010000_1234ABCD.so", or 29 with a
    // further "_" and 8 characters. Whether these are hex digits is left to
    // psx_overlay_cache_name_parse.
    if (n != 20 && n != 29)
        return 0;
    if (name[8] != '_' || (n == 29 && name[17] != '_'))
        return 0;
    return ends_with(name, ".so") ? 1 : 0;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region_start, uint32_t* content_crc)
{
    if (!cache_name_is_immutable(name))
        return 0;
    uint32_t r, c;
    if (!hex8(name, &r) || !hex8(name + 9, &c))
        return 0;
    // The third group must be hex but its value is not handed out. Outputs are written only after
    // this, so a refused name leaves them untouched.
    if (std::strlen(name) == 29 && !hex8(name + 18, nullptr))
        return 0;
    if (region_start)
        *region_start = r;
    if (content_crc)
        *content_crc = c;
    return 1;
}

int man_structurally_valid(const ManFn* fn)
{
    if (!fn || !fn->has_crc || fn->n < 1 || fn->n > 16 || overlay_seg_index(fn->entry) < 0)
        return 0;
    // Bits 23 to 28 must be clear, which puts the entry below 8 MiB in its segment; 0x80800000 has
    // bit 23 set and fails.
    if ((fn->entry >> 23) & 0x3F || (fn->entry & 3))
        return 0;
    bool entry_in = false;
    for (int i = 0; i < fn->n; ++i) {
        const uint32_t lo = fn->lo[i], len = fn->len[i];
        // Ranges are written as kseg0 addresses whatever segment the entry names, so a kuseg or
        // kseg1 function still lists 0x80... starts.
        if (lo < 0x80000000u || lo > 0x807FFFFFu || (lo & 3) || (len & 3) || len < 4)
            return 0;
        const uint32_t p = phys_of(lo);
        // A range may end exactly at 8 MiB: 4 bytes at 0x807FFFFC pass.
        if ((uint64_t)p + len > 0x800000u)
            return 0;
        for (int j = 0; j < i; ++j) {
            const uint32_t q = phys_of(fn->lo[j]);
            // Ranges are half-open, so two that merely touch are not an overlap.
            if (p < q + fn->len[j] && q < p + len)
                return 0;
        }
        // The entry's whole word must fit, so the last accepted entry is start + len - 4. An entry
        // below the start wraps to a large value and fails; len is at least 4 here, so the
        // subtraction cannot wrap.
        if (phys_of(fn->entry) - p <= len - 4)
            entry_in = true;
    }
    return entry_in ? 1 : 0;
}

// Returns a malloc'ed array that the caller releases with free, or null with the reason in why.
// Outputs are optional and get their defaults first, so a failure leaves no values from an earlier
// call in them.
ManFn* parse_manifest(const char* path, int* n_out, uint64_t* pair_id, int* has_pair_id, int* provenance,
                      uint32_t* seg_out, char* why, size_t why_size)
{
    if (n_out)
        *n_out = 0;
    if (pair_id)
        *pair_id = 0;
    if (has_pair_id)
        *has_pair_id = 0;
    if (provenance)
        *provenance = MANIFEST_PROVENANCE_AUTHORITY;
    if (seg_out)
        *seg_out = 0x80000000u;
    if (why && why_size)
        why[0] = 0;
    if (!path)
        return nullptr;
    bool invalid = false;
    Fault fail{invalid, why, why_size, path};
    std::string text, refused;
    if (host_user_file_read_text_private(path, kManifestMaxBytes, text, refused) != HostUserFile::Ok) {
        if (why && why_size)
            std::snprintf(why, why_size, "%s", refused.c_str());
        return nullptr;
    }
    int cap = 1024, n = 0;
    ManFn* fns = (ManFn*)std::malloc(sizeof(ManFn) * cap);
    // A failed allocation takes the ordinary path: the flag skips the loop and the checks, and
    // freeing null at the end does nothing.
    if (!fns)
        fail("no memory for its functions");
    bool seen_s = false, seen_p = false, seen_prov = false;
    uint32_t seg = 0x80000000u;
    int prov = MANIFEST_PROVENANCE_AUTHORITY;
    char line[kLineStore + 1];
    unsigned line_no = 0;
    for (size_t at = 0; at < text.size() && !invalid;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const size_t total = end - at;
        const size_t len = total < kLineStore ? total : kLineStore;
        const bool too_long = total > kLineStore;
        bool nul = false, high = false;
        // Looks at the whole line, not just the stored part. A NUL has to be found here because
        // the string functions below would take it for the line's end and miss what follows.
        for (size_t k = at; k < end; ++k) {
            const unsigned char c = (unsigned char)text[k];
            nul = nul || c == 0;
            high = high || c >= 0x80;
        }
        std::memcpy(line, text.data() + at, len);
        line[len] = 0;
        at = end + 1;
        ++line_no;
        // Provenance first: it is a comment to every other reader.
        size_t plen = len;
        if (plen && line[plen - 1] == '\r')
            --plen;
        if (plen > 30 && std::strncmp(line, kProvenancePrefix, 31) == 0) {
            const char* v = line + 31;
            const size_t vl = plen - 31;
            // A provenance value other than the two known ones counts as ambiguous, and so does a
            // second provenance line, even one that repeats the first.
            int p = MANIFEST_PROVENANCE_AMBIGUOUS;
            if (vl == 9 && std::memcmp(v, "hosted-v1", 9) == 0)
                p = MANIFEST_PROVENANCE_HOSTED;
            else if (vl == 9 && std::memcmp(v, "orphan-v1", 9) == 0)
                p = MANIFEST_PROVENANCE_ORPHAN;
            prov = seen_prov ? MANIFEST_PROVENANCE_AMBIGUOUS : p;
            seen_prov = true;
        }
        const char* cr = (const char*)std::memchr(line, '\r', len);
        // The length is measured up to the first CR, so 128 characters and a CR pass while 129 do
        // not.
        const size_t before_cr = cr ? (size_t)(cr - line) : total;
        if (too_long || before_cr > 128) {
            fail("line %u is longer than 128 characters", line_no);
            // This break leaves the line loop; those in the switch leave only the switch, and the
            // loop then ends on the invalid flag.
            break;
        }
        if (nul || high) {
            fail("line %u holds a NUL or a byte past ASCII", line_no);
            break;
        }
        const char* p = line;
        while (is_ws(*p))
            ++p;
        const char rec = *p;
        // A record is its letter followed by white space or the line's end. Other lines, comments
        // and words such as "Size" among them, are skipped without a fault.
        if (!(rec == 'S' || rec == 'P' || rec == 'F' || rec == 'R') || (p[1] && !is_ws(p[1])))
            continue;
        ++p;
        uint64_t a = 0, b = 0;
        switch (rec) {
        case 'S':
            // S must precede every F because each entry is checked against the segment when it is
            // read. The value must be a bare segment base, with its low 29 bits zero.
            if (!hex_field(p, 8, &a) || !rest_blank(p) || seen_s || n > 0 || (a & 0x1FFFFFFFu) ||
                overlay_seg_index((uint32_t)a) < 0) {
                fail("line %u: not a first S record naming a segment", line_no);
                break;
            }
            seen_s = true;
            seg = (uint32_t)a;
            break;
        case 'P':
            if (!hex_field(p, 16, &a) || !rest_blank(p) || seen_p) {
                fail("line %u: not a single P record of a pair id", line_no);
                break;
            }
            seen_p = true;
            if (pair_id)
                *pair_id = a;
            if (has_pair_id)
                *has_pair_id = 1;
            break;
        case 'F':
            // The entry's top three bits must equal the segment's. Without an S record that is
            // 0x80000000, so an entry of 00010000 is refused.
            if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !rest_blank(p) ||
                (((uint32_t)a & 0xE0000000u) != seg)) {
                fail("line %u: not an F record of an entry in segment 0x%08X", line_no, seg);
                break;
            }
            if (n == kManifestMaxFunctions) {
                fail("line %u: more than %u functions", line_no, (unsigned)kManifestMaxFunctions);
                break;
            }
            if (n == cap) {
                // The old array stays in fns until the larger one exists, so a failed growth still
                // leaves it to be freed below. Six doublings take 1024 to the limit of 65536.
                ManFn* grown = (ManFn*)std::realloc(fns, sizeof(ManFn) * cap * 2);
                if (!grown) {
                    fail("line %u: no memory for its functions", line_no);
                    break;
                }
                fns = grown;
                cap *= 2;
            }
            // Clears the range count as well, which the R records that follow use as their index.
            std::memset(&fns[n], 0, sizeof(ManFn));
            fns[n].entry = (uint32_t)a;
            fns[n].crc = (uint32_t)b;
            fns[n].has_crc = 1;
            ++n;
            break;
        case 'R':
            if (!hex_field(p, 8, &a) || !hex_field(p, 8, &b) || !rest_blank(p)) {
                fail("line %u: not an R record of a start and a length", line_no);
                break;
            }
            if (n == 0)
                break;  // a range before any function belongs to none
            if (b == 0) {
                fail("line %u: a range of length 0", line_no);
                break;
            }
            if (fns[n - 1].n >= 16) {
                fail("line %u: a function's 17th range", line_no);
                break;
            }
            fns[n - 1].lo[fns[n - 1].n] = (uint32_t)a;
            fns[n - 1].len[fns[n - 1].n] = (uint32_t)b;
            ++fns[n - 1].n;
            break;
        }
    }
    if (!invalid && n == 0)
        fail("names no function");
    // Every function, as the loader takes the manifest whole: aligned
    // ranges in RAM, apart, holding the entry.
    for (int i = 0; i < n && !invalid; ++i)
        if (!man_structurally_valid(&fns[i]))
            fail("the function at 0x%08X has ranges that are not valid for it", fns[i].entry);
    if (!invalid) {
        // Each entry once: sorted, a repeat lies beside its first.
        std::vector<uint32_t> entries((size_t)n);
        // Compared as physical addresses; all entries share one segment, so the message can put it
        // back with an OR.
        for (int i = 0; i < n; ++i)
            entries[(size_t)i] = phys_of(fns[i].entry);
        std::sort(entries.begin(), entries.end());
        for (size_t i = 1; i < entries.size() && !invalid; ++i)
            if (entries[i] == entries[i - 1])
                fail("two functions enter at 0x%08X", entries[i] | seg);
    }
    if (invalid) {
        std::free(fns);
        // The pair id was stored while the lines were read, so a later fault has to take it back.
        // Provenance and segment are handed out only on success and still hold their defaults.
        if (pair_id)
            *pair_id = 0;
        if (has_pair_id)
            *has_pair_id = 0;
        return nullptr;
    }
    if (n_out)
        *n_out = n;
    if (provenance)
        *provenance = prov;
    if (seg_out)
        *seg_out = seg;
    return fns;
}

// Judges by the folder directly holding the file: ".../seg-kseg1/80010000_1234ABCD.so" gives
// 0xA0000000. A null path, a bare file name or another folder gives kseg0.
uint32_t overlay_dir_segment(const char* path)
{
    if (!path)
        return 0x80000000u;
    const char* end = path + std::strlen(path);
    const char* last = end;
    while (last > path && !is_slash(last[-1]))
        --last;
    if (last == path)
        return 0x80000000u;
    const char* dir_end = last - 1;
    const char* dir = dir_end;
    while (dir > path && !is_slash(dir[-1]))
        --dir;
    const size_t dl = (size_t)(dir_end - dir);
    if (dl == 9 && strncasecmp(dir, "seg-kuseg", 9) == 0)
        return 0x00000000u;
    if (dl == 9 && strncasecmp(dir, "seg-kseg1", 9) == 0)
        return 0xA0000000u;
    return 0x80000000u;
}

// Compares whole path components, ignoring case, so "gcc-x" does not count. When both names occur,
// the greater tier constant wins, whatever their order.
int overlay_path_tier(const char* path)
{
    if (!path)
        return CACHE_TIER_UNKNOWN;
    const char* p = path;
    int tier = CACHE_TIER_UNKNOWN;
    while (*p) {
        const char* s = p;
        while (*p && !is_slash(*p))
            ++p;
        const size_t l = (size_t)(p - s);
        if (l == 3 && strncasecmp(s, "gcc", 3) == 0 && tier < CACHE_TIER_GCC)
            tier = CACHE_TIER_GCC;
        else if (l == 3 && strncasecmp(s, "tcc", 3) == 0 && tier < CACHE_TIER_TCC)
            tier = CACHE_TIER_TCC;
        if (*p)
            ++p;
    }
    return tier;
}

// Ignores case and the kind of slash but resolves nothing: "a//b" and "a/b" differ. A null equals
// nothing, not even another null.
int cache_path_equal(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    const size_t n = std::strlen(a);
    if (n != std::strlen(b))
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (is_slash(a[i]) && is_slash(b[i]))
            continue;
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return 0;
    }
    return 1;
}

int cache_path_has_root(const char* path, const char* root)
{
    if (!path || !root)
        return 0;
    size_t rl = std::strlen(root);
    while (rl && is_slash(root[rl - 1]))
        --rl;
    // The path must be longer than the root, which also makes the read of path[rl] below stay
    // within it.
    if (std::strlen(path) <= rl)
        return 0;
    for (size_t i = 0; i < rl; ++i) {
        if (is_slash(path[i]) && is_slash(root[i]))
            continue;
        if (std::tolower((unsigned char)path[i]) != std::tolower((unsigned char)root[i]))
            return 0;
    }
    // A slash must follow the root, so "/cache2/a.so" is not below "/cache". The root's own
    // trailing slashes were dropped above for this test.
    return is_slash(path[rl]) ? 1 : 0;
}

int unit_line(const char* path, const char* game_id, char* out, size_t cap)
{
    if (!path || !out || cap == 0)
        return 0;
    const char* from = path;
    const size_t gl = game_id ? std::strlen(game_id) : 0;
    if (gl) {
        for (const char* p = path; *p; ++p) {
            // The character after the id is read only once the id has matched, so it lies within
            // the string. The last match wins: with id G, "/c/G/x/G/gcc/a.so" is cut to
            // "gcc/a.so".
            if (is_slash(p[0]) && strncasecmp(p + 1, game_id, gl) == 0 && is_slash(p[1 + gl]))
                from = p + gl + 2;
        }
    }
    const size_t n = std::strlen(from);
    // A result that does not fit is refused rather than cut short, since a shortened path would
    // name another file.
    if (n + 1 > cap)
        return 0;
    for (size_t i = 0; i <= n; ++i)
        out[i] = from[i] == '\\' ? '/' : from[i];
    return 1;
}

// Rewrites a line for this platform: "gcc/win-x64/seg-kseg0/a.dll" becomes
// "gcc/linux-x64/seg-kseg0/a.so". Lines without a platform as second component or a known
// extension are copied unchanged. Only "/" separates here, which is what unit_line writes.
int overlay_loader_unit_local(const char* line, char* out, size_t cap)
{
    if (!line || !out || cap == 0)
        return 0;
    auto copy = [&](const char* s) {
        const size_t n = std::strlen(s);
        if (n + 1 > cap)
            return 0;
        std::memcpy(out, s, n + 1);
        return 1;
    };
    const char* s1 = std::strchr(line, '/');
    if (!s1)
        return copy(line);
    const char* plat = s1 + 1;
    const char* s2 = std::strchr(plat, '/');
    if (!s2)
        return copy(line);
    const size_t pl = (size_t)(s2 - plat);
    bool platform = false;
    for (const char* pre : {"win-", "linux-", "macos-"}) {
        const size_t l = std::strlen(pre);
        // Something must follow the prefix: "win-" alone is no platform.
        if (pl > l && std::strncmp(plat, pre, l) == 0)
            platform = true;
    }
    size_t stem;
    if (ends_with(line, ".dll"))
        stem = std::strlen(line) - 4;
    else if (ends_with(line, ".so"))
        stem = std::strlen(line) - 3;
    else
        return copy(line);
    if (!platform || stem < (size_t)(s2 - line))
        return copy(line);
    // Joins the part before the first slash, this platform's name, and the text from the second
    // slash up to the extension. A result cut by cap returns 0, though out then holds the cut
    // text.
    const int w = std::snprintf(out, cap, "%.*s/%s%.*s%s", (int)(s1 - line), line, overlay_loader_arch_abi(),
                                (int)(stem - (size_t)(s2 - line)), s2, overlay_loader_lib_ext());
    return w >= 0 && (size_t)w < cap ? 1 : 0;
}

}  // extern "C"
