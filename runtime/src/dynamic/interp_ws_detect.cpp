// Widescreen site detection in interpreted code. Overlays loaded at run
// time hold instructions the game description cannot list, so they are
// recognised by their surroundings:
//  - the column window of a scrolling 2D backdrop: the camera x (the
//    scratchpad half-word at 0x1F800176) divided by 80 through the
//    multiply-by-0x66666667 idiom, then a start and an end column taken
//    from it with two different offsets;
//  - functions with screen-space culling (SLTI/SLTIU against the screen
//    width and height) and their BLTZ cull branches.
// Each detector reads a window of up to 128 words either side of the pc
// from guest RAM (side-effect-free reads, physical addresses), computes its
// verdict once and caches it per pc; a cached verdict holds only while the
// code generation and the word at the pc are unchanged.
#include "interp_ws_detect.h"

#include "geometry/ws_cull_sites.h"
#include "geometry/ws_scene.h"
#include "machine/dirty_ram.h"
#include "psx_memory.h"

namespace {

// Decides from raw MIPS words whether a pc is a widescreen site and keeps the answers, negative
// ones included, in direct-mapped tables. A query strips the segment bits, checks its slot and, on
// a miss, copies the surrounding code into one shared buffer for the pattern scan. The backdrop
// scan starts at a MULT, traces its operands back to the magic constant and the camera load, then
// follows the quotient forward to the two instructions that form the window's edges. The cull
// queries pass their window to the cull-site helpers.
constexpr uint32_t kCacheSize = 8192;

// The pc is stored in physical form. The used flag keeps a zeroed slot from passing as a verdict
// for address 0.
struct CullEntry {
    uint32_t pc, gen, word;
    int8_t flag;
    bool used;
};
struct BackdropEntry {
    uint32_t pc, gen, word;
    int8_t kind;
    int16_t cols;
    bool used;
};

CullEntry s_cull_fn[kCacheSize];
CullEntry s_cull_bltz[kCacheSize];
BackdropEntry s_backdrop[kCacheSize];
// Each read_window call overwrites this buffer, so its contents serve one verdict only. The
// longest request is 128 words before the pc and 130 from it on, 258 in all.
uint32_t s_buf[260];

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return (int16_t)(uint16_t)w; }
inline bool is_special(uint32_t w, uint32_t f) { return op_of(w) == 0 && fn_of(w) == f; }

// Fills s_buf with the window [lo, end) around phys; returns its length and
// the window's first address.
int read_window(uint32_t phys, uint32_t after, uint32_t* lo_out)
{
    const uint32_t ram = memory_get_ram_bytes();
    // Close to the start of RAM the window is shorter in front: for 0x40 it begins at 0 and the pc
    // has index 16 instead of 128. Callers therefore derive positions from the returned start.
    const uint32_t lo = phys >= 512 ? phys - 512 : 0;
    uint32_t end = phys + after;
    if (end > ram)
        end = ram;
    int n = 0;
    for (uint32_t a = lo; a < end && n < 260; a += 4)
        s_buf[n++] = ws_peek_word(a);
    *lo_out = lo;
    return n;
}

bool cull_window_verdict(uint32_t phys, bool bltz)
{
    uint32_t lo = 0;
    const int n = read_window(phys, 516, &lo);
    if (!psx_ws_func_has_screen_cull(s_buf, n))
        return false;
    return !bltz || psx_ws_cull_bltz_at(s_buf, n, (int)((phys - lo) / 4));
}

int cull_cached(CullEntry* cache, uint32_t pc, bool bltz)
{
    // Dropping the segment bits makes 0x80012344 and 0x00012344 share one verdict. Addresses
    // beyond RAM, such as the scratchpad, are never sites.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    if (phys >= memory_get_ram_bytes())
        return 0;
    const uint32_t word = ws_peek_word(phys);
    // Addresses 32 KB apart map to the same slot and evict each other, hence the comparison of the
    // whole address.
    CullEntry& e = cache[(phys >> 2) & (kCacheSize - 1)];
    if (e.used && e.pc == phys && e.gen == g_dirty_ram_code_gen && e.word == word)
        return e.flag;
    e = CullEntry{phys, g_dirty_ram_code_gen, word, (int8_t)(cull_window_verdict(phys, bltz) ? 1 : 0), true};
    return e.flag;
}

bool is_call(uint32_t w) { return op_of(w) == 3 || is_special(w, 9); }

