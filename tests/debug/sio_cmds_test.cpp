// The serial port's byte-trace and interrupt-trace listings: the
// hand-written entry text against printf of the reply formats, the
// streamed replies against the line-per-entry replies built here with
// printf, and the replies over a real 127.0.0.1 socket read by Python.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "controllers/sio_diag.h"
#include "controllers/sio_internal.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_sio_listing.h"
#include "debug_request.h"
#include "diagnostics/diag_stamps.h"

#ifndef __SANITIZE_THREAD__
// While set, array allocations that may fail do: a listing then finds no
// memory for its copy.
static std::atomic<bool> s_refuse_nothrow_arrays{false};

// Otherwise the plain array form, so that delete[] (not replaced) matches.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    // An atomic, since a test flips it while a second thread is running and may allocate too.
    if (s_refuse_nothrow_arrays.load())
        return nullptr;
    // The function is noexcept, so a bad_alloc that got out would end the process; it becomes the
    // null that callers of the nothrow form check for.
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}
#endif

namespace {

using debug_test::drain;
using debug_test::run;

// The listings below apply this one capacity to both rings, the byte trace and the interrupt
// trace.
constexpr uint32_t kCap = SIO_TRACE_CAP;

// The attribute sits on a declaration of its own because GCC does not take one after the
// declarator of a definition. It lets the compiler check each call's arguments against its format.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    // Longer text is cut at 1023 characters without a sign, so only single entries, reply heads
    // and requests go through here; whole listings are joined as strings.
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The reply formats, by printf.
std::string ref_trace(const SioTraceEntry& e)
{
    // No newline at the end: the callers add it, and the comma between entries, so the same text
    // also serves to check a bare entry.
    return fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
               "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
               "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
               e.seq, e.tx, e.rx, e.mc_state_pre, e.mc_state_post, e.dev_pre, e.dev_post, e.ctrl, e.func_addr,
               e.was_abort, e.irq_countdown, e.in_exception, e.counter_7514, e.cop0_sr, e.slot0_state, e.slot1_state);
}

std::string ref_irq(const SioIrqEntry& e)
{
    // Any source but 1 and 2, so 0 and 3 to 255, is listed as "unknown".
    const char* src = e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown";
    // The X widths are minimums: a ctrl of 0x12345 prints as five digits, and the hand-written
    // text has to do the same.
    return fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
               "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
               "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
               e.seq, src, e.slot, e.delay_applied, e.byte_seq, e.mc_state, e.active_device, e.ctrl, e.func_addr,
               e.counter_7514, e.i_stat_before, e.i_stat_after);
}

// A value that is often at an edge: 0, the type's maximum, a power of ten
// or of sixteen around a digit change, else anything.
template <class T>
T pick(std::mt19937& rng)
{
    // The inner cast matters for narrow types: ~ on a uint8_t works on an int and gives -1, which
    // the cast brings back to 255 before it is widened. Without it the maximum would be that of 64
    // bits.
    const uint64_t max = (uint64_t)(T)~(T)0;
    static const uint64_t edges[] = {0, 1, 9, 10, 99, 100, 255, 256, 999, 1000, 0xFFFF, 0x10000, 99999, 100000,
                                     999999999, 1000000000, 0xFFFFFFFFull, 0xFFFFFFF, 0x10000000};
    const uint32_t r = rng();
    // The two low bits choose the branch and the bits above them the edge. Edges too wide for T
    // are cut down to it: for a uint8_t, 256 becomes 0 and 1000 becomes 232.
    if (r % 4 == 0)
        return (T)edges[(r >> 2) % (sizeof edges / sizeof edges[0])];
    if (r % 4 == 1)
        return (T)max;
    return (T)(((uint64_t)rng() << 32 | rng()) & max);
}

