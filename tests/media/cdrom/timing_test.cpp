// Per-sector timing records and the two JSON fragments, read back by
// Python's json module. The expected cycles come from the drive's rates in
// the public CD-ROM documentation: 33,868,800 cycles a second, 75 sectors a
// second at single speed (451,584 cycles) and 150 at double (225,792); the
// first sector of a read comes one single-speed period after ReadN.
#include <map>

#include "cd_host.h"
#include "media/cdrom_diag.h"

using namespace cdt;

namespace {

constexpr uint64_t kDouble = 225792, kSingle = 451584;

// Python's reading of a fragment wrapped in braces: "bad" when it is not
// JSON, else one "key=value" line per pair in document order, arrays as
// comma-joined numbers.
struct Parsed {
    bool ok = false;
    std::vector<std::string> keys;
    std::map<std::string, std::string> v;
    uint64_t n(const std::string& k) const
    {
        auto it = v.find(k);
        return it == v.end() ? ~0ull : std::stoull(it->second);
    }
    long long i(const std::string& k) const
    {
        auto it = v.find(k);
        return it == v.end() ? -999999 : std::stoll(it->second);
    }
};

Parsed py_parse(const std::string& fragment)
{
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = (dir / ("cd_timing_" + std::to_string(::getpid()))).string();
    std::ofstream(stem + ".json") << "{" << fragment << "}";
    std::ofstream(stem + ".py") << "import json,sys\n"
                                   "try:\n"
                                   "  d=json.load(open(sys.argv[1]),object_pairs_hook=list)\n"
                                   "except Exception:\n"
                                   "  print('bad'); sys.exit()\n"
                                   "for k,v in d:\n"
                                   "  if isinstance(v,list): v=','.join(str(x) for x in v)\n"
                                   "  elif not isinstance(v,int) or isinstance(v,bool): v='not-an-integer'\n"
                                   "  print('%s=%s'%(k,v))\n";
    const std::string out = psx_test::run_shell_output(std::string(PSX_PYTHON3) + " " + stem + ".py " + stem + ".json");
    std::filesystem::remove(stem + ".json");
    std::filesystem::remove(stem + ".py");
    Parsed p;
    if (out.empty() || out.rfind("bad", 0) == 0)
        return p;
    p.ok = true;
    size_t at = 0;
    while (at < out.size()) {
        const size_t nl = out.find('\n', at);
        const std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        p.keys.push_back(line.substr(0, eq));
        p.v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return p;
}

std::string stats_json()
{
    char buf[4096];
    const int n = cdrom_timing_stats_json(buf, sizeof buf);
    EXPECT_EQ(size_t(n), std::strlen(buf));
    return buf;
}

const std::vector<std::string> kStatsKeys = {
    "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early", "schedule_late",
    "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg", "arm_delay_max",
    "intc_exposed", "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost",
    "dma_refills", "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles", "pause_count",
    "pause_cycles", "seek_count", "seek_cycles", "motor_count", "motor_cycles", "stop_count", "stop_cycles",
    "latency_upper_cycles"};

class CdTiming : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        insert(CD_FIXTURE_CUE);
        cdrom_timing_reset();
        reset_at = now();
        first = cdrom_timing_total();
    }
    uint64_t reset_at = 0, first = 0;
};

