// The fingerprint's store fields, worked out from the write-all ring on
// the follower thread, against psx_fp_record_write taking every store one
// by one in the same order: a scripted stream of single stores (plain
// pages, range pages, scratchpad), runs of notes and runs whose values
// step (told with room asked and with none), stores the bus holds
// back for a batch among the others, frames without stores, a frame
// counter that jumps (back too, with stores held), bursts that lap the
// ring (one of storing loops' runs) and a write-all reset before the
// follower thread runs, then more with it, and a range armed over a page
// whose stores were held. The
// frame_fingerprint reply must carry the reference's fields at every
// VBlank, and the write-all dump the records as stored, each with its
// frame.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "cpu_state.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_fpfollow.h"
#include "debug/debug_server_frames.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_store_inline.h"
#include "own_process.h"
#include "ostrel_diagnostics/od_mailbox.h"
#include "psx_memory.h"

namespace {

std::string run(const std::string& line)
{
    od_owner_mailbox* m = od_owner_mailbox_create_psx();
    std::string out;
    std::thread caller([&] {
        od_mailbox_result* r = od_owner_mailbox_call(m, line.c_str(), 20000);
        out = od_mailbox_result_data(r);
        od_mailbox_result_destroy(r);
    });
    while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
        std::this_thread::yield();
    caller.join();
    od_owner_mailbox_destroy(m);
    return out;
}

struct Rec {
    uint64_t seq;
    uint32_t addr, val, pc, ra, frame, w;
};

struct Script {
    CPUState cpu{};
    PsxFrameFingerprint ref{};
    std::vector<std::pair<uint32_t, PsxFrameFingerprint>> snaps;
    std::deque<Rec> last;  // the newest write-all records
    uint64_t seq = 0;
    uint64_t rng = 0x9E3779B97F4A7C15ull;

