// The host-profile, counter and phase-sampler commands, through a real
// owner mailbox: the profile's bins, ties, modules, frame window and bin
// overflow over samples stored by hand; a dump of the real sampler that
// Python reads with struct and addr2line maps to the function that spun;
// the headroom history's limits; the phase buckets and hot tables. Every
// reply is also parsed by Python's json. The host sampler starts once per
// process, so each test runs in a process of its own (ctest does that).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_phase.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/host_sampler.h"
#include "diagnostics/host_span_ring.h"
#include "dirty_ram_interp.h"
#include "frame/headroom_counters.h"
#include "machine/psx_guest_cycle_profile.h"

// Checks the profiling commands against samples whose numbers are known in advance, stored by hand
// through the recording calls or, in one test, taken by the running sampler while a function
// spins. The stored-sample tests of the host profile note host_sampler_seq() first and pass it as
// since, so a reply covers just their own samples. Frame numbers, phases and guest functions reach
// the recorders through globals, which are set before the record they belong to. The spin function
// has C linkage and is kept out of line so that addr2line can report its plain name.
extern "C" [[gnu::noinline]] uint64_t tw_hostprof_spin_target(uint64_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // volatile makes each step load and store x, so the work can't be folded away and stays in
    // this function.
    volatile uint64_t x = 0;
    // The clock is read once per 1000 steps, which leaves the bulk of the time, and so of the
    // samples, in this function's own code and not in the clock's.
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 1000; ++i)
            x = x * 6364136223846793005ull + 1;
    return x;
}

// Only its address is used, as a second pc inside the executable beside the spin function's.
extern "C" [[gnu::noinline]] int tw_hostprof_other_function(int v) { return v * 3 + 1; }

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

std::string self_path()
{
    char buf[4096];
    // readlink adds no terminator, so the string is built from the returned length; a failed read
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Python's json accepts the reply.

std::string hex(uint64_t v)
{
    // The quotes are part of the result and there is no zero padding, so 0 becomes 0x0 in quotes,
    // the way the replies spell a pc.
    char b[32];
    std::snprintf(b, sizeof b, "\"0x%llX\"", (unsigned long long)v);
    return b;
}

TEST(HostProfile, BinsTiesAndModulesOverStoredSamples)
{
    // Never started: the load address is 0, so a sample's offset is its pc.
    const uint64_t f1 = (uint64_t)(uintptr_t)&tw_hostprof_spin_target;
    const uint64_t f2 = (uint64_t)(uintptr_t)&tw_hostprof_other_function;
    const uint64_t libc = (uint64_t)(uintptr_t)&std::fclose;
    const uint64_t since = host_sampler_seq();
    // First seen: f1, libc, 0, f2, 0x10; f1 and f2 tie at 5.
    const std::vector<uint64_t> pcs = {f1, libc, 0, f2, 0x10, f1, f2, libc, f1, f2, 0, f1, f2, libc, f1, f2};
    // The 16 samples split into f1 five times, f2 five, the library three, pc 0 twice and 0x10
    // once.
    for (uint64_t pc : pcs)
        host_sampler_record(pc);
    const std::string r = run("{\"cmd\":\"host_profile\",\"id\":4,\"since\":" + std::to_string(since) + "}");
    expect_json(r);
    EXPECT_NE(r.find("\"supported\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"samples\":16,\"unbinned\":0,"), std::string::npos) << r;
    // Bins come by falling count, and equal counts keep the order of first sight: f1 was the first
    // sample and f2 the fourth.
    const std::string top = "\"top\":[[" + hex(f1) + ",5],[" + hex(f2) + ",5],[" + hex(libc) + ",3],[" + hex(0) +
                            ",2],[" + hex(0x10) + ",1]]";
    EXPECT_NE(r.find(top), std::string::npos) << r;
    // The library holding fclose as the dynamic loader names it (libc, or
    // a sanitizer runtime that stands in for it).
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>((uintptr_t)libc), &info), 0);
    std::string lib = info.dli_fname ? info.dli_fname : "";
    // For a name without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    lib = lib.substr(lib.rfind('/') + 1);
    // f1 and f2 lie in the same executable, so their bins merge to 10. Pc 0 is listed as a
    // non-image pc, while 0x10 is an address that no module claims.
    EXPECT_NE(r.find("\"modules\":[[\"(exe)\",10],[\"" + lib + "\",3],[\"(non-image pc)\",2],[\"(unknown)\",1]]"),
              std::string::npos)
        << r;
    // "top" 0 reads 1.
    const std::string one = run("{\"cmd\":\"host_profile\",\"since\":" + std::to_string(since) + ",\"top\":0}");
    EXPECT_NE(one.find("\"top\":[[" + hex(f1) + ",5]]"), std::string::npos) << one;
}