// Four sectors taken as soon as each INT1 is seen, then Pause: every sector
// on time, armed at once and seen 5000 cycles later.
TEST_F(CdTiming, PromptReadGivesExactScheduleAndTheDocumentedSpacing)
{
    command(0x0E, {0x80});
    setloc(24);
    send(0x06);
    const uint64_t start = now() + kRun;  // the stream starts when the drive takes the command
    take(200000);
    for (int i = 0; i < 4; ++i) {
        const Reply r = take(3000000);
        ASSERT_EQ(r.type, 1);
        EXPECT_EQ(r.at, start + kSingle + uint64_t(i) * kDouble + 5000) << "sector " << i;
    }
    command(0x09);
    ASSERT_EQ(take(5000000).type, 2);
    for (uint64_t s = first; s < first + 4; ++s) {
        CdTimingPub rec{};
        ASSERT_EQ(cdrom_timing_record(s, &rec), 1);
        EXPECT_EQ(rec.lba, int32_t(24 + (s - first)));
        EXPECT_EQ(rec.flags, CD_TIMING_DATA | CD_TIMING_ARMED | CD_TIMING_INTC);
        EXPECT_EQ(rec.due_cycle, start + kSingle + (s - first) * kDouble);
    }
    EXPECT_EQ(cdrom_timing_total(), first + 4);

    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.keys, kStatsKeys);
    EXPECT_EQ(p.n("stream_starts"), 1u);
    EXPECT_EQ(p.n("records"), 4u);
    EXPECT_EQ(p.n("dropped"), 0u);
    EXPECT_EQ(p.n("data_sectors"), 4u);
    EXPECT_EQ(p.n("schedule_exact"), 4u);
    EXPECT_EQ(p.n("schedule_early"), 0u);
    EXPECT_EQ(p.n("schedule_late"), 0u);
    EXPECT_EQ(p.v.at("late_bins"), "4,0,0,0,0");
    EXPECT_EQ(p.n("irq_armed"), 4u);
    EXPECT_EQ(p.n("arm_delay_max"), 0u);
    EXPECT_EQ(p.n("intc_exposed"), 4u);
    EXPECT_EQ(p.n("exposure_delay_avg"), 5000u);
    EXPECT_EQ(p.n("exposure_delay_max"), 5000u);
    EXPECT_EQ(p.n("exposure_over_1x_sector"), 0u);
    EXPECT_EQ(p.n("pended") + p.n("lost") + p.n("dma_refills"), 0u);
    EXPECT_EQ(p.n("data_span_cycles"), 3 * kDouble);
    EXPECT_EQ(p.n("read_start_count"), 1u);
    EXPECT_EQ(p.n("read_start_cycles"), kSingle);
    // Pause while the head is at LBA 28: 28 * 42596 / 4500 + 1124584 at double speed.
    EXPECT_EQ(p.n("pause_count"), 1u);
    EXPECT_EQ(p.n("pause_cycles"), 1124849u);
    EXPECT_EQ(p.n("seek_count") + p.n("motor_count") + p.n("stop_count"), 0u);
    EXPECT_EQ(p.n("latency_upper_cycles"), kSingle + 1124849u);
    const uint64_t window = now() - reset_at;
    EXPECT_EQ(p.n("window_cycles"), window);
}

// Divisor 2 halves the sector period, but a game that leaves INT1
// unacknowledged holds the fast stream back for up to a console period: that
// sector is buffered late, past the 5000-cycle bin.
TEST_F(CdTiming, HeldBackFastStreamBuffersLate)
{
    cdrom_set_speed(2);
    command(0x0E, {0x80});
    setloc(24);
    send(0x06);
    const uint64_t start = now() + kAnswer / 2 - kPresent;  // the drive takes it at twice the speed
    ASSERT_EQ(take(200000).type, 3);
    const Reply r = take(3000000);
    ASSERT_EQ(r.type, 1);
    EXPECT_EQ(r.at, start + kDouble + 5000) << "the first sector after half the initial delay";
    ASSERT_NE(run_until_irq(3000000), 0u);
    run(300000);  // the second INT1 stays unacknowledged
    CdTimingPub r0{}, r1{}, r2{};
    ASSERT_EQ(cdrom_timing_record(first, &r0), 1);
    ASSERT_EQ(cdrom_timing_record(first + 1, &r1), 1);
    ASSERT_EQ(cdrom_timing_record(first + 2, &r2), 1);
    EXPECT_EQ(r0.buffer_cycle, r0.due_cycle);
    EXPECT_EQ(r1.buffer_cycle, r0.buffer_cycle + kDouble / 2);
    EXPECT_EQ(r1.buffer_cycle, r1.due_cycle);
    EXPECT_EQ(r2.due_cycle, r1.buffer_cycle + kDouble / 2);
    EXPECT_GE(r2.buffer_cycle, r1.buffer_cycle + kDouble) << "held back a console period";
    EXPECT_EQ(r2.flags, CD_TIMING_DATA | CD_TIMING_PENDED);

    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.n("schedule_exact"), 2u);
    EXPECT_EQ(p.n("schedule_late"), 1u);
    EXPECT_EQ(p.v.at("late_bins"), "2,0,0,0,1");
    EXPECT_EQ(p.n("late_cycles_max"), r2.buffer_cycle - r2.due_cycle);
    EXPECT_EQ(p.n("late_cycles_avg"), r2.buffer_cycle - r2.due_cycle);
    EXPECT_EQ(p.n("data_span_cycles"), r2.buffer_cycle - r0.due_cycle);
    EXPECT_EQ(p.n("read_start_cycles"), kDouble);
    ack();
    clear_line();
    command(0x09);
    take(5000000);
}