// The writer of reg walking back from before, through the delay slot of a
// J to its unique predecessor branch: its index, or -1. clobbered tells
// which registers a call destroys.
template <class Clobbered>
int find_writer(const uint32_t* words, int* before, int lo, int reg, int* depth, Clobbered clobbered)
{
    int i = *before - 1;
    while (i >= lo) {
        // The word at i is a J's delay slot, so the code behind it is not reached by falling
        // through. The walk resumes in the delay slot of the branch that leads there. Each such
        // hop costs one depth; a depth of 4 allows three.
        if (i - 1 >= lo && op_of(words[i - 1]) == 2) {
            const int p = psx_ws_bd_predecessor(words, i + 1, lo);
            if (p < 0 || --*depth <= 0)
                return -1;
            i = p + 1;
            continue;
        }
        const uint32_t w = words[i];
        // Beyond a call, only a register outside the clobbered set still holds its earlier value.
        if (is_call(w) && clobbered(reg))
            return -1;
        if (psx_ws_bd_written_reg(w) == reg)
            return i;
        --i;
    }
    return -1;
}

}  // namespace

extern "C" {

// Yields the general register a word writes, or -1 if it recognises none. A NOP is a shift into $0
// and yields 0, which the backward searches never look for.
int psx_ws_bd_written_reg(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f <= 7 || f == 9 || f == 16 || f == 18 || (f >= 32 && f <= 43))
            return (int)rd_of(w);
        return -1;
    }
    if ((op >= 8 && op <= 15) || (op >= 32 && op <= 38))
        return (int)rt_of(w);
    if ((op == 16 || op == 18) && rs_of(w) <= 2)
        return (int)rt_of(w);
    if (op == 3)
        return 31;
    return -1;
}

// Two branches to the same boundary leave the origin ambiguous, so they give -1 just as no branch
// does.
int psx_ws_bd_predecessor(const uint32_t* words, int boundary, int lo)
{
    int found = -1;
    // The two words before the boundary are the J and its delay slot, so the nearest candidate is
    // three back.
    for (int b = boundary - 3; b >= lo; --b) {
        const uint32_t op = op_of(words[b]);
        if (op != 1 && (op < 4 || op > 7))
            continue;
        // Offsets count from the delay slot: a branch at index 12 with offset 7 lands on 20.
        if (b + simm_of(words[b]) + 1 == boundary) {
            if (found >= 0)
                return -1;
            found = b;
        }
    }
    return found;
}

// Rebuilds a register's value by recursing from its last writer to that writer's source: LUI
// 0x6666 followed by ORI 0x6667 gives 0x66666667. On a writer it cannot evaluate it returns 0 and
// leaves value_out untouched.
int psx_ws_bd_constant(const uint32_t* words, int before, int lo, int reg, int depth, uint32_t* value_out)
{
    if (reg == 0) {
        *value_out = 0;
        return 1;
    }
    if (depth <= 0)
        return 0;
    int b = before, d = depth;
    // Only $16 to $23 are taken to survive a call.
    const int i = find_writer(words, &b, lo, reg, &d, [](int r) { return r < 16 || r > 23; });
    if (i < 0)
        return 0;
    const uint32_t w = words[i];
    const uint32_t op = op_of(w);
    uint32_t v = 0;
    if (op == 15) {
        *value_out = (w & 0xFFFFu) << 16;
        return 1;
    }
    if (op == 9 || op == 13) {
        // Searching from i finds the source as this instruction saw it, even when it overwrites
        // its own source register.
        if (!psx_ws_bd_constant(words, i, lo, (int)rs_of(w), d - 1, &v))
            return 0;
        *value_out = op == 9 ? v + (uint32_t)simm_of(w) : v | (w & 0xFFFFu);
        return 1;
    }
    if ((is_special(w, 0x21) || is_special(w, 0x25)) && (rs_of(w) == 0 || rt_of(w) == 0)) {
        const int other = (int)(rs_of(w) == 0 ? rt_of(w) : rs_of(w));
        if (!psx_ws_bd_constant(words, i, lo, other, d - 1, &v))
            return 0;
        *value_out = v;
        return 1;
    }
    return 0;
}