TEST(HostProfile, FrameWindowAcrossTheWrapAndBinOverflow)
{
    const uint64_t since = host_sampler_seq();
    // The pc carries the frame's low four bits, 0x100E for 0xFFFFFFFE and 0x1001 for 0x100000001,
    // so a reply shows which frames it took.
    for (uint64_t f : {0xFFFFFFFEull, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull}) {
        s_frame_count = f;
        host_sampler_record(0x1000 + (f & 0xF));
    }
    s_frame_count = 0x100000002ull;
    // Three frames back from 0x100000002 is 0xFFFFFFFF, so the window spans the 32-bit wrap and
    // holds three of the four samples.
    const std::string r = run("{\"cmd\":\"host_profile\",\"since\":" + std::to_string(since) + ",\"frames\":3}");
    EXPECT_NE(r.find("\"samples\":3,"), std::string::npos) << r;
    EXPECT_EQ(r.find(hex(0x100E)), std::string::npos) << "frame 0xFFFFFFFE is four frames back: " << r;
    const std::string lohi =
        run("{\"cmd\":\"host_profile\",\"since\":" + std::to_string(since) + ",\"frame_lo\":0,\"frame_hi\":1}");
    // Explicit bounds work on the low 32 bits: 0x100000000 and 0x100000001 count as frames 0 and
    // 1.
    EXPECT_NE(lohi.find("\"samples\":2,"), std::string::npos) << lohi;

    const uint64_t since2 = host_sampler_seq();
    // 4100 distinct addresses meet 4096 bins. The four left over are reported as unbinned and
    // still count in the sample total.
    for (uint64_t i = 0; i < 4100; ++i)
        host_sampler_record(0x40000 + 4 * i);
    const std::string big = run("{\"cmd\":\"host_profile\",\"since\":" + std::to_string(since2) + ",\"top\":1000}");
    expect_json(big);
    EXPECT_NE(big.find("\"samples\":4100,\"unbinned\":4,"), std::string::npos) << big.substr(0, 300);
    size_t entries = 0;
    // A top entry opens with a bracket and a quoted hex address, which a module row doesn't, so
    // counting that prefix counts the listed bins.
    for (size_t at = big.find("[\"0x"); at != std::string::npos; at = big.find("[\"0x", at + 1))
        ++entries;
    EXPECT_EQ(entries, 400u) << "top is at most 400";
}

TEST(HostProfile, DumpOfTheRealSamplerNamesTheFunctionThatSpun)
{
    host_sampler_start();
    ASSERT_EQ(host_sampler_supported(), 1);
    // Samples from the spin carry frame 77; the change to 78 after it keeps those taken during the
    // dump out of the window 77 to 77.
    s_frame_count = 77;
    tw_hostprof_spin_target(400);
    s_frame_count = 78;
    const debug_test::DiagFile file("tw_hostprof_bin_");
    const std::string& dump = file.path;
    const std::string r = run("{\"cmd\":\"hr_profile_dump\",\"id\":9,\"path\":\"" + file.name +
                              "\",\"frame_lo\":77,\"frame_hi\":77}");
    expect_json(r);
    ASSERT_NE(r.find("\"schema\":2,\"record_bytes\":24,\"guest_pc_kind\":\"last_entered_function\""),
              std::string::npos)
        << r;
    // Python reads the records with struct and maps them with addr2line.
    const std::string py =
        "import struct,subprocess,sys,collections\n"
        "data=open(sys.argv[2],'rb').read()\n"
        "assert len(data)%24==0 and data\n"
        "recs=[struct.unpack('<QIIII',data[i:i+24]) for i in range(0,len(data),24)]\n"
        "assert all(r[1]==77 for r in recs)\n"
        "out=subprocess.run(['addr2line','-f','-e',sys.argv[1]],input=''.join('0x%x\\n'%r[0] for r in recs),"
        "capture_output=True,text=True,check=True).stdout.split('\\n')[0::2]\n"
        "names=collections.Counter(out[:len(recs)])\n"
        "print(len(recs),names.most_common(3))\n"
        "sys.exit(0 if names['tw_hostprof_spin_target']*10>=len(recs)*9 and len(recs)>150 else 1)\n";
    const std::string script = testing::TempDir() + "tw_hostprof_" + std::to_string(getpid()) + ".py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(script) << py;
    const std::string cmd = "python3 '" + script + "' '" + self_path() + "' '" + dump + "'";
    // The script exits 0 only with more than 150 records, at least nine in ten of them in the spin
    // function. addr2line -f prints two lines for an address, the function and then the source
    // position, so the script keeps every second line.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(r.find("\"written\":"), std::string::npos);
    std::remove(script.c_str());
    std::remove(dump.c_str());

    EXPECT_NE(run("{\"cmd\":\"hr_profile_dump\",\"id\":2}").find("\"error\":\"missing path\""), std::string::npos);
    // Refused outside the diagnostics folder; a missing folder inside it
    // fails at the open.
    EXPECT_NE(run("{\"cmd\":\"hr_profile_dump\",\"path\":\"/nonexistent-tw/dir/x.bin\"}").find("open failed"),
              std::string::npos);
    // The test's own script was written to this folder, so a plain open would work here; the error
    // and the absent file show that the path itself was refused.
    const std::string outside = testing::TempDir() + "tw_hostprof_out_" + std::to_string(getpid()) + ".bin";
    EXPECT_NE(run("{\"cmd\":\"hr_profile_dump\",\"path\":\"" + outside + "\"}").find("open failed"),
              std::string::npos);
    EXPECT_NE(access(outside.c_str(), F_OK), 0) << "nothing written outside";
    EXPECT_NE(run("{\"cmd\":\"hr_profile_dump\",\"path\":\"nonexistent-tw/x.bin\"}").find("open failed"),
              std::string::npos);
    EXPECT_NE(run("{\"cmd\":\"hr_profile_dump\",\"path\":\"../x.bin\"}").find("open failed"), std::string::npos);
}