// Each round fills one entry of either kind and compares the hand-written text with printf's.
// ASSERT stops at the first difference, so one wrong digit rule does not print thousands of
// failures.
TEST(SioListing, EntryTextMatchesPrintf)
{
    // The fixed seed makes a failing entry come up again on the next run.
    std::mt19937 rng(0x5105);
    char out[SIO_LISTING_LINE_MAX];
    for (int i = 0; i < 200000; ++i) {
        SioTraceEntry t{};
        t.seq = pick<uint32_t>(rng);
        t.tx = pick<uint8_t>(rng);
        t.rx = pick<uint8_t>(rng);
        t.mc_state_pre = pick<uint8_t>(rng);
        t.mc_state_post = pick<uint8_t>(rng);
        t.dev_pre = pick<uint8_t>(rng);
        t.dev_post = pick<uint8_t>(rng);
        t.ctrl = pick<uint16_t>(rng);
        t.func_addr = pick<uint32_t>(rng);
        t.was_abort = pick<uint8_t>(rng);
        t.irq_countdown = pick<uint8_t>(rng);
        t.in_exception = pick<uint8_t>(rng);
        t.counter_7514 = pick<uint8_t>(rng);
        t.cop0_sr = pick<uint32_t>(rng);
        t.slot0_state = pick<uint8_t>(rng);
        t.slot1_state = pick<uint8_t>(rng);
        const size_t n = sio_listing_trace_entry(out, t);
        ASSERT_LT(n, SIO_LISTING_LINE_MAX);
        // The text is taken by the returned length, so a wrong length fails here as well as a
        // wrong character.
        ASSERT_EQ(std::string(out, n), ref_trace(t));

        SioIrqEntry q{};
        q.seq = pick<uint32_t>(rng);
        q.byte_seq = pick<uint32_t>(rng);
        q.i_stat_before = pick<uint32_t>(rng);
        q.i_stat_after = pick<uint32_t>(rng);
        q.mc_state = pick<uint32_t>(rng);
        q.active_device = pick<uint32_t>(rng);
        q.ctrl = pick<uint32_t>(rng);  // wider than its four digits at times
        q.func_addr = pick<uint32_t>(rng);
        q.counter_7514 = pick<uint32_t>(rng);
        // Three times in four the source is 0, 1 or 2, so that the named ones come up often; a
        // plain random byte would nearly always be "unknown".
        q.source = (uint8_t)(rng() % 4 == 0 ? pick<uint8_t>(rng) : rng() % 3);
        q.slot = pick<uint8_t>(rng);
        q.delay_applied = pick<uint8_t>(rng);
        const size_t m = sio_listing_irq_entry(out, q);
        ASSERT_LT(m, SIO_LISTING_LINE_MAX);
        ASSERT_EQ(std::string(out, m), ref_irq(q));
    }
}

// Ring contents with every field moving, keyed to the sequence number so
// a reader can rebuild them.
void trace_bytes(uint32_t n)
{
    // The getter needs somewhere to put these, but only its return value is used here.
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The total so far is the sequence number the next entry gets, so the values below can be
        // worked out from an entry's seq alone. For s = 1000: tx 0xE8, rx 0x03, mc_pre 6, mc_post
        // 0, dev_pre 1, dev_post 1, abort 0. The Python script of the full-ring test repeats these
        // formulas, so a change here must be made there too.
        const uint32_t s = sio_get_trace(&buf, &widx);
        sio_ctrl = (uint16_t)(s * 40503u);
        g_debug_current_func_addr = 0x80000000u | ((s * 2654435761u) & 0x1FFFFFFFu);
        sio_diag_trace_byte((uint8_t)s, (uint8_t)(s >> 8), (uint8_t)(s % 7), (uint8_t)(s % 5), (uint8_t)(s % 3),
                            (uint8_t)((s >> 2) % 3), (uint8_t)(s & 1));
    }
}

// Fills the interrupt ring in the same way, with values that follow from the total before each
// call.
void irqs(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = sio_get_irq_ring(nullptr, nullptr);
        sio_ctrl = (uint16_t)(s * 7919u);
        g_debug_current_func_addr = 0x80010000u + s * 4;
        // Three interrupts in a row share a byte number: s = 3, 4 and 5 all belong to byte 1. A
        // window over byte numbers therefore has to find several entries for each.
        sio_diag_irq(s / 3, s * 0x01010101u, ~s, (uint8_t)(s % 11), (uint8_t)(s % 4), (uint8_t)(s & 1),
                     (uint8_t)(s % 9));
    }
}

