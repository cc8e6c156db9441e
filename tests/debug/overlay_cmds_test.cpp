// The overlay loader's debug commands through a real owner mailbox: the
// switch replies byte for byte, the interrupt-check suppression as the
// native code's checks see it, the status keys in their order, and, with a
// fixture library loaded for the cross-built guest loop, the candidates,
// the recent native calls, the shadow-diff detail and the register log
// read back by Python (CRCs against zlib), with the interpreter's runs of
// the routine beside the native ones; and the lockstep windows, whose
// function comparison names the wrong library's register.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cpu_state.h"
#include "debug_request.h"
#include "diagnostics/diag_stamps.h"
#include "fifo_wait.h"
#include "dynamic/ls_lockstep.h"
#include "dynamic/overlay_diag.h"
#include "machine/dirty_ram.h"
#include "machine/psx_irq.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

using debug_test::DiagFile;
using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::temp_path;
using overlay_test::OverlayDispatch;

// Drives the loader, its logs and the lockstep comparison through debug requests and checks the
// replies, short ones byte for byte and large ones with Python. Tests without a fixture feed the
// rings, the dirty-page bitmap and the interrupt-check wrapper directly. Tests on the fixture
// publish a prebuilt library into a cache, start the loader and run a guest routine, so that
// native calls, interpreted calls and divergences show up in the replies. Loader state, lockstep
// state, interrupt registers and frame count are process-wide, so the tests reset or restore what
// they depend on.
TEST(OverlayCommands, SwitchRepliesAreExact)
{
    // The cases share state and depend on their order. Suppression switched on by the first stays
    // on through the rate limits until the off request, and the probe without an address repeats
    // 0x00012344 from the probe before it. Addresses lose their segment bits on the way in:
    // 0x80012344 becomes 0x00012344 and A0001000 becomes 0x00001000.
    struct Case {
        const char* request;
        const char* want;  // the whole reply when it ends a line, else a part
    } cases[] = {
        {R"({"cmd":"overlay_irq_suppress_on","id":3})", "{\"id\":3,\"ok\":true,\"irq_suppress\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":4,"n":-5})", "{\"id\":4,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":4,"n":0})", "{\"id\":4,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":5})", "{\"id\":5,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":6,"n":7})", "{\"id\":6,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":7}\n\n"},
        {R"({"cmd":"overlay_irq_suppress_off","id":7})",
         "{\"id\":7,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {R"({"cmd":"overlay_cps_probe","id":8,"addr":"0x80012344"})",
         "{\"id\":8,\"ok\":true,\"probe_pc\":\"0x00012344\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
         "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n"},
        {R"({"cmd":"overlay_cps_probe","id":9})",
         "{\"id\":9,\"ok\":true,\"probe_pc\":\"0x00012344\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
         "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n"},
        {R"({"cmd":"overlay_cps_probe","id":9,"addr":"A0001000"})", "\"probe_pc\":\"0x00001000\","},
        {R"({"cmd":"overlay_fp_dump","id":10,"path":"../up.json"})", "{\"id\":10,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"overlay_fp_dump","id":10,"path":"a/../../up.json"})",
         "{\"id\":10,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"overlay_candidates","id":11})", "{\"id\":11,\"ok\":true,\"candidates\":[]}\n\n"},
        {R"({"cmd":"overlay_candidates","id":11,"pc":"80010000"})", "{\"id\":11,\"ok\":true,\"candidates\":[]}\n\n"},
        {R"({"cmd":"overlay_candidates","id":11,"pc":"80010000","lazy":1})",
         "{\"id\":11,\"ok\":true,\"candidates\":{\"recovered_region\":\"0x00010000\",\"entries\":[]}}\n\n"},
        {R"({"cmd":"overlay_shadow_detail","id":12})",
         "{\"id\":12,\"ok\":true,\"detail\":{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":"
         "\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}}\n\n"},
    };
    // The exact replies expect an empty loader: no candidates, a probe that has counted nothing
    // and no captured diff.
    overlay_loader_shutdown_for_tests();
    // A name past 511 bytes is refused, not cut short to another name.
    const std::string tmp_long = "ovl_fp_long_" + std::to_string(getpid()) + "/" + std::string(600, 'x');
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":13,"path":")" + tmp_long + R"("})"),
              "{\"id\":13,\"ok\":false,\"error\":\"bad path\"}\n");
    for (const Case& k : cases) {
        const std::string r = debug_test::run(k.request);
        expect_json(r);
        // A wanted text that ends in a line feed is the whole reply and must match to the last
        // byte; one without it only has to occur somewhere.
        if (k.want[std::strlen(k.want) - 1] == '\n')
            EXPECT_EQ(r, k.want) << k.request;
        else
            EXPECT_NE(r.find(k.want), std::string::npos) << k.request << " -> " << r;
    }
}