TEST(HrCounters, HistoryLimits)
{
    const std::string none = run("{\"cmd\":\"hr_counters\",\"id\":1}");
    expect_json(none);
    EXPECT_NE(none.find("\"history_from\":0,\"history_next\":0,"), std::string::npos) << none.substr(0, 300);
    EXPECT_NE(none.find("\"history\":[]}"), std::string::npos);
    for (int i = 0; i < 3; ++i)
        psx_headroom_record_frame();
    // Asking for five of three recorded frames gives three, from 0 up to but not including
    // history_next.
    const std::string five = run("{\"cmd\":\"hr_counters\",\"frames\":5}");
    expect_json(five);
    EXPECT_NE(five.find("\"seq\":3,"), std::string::npos) << five.substr(0, 300);
    EXPECT_NE(five.find("\"history_from\":0,\"history_next\":3,"), std::string::npos) << five.substr(0, 300);
    size_t recs = 0;
    for (size_t at = five.find("{\"seq\":"); at != std::string::npos; at = five.find("{\"seq\":", at + 1))
        ++recs;
    EXPECT_EQ(recs, 3u);
    for (int i = 0; i < 200; ++i)
        psx_headroom_record_frame();
    // 203 frames are recorded by now, yet the reply carries 128, counted from the oldest;
    // history_next 128 is where the rest begin.
    const std::string many = run("{\"cmd\":\"hr_counters\",\"n\":500}");
    expect_json(many);
    EXPECT_NE(many.find("\"history_from\":0,\"history_next\":128,"), std::string::npos) << many.substr(0, 300);
}

TEST(HostRings, SpanAndFrameWallLists)
{
    const uint64_t t0 = host_clock_us();
    host_span_record(HSPAN_DISC_READ, t0, 120, 7);
    host_frame_stamp(5, 100, 2);
    host_frame_stamp(6, 200, 3);
    // A count of 0 still lists an event, the one recorded above with sequence 0. A start past the
    // end, in the next request, gives an empty list and no error.
    const std::string spans = run("{\"cmd\":\"host_span_ring\",\"n\":0}");
    expect_json(spans);
    EXPECT_NE(spans.find("\"events\":[[0,\""), std::string::npos) << spans;
    const std::string beyond = run("{\"cmd\":\"host_span_ring\",\"from\":99999}");
    EXPECT_NE(beyond.find("\"events\":[]}"), std::string::npos) << beyond;
    const std::string walls = run("{\"cmd\":\"frame_wall_ring\"}");
    expect_json(walls);
    const size_t f = walls.find("\"f\":[");
    // The scan below starts at f + 5, so a missing list has to end the test here.
    ASSERT_NE(f, std::string::npos);
    // The list is flat, and n numbers have n - 1 commas between them: 11 commas make 12.
    int numbers = 1;
    for (size_t i = f + 5; walls[i] != ']'; ++i)
        numbers += walls[i] == ',';
    EXPECT_EQ(numbers, 12) << "two stamps of six numbers: " << walls;
    expect_json(run("{\"cmd\":\"static_call_stats\"}"));
    expect_json(run("{\"cmd\":\"direct_memory_stats\"}"));
}