    uint32_t next()
    {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return (uint32_t)rng;
    }
    void keep(const Rec& r)
    {
        last.push_back(r);
        if (last.size() > 2048)
            last.pop_front();
    }
    void one(uint32_t phys, uint32_t val, uint8_t w)
    {
        g_debug_last_store_pc = 0x80010000u + (next() & 0xFFCu);
        cpu.gpr[31] = 0x80020000u + (next() & 0xFFCu);
        debug_server_trace_write_check(phys, val ^ 1, val, w);
        psx_fp_record_write(&ref, phys, val, g_debug_last_store_pc, g_psx_ram_size);
        keep({seq++, phys, val, g_debug_last_store_pc, cpu.gpr[31], (uint32_t)s_frame_count, w});
    }
    void run_of(uint32_t n, uint32_t base)
    {
        static PsxStoreNote notes[256];
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = (next() % 3 == 0) ? 2 : 4;
            const uint32_t p = (base + 4 * i) & 0x1FFFFCu;
            const uint32_t v = w == 2 ? next() & 0xFFFFu : next();
            notes[i] = {psx_store_note_at(p, w), v, 0x80030000u + 4 * (i & 7), 0x80040000u + (next() & 0xF0u)};
        }
        debug_server_store_run(notes, n);
        for (uint32_t i = 0; i < n; ++i) {
            const PsxStoreNote& e = notes[i];
            psx_fp_record_write(&ref, e.at & 0xFFFFFFu, e.val, e.pc, g_psx_ram_size);
            keep({seq++, e.at & 0xFFFFFFu, e.val, e.pc, e.ra, (uint32_t)s_frame_count, e.at >> 24});
        }
    }
    // A storing loop's notes: one width, pc and ra, addresses one stride
    // apart (the ring keeps such a run as one mark and its values).
    void affine(uint32_t n, uint32_t base, int32_t stride, uint32_t w, uint32_t pc, uint32_t ra)
    {
        static PsxStoreNote notes[256];
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t p = (base + (uint32_t)stride * i) & 0x1FFFFFu & ~(w - 1);
            const uint32_t v = w == 4 ? next() : w == 2 ? next() & 0xFFFFu : next() & 0xFFu;
            notes[i] = {psx_store_note_at(p, w), v, pc, ra};
        }
        debug_server_store_run(notes, n);
        for (uint32_t i = 0; i < n; ++i) {
            const PsxStoreNote& e = notes[i];
            psx_fp_record_write(&ref, e.at & 0xFFFFFFu, e.val, e.pc, g_psx_ram_size);
            keep({seq++, e.at & 0xFFFFFFu, e.val, e.pc, e.ra, (uint32_t)s_frame_count, e.at >> 24});
        }
    }
    // A storing loop's run written in place whose values step from val
    // (each masked to the width): told without them, where the ring takes
    // it so.
    void stepping(uint32_t n, uint32_t p, int32_t stride, uint32_t w, uint32_t pc, uint32_t ra, uint32_t val,
                  uint32_t step)
    {
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        while (n) {
            uint32_t got = 0;
            ASSERT_NE(debug_server_run_reserve(n, &got), nullptr);
            debug_server_run_steps(p, stride, w, pc, ra, got, val, step);
            for (uint32_t i = 0; i < got; ++i, p += (uint32_t)stride, val += step) {
                psx_fp_record_write(&ref, p, val & mask, pc, g_psx_ram_size);
                keep({seq++, p, val & mask, pc, ra, (uint32_t)s_frame_count, w});
            }
            n -= got;
        }
    }
    // The same told with no room asked.
    void stepping_alone(uint32_t n, uint32_t p, int32_t stride, uint32_t w, uint32_t pc, uint32_t ra, uint32_t val,
                        uint32_t step)
    {
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        ASSERT_EQ(debug_server_run_steps(p, stride, w, pc, ra, n, val, step), 1);
        for (uint32_t i = 0; i < n; ++i, p += (uint32_t)stride, val += step) {
            psx_fp_record_write(&ref, p, val & mask, pc, g_psx_ram_size);
            keep({seq++, p, val & mask, pc, ra, (uint32_t)s_frame_count, w});
        }
    }
    // A single store with the given pc and ra.
    void one_as(uint32_t phys, uint32_t val, uint8_t w, uint32_t pc, uint32_t ra)
    {
        g_debug_last_store_pc = pc;
        cpu.gpr[31] = ra;
        debug_server_trace_write_check(phys, val ^ 1, val, w);
        psx_fp_record_write(&ref, phys, val, pc, g_psx_ram_size);
        keep({seq++, phys, val, pc, ra, (uint32_t)s_frame_count, w});
    }
    // A store as the in-place paths tell it (RAM offset p): into a plain
    // page it is held back for a batch.
    void held(uint32_t p, uint32_t val, uint8_t w)
    {
        g_debug_last_store_pc = 0x80050000u + (next() & 0xFCu);
        cpu.gpr[31] = 0x80060000u + (next() & 0x3Cu);
        const uint32_t v = w == 4 ? val : w == 2 ? val & 0xFFFFu : val & 0xFFu;
        psx_debug_store_note(p, val, w);
        psx_fp_record_write(&ref, p, v, g_debug_last_store_pc, g_psx_ram_size);
        keep({seq++, p, v, g_debug_last_store_pc, cpu.gpr[31], (uint32_t)s_frame_count, w});
    }
    void vblank()
    {
        ++s_frame_count;
        debug_server_history_frame();
        snaps.push_back({(uint32_t)s_frame_count, ref});
    }
};

bool field(const std::string& s, size_t at, const char* key, unsigned long long* v, bool hex)
{
    const size_t k = s.find(key, at);
    if (k == std::string::npos)
        return false;
    const char* p = s.c_str() + k + std::strlen(key);
    return std::sscanf(p, hex ? "\"0x%llx\"" : "%llu", v) == 1;
}