// Suppression as the checks from native code see it: with rate limit 3 two
// of six checks go on; off reports the suppressed count it ends.
TEST(OverlayCommands, SuppressionGatesNativeInterruptChecks)
{
    overlay_loader_shutdown_for_tests();
    CPUState cpu{};
    // The interrupt registers are shared with the whole process, so they are kept here and put
    // back at the end.
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    i_stat = i_mask = 0;  // nothing pending: an allowed check stops there
    debug_test::run(R"({"cmd":"overlay_irq_ratelimit","n":3})");
    // With a limit of 3, one check in three goes on: of six, two find nothing pending and count as
    // none, and four count as suppressed.
    for (int i = 0; i < 6; ++i)
        overlay_ci_wrapper(&cpu);
    uint64_t supp = 0, none = 0, enter = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, &enter);
    EXPECT_EQ(supp, 4u);
    EXPECT_EQ(none, 2u);
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_irq_suppress_off","id":2})"),
              "{\"id\":2,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":4}\n\n");
    // Without a rate limit in the request, both checks below are held back. The diagnostic total
    // runs on across the switch, from 4 to 6, and none stays at 2.
    debug_test::run(R"({"cmd":"overlay_irq_suppress_on"})");
    overlay_ci_wrapper(&cpu);
    overlay_ci_wrapper(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, &enter);
    EXPECT_EQ(supp, 6u);
    EXPECT_EQ(none, 2u);
    debug_test::run(R"({"cmd":"overlay_irq_suppress_off"})");
    // With suppression off the check goes through again, so none rises to 3 while the suppressed
    // total stays at 6.
    overlay_ci_wrapper(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, &enter);
    EXPECT_EQ(supp, 6u);
    EXPECT_EQ(none, 3u);
    i_stat = saved_stat;
    i_mask = saved_mask;
}

// Every key of the status in its order; the folder and the last message
// escaped so Python reads them back as they are.
TEST(OverlayCommands, LoaderStatusKeysAndEscapes)
{
    overlay_loader_shutdown_for_tests();
    // The folder's name holds backslashes and quotes on purpose, so an unescaped copy in the reply
    // would not parse or would read back differently.
    const std::string dir = temp_path("ovl_\\dir_\"q\"_");
    ASSERT_EQ(overlay_loader_init(dir.c_str(), "G\\1", 0), 1);
    const std::string r = debug_test::run(R"({"cmd":"overlay_loader_status","id":21})");
    // The path is compared inside a Python string literal, so its backslashes and quotes need
    // escaping once more for Python's own source.
    std::string dir_py;
    for (char c : dir)
        dir_py += c == '\\' ? std::string("\\\\") : c == '"' ? std::string("\\\"") : std::string(1, c);
    // Python's json keeps members in the order they were read, so comparing the list of keys
    // checks their order as well as their presence.
    expect_py(r, "keys = 'id ok active registered regions_checked last_crc file_found cache_dir game_id last_msg "
                 "regions loads invalidations revalidations unregistered_funcs dispatch_native "
                 "dispatch_interp_fallback stale_blocked last_write_pc last_write_addr last_write_size r0_valid "
                 "r0_writes_since_invalid r0_fn_lo r0_fn_hi r0_crc_live reval_attempts reval_crc_miss last_reval_crc "
                 "gen_fastpath range_links range_index_overflow lazy_manifests lazy_manifest_overflow "
                 "candidate_overflow pair_aliases segment_alias_interp segment_native irq_need_defer "
                 "irq_need_delivery irq_skip_none irq_skip_sr irq_skip_cooldown irq_skip_nested ci_skip_unit "
                 "ci_skip_supp ci_skip_none ci_skip_sr ci_skip_deliv ci_enter call_unit_depth image_warm_loaded "
                 "image_warm_pending'.split()\n"
                 "assert list(r) == keys, list(r)\n"
                 "assert r['id'] == 21 and r['ok'] is True and r['active'] == 1\n"
                 "assert r['cache_dir'] == \"" + dir_py + "\", r['cache_dir']\n"
                 "assert r['game_id'] == 'G\\\\1'\n"
                 "assert r['last_crc'].startswith('0x') and len(r['last_crc']) == 10");
    EXPECT_EQ(r.substr(r.size() - 3), "}\n\n");
    overlay_loader_shutdown_for_tests();
}

// A dump is written to a new temporary file, whatever stands at its name:
// a FIFO there is not waited on (the commands run on the emulation
// thread), a hard link is not written through.
TEST(OverlayCommands, DumpsReplaceWhatStandsAtTheirTemporaryName)
{
    for (const char* cmd : {"event_ring_dump", "overlay_fp_dump"}) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(cmd) + (fifo ? ", a FIFO" : ", a hard link"));
            const DiagFile file(std::string("ovl_tmp_") + (fifo ? "f" : "l") + "_");
            const DiagFile other("ovl_tmp_other_");
            // The content stands as a marker: writing through the hard link would change the same
            // file under its other name.
            std::ofstream(other.path) << "keep";
            const std::string tmp = file.path + ".tmp";
            // mkfifo and link both fail if the name exists, so a leftover temporary is removed
            // first.
            std::remove(tmp.c_str());
            if (fifo)
                ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
            else
                ASSERT_EQ(::link(other.path.c_str(), tmp.c_str()), 0);
            // Opening a FIFO for writing blocks while nobody reads it, so the command runs through
            // a helper with a ten-second limit instead of being called directly.
            const std::string r = psx_test::within_seconds_writing(10, tmp, [&] {
                return debug_test::run(std::string(R"({"cmd":")") + cmd + R"(","id":1,"path":")" + file.name + R"("})");
            });
            EXPECT_NE(r.find("\"ok\":true"), std::string::npos) << r;
            // The reply was checked above; the empty object only fills the reply argument, and the
            // script reads the dump itself. A dump left incomplete would not parse.
            expect_py("{}", "import json; json.load(open('" + file.path + "'))");
            std::ifstream kept(other.path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        }
    }
}