TEST(PhaseSampler, BucketsWindowAndHotTables)
{
    // For a clock at 12345 ms this gives 11000, so the samples stored at last + 10 belong to a
    // second that is already over.
    const uint64_t last = monotonic_ms() / 1000 * 1000 - 1000;  // inside the second before this one
    const std::string empty = run("{\"cmd\":\"phase_profile\",\"window\":0}");
    expect_json(empty);
    EXPECT_NE(empty.find("\"window_s\":1,\"samples\":0,\"interp_samples\":0,\"interp_share\":0.0000,"),
              std::string::npos)
        << empty;
    const int saved = g_exec_phase;
    for (int phase : {1, 1, 1, 4, 0, 3, 2, 1}) {
        g_exec_phase = phase;
        phase_sampler_sample(last + 10);
    }
    g_exec_phase = saved;
    // The window is held between 1 and 62 seconds: 0 read as 1 above, and 100 reads as 62 here.
    // Phase 1 is the interpreter's, with four of the eight samples, 0.5000; the other four groups
    // get one each, 0.1250.
    const std::string r = run("{\"cmd\":\"phase_profile\",\"window\":100}");
    expect_json(r);
    EXPECT_NE(r.find("\"window_s\":62,\"samples\":8,\"interp_samples\":4,\"interp_share\":0.5000,\"native_samples\":1,"
                     "\"native_share\":0.1250,\"static_samples\":1,\"static_share\":0.1250,\"gpu_samples\":1,"
                     "\"gpu_share\":0.1250,\"other_samples\":1,\"other_share\":0.1250,"),
              std::string::npos)
        << r;

    // Equal counts: the address in the lower slot first.
    auto slot = [](uint32_t a) { return ((a >> 2) * 0x9E3779B1u) & 0xFFFu; };
    uint32_t a = 0x80010000u, b = 0x80010004u;
    // After the swap a has the lower slot. The loop below counts b first, so order of arrival
    // can't be what lists a ahead.
    if (slot(a) > slot(b))
        std::swap(a, b);
    for (int i = 0; i < 3; ++i) {
        phot_add_static(b);
        phot_add_static(a);
    }
    phot_add_static(0x80020000u);
    // The leading s is enough to choose the static table, and top 0 reads as 1. The unknown set x
    // further down falls back to the native table.
    const std::string hot = run("{\"cmd\":\"phase_hot\",\"set\":\"sx\",\"top\":0}");
    expect_json(hot);
    char want[128];
    std::snprintf(want, sizeof want, "\"set\":\"static\"");
    EXPECT_NE(hot.find(want), std::string::npos) << hot;
    std::snprintf(want, sizeof want, "\"top\":[{\"addr\":\"0x%08X\",\"samples\":3,", a);
    EXPECT_NE(hot.find(want), std::string::npos) << hot;
    const std::string two = run("{\"cmd\":\"phase_hot\",\"set\":\"static\",\"top\":2}");
    std::snprintf(want, sizeof want, "{\"addr\":\"0x%08X\",\"samples\":3,", b);
    EXPECT_NE(two.find(want), std::string::npos) << two;
    EXPECT_NE(run("{\"cmd\":\"phase_hot\",\"set\":\"x\"}").find("\"set\":\"native\""), std::string::npos);
    phot_add(0);  // never stored
    // The static counts from above don't appear: the native table is separate and still empty.
    EXPECT_NE(run("{\"cmd\":\"phase_hot\"}").find("\"top\":[]}"), std::string::npos);
}