// The replies as one line per entry: the listing rules over the ring,
// each text by printf and a newline.
std::string line(const std::string& s) { return s + "\n"; }

// Lists the newest entries, oldest of them first. The head, each entry and the tail are lines of
// their own, and the tail's text already ends in a newline, so the reply closes with "]}" and an
// empty line.
std::string ref_sio_trace(int id, long long count)
{
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_trace(&buf, &widx);
    const long long held = total < kCap ? total : kCap;
    // First into 1 to the capacity, then down to what the ring holds: a count of 0 gives one
    // entry, but an empty ring gives none.
    count = count < 1 ? 1 : count > kCap ? kCap : count;
    if (count > held)
        count = held;
    std::string out = line(fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, (int)count));
    // widx is the slot the next entry goes to, so the newest one lies just before it. The capacity
    // is added to keep the sum from going negative: with widx 5 and count 64, start is kCap - 59.
    const long long start = ((long long)widx - count + kCap) % kCap;
    // The comma stands before every entry but the first, on a line of its own, since the entry
    // before it has already ended its line.
    for (long long i = 0; i < count; ++i)
        out += (i ? ",\n" : "") + line(ref_trace(buf[(start + i) % kCap]));
    return out + line("]}\n");
}

// Lists the entries numbered s - before to s + after, both ends included, as far as the ring still
// holds them.
std::string ref_sio_trace_window(int id, long long s, long long before, long long after)
{
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_trace(&buf, &widx);
    const uint64_t oldest = total > kCap ? total - kCap : 0;
    // Compared before subtracting, so a window reaching back past entry 0 starts at 0 and does not
    // wrap. With s = 100 and before = 200, lo is 0.
    uint64_t lo = before < s ? (uint64_t)(s - before) : 0;
    if (lo < oldest)
        lo = oldest;
    // A window wholly past the newest entry comes out empty: for s = total + 50 and before = 8, lo
    // is total + 42 while hi is cut to total - 1.
    uint64_t hi = (uint64_t)s + (uint64_t)after;
    if (hi >= total)
        hi = total ? total - 1 : 0;
    std::string out = line(fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                               (uint32_t)oldest, (int)s));
    int emitted = 0;
    // The test of total is needed for an empty ring, where lo and hi are both 0 and slot 0 would
    // otherwise be looked at.
    for (uint64_t q = lo; total && q <= hi; ++q) {
        const SioTraceEntry& e = buf[q % kCap];
        // Slot q % kCap is only where entry q belongs; the stored number tells whether it is the
        // one lying there.
        if (e.seq != (uint32_t)q)
            continue;
        out += (emitted++ ? ",\n" : "") + line(ref_trace(e));
    }
    return out + line(fmt("],\"emitted\":%d}\n", emitted));
}

// The count bounds the entries looked at, not those that match. "shown" is that number before the
// filter and "emitted" the number listed after it; a negative src means no filter.
std::string ref_sio_irq_dump(int id, long long count, int src)
{
    const SioIrqEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_irq_ring(&buf, &widx);
    const long long held = total < kCap ? total : kCap;
    count = count < 1 ? 1 : count > kCap ? kCap : count;
    if (count > held)
        count = held;
    std::string out = line(fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                               total, (int)count, src));
    const long long start = ((long long)widx - count + kCap) % kCap;
    int emitted = 0;
    for (long long i = 0; i < count; ++i) {
        const SioIrqEntry& e = buf[(start + i) % kCap];
        if (src >= 0 && e.source != src)
            continue;
        // The comma goes by the entries written and not by i, because the first entries looked at
        // may have been filtered out.
        out += (emitted++ ? ",\n" : "") + line(ref_irq(e));
    }
    return out + line(fmt("],\"emitted\":%d}\n", emitted));
}