// The register log keeps the last 65536 entries, oldest first.
TEST(OverlayCommands, RegisterLogKeepsTheLast65536)
{
    overlay_loader_shutdown_for_tests();
    overlay_fp_set_enabled_for_tests(1);
    CPUState cpu{};
    uint32_t in[34] = {};
    for (int i = 0; i < 70000; ++i) {
        // The counter goes into v0, register 2, so each entry can be told by its out_regs[2] as
        // well as by its sequence number.
        cpu.gpr[2] = (uint32_t)i;
        overlay_fp_log(0x80100100u, in, &cpu, i & 1);
    }
    const DiagFile file("ovl_fp_big_");
    const std::string& path = file.path;
    const std::string r = debug_test::run(R"({"cmd":"overlay_fp_dump","id":5,"path":")" + file.name + R"("})");
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"file\":\"" + file.name + "\",\"entries\":65536}\n\n");
    // 70000 - 65536 = 4464 entries were overwritten, so the file starts at sequence 4464 and ends
    // at 69999. The native flag was i & 1, which is 0 for 4464. The temporary name must be gone
    // once the dump is in place.
    expect_py("{}", "d = json.load(open('" + path + "'))\n"
                    "assert len(d) == 65536 and d[0]['seq'] == 4464 and d[-1]['seq'] == 69999\n"
                    "assert d[0]['out_regs'][2] == '0x%08X' % 4464 and d[0]['native'] == 0\n"
                    "assert open('" + path + "').read().endswith('}]\\n')\n"
                    "import os; assert not os.path.exists('" + path + ".tmp')");
    // A folder where the file should be: no file, the reply still ok.
    const DiagFile dir("ovl_fp_dir_");
    ASSERT_EQ(::mkdir(dir.path.c_str(), 0755), 0);
    // The slash at the end makes the path name the folder itself, which can't be opened as a file.
    // The failure shows only as entries -1, so a caller has to look at that count and not at ok
    // alone.
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":6,"path":")" + dir.name + R"(/"})"),
              "{\"id\":6,\"ok\":true,\"file\":\"" + dir.name + "/\",\"entries\":-1}\n\n");
    overlay_fp_set_enabled_for_tests(0);
    overlay_loader_shutdown_for_tests();
    // rmdir works only on an empty folder, so its success also shows that no temporary was left
    // behind.
    EXPECT_EQ(::rmdir(dir.path.c_str()), 0) << "nothing left inside";
}

// A full ring: the newest 16384 calls, newest first, a call whose native
// code never returned marked so, and the reply one line Python reads.
TEST(OverlayCommands, NativeRingKeepsTheNewest16384)
{
    overlay_loader_shutdown_for_tests();
    // Each call passes its own number as the CRC, so an entry can be checked against its sequence.
    // Call 19999 is never marked as returned, which makes it the second entry of the reply, since
    // the newest comes first.
    for (uint32_t i = 1; i <= 20000; ++i) {
        const int slot = ovl::nring_note(0x80100000u + 4 * (i & 0xFF), i);
        if (i != 19999)
            ovl::nring_returned(slot);
    }
    const std::string r = debug_test::run(R"({"cmd":"overlay_native_ring","id":3})");
    EXPECT_EQ(r.find('\n'), r.size() - 1);
    // The oldest call still held is 20000 - 16384 + 1 = 3617. The returned flags of the first
    // three, 1, 0, 1, belong to calls 20000, 19999 and 19998.
    expect_py(r, "rec = r['ring']['recent']\n"
                 "assert len(rec) == 16384 and rec[0]['seq'] == 20000 and rec[-1]['seq'] == 3617, len(rec)\n"
                 "assert [e['seq'] for e in rec] == list(range(20000, 3616, -1))\n"
                 "assert [e['returned'] for e in rec[:3]] == [1, 0, 1]\n"
                 "assert rec[0]['crc'] == '0x%08X' % 20000 and rec[0]['addr'] == '0x%08X' % (0x80100000 + 4 * (20000 & 255))");
    overlay_loader_shutdown_for_tests();
}

// Adds nothing to the fixture; it gives the tests below a suite name of their own.
class OverlayCommandsLoaded : public OverlayDispatch {};

