// The diagnostic ring commands through a real owner mailbox: the traces'
// arm and reset switches, dump counts and filters (a hexadecimal cycle
// bound, a source), the latency summary with its raw frames, the present
// cadence before any present, and the frame trace's format echo. Replies
// are parsed by Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/parity_trace.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

// Stands in as the read callback for parity_trace_record: it answers zero for whatever is asked,
// so entries can be recorded with no machine memory set up and a null context.
uint32_t zero_read(void*, uint32_t) { return 0; }

// Each run() makes and destroys its own mailbox, but the rings belong to the process: arming and
// totals carry over from one request to the next, so the order of these steps matters.
TEST(DiagCommands, ParityAndDeviceTraces)
{
    std::string r = run("{\"cmd\":\"parity_ctl\",\"id\":2,\"arm\":1}");
    // No reset was requested, so a total of 0 also needs nothing to have been recorded earlier in
    // this process.
    EXPECT_TRUE(has(r, "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}")) << r;
    for (uint32_t i = 0; i < 3; ++i)
        parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000u + 4 * i, 0, 0, 0, zero_read, nullptr);
    r = run("{\"cmd\":\"parity_ctl\",\"arm\":2}");
    EXPECT_TRUE(has(r, "\"armed\":1,\"frozen\":0,\"total\":3}")) << "2 changes nothing: " << r;
    // A count of 0 is raised to 1, and the one entry listed is the last recorded: 0x80010000 + 4 *
    // 2 = 0x80010008.
    r = run("{\"cmd\":\"parity_dump\",\"id\":7,\"count\":0}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":7,\"ok\":true,\"total\":3,\"armed\":1,\"frozen\":0,\"count\":1,")) << r.substr(0, 200);
    EXPECT_TRUE(has(r, "\"pc\":\"0x80010008\"")) << "the newest entry";
    r = run("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}");
    EXPECT_TRUE(has(r, "\"armed\":0,\"frozen\":0,\"total\":0}")) << r;

    run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    device_trace_note(DEV_IRQ_VBLANK, 0);
    device_trace_note(DEV_IRQ_CDROM, 3);
    device_trace_note(DEV_IRQ_VBLANK, 1);
    // The filter shows only in "emitted": "count" stays at the 3 events looked through, of which 2
    // have source 0.
    r = run("{\"cmd\":\"devtrace_dump\",\"src\":0}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"total\":3,\"armed\":1,\"count\":3,")) << r;
    EXPECT_TRUE(has(r, "],\"emitted\":2}")) << "only the VBlanks: " << r;
    r = run("{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"0xFFFFFFFFFFFF\"}");
    EXPECT_TRUE(has(r, "\"events\":[],\"emitted\":0}")) << "no event that late: " << r;
    // Disarming without a reset keeps the total.
    r = run("{\"cmd\":\"devtrace_ctl\",\"arm\":0}");
    EXPECT_TRUE(has(r, "\"armed\":0,\"total\":3}")) << r;
}

TEST(DiagCommands, LatencyCadenceAndFrameTrace)
{
    std::string r = run("{\"cmd\":\"latency\",\"raw\":1,\"count\":4}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"summary\":{")) << r;
    EXPECT_TRUE(has(r, "\"frames\":[")) << r;
    r = run("{\"cmd\":\"perf\",\"id\":3}");
    expect_json(r);
    EXPECT_TRUE(has(r, "{\"id\":3,\"ok\":true,\"")) << r;
    // The format is echoed even when it is an unknown name such as xyz, and a negative max comes
    // back as 0.
    for (const char* format : {"chrome", "xyz", "json"}) {
        r = run(std::string("{\"cmd\":\"frame_trace\",\"max\":-5,\"format\":\"") + format + "\"}");
        expect_json(r);
        EXPECT_TRUE(has(r, std::string("\"format\":\"") + format + "\",\"max\":0,\"trace\":")) << r;
    }
}

TEST(DiagCommands, CrossProbeSwitches)
{
    std::string r = run("{\"cmd\":\"xprobe_watch\"}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"count\":0,\"watching\":[],\"note\":\"no targets watched")) << r;
    // Targets come back without their top address bits: 0x80010000 is listed as 0x00010000.
    r = run("{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000,0x80020004\"}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"count\":2,\"watching\":[\"0x00010000\",\"0x00020004\"]}")) << r;
    EXPECT_TRUE(has(run("{\"cmd\":\"xprobe_arm\",\"id\":4}"),
                    "{\"id\":4,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":0}"));
    expect_json(run("{\"cmd\":\"xprobe\"}"));
}

// Dumps of full rings stop at about 12 MiB of text: then the reply says it
// is cut, after "emitted"; a dump that fits, filtered or short, does not.
TEST(DiagCommands, FullTraceDumpsSayTheyAreCut)
{
    // The reset restarts the numbering at 0, which the seq checks below rely on.
    run("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":1}");
    // Exactly one ring's worth, so nothing is overwritten and seq 0 is still the oldest entry.
    for (uint32_t i = 0; i < PARITY_RING_SIZE; ++i)
        parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000u + 4 * (i % 64), 0, 0, 0, zero_read, nullptr);
    run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    // The first tenth VBlanks, then CD-ROM: the VBlanks alone fit.
    for (uint32_t i = 0; i < DEVICE_RING_SIZE; ++i)
        device_trace_note(i < DEVICE_RING_SIZE / 10 ? DEV_IRQ_VBLANK : DEV_IRQ_CDROM, i);
    // Python keeps an object's keys in reply order, so list(r) shows where "truncated" stands.
    // With the seq checks, this also proves that a cut dump keeps the oldest entries and drops the
    // newest.
    const std::string cut =
        "assert list(r)[-2:] == ['emitted', 'truncated'] and r['truncated'] is True, list(r)\n"
        "assert 0 < len(e) == r['emitted'] < r['count'], (len(e), r['emitted'], r['count'])\n";
    const std::string whole = "assert list(r)[-1] == 'emitted' and len(e) == r['emitted'], list(r)\n";
    // The 104857 is DEVICE_RING_SIZE / 10 rounded down, from 1048576. The last request gives no
    // count and gets 65536 events.
    struct Case {
        const char* request;
        const char* list;
        std::string check;
    } cases[] = {
        {"{\"cmd\":\"parity_dump\",\"id\":1}", "entries", cut + "assert [x['seq'] for x in e] == list(range(len(e)))\n"},
        {"{\"cmd\":\"parity_dump\",\"id\":2,\"count\":1000}", "entries", whole + "assert len(e) == 1000\n"},
        {"{\"cmd\":\"devtrace_dump\",\"id\":3,\"count\":1048576}", "events",
         cut + "assert [x['seq'] for x in e] == list(range(len(e)))\n"},
        {"{\"cmd\":\"devtrace_dump\",\"id\":4,\"count\":1048576,\"src\":0}", "events",
         whole + "assert len(e) == 104857 and all(x['src'] == 'vblank' for x in e)\n"},
        {"{\"cmd\":\"devtrace_dump\",\"id\":5}", "events", whole + "assert len(e) == 65536\n"},
    };
    for (const Case& k : cases) {
        const std::string r = run(k.request);
        // Binds e to the reply's list first, because the shared checks use it whether the key is
        // "entries" or "events".
        debug_test::expect_py(r, std::string("e = r['") + k.list + "']\n" + k.check);
    }
    // Leaves both rings empty and disarmed, since other tests in this process expect totals
    // counted from 0.
    run("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}");
    run("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
}

}  // namespace