// The window is over byte numbers, which are not slot numbers and can repeat, so every held entry
// is looked at, from the oldest on.
std::string ref_sio_irq_window(int id, long long b, long long before, long long after, int src)
{
    const SioIrqEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_irq_ring(&buf, &widx);
    const uint32_t held = total < kCap ? total : kCap;
    const uint64_t lo = before < b ? (uint64_t)(b - before) : 0;
    const uint64_t hi = (uint64_t)b + (uint64_t)after;
    std::string out = line(fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                               "\"entries\":[",
                               id, total, held, (int)b, src));
    int emitted = 0;
    for (uint32_t i = 0; i < held; ++i) {
        // The oldest held entry is number total - held. With total = kCap + 777 the walk starts at
        // slot 777 and wraps once.
        const SioIrqEntry& e = buf[(total - held + i) % kCap];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != src))
            continue;
        out += (emitted++ ? ",\n" : "") + line(ref_irq(e));
    }
    return out + line(fmt("],\"emitted\":%d}\n", emitted));
}

// A request and the whole text of its reply. The wanted text is built from the ring when the list
// of cases is written, so nothing may be added to the rings before the cases have run.
struct Case {
    std::string request;
    std::string want;
};

void expect_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const std::string got = run(c.request);
        // The sizes are compared first and the texts only as a bool: EXPECT_EQ on the strings
        // would print listings of up to thousands of entries on a failure.
        ASSERT_EQ(got.size(), c.want.size()) << c.request;
        EXPECT_TRUE(got == c.want) << c.request;
    }
}

// First in the file, so the rings are still empty (each test also runs
// in a process of its own).
TEST(SioListing, EmptyRingsGiveEmptyLists)
{
    // The wanted texts below spell out a total of 0, so an entry left by other code must stop the
    // test here.
    ASSERT_EQ(sio_get_trace(nullptr, nullptr), 0u);
    ASSERT_EQ(sio_get_irq_ring(nullptr, nullptr), 0u);
    // Two of the texts are written out by hand, which also pins the defaults id 0 or as given, src
    // -1, and the blank last line. The window cases rely on the defaults before = 8 and after =
    // 16.
    expect_cases({
        {R"({"cmd":"sio_trace","id":1,"count":9})", "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"sio_trace_window","seq":0})", ref_sio_trace_window(0, 0, 8, 16)},
        {R"({"cmd":"sio_irq_dump","id":2})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"shown\":0,\"src_filter\":-1,\"entries\":[\n],\"emitted\":0}\n\n"},
        {R"({"cmd":"sio_irq_window","byte_seq":5,"src":1})", ref_sio_irq_window(0, 5, 8, 16, 1)},
    });
    debug_test::expect_json(run(R"({"cmd":"sio_irq_dump"})"));
}

// The card windows' bounds at the far end of a byte number: the window's
// top is not a sum past the limit (the sanitizer build traps one).
TEST(SioListing, CardWindowsTakeAnyByteNumber)
{
    for (const char* cmd : {"sio_pc_window", "sio_ctrl_reg_window"}) {
        // Both numbers are the largest signed 64-bit value, so adding them as they stand would
        // overflow.
        const std::string r =
            run(fmt(R"({"cmd":"%s","byte_seq":9223372036854775807,"after":9223372036854775807})", cmd));
        debug_test::expect_json(r);
        EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
        EXPECT_NE(r.find("\"emitted\":0}"), std::string::npos) << r;
    }
}