TEST_F(OverlayCommandsLoaded, CandidatesRingAndLogOfALoadedLibrary)
{
    publish("faithful", good_manifest());
    init_loader();
    // The register log is on only around the loop, so the dump further down holds that loop's 200
    // calls and nothing else.
    overlay_fp_set_enabled_for_tests(1);
    run_loop();
    overlay_fp_set_enabled_for_tests(0);
    // The fixture's CRC is turned to upper case because the replies print hex digits that way and
    // the comparison is by text.
    const std::string crc = "0x" + overlay_test::py("print('" + crc_ + "'.upper())");

    const std::string ring = debug_test::run(R"({"cmd":"overlay_native_ring","id":1})");
    // 200 calls fit in the ring, so the list runs from sequence 200 down to 1. An in_progress of 0
    // shows that no native call is still open.
    expect_py(ring, "g = r['ring']\n"
                    "assert g['native_exec'] == 1 and g['calls_total'] == 200 and g['in_progress'] == '0x00000000'\n"
                    "rec = g['recent']\n"
                    "assert [e['seq'] for e in rec] == list(range(200, 0, -1)), [e['seq'] for e in rec][:4]\n"
                    "assert all(e['addr'] == '0x80100100' and e['crc'] == '" + crc + "' and e['returned'] == 1 "
                    "for e in rec)");

    const std::string all = debug_test::run(R"({"cmd":"overlay_candidates","id":2})");
    // The candidate's address is given without segment bits, 0x00100100, while the ring above
    // shows 0x80100100 for the same routine. live equal to crc means that the bytes in RAM are
    // still those the library was built for.
    expect_py(all, "c = r['candidates']\n"
                   "assert len(c) == 1, c\n"
                   "e = c[0]\n"
                   "assert e['addr'] == '0x00100100' and e['crc'] == '" + crc + "' and e['live'] == e['crc']\n"
                   "assert e['match'] == 1 and e['state'] == 0 and e['nranges'] == 1 and e['dll'] == 0\n"
                   "assert list(e) == 'addr state nranges crc live match val_gen gen dll diff_passes'.split()");
    const std::string at = debug_test::run(R"({"cmd":"overlay_candidates","id":3,"pc":"0x80100100"})");
    // Asked by pc, the entry also tells its index, its segment and whether it touches devices.
    expect_py(at, "c = r['candidates']\n"
                  "assert len(c) == 1 and c[0]['index'] == 0 and c[0]['seg'] == '0x80000000', c\n"
                  "assert c[0]['device_touch'] == 0 and c[0]['match'] == 1");
    // The lookup goes by entry address: four bytes into the same routine nothing is found, and the
    // reply is an empty list, not an error.
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_candidates","id":3,"pc":"0x80100104"})"),
              "{\"id\":3,\"ok\":true,\"candidates\":[]}\n\n");
    const std::string lazy = debug_test::run(R"({"cmd":"overlay_candidates","id":4,"pc":"80100100","lazy":1})");
    // The lazy form lists what the manifests offer for the pc, here in a CRC and range view of its
    // own. The file is given as a bare name with no folder in it.
    expect_py(lazy, "c = r['candidates']\n"
                    "e = [x for x in c['entries']]\n"
                    "assert len(e) == 1, c\n"
                    "assert e[0]['entry'] == '0x80100100' and e[0]['crc'] == '" + crc + "' and e[0]['match'] == 1\n"
                    "assert e[0]['contains'] == 1 and e[0]['file'].endswith('.so') and '/' not in e[0]['file']");

    const std::string status = debug_test::run(R"({"cmd":"overlay_loader_status","id":5})");
    expect_py(status, "assert r['active'] == 1 and r['registered'] == 1 and r['loads'] == 1\n"
                      "assert r['dispatch_native'] == 200 and r['r0_fn_lo'] == '0x00000001'\n"
                      "assert r['lazy_manifests'] == 1\n"
                      "assert r['range_links'] == 1 and r['range_index_overflow'] == 0\n"
                      "assert r['segment_native'] == 0 and r['segment_alias_interp'] == 0");

    // Every native call logged with both register images; the CRCs are
    // zlib's of words 1 to 33.
    const DiagFile file("ovl_fp_");
    const std::string& path = file.path;
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":6,"path":")" + file.name + R"("})"),
              "{\"id\":6,\"ok\":true,\"file\":\"" + file.name + "\",\"entries\":200}\n\n");
    // The packing takes 33 little-endian words from index 1, so word 0 of the 34, the register
    // that always reads zero, is left out of the CRC. The loop's own data flow is checked too: one
    // call's v0 is the next one's a1, and a0 starts at 0xC8, which is 200, and falls by one a
    // call.
    expect_py("{}", "import struct, zlib\n"
                    "d = json.load(open('" + path + "'))\n"
                    "assert len(d) == 200 and [e['seq'] for e in d] == list(range(200))\n"
                    "for e in d:\n"
                    "    assert e['native'] == 1 and e['addr'] == '0x00100100'\n"
                    "    for side, k in (('in_regs', 'in'), ('out_regs', 'out')):\n"
                    "        w = [int(x, 16) for x in e[side]]\n"
                    "        assert len(w) == 34\n"
                    "        assert e[k] == '0x%08X' % zlib.crc32(struct.pack('<33I', *w[1:])), (e[k], side)\n"
                    "# the loop passes v0 on in a1 and counts a0 down\n"
                    "for a, b in zip(d, d[1:]):\n"
                    "    assert b['in_regs'][5] == a['out_regs'][2] and int(b['in_regs'][4], 16) == int(a['in_regs'][4], 16) - 1\n"
                    "assert d[0]['in_regs'][4] == '0x000000C8'");
    std::remove(path.c_str());
}