TEST(GuestProfile, RingExtentCsvAndAggregates)
{
    const std::string head = run("{\"cmd\":\"gcp_ring\",\"id\":5}");
    expect_json(head);
    EXPECT_NE(head.find("\"oldest_frame\":0,\"newest_frame\":0,\"oldest_cycle\":0,\"newest_cycle\":0}"),
              std::string::npos)
        << head;
    // Samples by hand: functions A (weights 1+4), B (3), key 0 (2); frames 10..13.
    struct S {
        uint32_t frame, fn, ra, weight;
    } in[] = {{10, 0x80010000u, 0x80020000u, 1}, {11, 0x80011000u, 0x80020000u, 3}, {12, 0, 0x80021000u, 2},
              {13, 0x80010000u, 0x80021000u, 4}};
    uint64_t cycle = 1000;
    for (const S& e : in) {
        // gcp_record is handed only the cycle and the weight. The frame, the function and the
        // dispatch target come from these globals, so they have to be set before the call.
        s_frame_count = e.frame;
        g_psx_last_fn_entry = e.fn;
        g_debug_current_func_addr = e.ra;  // the dispatch target column
        gcp_record(cycle, e.weight);
        // Three steps of 4096 from 1000 put the last sample at cycle 13288.
        cycle += 4096;
    }
    const std::string ext = run("{\"cmd\":\"gcp_ring\"}");
    EXPECT_NE(ext.find("\"total\":4,"), std::string::npos) << ext;
    EXPECT_NE(ext.find("\"oldest_frame\":10,\"newest_frame\":13,\"oldest_cycle\":1000,\"newest_cycle\":13288}"),
              std::string::npos)
        << ext;
    // An unknown key, x, sums by function just as fn does: A has 1 + 4 = 5 of the total 10, a
    // share of 0.5000.
    for (const char* key : {"fn", "x"}) {
        const std::string r = run(std::string("{\"cmd\":\"gcp_ring\",\"key\":\"") + key + "\"}");
        expect_json(r);
        EXPECT_NE(r.find("\"rows\":4,\"weight\":10,\"drops\":0,\"top\":[{\"addr\":\"0x80010000\",\"weight\":5,"
                         "\"share\":0.5000},{\"addr\":\"0x80011000\",\"weight\":3,\"share\":0.3000},"
                         "{\"addr\":\"0x00000000\",\"weight\":2,\"share\":0.2000}]}"),
                  std::string::npos)
            << key << ": " << r;
    }
    // Frames 11 and 12 weigh 3 + 2 = 5 and have different dispatch targets. With top 1 just the
    // heavier is listed, while rows and weight still count both.
    const std::string d = run("{\"cmd\":\"gcp_ring\",\"key\":\"disp\",\"frame_lo\":11,\"frame_hi\":12,\"top\":1}");
    EXPECT_NE(d.find("\"rows\":2,\"weight\":5,\"drops\":0,\"top\":[{\"addr\":\"0x80020000\",\"weight\":3,"),
              std::string::npos)
        << d;
    // Bounds the wrong way round select nothing and are not an error.
    const std::string none = run("{\"cmd\":\"gcp_ring\",\"key\":\"fn\",\"frame_lo\":13,\"frame_hi\":12}");
    EXPECT_NE(none.find("\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}"), std::string::npos) << none;

    // The CSV goes through a temporary; Python's csv reads the rows.
    const debug_test::DiagFile file("tw_gcp_csv_");
    const std::string& csv = file.path;
    // With frame_lo alone the upper end stays open: frames 12 and 13, weight 2 + 4 = 6.
    const std::string c = run("{\"cmd\":\"gcp_ring\",\"path\":\"" + file.name + "\",\"frame_lo\":12}");
    expect_json(c);
    EXPECT_NE(c.find("\"rows\":2,\"weight\":6}"), std::string::npos) << c;
    const std::string py = "python3 -c 'import csv,sys; r=list(csv.reader(open(sys.argv[1]))); sys.exit(0 if len(r)==3 "
                           "else 1)' '" + csv + "'";
    EXPECT_EQ(std::system(py.c_str()), 0) << "a header and two rows";
    std::remove(csv.c_str());
    EXPECT_NE(run("{\"cmd\":\"gcp_ring\",\"path\":\"/nonexistent-tw/x.csv\"}").find("cannot open path"),
              std::string::npos);
    EXPECT_NE(run("{\"cmd\":\"gcp_ring\",\"path\":\"nonexistent-tw/x.csv\"}").find("cannot open path"),
              std::string::npos);

    const std::string st = run("{\"cmd\":\"starv_ring\",\"id\":3,\"count\":9999,\"kind\":2}");
    expect_json(st);
    EXPECT_EQ(st, "{\"id\":3,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
    // 4294967295 is 0xFFFFFFFF, what the current frame reads as while nothing has been counted.
    const std::string ce = run("{\"cmd\":\"ce_profile\",\"id\":2}");
    expect_json(ce);
    EXPECT_EQ(ce, "{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
                  "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
                  "\"frames\":[]}}\n");
}

}  // namespace
