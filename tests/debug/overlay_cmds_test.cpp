// The overlay loader's debug commands through a real owner mailbox: the
// switch replies byte for byte, the interrupt-check suppression as the
// native code's checks see it, the status keys in their order, and, with a
// fixture library loaded for the cross-built guest loop, the candidates,
// the recent native calls, the shadow-diff detail and the register log
// read back by Python (CRCs against zlib).
#include <gtest/gtest.h>

#include <string>

#include "cpu_state.h"
#include "debug_request.h"
#include "dynamic/overlay_diag.h"
#include "machine/psx_irq.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"

namespace {

using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::temp_path;
using overlay_test::OverlayDispatch;

TEST(OverlayCommands, SwitchRepliesAreExact)
{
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
    overlay_loader_shutdown_for_tests();
    // A name past 511 bytes is refused, not cut short to another name.
    const std::string tmp_long = temp_path("ovl_fp_long_") + "/" + std::string(600, 'x');
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":13,"path":")" + tmp_long + R"("})"),
              "{\"id\":13,\"ok\":false,\"error\":\"bad path\"}\n");
    for (const Case& k : cases) {
        const std::string r = debug_test::run(k.request);
        expect_json(r);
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
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    i_stat = i_mask = 0;  // nothing pending: an allowed check stops there
    debug_test::run(R"({"cmd":"overlay_irq_ratelimit","n":3})");
    for (int i = 0; i < 6; ++i)
        overlay_ci_wrapper(&cpu);
    uint64_t supp = 0, none = 0, enter = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, &enter);
    EXPECT_EQ(supp, 4u);
    EXPECT_EQ(none, 2u);
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_irq_suppress_off","id":2})"),
              "{\"id\":2,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":4}\n\n");
    debug_test::run(R"({"cmd":"overlay_irq_suppress_on"})");
    overlay_ci_wrapper(&cpu);
    overlay_ci_wrapper(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, &enter);
    EXPECT_EQ(supp, 6u);
    EXPECT_EQ(none, 2u);
    debug_test::run(R"({"cmd":"overlay_irq_suppress_off"})");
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
    const std::string dir = temp_path("ovl_\\dir_\"q\"_");
    ASSERT_EQ(overlay_loader_init(dir.c_str(), "G\\1", 0), 1);
    const std::string r = debug_test::run(R"({"cmd":"overlay_loader_status","id":21})");
    std::string dir_py;
    for (char c : dir)
        dir_py += c == '\\' ? std::string("\\\\") : c == '"' ? std::string("\\\"") : std::string(1, c);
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

// The register log keeps the last 65536 entries, oldest first.
TEST(OverlayCommands, RegisterLogKeepsTheLast65536)
{
    overlay_loader_shutdown_for_tests();
    overlay_fp_set_enabled_for_tests(1);
    CPUState cpu{};
    uint32_t in[34] = {};
    for (int i = 0; i < 70000; ++i) {
        cpu.gpr[2] = (uint32_t)i;
        overlay_fp_log(0x80100100u, in, &cpu, i & 1);
    }
    const std::string path = temp_path("ovl_fp_big_");
    const std::string r = debug_test::run(R"({"cmd":"overlay_fp_dump","id":5,"path":")" + path + R"("})");
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"file\":\"" + path + "\",\"entries\":65536}\n\n");
    expect_py("{}", "d = json.load(open('" + path + "'))\n"
                    "assert len(d) == 65536 and d[0]['seq'] == 4464 and d[-1]['seq'] == 69999\n"
                    "assert d[0]['out_regs'][2] == '0x%08X' % 4464 and d[0]['native'] == 0\n"
                    "assert open('" + path + "').read().endswith('}]\\n')\n"
                    "import os; assert not os.path.exists('" + path + ".tmp')");
    // A folder where the file should be: no file, the reply still ok.
    const std::string dir = temp_path("ovl_fp_dir_");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":6,"path":")" + dir + R"(/"})"),
              "{\"id\":6,\"ok\":true,\"file\":\"" + dir + "/\",\"entries\":-1}\n\n");
    overlay_fp_set_enabled_for_tests(0);
    overlay_loader_shutdown_for_tests();
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
}

// A full ring: the newest 16384 calls, newest first, a call whose native
// code never returned marked so, and the reply one line Python reads.
TEST(OverlayCommands, NativeRingKeepsTheNewest16384)
{
    overlay_loader_shutdown_for_tests();
    for (uint32_t i = 1; i <= 20000; ++i) {
        const int slot = ovl::nring_note(0x80100000u + 4 * (i & 0xFF), i);
        if (i != 19999)
            ovl::nring_returned(slot);
    }
    const std::string r = debug_test::run(R"({"cmd":"overlay_native_ring","id":3})");
    EXPECT_EQ(r.find('\n'), r.size() - 1);
    expect_py(r, "rec = r['ring']['recent']\n"
                 "assert len(rec) == 16384 and rec[0]['seq'] == 20000 and rec[-1]['seq'] == 3617, len(rec)\n"
                 "assert [e['seq'] for e in rec] == list(range(20000, 3616, -1))\n"
                 "assert [e['returned'] for e in rec[:3]] == [1, 0, 1]\n"
                 "assert rec[0]['crc'] == '0x%08X' % 20000 and rec[0]['addr'] == '0x%08X' % (0x80100000 + 4 * (20000 & 255))");
    overlay_loader_shutdown_for_tests();
}