// The wrong library's first diff diverges in v0 by one: the detail names
// that register with both values.
TEST_F(OverlayCommandsLoaded, ShadowDetailNamesTheDivergingRegister)
{
    // The comparison mode is chosen through the environment, and the variable is set before the
    // loader starts.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    publish("wrong", good_manifest());
    init_loader();
    run_loop();
    const std::string r = debug_test::run(R"({"cmd":"overlay_shadow_detail","id":7})");
    // Only v0, register 2, may be listed: a second name would mean that the library differs
    // elsewhere or that equal registers are reported too.
    expect_py(r, "d = r['detail']\n"
                 "assert d['captured'] == 1 and d['addr'] == '0x80100100', d\n"
                 "assert [x['name'] for x in d['regs']] == ['v0'] and d['regs'][0]['r'] == 2, d['regs']\n"
                 "g = d['regs'][0]\n"
                 "assert int(g['native'], 16) == int(g['interp'], 16) + 1\n"
                 "assert set(d['hi']) == {'native', 'interp'} and set(d['lo']) == {'native', 'interp'}");
}


// The routine's ALU words read from the guest source by Python: the v0 and
// t0 a run from a0, a1 leaves. Both runs must give what it computes.
const char* const kRoutineModel = R"(
def routine(a0, a1, t0):
    src = open(')" PSX_OVL_SRC R"(/guest/loop.S').read().split('routine:')[1].split('jr $ra')[0]
    r = {'v0': 0, 't0': t0, 'a0': a0, 'a1': a1}
    for line in src.splitlines():
        p = line.replace(',', ' ').replace('$', '').split()
        if not p or p[0].startswith('#'):
            continue
        if p[0] == 'move':
            r[p[1]] = r[p[2]]
        elif p[0] == 'addu':
            r[p[1]] = (r[p[2]] + r[p[3]]) & 0xFFFFFFFF
        elif p[0] == 'xor':
            r[p[1]] = r[p[2]] ^ r[p[3]]
        elif p[0] == 'sll':
            r[p[1]] = (r[p[2]] << int(p[3])) & 0xFFFFFFFF
        else:
            raise SystemExit('unknown word ' + line)
    return r['v0'], r['t0']
)";

// The routine entered by a dispatch of its own: interpreted with native
// execution off, then natively for the same inputs. The log holds each run
// once, interpreted ones flagged 0, in order; CRCs are zlib's; both sides
// give the Python model's v0 and t0.
TEST_F(OverlayCommandsLoaded, RegisterLogTakesInterpretedAndNativeRuns)
{
    publish("faithful", good_manifest());
    init_loader();
    overlay_fp_set_enabled_for_tests(1);
    constexpr int kRuns = 12;
    // The interpreted pass comes first, so entries 0 to 11 are interpreted and 12 to 23 native.
    // Entry k and entry k + 12 have the same inputs.
    for (int native = 0; native < 2; ++native) {
        overlay_loader_set_native_exec(native);
        for (int k = 0; k < kRuns; ++k) {
            // The inputs depend on k alone, not on the pass, which is what lets the script pair
            // the two halves. Zeroing t0 and v0 keeps one run's results out of the next run's
            // input image.
            cpu.gpr[mips::a0] = 0x01234567u * (uint32_t)(k + 1);
            cpu.gpr[mips::a1] = 0x89ABCDEFu ^ (uint32_t)(k * 977);
            cpu.gpr[mips::t0] = 0;
            cpu.gpr[mips::v0] = 0;  // the last run's result otherwise
            cpu.gpr[mips::ra] = interp_test::kStop;
            cpu.pc = 0x80100100u;
            // A result of 1 means that the dispatch was handled, in either mode. The two leave
            // different marks in pc: the interpreter stops at the return address, kStop, and the
            // native call leaves 0.
            ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100100u, interp_test::kStop), 1);
            EXPECT_EQ(cpu.pc, native ? 0u : interp_test::kStop);
        }
    }
    // Native execution is a loader-wide switch, so it is put back on once both passes are done.
    overlay_loader_set_native_exec(1);
    overlay_fp_set_enabled_for_tests(0);
    const DiagFile file("ovl_fp_both_");
    const std::string& path = file.path;
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":6,"path":")" + file.name + R"("})"),
              "{\"id\":6,\"ok\":true,\"file\":\"" + file.name + "\",\"entries\":" + std::to_string(2 * kRuns) + "}\n\n");
    // Each run is checked against the Python model first, so both sides being wrong in the same
    // way would still fail. The paired outputs are then compared over registers 1 to 31; the two
    // words after them are left out of that comparison. Cycles may repeat but never go back from
    // one entry to the next.
    expect_py("{}", std::string("import struct, zlib\n") + kRoutineModel +
                        "d = json.load(open('" + path + "'))\n"
                        "n = " + std::to_string(kRuns) + "\n"
                        "assert [e['seq'] for e in d] == list(range(2 * n)), [e['seq'] for e in d]\n"
                        "assert [e['native'] for e in d] == [0] * n + [1] * n\n"
                        "assert all(e['addr'] == '0x00100100' for e in d)\n"
                        "assert all(a['cycle'] <= b['cycle'] for a, b in zip(d, d[1:]))\n"
                        "w = lambda e, side: [int(x, 16) for x in e[side]]\n"
                        "for e in d:\n"
                        "    for side, k in (('in_regs', 'in'), ('out_regs', 'out')):\n"
                        "        assert e[k] == '0x%08X' % zlib.crc32(struct.pack('<33I', *w(e, side)[1:])), (e, side)\n"
                        "    i, o = w(e, 'in_regs'), w(e, 'out_regs')\n"
                        "    assert (o[2], o[8]) == routine(i[4], i[5], i[8]), (e['seq'], o[2], o[8])\n"
                        "for a, b in zip(d[:n], d[n:]):\n"
                        "    assert a['in_regs'] == b['in_regs'], (a, b)\n"
                        "    assert a['out_regs'][1:32] == b['out_regs'][1:32], [(i, a['out_regs'][i], b['out_regs'][i]) for i in range(34) if a['out_regs'][i] != b['out_regs'][i]]\n"
                        "    assert a['in'] == b['in']\n");
    std::remove(path.c_str());
}