// Sectors that arrive while an INT1 waits unacknowledged: the first is held
// back, the second replaces it (lost), and the held one is announced 500
// cycles after the acknowledge and seen 5000 later.
TEST_F(CdTiming, DeferredAndLostDataReadyAreFlaggedAndTraced)
{
    command(0x0E, {0x80});
    setloc(24);
    send(0x06);
    const uint64_t start = now() + kRun;  // the stream starts when the drive takes the command
    ASSERT_EQ(take(200000).type, 3);
    ASSERT_NE(run_until_irq(3000000), 0u);
    cdrom_debug_clear_trace();
    run(start + kSingle + 2 * kDouble + 10 - now());  // two more sectors, INT1 still unacknowledged
    const uint64_t acked = now();
    ack();
    clear_line();
    const Reply held = take(3000000);
    ASSERT_EQ(held.type, 1);
    EXPECT_EQ(held.at, acked + 500 + 5000);

    CdTimingPub r0{}, r1{}, r2{};
    ASSERT_EQ(cdrom_timing_record(first, &r0), 1);
    ASSERT_EQ(cdrom_timing_record(first + 1, &r1), 1);
    ASSERT_EQ(cdrom_timing_record(first + 2, &r2), 1);
    EXPECT_EQ(r0.flags, CD_TIMING_DATA | CD_TIMING_ARMED | CD_TIMING_INTC);
    EXPECT_EQ(r1.flags, CD_TIMING_DATA | CD_TIMING_PENDED | CD_TIMING_LOST);
    EXPECT_EQ(r2.flags, CD_TIMING_DATA | CD_TIMING_PENDED | CD_TIMING_ARMED | CD_TIMING_INTC);
    EXPECT_EQ(r2.irq_arm_cycle, acked + 500);
    EXPECT_EQ(r2.intc_cycle, acked + 500 + 5000);

    const CDROMTraceEntry* t = nullptr;
    const uint64_t n = cdrom_debug_get_trace(&t);
    int lost_traces = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (t[i].kind == 'P') {
            ++lost_traces;
            EXPECT_EQ(t[i].val, 26u) << "the LBA of the sector that replaced it";
        }
    EXPECT_EQ(lost_traces, 1);

    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.n("pended"), 2u);
    EXPECT_EQ(p.n("lost"), 1u);
    EXPECT_EQ(p.n("irq_armed"), 2u);
    EXPECT_EQ(p.n("intc_exposed"), 2u);
    EXPECT_EQ(p.n("arm_delay_max"), r2.irq_arm_cycle - r2.buffer_cycle);
    EXPECT_EQ(p.n("arm_delay_avg"), (r2.irq_arm_cycle - r2.buffer_cycle) / 2);
    EXPECT_EQ(p.n("exposure_delay_max"), r2.intc_cycle - r2.buffer_cycle);
    command(0x09);
    take(5000000);
}