TEST(SioListing, RepliesMatchTheLinePerEntryReplies)
{
    trace_bytes(3000);
    irqs(5000);
    const uint32_t total = sio_get_trace(nullptr, nullptr);
    const uint32_t itotal = sio_get_irq_ring(nullptr, nullptr);
    // The byte number of the newest interrupt, by the s / 3 that irqs() gives them.
    const uint32_t last_byte = (itotal - 1) / 3;
    // The cases cover defaults, counts of 0 and above the capacity, windows reaching past either
    // end of the ring, and filters. With 5000 interrupts in a fresh ring, last_byte is 1666, and
    // the window from 40 before byte 1566 to 3 after it spans 44 byte numbers, or 132 entries.
    expect_cases({
        {R"({"cmd":"sio_trace","id":4})", ref_sio_trace(4, 64)},
        {R"({"cmd":"sio_trace","id":5,"count":5})", ref_sio_trace(5, 5)},
        {R"({"cmd":"sio_trace","count":0})", ref_sio_trace(0, 1)},
        {R"({"cmd":"sio_trace","count":2000000})", ref_sio_trace(0, 2000000)},
        {R"({"cmd":"sio_trace_window","id":6,"seq":100,"before":200,"after":0})", ref_sio_trace_window(6, 100, 200, 0)},
        {fmt(R"({"cmd":"sio_trace_window","seq":%u,"before":5000,"after":90})", total - 10),
         ref_sio_trace_window(0, total - 10, 5000, 90)},
        {fmt(R"({"cmd":"sio_trace_window","seq":%u})", total + 50), ref_sio_trace_window(0, total + 50, 8, 16)},
        {R"({"cmd":"sio_irq_dump","id":7})", ref_sio_irq_dump(7, 64, -1)},
        {R"({"cmd":"sio_irq_dump","count":10,"src":1})", ref_sio_irq_dump(0, 10, 1)},
        {R"({"cmd":"sio_irq_dump","count":1048576,"src":2})", ref_sio_irq_dump(0, 1048576, 2)},
        {R"({"cmd":"sio_irq_dump","count":4000,"src":7})", ref_sio_irq_dump(0, 4000, 7)},
        {R"({"cmd":"sio_irq_dump","count":1048576})", ref_sio_irq_dump(0, 1048576, -1)},
        {fmt(R"({"cmd":"sio_irq_window","byte_seq":%u,"before":40,"after":3})", last_byte - 100),
         ref_sio_irq_window(0, last_byte - 100, 40, 3, -1)},
        {fmt(R"({"cmd":"sio_irq_window","byte_seq":%u,"before":100000,"after":100000,"src":0})", last_byte),
         ref_sio_irq_window(0, last_byte, 100000, 100000, 0)},
    });
    // A check that does not lean on the reference functions: Python parses the reply and expects
    // the newest 300 sequence numbers in order.
    const std::string r = run(R"({"cmd":"sio_irq_dump","count":300})");
    debug_test::expect_py(r, "assert r['shown'] == 300 and r['emitted'] == len(r['entries']) == 300\n"
                             "assert [e['seq'] for e in r['entries']] == list(range(r['total'] - 300, r['total']))");
    EXPECT_EQ(run(R"({"cmd":"sio_trace_window"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing seq\"}\n");
}

#ifndef __SANITIZE_THREAD__
// Without memory for the copy the entries go into the reply line by line:
// the same text, held by the mailbox.
TEST(SioListing, WithoutMemoryForTheCopyTheSameTextGoesInline)
{
    trace_bytes(1500);
    irqs(1500);
    const uint32_t itotal = sio_get_irq_ring(nullptr, nullptr);
    // Built before any allocation is refused; the flag is up only while a request is being served.
    const std::vector<Case> cases = {
        {R"({"cmd":"sio_trace","count":1200})", ref_sio_trace(0, 1200)},
        {R"({"cmd":"sio_trace_window","seq":40,"before":30,"after":400})", ref_sio_trace_window(0, 40, 30, 400)},
        {R"({"cmd":"sio_irq_dump","count":1000,"src":2})", ref_sio_irq_dump(0, 1000, 2)},
        {fmt(R"({"cmd":"sio_irq_window","byte_seq":%u,"before":90})", (itotal - 1) / 3),
         ref_sio_irq_window(0, (itotal - 1) / 3, 90, 16, -1)},
    };
    for (const Case& c : cases) {
        od_owner_mailbox* m = od_owner_mailbox_create_psx();
        std::string text;
        bool streamed = true;
        // The call waits for its reply while this thread serves it, so it needs a thread of its
        // own. The text is copied out before the result is destroyed, and text and streamed are
        // read only after the join.
        std::thread caller([&] {
            od_mailbox_result* r = od_owner_mailbox_call(m, c.request.c_str(), 5000);
            text = od_mailbox_result_data(r);
            streamed = debug_reply_stream_of(r) != nullptr;
            od_mailbox_result_destroy(r);
        });
        s_refuse_nothrow_arrays = true;
        // The request may not have arrived yet, so the poll is repeated until it has served one.
        while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
            std::this_thread::yield();
        s_refuse_nothrow_arrays = false;
        caller.join();
        od_owner_mailbox_destroy(m);
        // Without this the test could pass by the usual streamed path and say nothing about the
        // one without memory.
        EXPECT_FALSE(streamed) << c.request;
        EXPECT_TRUE(text == c.want) << c.request;
    }
}
#endif

TEST(SioListing, AnyChunkSizeGivesTheSameText)
{
    trace_bytes(2500);
    const std::string want = ref_sio_trace(0, 2000);
    // The smallest chunk allowed, an odd size whose borders fall at shifting places within the
    // entries, and two large ones.
    for (size_t chunk : {DEBUG_REPLY_STREAM_MIN_CHUNK, (size_t)4097, (size_t)65536, (size_t)1 << 20}) {
        od_owner_mailbox* m = od_owner_mailbox_create_psx();
        std::string got;
        std::thread caller([&] {
            od_mailbox_result* r = od_owner_mailbox_call(m, R"({"cmd":"sio_trace","count":2000})", 5000);
            // The reply is in two parts: the text in the result comes first, then what the stream
            // yields. The stream is drained before the result it was got from is destroyed.
            got = od_mailbox_result_data(r);
            got += drain(debug_reply_stream_of(r), chunk);
            od_mailbox_result_destroy(r);
        });
        while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
            std::this_thread::yield();
        caller.join();
        od_owner_mailbox_destroy(m);
        EXPECT_TRUE(got == want) << "chunk " << chunk;
    }
}

// The debug server on a free port of 127.0.0.1, this thread serving its
// requests while the Python client script runs; the script's exit status.
int with_server(const std::string& script, const std::string& args)
{
    const std::string path = debug_test::temp_path("tw_sio_client_") + ".py";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(path) << script;
    int port = 0;
    for (int i = 0; i < 40 && !port; ++i) {
        // Starting from the process number keeps tests that run side by side on different ports as
        // a rule. For process 1000 the tries are 27000, 27131 and so on, within 20000 to 49999.
        const int p = 20000 + (int)((getpid() * 7 + i * 131) % 30000);
        debug_server_init(p);
        int listening = 0, got = 0;
        debug_server_get_status(&listening, &got, nullptr);
        if (listening)
            port = got;
    }
    // EXPECT and a return, because ASSERT can only be used in functions that return void.
    EXPECT_NE(port, 0) << "no free port";
    if (!port)
        return -1;
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread client([&] {
        // The shell splits args, so a caller has to quote whatever may hold spaces.
        const std::string cmd = "python3 '" + path + "' " + std::to_string(port) + " " + args;
        // rc is set before done and read after the join, so it needs no atomic of its own.
        rc = std::system(cmd.c_str());
        done = true;
    });
    // The requests are carried out inside the poll on this thread; blocking in the join right away
    // would leave the client waiting for its reply.
    while (!done) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    debug_server_shutdown();
    std::remove(path.c_str());
    return rc;
}

// The common head of the client scripts. ask() reads until the server closes the connection, which
// is what marks the end of a reply.
const char kClient[] = R"PY(
import json, socket, sys

def ask(port, line):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(line.encode() + b"\n")
    parts = []
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        parts.append(b)
    s.close()
    return b"".join(parts)
)PY";