// overlay_dump lists the dirty regions by their files: a file it could not
// write makes the reply an error naming it, never a list to read from.
TEST(OverlayCommands, DumpRepliesOkOnlyWithEveryRegionFileWritten)
{
    // A bit stands for one page of 4096 bytes: bit 8 of word 1 is page 32 + 8 = 40, and 40 * 4096
    // is 0x28000.
    uint32_t words[2] = {0, 1u << 8};  // page 40: 0x28000..0x28FFF
    dirty_ram_set_bitmap_words(words, 2);
    const DiagFile blocker("ovl_dump_blocker_"), folder("ovl_dump_dir_");
    std::ofstream(blocker.path) << "a file where the folder should be";
    char name[16];
    // A region's file is named by the CRC of its bytes, so the name can be worked out from RAM
    // before the command runs.
    std::snprintf(name, sizeof name, "%08X.bin", crc32_compute(g_psx_ram + 0x28000, 4096));
    const std::string file = folder.path + "/" + name;
    struct Case {
        std::string dir;
        bool ok;
    } cases[] = {{folder.name, true}, {blocker.name + "/regions", false}};
    // The second folder would have to lie below a regular file, which fails for any user, root
    // included, with the system's text Not a directory.
    for (const Case& k : cases) {
        const std::string r = debug_test::run(R"({"cmd":"overlay_dump","id":7,"lo":"0","dir":")" + k.dir + R"("})");
        expect_json(r);
        if (k.ok) {
            EXPECT_EQ(r, "{\"id\":7,\"ok\":true,\"regions\":[{\"addr\":\"0x00028000\",\"size\":4096,\"crc32\":\"0x" +
                             std::string(name, 8) + "\",\"file\":\"" + name + "\"}]}\n\n");
            EXPECT_EQ(::access(file.c_str(), R_OK), 0) << file;
        } else {
            // The error gives the full name of the file that failed and has no regions member, so
            // a caller can't mistake it for a partial list.
            EXPECT_EQ(r, "{\"id\":7,\"ok\":false,\"error\":\"cannot write " + k.dir + "/" + name +
                             ": Not a directory\"}\n");
        }
    }
    // The folder can be removed only when empty, so the region's file goes first.
    std::remove(file.c_str());
    ::rmdir(folder.path.c_str());
    dirty_ram_set_bitmap_words(nullptr, 0);
}

// The lockstep commands' windows: "record_only" applies alone, a window
// needs both ends, hi 0 switches it off; the block-interest bit follows the
// block window.
TEST(LockstepCommands, WindowsAndInterestBit)
{
    ls_lockstep_reset_for_tests();
    // State carries over from case to case: request 4 sets the block window and with it the
    // interest bit, and request 5 clears both. A lo without hi, or a negative lo, leaves the
    // window at [0, 0]. The function window in the last case has no effect on the bit.
    struct Case {
        const char* request;
        const char* check;
        bool interest;
    } cases[] = {
        {R"({"cmd":"lockstep","id":1})",
         "assert r == {'id': 1, 'ok': True, 'lockstep': {'found': 0, 'kind': 'none', 'frame': 0, 'block': '0x00000000', "
         "'pc': '0x00000000', 'addr': '0x00000000', 'interp_expected': '0x00000000', 'compiled_actual': '0x00000000', "
         "'reg': -1, 'blocks_checked': 0, 'window': [0, 0], 'div_idx': -1, 'trace': []}}, r",
         false},
        {R"({"cmd":"lockstep","id":2,"lo":4,"record_only":1})", "assert r['lockstep']['window'] == [0, 0]", false},
        {R"({"cmd":"lockstep","id":3,"lo":-1,"hi":9})", "assert r['lockstep']['window'] == [0, 0]", false},
        {R"({"cmd":"lockstep","id":4,"lo":2,"hi":9})", "assert r['lockstep']['window'] == [2, 9]", true},
        {R"({"cmd":"lockstep","id":5,"lo":0,"hi":0})", "assert r['lockstep']['window'] == [0, 0]", false},
        {R"({"cmd":"lockstep_func","id":6})",
         "f = r['lockstep_func']\n"
         "assert list(f) == ('found kind frame entry pc addr interp_expected compiled_actual reg segments_checked '\n"
         "  'skipped_irq skipped_overflow skipped_unhandled skipped_conflict skipped_disabled window trace_ops '\n"
         "  'replay_ops steps div_idx trace').split(), list(f)\n"
         "assert f['found'] == 0 and f['kind'] == 'none' and f['window'] == [0, 0] and f['reg'] == -1",
         false},
        {R"({"cmd":"lockstep_func","id":7,"lo":10,"hi":20})", "assert r['lockstep_func']['window'] == [10, 20]", false},
    };
    for (const Case& k : cases) {
        const std::string reply = debug_test::run(k.request);
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
        expect_py(reply, k.check);
        // Other users may hold bits in the same word, so only the lockstep bit is looked at.
        EXPECT_EQ((g_psx_debug_block_interest & PSX_DEBUG_BLOCK_LOCKSTEP) != 0, k.interest) << k.request;
    }
    ls_lockstep_reset_for_tests();
}