class OverlayCommandsLoaded : public OverlayDispatch {};

TEST_F(OverlayCommandsLoaded, CandidatesRingAndLogOfALoadedLibrary)
{
    publish("faithful", good_manifest());
    init_loader();
    overlay_fp_set_enabled_for_tests(1);
    run_loop();
    overlay_fp_set_enabled_for_tests(0);
    const std::string crc = "0x" + overlay_test::py("print('" + crc_ + "'.upper())");

    const std::string ring = debug_test::run(R"({"cmd":"overlay_native_ring","id":1})");
    expect_py(ring, "g = r['ring']\n"
                    "assert g['native_exec'] == 1 and g['calls_total'] == 200 and g['in_progress'] == '0x00000000'\n"
                    "rec = g['recent']\n"
                    "assert [e['seq'] for e in rec] == list(range(200, 0, -1)), [e['seq'] for e in rec][:4]\n"
                    "assert all(e['addr'] == '0x80100100' and e['crc'] == '" + crc + "' and e['returned'] == 1 "
                    "for e in rec)");

    const std::string all = debug_test::run(R"({"cmd":"overlay_candidates","id":2})");
    expect_py(all, "c = r['candidates']\n"
                   "assert len(c) == 1, c\n"
                   "e = c[0]\n"
                   "assert e['addr'] == '0x00100100' and e['crc'] == '" + crc + "' and e['live'] == e['crc']\n"
                   "assert e['match'] == 1 and e['state'] == 0 and e['nranges'] == 1 and e['dll'] == 0\n"
                   "assert list(e) == 'addr state nranges crc live match val_gen gen dll diff_passes'.split()");
    const std::string at = debug_test::run(R"({"cmd":"overlay_candidates","id":3,"pc":"0x80100100"})");
    expect_py(at, "c = r['candidates']\n"
                  "assert len(c) == 1 and c[0]['index'] == 0 and c[0]['seg'] == '0x80000000', c\n"
                  "assert c[0]['device_touch'] == 0 and c[0]['match'] == 1");
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_candidates","id":3,"pc":"0x80100104"})"),
              "{\"id\":3,\"ok\":true,\"candidates\":[]}\n\n");
    const std::string lazy = debug_test::run(R"({"cmd":"overlay_candidates","id":4,"pc":"80100100","lazy":1})");
    expect_py(lazy, "c = r['candidates']\n"
                    "e = [x for x in c['entries']]\n"
                    "assert len(e) == 1, c\n"
                    "assert e[0]['entry'] == '0x80100100' and e[0]['crc'] == '" + crc + "' and e[0]['match'] == 1\n"
                    "assert e[0]['contains'] == 1 and e[0]['file'].endswith('.so') and '/' not in e[0]['file']");

    const std::string status = debug_test::run(R"({"cmd":"overlay_loader_status","id":5})");
    expect_py(status, "assert r['active'] == 1 and r['registered'] == 1 and r['loads'] == 1\n"
                      "assert r['dispatch_native'] == 200 and r['r0_fn_lo'] == '0x00000001'\n"
                      "assert r['lazy_manifests'] == 1");

    // Every native call logged with both register images; the CRCs are
    // zlib's of words 1 to 33.
    const std::string path = temp_path("ovl_fp_");
    EXPECT_EQ(debug_test::run(R"({"cmd":"overlay_fp_dump","id":6,"path":")" + path + R"("})"),
              "{\"id\":6,\"ok\":true,\"file\":\"" + path + "\",\"entries\":200}\n\n");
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
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    publish("wrong", good_manifest());
    init_loader();
    run_loop();
    const std::string r = debug_test::run(R"({"cmd":"overlay_shadow_detail","id":7})");
    expect_py(r, "d = r['detail']\n"
                 "assert d['captured'] == 1 and d['addr'] == '0x80100100', d\n"
                 "assert [x['name'] for x in d['regs']] == ['v0'] and d['regs'][0]['r'] == 2, d['regs']\n"
                 "g = d['regs'][0]\n"
                 "assert int(g['native'], 16) == int(g['interp'], 16) + 1\n"
                 "assert set(d['hi']) == {'native', 'interp'} and set(d['lo']) == {'native', 'interp'}");
}

}  // namespace