// Storing loops: one over two batches and a frame change, then on by a
// single store and past it; other strides and widths; runs too short to
// keep as one, and one that starts and ends inside a batch.
void storing_loops(Script& sc)
{
    sc.affine(256, 0x130000u, 4, 4, 0x80031000u, 0x80041000u);
    sc.affine(200, 0x130400u, 4, 4, 0x80031000u, 0x80041000u);
    s_frame_count += 1;
    sc.affine(9, 0x130720u, 4, 4, 0x80031000u, 0x80041000u);
    sc.one_as(0x130744u, 0x5A5A5A5Au, 4, 0x80031000u, 0x80041000u);
    sc.one_as(0x130744u, 0x5A5A5A5Bu, 4, 0x80031000u, 0x80041000u);  // the same address again
    sc.one_as(0x130748u, 0x6B6B6B6Bu, 4, 0x80031000u, 0x80041004u);
    sc.affine(100, 0x131000u, -2, 2, 0x80031010u, 0x80041010u);
    sc.affine(30, 0x132000u, 0, 1, 0x80031020u, 0x80041020u);
    sc.affine(64, 0x133000u, 12, 4, 0x80031030u, 0x80041030u);
    // Loops whose values step: words, halfwords down, bytes past 255, one
    // value again and again, and a run of one.
    sc.stepping(300, 0x13A000u, 4, 4, 0x80031070u, 0x80041070u, 0x9E3779B9u, 0x7F4A7C15u);
    sc.stepping(90, 0x13B000u, -2, 2, 0x80031074u, 0x80041070u, 0xFFF0u, 3);
    sc.stepping(400, 0x13C000u, 4, 1, 0x80031078u, 0x80041070u, 200, 1);
    sc.stepping(50, 0x13D000u, 4, 4, 0x8003107Cu, 0x80041070u, 0x5A5A5A5Au, 0);
    sc.stepping(1, 0x13E000u, 4, 4, 0x80031080u, 0x80041070u, 7, 9);
    sc.affine(9, 0x13E004u, 4, 4, 0x80031080u, 0x80041070u);  // the same loop's next stores, copied
    // Told with no room asked, stores held back before each (told first):
    // a loop's run, its next stores as the same loop again, short runs of
    // their own.
    sc.held(0x150040u, sc.next(), 4);
    sc.stepping_alone(200, 0x13F000u, 4, 4, 0x80031084u, 0x80041070u, 0x12345678u, 0x9E3779B9u);
    sc.held(0x150044u, sc.next(), 2);
    sc.stepping_alone(5, 0x13F320u, 4, 4, 0x80031084u, 0x80041070u, 0x12345678u + 200 * 0x9E3779B9u, 0x9E3779B9u);
    sc.held(0x150048u, sc.next(), 1);
    sc.stepping_alone(3, 0x13F400u, -2, 2, 0x80031088u, 0x80041070u, 0xFFFEu, 1);
    sc.stepping_alone(2, 0x13F500u, 4, 1, 0x8003108Cu, 0x80041070u, 0xFFu, 1);
    for (uint32_t k = 1; k <= 9; ++k)
        sc.affine(k, 0x134000u + 64 * k, 4, 4, 0x80031040u, 0x80041040u + 4 * k);
    {
        static PsxStoreNote notes[128];
        uint32_t n = 0;
        for (uint32_t k = 0; k < 5; ++k)
            notes[n++] = {psx_store_note_at(0x135000u + 8 * k, 4), sc.next(), 0x80031050u, 0x80041050u};
        for (uint32_t k = 0; k < 20; ++k)
            notes[n++] = {psx_store_note_at(0x136000u + 4 * k, 2), sc.next() & 0xFFFFu, 0x80031054u, 0x80041050u};
        for (uint32_t k = 0; k < 12; ++k)
            notes[n++] = {psx_store_note_at(0x137000u + 4 * k, 4), sc.next(), 0x80031058u + 4 * (k & 1), 0x80041050u};
        // One loop's stores, its address jumping and then its ra changing
        // mid-way.
        for (uint32_t k = 0; k < 30; ++k)
            notes[n++] = {psx_store_note_at((k < 10 ? 0x138000u : 0x139000u) + 4 * k, 4), sc.next(), 0x80031060u,
                          k < 20 ? 0x80041060u : 0x80041064u};
        debug_server_store_run(notes, n);
        for (uint32_t k = 0; k < n; ++k) {
            const PsxStoreNote& e = notes[k];
            psx_fp_record_write(&sc.ref, e.at & 0xFFFFFFu, e.val, e.pc, g_psx_ram_size);
            sc.keep({sc.seq++, e.at & 0xFFFFFFu, e.val, e.pc, e.ra, (uint32_t)s_frame_count, e.at >> 24});
        }
    }
}

}  // namespace