// Puts lockstep state and the frame count back after each test, ahead of the base fixture's own
// teardown, and adds a second library, for the store routine, to what the fixture can publish.
class LockstepLoaded : public OverlayDispatch {
protected:
    void TearDown() override
    {
        // Window, findings and counters would otherwise carry over into the next test of the same
        // process.
        ls_lockstep_reset_for_tests();
        s_frame_count = 0;
        OverlayDispatch::TearDown();
    }
    // Sends no lo or hi, so it reads the report and leaves the window as the test set it.
    std::string func_report() { return debug_test::run(R"({"cmd":"lockstep_func","id":9})"); }
    // The store routine's wrong library in the cache, named for the
    // routine's bytes.
    void publish_store()
    {
        // Bytes 0x200 to 0x21F of the image are the eight words of the routine at 0x80100200. The
        // same CRC goes into the file name and into the manifest.
        const std::string crc = overlay_test::py("import zlib;d=open('" + overlay_test::kOvlDir +
                                                 "/loop.bin','rb').read();print('%08x'%zlib.crc32(d[0x200:0x220]))");
        ASSERT_EQ(crc.size(), 8u);
        const std::filesystem::path dir = std::filesystem::path(tmp_.path()) / "cache" / "GAME" / "gcc" /
                                          "linux-x64" / overlay_test::kTag;
        std::filesystem::create_directories(dir);
        // Each folder from the library up to the temporary root gets mode 0755, whatever the umask
        // gave it, so group and others can't write there.
        for (std::filesystem::path p = dir; p != tmp_.path(); p = p.parent_path())
            chmod(p.c_str(), 0755);
        const std::string stem = (dir / ("00100000_" + crc)).string();
        std::filesystem::copy_file(overlay_test::kOvlDir + "/fixture_store.so", stem + ".so",
                                   std::filesystem::copy_options::overwrite_existing);
        chmod((stem + ".so").c_str(), 0755);
        // The F line gives the entry with its CRC and the R line the byte range, with a hex
        // length: 20 is 32 bytes, the same span that the CRC was taken over.
        psx_test::write_text(stem + ".ranges", "F 80100200 " + crc + "\nR 80100200 20\n");
    }
};

// A faithful library inside the window: every call compared and clean, the
// loop ending as the interpreter alone leaves it. Outside the window: every
// call skipped and native. Record-only: recorded, never replayed.
TEST_F(LockstepLoaded, FaithfulLibraryPassesEveryCallInTheWindow)
{
    // The reference run has native execution switched off through the environment. The variable is
    // removed right after it, so the loader starts below are not affected.
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init_loader();
    const Outcome want = run_loop();
    unsetenv("PSX_OVERLAY_NATIVE_OFF");
    // The window is 5 to 20 with both ends included. Frame 5 is its first frame, so 200 calls are
    // compared and none counts as native; 21 is just past it, so 200 are skipped and run natively;
    // frame 10 with record_only has nothing checked and nothing skipped.
    struct Case {
        uint64_t frame;
        int record_only;
        const char* check;
        uint64_t native;
    } cases[] = {
        {5, 0, "assert (f['segments_checked'], f['skipped_disabled'], f['steps'], f['replay_ops']) == (200, 0, 1, 0), f", 0},
        {21, 0, "assert (f['segments_checked'], f['skipped_disabled']) == (0, 200), f", 200},
        {10, 1, "assert (f['segments_checked'], f['skipped_disabled'], f['steps']) == (0, 0, 1), f", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frame);
        // The cases share one process, so each has to start where the reference run did: lockstep
        // and loader state, cycle count, registers and the loop's bytes are set afresh. The stack
        // pointer is set again after the CPU reset, and the loop is loaded before the loader
        // starts.
        ls_lockstep_reset_for_tests();
        overlay_loader_shutdown_for_tests();
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        load_loop();
        publish("faithful", good_manifest());
        init_loader();
        s_frame_count = k.frame;
        // The window is set after the lockstep reset above, which would clear it, and before the
        // loop runs.
        debug_test::run(std::string(R"({"cmd":"lockstep_func","lo":5,"hi":20,"record_only":)") +
                        std::to_string(k.record_only) + "}");
        const Outcome got = run_loop();
        expect_py(func_report(), std::string("f = r['lockstep_func']\n"
                                             "assert f['found'] == 0 and f['kind'] == 'none' and f['window'] == [5, 20], f\n"
                                             "assert f['skipped_unhandled'] == 0 and f['skipped_conflict'] == 0, f\n") +
                                     k.check);
        EXPECT_EQ(stats().native, k.native);
        // Comparing or recording must not change the guest's result: registers and RAM have to
        // match the interpreter-only run in all three cases.
        EXPECT_EQ(got.regs, want.regs);
        EXPECT_EQ(got.ram_crc, want.ram_crc);
    }
}

