// Interpreter watch commands: arm the freeze of the instruction log at the
// n-th dispatch of an address, the call-trace window, and the settings the
// interpreter only stores (gate, freeze target, s3 and ra-load windows),
// each reported with what the interpreter captured. Main thread only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/interp_watch.h"
#include "psx_memory.h"

namespace {

// Ordered by MIPS register number, so entry i names gpr[i] in the captured register arrays.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The 32 registers as "name":"0x..." members, then the closing braces.
void regs_tail(char* buf, size_t cap, size_t pos, const uint32_t* gpr)
{
    // snprintf returns the length it wanted, so pos can pass cap after a cut; the loop test then
    // stops before cap - pos wraps around. The 32 members take 577 characters, so a 2048-byte
    // buffer has ample room after either header.
    for (int i = 0; i < 32 && pos < cap; ++i) {
        const int n = std::snprintf(buf + pos, cap - pos, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
        pos += n > 0 ? (size_t)n : 0;
    }
    if (pos < cap)
        std::snprintf(buf + pos, cap - pos, "}}\n");
}

// Turns an snprintf result into the number of characters really stored. With cap 2048, a result of
// 3000 gives 2047, the place of the terminator, and an error gives 0. Positions advanced this way
// stay below the end of the buffer.
size_t put(char* buf, size_t cap, int n) { return n < 0 ? 0 : (size_t)n >= cap ? cap - 1 : (size_t)n; }

// The armed state is not stored anywhere; it follows from the window. Equal or reversed bounds,
// such as 0 and 0, mean disarmed.
const char* armed_text() { return g_callret_lo < g_callret_hi ? "true" : "false"; }

// "disarm": a non-zero integer or the literal true.
bool disarm_asked(const char* json)
{
    const char* v = json_find_value(json, "disarm");
    if (!v)
        return false;
    if (std::strncmp(v, "true", 4) == 0)
        return true;
    return json_get_ll(json, "disarm", 0) != 0;
}

}  // namespace

extern "C" {

// Each bound is changed only if the request names it, so one can be moved alone and a request with
// neither just reports the gate.
void cmd_dirty_insn_gate(int id, const char* json)
{
    uint32_t v;
    if (json_get_addr(json, "lo", &v))
        g_insn_gate_lo = v;
    if (json_get_addr(json, "hi", &v))
        g_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char* json)
{
    uint32_t a;
    // Stored as a physical address, so the segment bits of the address given do not matter.
    // Without addr the earlier address stays.
    if (json_get_addr(json, "addr", &a))
        g_insn_freeze_addr = a & PSX_PHYS_MASK;
    // Unlike the address, nth is not kept: a request that leaves it out sets it back to 1.
    g_insn_freeze_nth = (uint32_t)json_get_int(json, "nth", 1);
    // Every call arms afresh, even one without arguments, so nth counts dispatches from this
    // command on. Use cmd_insn_freeze_status to look without disturbing the count or the frozen
    // log.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* json)
{
    uint32_t t;
    // The target is stored as given, without the physical mask that cmd_insn_freeze applies to its
    // address.
    if (json_get_addr(json, "target", &t))
        g_insn_freeze_on_target = t;
    // The frozen flag and the snapshot are dropped even if no target was passed. Read the capture
    // with cmd_insn_freeze_snapshot before calling this again.
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char*)
{
    char buf[2048];
    // The header leaves both the regs object and the outer object open, and regs_tail closes the
    // two. The valid field is only reported, not tested, so a client must check it before using
    // the registers.
    const size_t pos = put(buf, sizeof buf,
                           std::snprintf(buf, sizeof buf,
                                         "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                                         "\"tcb\":\"0x%08X\",\"target\":\"0x%08X\",\"regs\":{",
                                         id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn,
                                         g_freeze_snap_tcb, g_insn_freeze_on_target));
    regs_tail(buf, sizeof buf, pos, g_freeze_snap_gpr);
    debug_server_send_line(buf);
}

void cmd_s3_smear_watch(int id, const char* json)
{
    uint32_t lo;
    // Only a request with lo changes the window; any other just reports the last capture. Since hi
    // starts at 0, lo without hi leaves lo < hi false, and the reply shows armed as false.
    if (json_get_addr(json, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        (void)json_get_addr(json, "hi", &hi);
        (void)json_get_addr(json, "excl", &excl);
        g_s3_smear_lo = lo, g_s3_smear_hi = hi, g_s3_smear_excl = excl;
        // Clears the old capture so that it is not taken for a hit in the new window.
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

void cmd_callret_watch(int id, const char* json)
{
    uint32_t lo, hi;
    const bool has_lo = json_get_addr(json, "lo", &lo), has_hi = json_get_addr(json, "hi", &hi);
    // Disarming is decided first, so it wins over any bounds sent with it. The lo test sits behind
    // has_lo, because lo has no value unless the request supplied one.
    if (disarm_asked(json) || (has_lo && !has_hi && lo == 0)) {
        g_callret_lo = g_callret_hi = 0;
        // Resetting the sequence also empties the listing, since the entry count is derived from
        // it. Fetch the recorded entries before disarming or setting a new window.
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}\n", id,
                              disarm_asked(json) ? ""
                                                 : ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
        return;
    }
    // A non-zero lo alone is refused and the current window keeps recording. A request with hi
    // alone is not caught here and falls through to the listing.
    if (has_lo && !has_hi) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}\n",
                              id, armed_text(), g_callret_lo, g_callret_hi);
        return;
    }
    if (has_lo) {
        // An empty or reversed window is stored all the same. It counts as disarmed, and the reply
        // says so in armed and in the note.
        g_callret_lo = lo, g_callret_hi = hi;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id,
                              g_callret_lo, g_callret_hi, armed_text(),
                              g_callret_lo < g_callret_hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    const uint64_t total = g_callret_seq;
    // The sequence counts every entry since the last reset, so it can exceed the ring size. Only
    // the newest ring-size entries can still be listed, while total reports the full count.
    const uint32_t n = total < PSX_CALLRET_RING_SIZE ? (uint32_t)total : PSX_CALLRET_RING_SIZE;
    std::vector<char> out;
    try {
        // Allows 512 bytes per entry and another 512 for the header and the closing text. A failed
        // allocation is answered with an error here, so the exception does not leave the C-linkage
        // function.
        out.resize((size_t)n * 512 + 512);
    } catch (...) {
        send_err(id, "oom");
        return;
    }
    char* buf = out.data();
    const size_t cap = out.size();
    size_t pos = put(buf, cap,
                     std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                             "\"total\":%llu,\"entries\":[",
                                   id, armed_text(), g_callret_lo, g_callret_hi, (unsigned long long)total));
    // Walks from the oldest kept entry to the newest. With a ring of 4 and a total of 10, k runs
    // from 6 to 9 and reads slots 2, 3, 0 and 1. The loop stops once 600 bytes or fewer are left,
    // which keeps room for the closing text; put keeps pos below cap, so the subtraction cannot
    // wrap.
    for (uint64_t k = total - n, first = 1; k < total && cap - pos > 600; ++k, first = 0) {
        const CallRetEnt& e = g_callret_ring[k % PSX_CALLRET_RING_SIZE];
        pos += put(buf + pos, cap - pos,
                   std::snprintf(buf + pos, cap - pos,
                                 "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,"
                                 "\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\","
                                 "\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\","
                                 "\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,"
                                 "\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                                 first ? "" : ",", (unsigned long long)e.cycle, e.frame, e.pc, e.target, e.path,
                                 e.sp_b, e.ra_b, e.s0_b, e.s3_b, e.pc_a, e.ra_a, e.sp_a, e.s0_a, e.s3_a, e.v0_a,
                                 e.bail_a, e.rfe_a, e.esc_a, e.in_exc_a, e.dstatic, e.dblocks, e.dexc, e.last_func_a));
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
}

void cmd_ra_load_watch(int id, const char* json)
{
    uint32_t v;
    // A new value discards the earlier capture. Without one the command only reports, so it can be
    // polled until valid is set.
    if (json_get_addr(json, "value", &v)) {
        g_ra_load_watch = v;
        g_ra_load_snap_valid = 0;
    }
    char buf[2048];
    const size_t pos = put(buf, sizeof buf,
                           std::snprintf(buf, sizeof buf,
                                         "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\","
                                         "\"insn\":\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                                         id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc,
                                         g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr));
    regs_tail(buf, sizeof buf, pos, g_ra_load_snap_gpr);
    debug_server_send_line(buf);
}
}