// Tells whether a register derives from the camera x. Amounts added on the way are ignored,
// because only the origin matters here.
int psx_ws_bd_camera(const uint32_t* words, int before, int lo, int reg, int depth)
{
    if (reg == 0 || depth <= 0)
        return 0;
    int b = before, d = depth;
    const int i = find_writer(words, &b, lo, reg, &d, [](int r) { return (r >= 1 && r <= 15) || r >= 24; });
    if (i < 0)
        return 0;
    const uint32_t w = words[i];
    const uint32_t op = op_of(w);
    if (op == 33 || op == 37) {
        uint32_t base = 0;
        // The effective address must match exactly, for example base 0x1F800000 with offset 0x176.
        return psx_ws_bd_constant(words, i, lo, (int)rs_of(w), d, &base) &&
               base + (uint32_t)simm_of(w) == 0x1F800176u;
    }
    if (op == 8 || op == 9)
        return psx_ws_bd_camera(words, i, lo, (int)rs_of(w), d - 1);
    // Only the minuend is followed, so a value the camera is subtracted from does not qualify.
    if (is_special(w, 0x23))
        return psx_ws_bd_camera(words, i, lo, (int)rs_of(w), d - 1);
    // ADDU may carry the camera in either operand, while OR counts only as a register move.
    if (is_special(w, 0x21) || (is_special(w, 0x25) && (rs_of(w) == 0 || rt_of(w) == 0)))
        return psx_ws_bd_camera(words, i, lo, (int)rs_of(w), d - 1) ||
               psx_ws_bd_camera(words, i, lo, (int)rt_of(w), d - 1);
    return 0;
}

int psx_ws_find_backdrop_windows(const uint32_t* words, int n, uint32_t base_pc, WsBackdropSite* out, int max_sites)
{
    int count = 0;
    // Two multiplies can lead to the same column, so a pc is stored once and the first finding
    // stays. Sites beyond max_sites are dropped.
    auto collect = [&](uint32_t pc, int kind, int cols) {
        for (int k = 0; k < count; ++k)
            if (out[k].pc == pc)
                return;
        if (count < max_sites)
            out[count++] = WsBackdropSite{pc, kind, cols};
    };
    for (int i = 0; i < n; ++i) {
        if (!is_special(words[i], 0x18))
            continue;
        // Either operand of the multiply may hold the magic constant.
        for (int order = 0; order < 2; ++order) {
            const int magic = (int)(order ? rt_of(words[i]) : rs_of(words[i]));
            const int camera = (int)(order ? rs_of(words[i]) : rt_of(words[i]));
            if (magic == camera)
                continue;
            const int lo = i >= 48 ? i - 48 : 0;
            uint32_t v = 0;
            if (!psx_ws_bd_constant(words, i, lo, magic, 4, &v) || v != 0x66666667u ||
                !psx_ws_bd_camera(words, i, lo, camera, 8))
                continue;
            // The column register: the first SRA by 5 of MFHI's result.
            int mfhi_rd = -1, c = -1, sra_at = -1;
            // The high word is 0.4 times the camera and the shift divides by 32, together 1/80:
            // camera 400 gives 160, then 5. A branch or jump before the shift ends the search.
            for (int j = i + 1; j <= i + 16 && j < n; ++j) {
                const uint32_t w = words[j];
                const uint32_t op = op_of(w);
                if ((op >= 1 && op <= 7) || is_special(w, 8) || is_special(w, 9))
                    break;
                if (is_special(w, 0x10))
                    mfhi_rd = (int)rd_of(w);
                else if (is_special(w, 3) && ((w >> 6) & 31) == 5 && mfhi_rd >= 0 && (int)rt_of(w) == mfhi_rd) {
                    c = (int)rd_of(w);
                    sra_at = j;
                    break;
                }
            }
            if (c < 0)
                continue;
            int cur = c, move_dst = -1;
            bool move_seen = false, addiu_seen = false;
            int move_at = -1, move_off = 0, addiu_at = -1, addiu_off = 0;
            // Both edges must follow within eight words of the shift, unless a clamp moves this
            // limit.
            int end = sra_at + 1 + 8;
            bool stop_after = false;
            for (int j = sra_at + 1; j < end && j < n; ++j) {
                const uint32_t w = words[j];
                const uint32_t op = op_of(w);
                const bool last = stop_after;
                // The delay slot of a J still executes, so one more word is examined before the
                // scan stops.
                if (op == 2) {
                    stop_after = true;
                    continue;
                }
                if (op == 3 || op == 1 || (op >= 4 && op <= 7) || is_special(w, 8) || is_special(w, 9))
                    break;
                const bool addu = is_special(w, 0x21), orr = is_special(w, 0x25);
                const int rs = (int)rs_of(w), rt = (int)rt_of(w), rd = (int)rd_of(w);
                if ((addu || orr) && ((rs == cur && rt == 0) || (rt == cur && rs == 0)) && rd != cur) {
                    if (!move_seen && !addiu_seen && j + 5 < n) {
                        // Matches a clamp to 0: the column is copied, its low 16 bits are
                        // sign-tested, and a negative copy is zeroed before k's addition is
                        // repeated. All six words are skipped, the column register stays the same,
                        // and a new eight-word limit starts at j + 6.
                        const uint32_t k = words[j + 3];
                        const bool clamp = words[j + 1] == (uint32_t)((cur << 16) | (cur << 11) | (16 << 6)) &&
                                           words[j + 2] == (uint32_t)((1u << 26) | (cur << 21) | (1u << 16) | 3u) &&
                                           op_of(k) == 9 && (int)rs_of(k) == rd && (int)rt_of(k) == cur &&
                                           words[j + 4] == (uint32_t)((rd << 11) | 0x21u) && words[j + 5] == k;
                        if (clamp) {
                            end = j + 14;
                            j += 5;
                            if (last)
                                break;
                            continue;
                        }
                    }
                    // A plain copy is an edge with offset 0. The move variables hold the first
                    // edge found and the addiu variables the second, whichever instruction made
                    // it.
                    if (!move_seen) {
                        move_seen = true;
                        move_at = j;
                        move_off = 0;
                        move_dst = rd;
                    } else if (rd != move_dst) {
                        addiu_seen = true;
                        addiu_at = j;
                        addiu_off = 0;
                    }
                } else if ((addu && (rs == cur || rt == cur)) || (is_special(w, 0x23) && (rs == cur || rt == cur))) {
                    // Before the first edge, such arithmetic is taken as part of the quotient,
                    // like the sign correction of a division, and its result becomes the column.
                    // After an edge it ends the scan.
                    if (move_seen || addiu_seen)
                        break;
                    cur = rd;
                } else if ((op == 8 || op == 9) && rs == cur && rs != move_dst) {
                    if (!move_seen) {
                        // Adding in place would destroy the column before a second edge could be
                        // taken from it.
                        if (rt == cur)
                            break;
                        move_seen = true;
                        move_at = j;
                        move_off = simm_of(w);
                        move_dst = rt;
                    } else {
                        addiu_seen = true;
                        addiu_at = j;
                        addiu_off = simm_of(w);
                    }
                } else {
                    // Once the column or the first edge is overwritten, later words no longer
                    // describe this window.
                    const int wr = psx_ws_bd_written_reg(w);
                    if (wr >= 0 && (wr == cur || (move_dst >= 0 && wr == move_dst)))
                        break;
                }
                if (addiu_seen || last)
                    break;
            }
            if (!move_seen || !addiu_seen || move_off == addiu_off)
                continue;
            // The smaller offset is the start, whichever came first in the code: -1 and 5 give a
            // window of 6 columns.
            const int cols = move_off < addiu_off ? addiu_off - move_off : move_off - addiu_off;
            const bool move_first = move_off < addiu_off;
            collect(base_pc + 4u * (uint32_t)move_at, move_first ? WS_BD_START : WS_BD_END, cols);
            collect(base_pc + 4u * (uint32_t)addiu_at, move_first ? WS_BD_END : WS_BD_START, cols);
            break;
        }
    }
    return count;
}