TEST(SioListing, RepliesOverASocketEqualTheLinePerEntryText)
{
    // More than the 3500 and 5000 entries asked for, so neither count is cut to what the ring
    // holds and the script can expect the exact numbers.
    trace_bytes(4000);
    irqs(6000);
    const std::string trace_want = debug_test::temp_path("tw_sio_trace_want_");
    const std::string irq_want = debug_test::temp_path("tw_sio_irq_want_");
    std::ofstream(trace_want) << ref_sio_trace(3, 3500);
    std::ofstream(irq_want) << ref_sio_irq_dump(9, 5000, 1);
    // The bytes are compared first, then the parsed reply. n is None for the filtered listing,
    // whose number of entries is smaller than the count and only has to be above zero.
    const std::string script = std::string(kClient) + R"PY(
port = int(sys.argv[1])
for line, want_path, n in ((json.dumps({"cmd": "sio_trace", "id": 3, "count": 3500}), sys.argv[2], 3500),
                           (json.dumps({"cmd": "sio_irq_dump", "id": 9, "count": 5000, "src": 1}), sys.argv[3], None)):
    got = ask(port, line)
    want = open(want_path, "rb").read()
    assert got == want, (line, len(got), len(want))
    r = json.loads(got)
    entries = r["entries"]
    if n is not None:
        assert r["count"] == n == len(entries)
        assert [e["seq"] for e in entries] == list(range(r["total"] - n, r["total"]))
    else:
        assert r["shown"] == 5000 and r["emitted"] == len(entries) > 0
        assert all(e["src"] == "card" for e in entries)
)PY";
    EXPECT_EQ(with_server(script, "'" + trace_want + "' '" + irq_want + "'"), 0);
    std::remove(trace_want.c_str());
    std::remove(irq_want.c_str());
}