// Every armed second-response delay of Stop, MotorOn and a seek is added to
// its probe; the upper latency bound is their sum.
TEST_F(CdTiming, CommandProbesAddTheArmedDelays)
{
    command(0x08);
    ASSERT_EQ(take(200000).type, 2);
    command(0x07);
    ASSERT_EQ(take(200000).type, 2);
    setloc(40);  // more than 16 sectors from the head: a far seek
    command(0x15);
    ASSERT_EQ(take(3000000).type, 2);
    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.n("stop_count"), 1u);
    EXPECT_EQ(p.n("stop_cycles"), 30000u);
    EXPECT_EQ(p.n("motor_count"), 1u);
    EXPECT_EQ(p.n("motor_cycles"), 30000u);
    EXPECT_EQ(p.n("seek_count"), 1u);
    EXPECT_EQ(p.n("seek_cycles"), 1806336u);
    EXPECT_EQ(p.n("read_start_count") + p.n("pause_count"), 0u);
    EXPECT_EQ(p.n("latency_upper_cycles"), 30000u + 30000u + 1806336u);
    EXPECT_EQ(p.n("records"), 0u);
    cdrom_timing_reset();
    const Parsed q = py_parse(stats_json());
    EXPECT_EQ(q.n("seek_count") + q.n("stop_count") + q.n("latency_upper_cycles"), 0u) << "a reset restarts them";
}

// The ring holds 4096 records: the oldest of 4097 is gone, the statistics
// count it as dropped and look only at the ones held.
TEST_F(CdTiming, RingHoldsTheNewest4096Records)
{
    for (int i = 0; i < 4097; ++i) {
        const uint64_t seq = cd_timing_begin_sector(i);
        if (i % 2)
            cd_timing_flag(seq, CD_TIMING_DATA);
    }
    CdTimingPub rec{};
    EXPECT_EQ(cdrom_timing_record(first, &rec), 0) << "4097 sequences old";
    ASSERT_EQ(cdrom_timing_record(first + 1, &rec), 1);
    EXPECT_EQ(rec.lba, 1);
    EXPECT_EQ(cdrom_timing_record(first + 4097, &rec), 0) << "not written yet";
    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.n("records"), 4097u);
    EXPECT_EQ(p.n("dropped"), 1u);
    EXPECT_EQ(p.n("data_sectors"), 2048u);
}

// Lateness bins at their edges: exact, 1..64, 65..1024, 1025..5000, above.
TEST_F(CdTiming, LateBinsSplitAtTheirEdges)
{
    run(20000);
    for (const uint64_t late : {0, 1, 64, 65, 1024, 1025, 5000, 5001}) {
        cd_timing_set_due(now() - late);
        cd_timing_flag(cd_timing_begin_sector(0), CD_TIMING_DATA);
    }
    cd_timing_set_due(now() + 5);
    cd_timing_flag(cd_timing_begin_sector(0), CD_TIMING_DATA);
    cd_timing_set_due(0);
    const Parsed p = py_parse(stats_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.v.at("late_bins"), "1,2,2,2,1");
    EXPECT_EQ(p.n("schedule_exact"), 1u);
    EXPECT_EQ(p.n("schedule_early"), 1u);
    EXPECT_EQ(p.n("schedule_late"), 7u);
    EXPECT_EQ(p.n("late_cycles_max"), 5001u);
    EXPECT_EQ(p.n("late_cycles_avg"), (1 + 64 + 65 + 1024 + 1025 + 5000 + 5001) / 7u);
    EXPECT_EQ(p.n("data_span_cycles"), 5001u) << "from the earliest due to the latest buffered";
}