int psx_ws_backdrop_kind_at(const uint32_t* words, int n, uint32_t base_pc, uint32_t pc, int* cols_out)
{
    WsBackdropSite sites[32];
    // The whole window is scanned, since a column instruction is recognisable only through its
    // surroundings. Addresses are compared exactly, so pc and base_pc must use the same form.
    const int k = psx_ws_find_backdrop_windows(words, n, base_pc, sites, 32);
    for (int i = 0; i < k; ++i)
        if (sites[i].pc == pc) {
            if (cols_out)
                *cols_out = sites[i].window_cols;
            return sites[i].kind;
        }
    if (cols_out)
        *cols_out = 0;
    return WS_BD_NONE;
}

int ws_backdrop_site_kind(uint32_t pc, int* cols_out)
{
    const uint32_t phys = pc & 0x1FFFFFFCu;
    if (phys >= memory_get_ram_bytes()) {
        if (cols_out)
            *cols_out = 0;
        return WS_BD_NONE;
    }
    const uint32_t word = ws_peek_word(phys);
    BackdropEntry& e = s_backdrop[(phys >> 2) & (kCacheSize - 1)];
    // A verdict of WS_BD_NONE is cached too, which spares ordinary additions a new scan while
    // their slot stays valid.
    if (!(e.used && e.pc == phys && e.gen == g_dirty_ram_code_gen && e.word == word)) {
        uint32_t lo = 0;
        const int n = read_window(phys, 520, &lo);
        int cols = 0;
        const int kind = psx_ws_backdrop_kind_at(s_buf, n, lo, phys, &cols);
        e = BackdropEntry{phys, g_dirty_ram_code_gen, word, (int8_t)kind, (int16_t)cols, true};
    }
    if (cols_out)
        *cols_out = e.cols;
    return e.kind;
}

int ws_cull_site(uint32_t pc) { return cull_cached(s_cull_fn, pc, false); }
int ws_cull_bltz_site(uint32_t pc) { return cull_cached(s_cull_bltz, pc, true); }
}