// The wrong library's v0 is one too high: the first call in the window is
// found diverging, named by register with both values; no later call is
// checked.
TEST_F(LockstepLoaded, WrongLibraryIsFoundAndNamed)
{
    publish("wrong", good_manifest());
    init_loader();
    s_frame_count = 7;
    // lo and hi are both inclusive, so 7 to 7 is a window of one frame, the one set above.
    debug_test::run(R"({"cmd":"lockstep_func","lo":7,"hi":7})");
    const uint32_t a0 = 200, a1 = 0;  // the loop's first call
    run_loop();
    const std::string r = func_report();
    // segments_checked stays 0 because the first call already diverges, and a call that diverges
    // is not counted as checked. The fault is in a register and not in a memory access, so there
    // is no trace and div_idx stays -1. The expected v0 comes from the Python model, run on a0 =
    // 200 and a1 = 0.
    expect_py(r, std::string(kRoutineModel) +
                     "f = r['lockstep_func']\n"
                     "assert f['found'] == 1 and f['kind'] == 'gpr' and f['reg'] == 2, f\n"
                     "assert f['entry'] == '0x80100100' and f['frame'] == 7 and f['segments_checked'] == 0, f\n"
                     "v0 = routine(" + std::to_string(a0) + ", " + std::to_string(a1) + ", 0)[0]\n"
                     "assert f['interp_expected'] == '0x%08X' % v0, (f, v0)\n"
                     "assert f['compiled_actual'] == '0x%08X' % ((v0 + 1) & 0xFFFFFFFF), f\n"
                     "assert f['div_idx'] == -1 and f['trace'] == [] and f['skipped_disabled'] == 0\n");
    // Found once: the other 199 calls ran natively, unchecked.
    EXPECT_EQ(stats().native, 199u);
}


// A library whose third store is off by one: found at that store, with the
// interpreted run's four accesses as Python reads them and the diverging
// one marked; the interpreter's stores are what RAM keeps.
TEST_F(LockstepLoaded, WrongStoreIsFoundWithTheTraceAroundIt)
{
    publish_store();
    init_loader();
    s_frame_count = 3;
    debug_test::run(R"({"cmd":"lockstep_func","lo":0,"hi":10})");
    // a1 is where the routine stores, an address in RAM away from its code. a0 is the value that
    // the stores are built from.
    constexpr uint32_t a0 = 0x11223344u, a1 = 0x80120000u;
    cpu.gpr[mips::a0] = a0;
    cpu.gpr[mips::a1] = a1;
    cpu.gpr[mips::ra] = interp_test::kStop;
    // The store routine is entered directly and once, since the loop used by the other tests calls
    // the routine at 0x80100100.
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100200u, interp_test::kStop), 1);
    EXPECT_EQ(cpu.pc, interp_test::kStop);
    // The third store goes to a1 + 8. The interpreter writes a0 + 2 there and the library a0 + 3,
    // so this shows whose value was kept.
    EXPECT_EQ(peek(a1 + 8), a0 + 2);
    // The routine reads its first store back, the R entry in the trace below, which is why v0 ends
    // as a0.
    EXPECT_EQ(cpu.gpr[mips::v0], a0);
    // The segment bits are taken off here and in the script, so an address compares equal whether
    // it is reported as 0x80120000 or 0x00120000.
    const std::string a0s = std::to_string(a0), a1s = std::to_string(a1 & 0x1FFFFFFFu);
    // A trace line is a letter for read or write, one digit for the width, eight hex digits of
    // address from position 3 and the value from position 12. The list is counted from 0, so
    // div_idx 3 is the fourth access: two stores, the load, then the third store, where a0 + 2 was
    // expected and a0 + 3 found. A memory divergence names no register, so reg is -1.
    expect_py(func_report(), "f = r['lockstep_func']\n"
                             "a0, a1 = " + a0s + ", " + a1s + "\n"
                             "assert f['found'] == 1 and f['kind'] == 'write_value' and f['reg'] == -1, f\n"
                             "assert int(f['addr'], 16) & 0x1FFFFFFF == a1 + 8, f\n"
                             "assert f['interp_expected'] == '0x%08X' % (a0 + 2), f\n"
                             "assert f['compiled_actual'] == '0x%08X' % (a0 + 3), f\n"
                             "assert f['trace_ops'] == 4 and f['div_idx'] == 3 and f['entry'] == '0x80100200', f\n"
                             "t = [(x[0], int(x[1]), int(x[3:11], 16) & 0x1FFFFFFF, int(x[12:], 16)) for x in f['trace']]\n"
                             "assert t == [('W', 4, a1, a0), ('W', 4, a1 + 4, a0 + 1), ('R', 4, a1, a0), "
                             "('W', 4, a1 + 8, a0 + 2)], t\n");
}

}  // namespace