// Only whole pairs are written, never past the buffer, and a cut says so.
TEST_F(CdTiming, SmallBuffersGetWholePairsOnlyAndSaySo)
{
    char full[4096];
    const int n = cdrom_timing_stats_json(full, sizeof full);
    ASSERT_GT(n, 100);
    for (const int cap : {1, 2, 20, 21, 40, 100, n, n + 1}) {
        std::vector<char> buf(size_t(cap) + 16, '#');
        const int len = cdrom_timing_stats_json(buf.data(), cap);
        ASSERT_LT(len, cap) << cap;
        EXPECT_EQ(buf[size_t(len)], 0) << cap;
        EXPECT_EQ(buf[size_t(cap)], '#') << "nothing written past cap " << cap;
        // Whole pairs of the full text, then "truncated":true when cut.
        std::string text = buf.data();
        const std::string tail = "\"truncated\":true";
        if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            EXPECT_LT(cap, n + 1) << cap;
            text.resize(text.size() - tail.size());
            if (!text.empty()) {
                EXPECT_EQ(text.back(), ',') << cap;
                text.pop_back();
                EXPECT_EQ(full[text.size()], ',') << cap;
            }
        } else {
            EXPECT_EQ(len, cap > n ? n : 0) << cap;
        }
        EXPECT_EQ(std::string(full, text.size()), text) << cap;
        if (len) {
            EXPECT_TRUE(py_parse(buf.data()).ok) << buf.data();
        }
    }
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 100), 0);
    char c = '#';
    EXPECT_EQ(cdrom_timing_stats_json(&c, 0), 0);
    EXPECT_EQ(c, '#');
}

std::string warm_json()
{
    char buf[1024];
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
}

const std::vector<std::string> kWarmKeys = {"configured", "enabled", "armed", "active", "routes",
                                            "active_route", "arm_lba", "route_entries", "next_entry", "rate",
                                            "matches", "mismatches", "sectors", "consumer_waits",
                                            "consumer_wait_cycles"};

TEST_F(CdTiming, WarmRouteFragmentWithoutRoutes)
{
    const Parsed p = py_parse(warm_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.keys, kWarmKeys);
    EXPECT_EQ(p.i("configured"), 0);
    EXPECT_EQ(p.i("routes"), 0);
    EXPECT_EQ(p.i("active_route"), -1);
    EXPECT_EQ(p.i("arm_lba"), -1);
    EXPECT_EQ(p.i("route_entries"), 0);
    EXPECT_EQ(p.i("rate"), 0);
}

// A route armed at 20 through 24 and 40 at 64 sectors a frame: the Setlocs
// activate it, its sectors are counted, and an INT1 left unacknowledged
// holds the stream (the waits are counted, not the sector period).
TEST_F(CdTiming, WarmRouteFragmentFollowsTheRoute)
{
    const int lbas[] = {24, 40};
    cdrom_register_warm_route(20, lbas, 2, 64);
    Parsed p = py_parse(warm_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.i("configured"), 1);
    EXPECT_EQ(p.i("enabled"), 1);
    EXPECT_EQ(p.i("routes"), 1);
    EXPECT_EQ(p.i("active_route"), -1);
    EXPECT_EQ(p.i("arm_lba"), 20) << "the first route while none is active";
    EXPECT_EQ(p.i("route_entries"), 2);
    EXPECT_EQ(p.i("rate"), 64);

    command(0x0E, {0x80});
    setloc(20);
    EXPECT_EQ(py_parse(warm_json()).i("armed"), 1);
    setloc(24);
    send(0x06);
    ASSERT_EQ(take(200000).type, 3);
    ASSERT_EQ(take(3000000).type, 1);
    ASSERT_EQ(take(3000000).type, 1);
    ASSERT_NE(run_until_irq(3000000), 0u);
    run(100000);  // the third INT1 stays unacknowledged
    p = py_parse(warm_json());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.i("armed"), 0);
    EXPECT_EQ(p.i("active"), 1);
    EXPECT_EQ(p.i("active_route"), 0);
    EXPECT_EQ(p.i("next_entry"), 1);
    EXPECT_EQ(p.n("matches"), 1u);
    EXPECT_EQ(p.n("mismatches"), 0u);
    EXPECT_EQ(p.n("sectors"), 3u);
    EXPECT_GT(p.n("consumer_waits"), 0u);
    EXPECT_GE(p.n("consumer_wait_cycles"), 100000u);
    ack();
    clear_line();
    command(0x09);
    take(5000000);
}

}  // namespace