// A full ring's listing arrives whole over the socket: every one of the
// 1,048,576 entries, each as Python formats it from the values the ring
// was filled with, and the closing piece.
TEST(SioListing, FullRingReplyOverASocketIsComplete)
{
    // More than the ring holds, so it wraps: starting empty, the oldest entry left is number 777
    // and the listing begins in the middle of the buffer.
    trace_bytes(kCap + 777);
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    sio_get_trace(&buf, &widx);
    const SioTraceEntry& any = buf[0];
    // Fields the test does not steer: the same in every entry.
    const std::string fixed = fmt("%d %d %d %u %d %d", any.irq_countdown, any.in_exception, any.counter_7514,
                                  any.cop0_sr, any.slot0_state, any.slot1_state);
    // The entries are compared in blocks of 4096, and 1048576 is 256 such blocks, so the last
    // partial block is empty. Python's numbers do not wrap at 32 bits, but the masks keep only low
    // bits, which are the same either way. The reply is parsed as JSON only for its head and first
    // entry, each closed with "]}".
    const std::string script = std::string(kClient) + R"PY(
port = int(sys.argv[1])
irq_cd, in_exc, ctr, sr, slot0, slot1 = (int(v) for v in sys.argv[2:8])
got = ask(port, json.dumps({"cmd": "sio_trace", "id": 11, "count": 1048576}))
head_end = got.index(b"\n") + 1
head = got[:head_end - 1].decode() + "]}"
h = json.loads(head)
assert h["id"] == 11 and h["ok"] is True and h["count"] == 1048576, head
total = h["total"]
pos = head_end
chunk = []
for seq in range(total - 1048576, total):
    func = 0x80000000 | ((seq * 2654435761) & 0x1FFFFFFF)
    ctrl = (seq * 40503) & 0xFFFF
    text = ('{"seq":%u,"tx":"0x%02X","rx":"0x%02X","mc_pre":%d,"mc_post":%d,"dev_pre":%d,"dev_post":%d,'
            '"ctrl":"0x%04X","func":"0x%08X","abort":%d,"irq_cd":%d,"in_exc":%d,"ctr":%d,"sr":"0x%08X",'
            '"slot0":%d,"slot1":%d}\n') % (seq & 0xFFFFFFFF, seq & 0xFF, (seq >> 8) & 0xFF, seq % 7, seq % 5,
            seq % 3, (seq >> 2) % 3, ctrl, func, seq & 1, irq_cd, in_exc, ctr, sr, slot0, slot1)
    chunk.append((",\n" if seq != total - 1048576 else "") + text)
    if len(chunk) == 4096:
        b = "".join(chunk).encode()
        assert got[pos:pos + len(b)] == b, (seq, got[pos:pos + 300])
        pos += len(b)
        chunk = []
b = "".join(chunk).encode()
assert got[pos:pos + len(b)] == b, got[pos:pos + 300]
pos += len(b)
assert got[pos:] == b"]}\n\n", got[pos:]
json.loads(got[:got.index(b"\n", head_end) + 1] + b"]}")
print("full ring reply: %d bytes" % len(got))
)PY";
    EXPECT_EQ(with_server(script, fixed), 0);
}

}  // namespace