// The follower thread starts once per process and the ring's numbering
// lives for it, so this runs in a process of its own.
TEST(DebugFingerprintFollow, RepliesAreTheOneByOneReferences)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process";
    static Script sc;
    debug_server_set_cpu(&sc.cpu);
    debug_server_rings_init();
    ASSERT_TRUE(g_fp_following);
    const PsxMemoryDebugWatch watch = {debug_server_trace_write_check, debug_server_trace_ram_read_watch,
                                       debug_server_store_run, debug_server_store_page_plain,
                                       debug_server_store_batch};
    psx_memory_set_debug_watch(&watch);
    debug_server_hooks_set_listening(1);
    psx_fp_reset(&sc.ref);
    s_frame_count = 100;
    for (int f = 0; f < 70; ++f) {
        if (f % 7 == 6) {
            // Stores held back by the bus between the others: more than a
            // batch, a range page's (told one by one, after the held ones),
            // runs and single stores between them, and a frame counter
            // moved with stores held (as the self-check moves it back).
            for (int i = 0; i < 700; ++i) {
                const uint32_t k = sc.next() % 16;
                if (k < 11)
                    sc.held(0x150000u + 4 * (sc.next() & 0x7FFu), sc.next(), (uint8_t)(1u << (sc.next() % 3)));
                else if (k < 13)
                    sc.held(0x00079EB0u + (sc.next() & 0xCu), sc.next(), 4);
                else if (k == 13)
                    sc.run_of(1 + sc.next() % 40, 0x160000u + (sc.next() & 0xFFFu) * 4);
                else if (k == 14)
                    sc.one(0x170000u + 4 * (sc.next() & 0xFFu), sc.next(), 4);
                else if (i % 5 == 0)
                    s_frame_count -= 1;
            }
            sc.held(0x150000u, 0xAABBCCDDu, 4);
            if (f == 69)
                storing_loops(sc);  // the newest records the dump lists
        }
        switch (f % 7 == 6 ? 3 : f % 6) {
        case 0:  // plain RAM pages
            for (int i = 0; i < 300; ++i)
                sc.one(0x100000u + 4 * (sc.next() & 0x3FFu), sc.next(), 4);
            break;
        case 1:  // a page of a built-in range, bytes and halfwords, the scratchpad
            for (int i = 0; i < 200; ++i) {
                sc.one(0x00079EB0u + (sc.next() & 0xFu), sc.next() & 0xFFu, 1);
                sc.one(0x1F800000u + 2 * (sc.next() & 0x1FFu), sc.next() & 0xFFFFu, 2);
            }
            break;
        case 2:  // runs
            for (int i = 0; i < 40; ++i)
                sc.run_of(1 + sc.next() % 256, 0x120000u + (sc.next() & 0xFFFFu) * 4);
            storing_loops(sc);
            break;
        case 3:  // nothing stored this frame
            break;
        case 4:  // both kinds, and the frame counter jumps
            sc.one(0x180000u, 7, 4);
            sc.run_of(17, 0x181000u);
            s_frame_count += 1000;
            sc.one(0x180004u, 8, 4);
            break;
        case 5:
            if (f == 17) {
                // More than the ring holds between two VBlanks, nobody
                // following yet: the oldest are taken in as they go.
                for (uint32_t i = 0; i < 4194304u / 256 + 300; ++i)
                    sc.run_of(256, 0x140000u + (i & 0x3FFu) * 1024);
                // And a lap of storing loops' runs, one of them over the
                // ring's end (250 stores each).
                for (uint32_t i = 0; i < 4194304u / 250 + 300; ++i)
                    sc.affine(250, 0x140000u + (i & 0x3FFu) * 1000, 4, 4, 0x80031070u, 0x80041070u);
            }
            if (f == 29) {
                // The ring goes, what it held not yet taken in; the
                // fingerprint runs on.
                EXPECT_NE(run(R"({"cmd":"wtrace_all_reset"})").find("\"ok\":true"), std::string::npos);
                sc.seq = 0;
                sc.last.clear();
            }
            break;
        }
        sc.vblank();
        if (f == 35) {
            // From here on the thread follows.
            fp_follow_start();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (f == 47)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (f == 50) {
            // A page held stores went to gains a range: from the command on
            // its stores are the range trace's too.
            auto total = [] {
                unsigned long long v = 0;
                const std::string r = run(R"({"cmd":"wtrace_stats"})");
                EXPECT_TRUE(field(r, 0, "\"total\":", &v, false)) << r;
                return v;
            };
            sc.held(0x158000u, 1, 4);
            // Held stores count as soon as anybody asks.
            unsigned long long all = 0;
            const std::string st = run(R"({"cmd":"wtrace_all_stats"})");
            EXPECT_TRUE(field(st, 0, "\"total\":", &all, false)) << st;
            EXPECT_EQ(all, sc.seq);
            const unsigned long long before = total();
            const std::string armed = run(R"({"cmd":"wtrace_arm","lo":"0x158000","hi":"0x158010"})");
            ASSERT_NE(armed.find("\"ok\":true"), std::string::npos) << armed;
            for (uint32_t i = 0; i < 6; ++i)
                sc.held(0x158000u + 4 * (i & 3), i, 4);
            EXPECT_EQ(total(), before + 6);
            const std::string slot = armed.substr(armed.find("\"slot\":") + 7);
            EXPECT_NE(run("{\"cmd\":\"wtrace_disarm\",\"slot\":" + slot.substr(0, slot.find(',')) + "}").find("\"ok\":true"),
                      std::string::npos);
            // So does a watchpoint: the store after it is one of its hits.
            sc.held(0x159000u, 0x11, 1);
            EXPECT_NE(run(R"({"cmd":"watch","addr":"0x159000"})").find("\"ok\":true"), std::string::npos);
            sc.held(0x159000u, 0x22, 1);
            const std::string hits = run(R"({"cmd":"unwatch","addr":"0x159000"})");
            EXPECT_NE(hits.find("\"new\":\"0x22\""), std::string::npos) << hits;
        }
    }
    const std::string fp = run(R"({"cmd":"frame_fingerprint","count":32768})");
    size_t at = fp.find("\"entries\":[");
    ASSERT_NE(at, std::string::npos) << fp.substr(0, 200);
    size_t i = 0;
    for (; (at = fp.find("{\"frame\":", at)) != std::string::npos; ++at, ++i) {
        ASSERT_LT(i, sc.snaps.size());
        const auto& [frame, want] = sc.snaps[i];
        unsigned long long v;
        ASSERT_TRUE(field(fp, at, "\"frame\":", &v, false));
        EXPECT_EQ(v, frame) << i;
        const struct {
            const char* key;
            uint64_t want;
            bool hex;
        } fields[] = {{"\"wr\":", want.wr_hash, true},   {"\"pc\":", want.pc_hash, true},
                      {"\"wc\":", want.wcount, false},   {"\"ws\":", want.wsum, true},
                      {"\"sp\":", want.sp_hash, true},   {"\"sc\":", want.sp_count, false},
                      {"\"mmio\":", want.mmio_hash, true}, {"\"qc\":", want.quiet_count, false}};
        for (const auto& fl : fields) {
            ASSERT_TRUE(field(fp, at, fl.key, &v, fl.hex)) << fl.key;
            EXPECT_EQ(v, fl.want) << "snapshot " << i << " frame " << frame << " " << fl.key;
        }
    }
    EXPECT_EQ(i, sc.snaps.size());

    // The newest records, as the dump's format lays them out.
    const std::string dump = run(R"({"cmd":"wtrace_all_dump","id":3,"count":2048,"newest":1})");
    std::string want = "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(sc.seq) + ",\"available\":" +
                       std::to_string(sc.seq < 4194304u ? sc.seq : 4194304u) + ",\"entries\":[";
    char b[256];
    for (size_t k = 0; k < sc.last.size(); ++k) {
        const Rec& r = sc.last[sc.last.size() - 1 - k];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"frame\":%u,\"w\":%u}",
                      k ? "," : "", r.seq, r.addr, r.val, r.pc, r.ra, r.frame, r.w);
        want += b;
    }
    want += "],\"emitted\":" + std::to_string(sc.last.size()) + "}";
    EXPECT_EQ(dump.substr(0, dump.find_last_not_of("\r\n") + 1), want);
    debug_server_hooks_set_listening(0);
    psx_memory_set_debug_watch(nullptr);
}
