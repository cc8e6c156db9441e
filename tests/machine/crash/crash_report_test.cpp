// Each way a run ends leaves a last-run report that parses as JSON (checked
// by Python's json module, not by our writer) and names the reason, the
// exit origin and the exit code; the process's own status matches.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

struct Child {
    int status = 0;
    std::string out;
};

// Runs the child in dir; with send_signal it waits for "ready", calls
// on_ready with the child's pid (when given), then sends it.
Child run_child(const std::filesystem::path& dir, const char* mode, int send_signal,
                const std::function<void(pid_t)>& on_ready = {})
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        dup2(out[1], 1);
        const int err = open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        execl(CRASH_CHILD, CRASH_CHILD, mode, static_cast<char*>(nullptr));
        _exit(121);
    }
    close(out[1]);
    Child c;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        c.out.append(buf, static_cast<size_t>(n));
        if (send_signal && c.out.find("ready\n") != std::string::npos) {
            if (on_ready)
                on_ready(pid);
            kill(pid, send_signal);
            send_signal = 0;
        }
    }
    close(out[0]);
    // The child has closed its output: it is ending or has ended.
    for (int i = 0; i < 30000; ++i) {
        if (waitpid(pid, &c.status, WNOHANG) == pid)
            return c;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &c.status, 0);
    ADD_FAILURE() << "child " << mode << " did not end";
    return c;
}

std::string shell(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// The fields the checks need, read back by Python.
std::map<std::string, std::string> report_fields(const std::filesystem::path& report)
{
    int st = 0;
    shell(std::string(PSX_PYTHON3) + " -m json.tool '" + report.string() + "' > /dev/null 2>&1", &st);
    EXPECT_EQ(st, 0) << "json.tool rejects the report";
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "cpu=d.get('cpu') or {}\n"
        "sig=d.get('signal') or {}\n"
        "ns=d.get('native_stack') or {}\n"
        "for k,v in [('reason',d['reason']),('exit_origin',d['exit_origin']),('exit_code',d['exit_code']),"
        "('cpu_pc',cpu.get('pc')),('signal',sig.get('name')),('fault_addr',sig.get('fault_addr')),"
        "('frames',ns.get('total_frames')),('jal',d['ram_peeks']['jal_target']['addr'])]:\n"
        "  print(k+'='+str(v))\n";
    const std::filesystem::path py = report.parent_path() / "fields.py";
    psx_test::write_text(py, script);
    const std::string out = shell(std::string(PSX_PYTHON3) + " '" + py.string() + "' '" + report.string() + "'", &st);
    EXPECT_EQ(st, 0) << out;
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* name;
    const char* mode;
    int send;         // signal the test sends, 0 none
    int exit_status;  // -1: ends by a signal
    int term_signal;
    const char* reason;
    const char* origin;
    const char* exit_code;
};

const Case kCases[] = {
    {"normal_exit", "exit", 0, 0, 0, "atexit", "unknown", "0"},
    {"exit_with_origin", "exit7", 0, 7, 0, "atexit", "menu_quit", "7"},
    {"fatal_halt", "halt", 0, 1, 0, "DMA \"bad\" chain \\ atnode 3", "unknown", "1"},
    {"segfault", "segv", 0, -1, SIGSEGV, "signal_11", "signal_sigsegv", "139"},
    {"worker_stack_overflow", "worker_overflow", 0, -1, SIGSEGV, "signal_11", "signal_sigsegv", "139"},
    {"abort", "abort", 0, -1, SIGABRT, "signal_6", "signal_sigabrt", "134"},
    {"sigterm", "wait", SIGTERM, -1, SIGTERM, "signal_15", "signal_sigterm", "143"},
    {"sigint", "wait", SIGINT, -1, SIGINT, "signal_2", "signal_sigint", "130"},
    {"sighup", "wait", SIGHUP, -1, SIGHUP, "signal_1", "signal_sighup", "129"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CrashReport : public ::testing::TestWithParam<Case> {};

TEST_P(CrashReport, ReportNamesHowTheRunEnded)
{
    const Case& c = GetParam();
    psx_test::TempDir dir;
    const Child child = run_child(dir.path(), c.mode, c.send);
    const std::string err = read_text(dir.path() / "child.err");
    if (c.exit_status >= 0) {
        ASSERT_TRUE(WIFEXITED(child.status)) << err;
        EXPECT_EQ(WEXITSTATUS(child.status), c.exit_status) << err;
    } else {
        ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << err;
        EXPECT_EQ(WTERMSIG(child.status), c.term_signal) << err;
    }
    const auto report = dir.path() / "psx_last_run_report.json";
    ASSERT_TRUE(std::filesystem::exists(report)) << err;
    auto f = report_fields(report);
    EXPECT_EQ(f["reason"], c.reason);
    EXPECT_EQ(f["exit_origin"], c.origin);
    EXPECT_EQ(f["exit_code"], c.exit_code);
    EXPECT_EQ(f["cpu_pc"], "0x80012340");
    EXPECT_EQ(f["jal"], "0x80010000");  // guessed from the call before ra
    EXPECT_EQ(f["frames"] != "None" && f["frames"] != "0", true) << f["frames"];
    // No temporary file is left beside the report.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    const bool crash = c.term_signal == SIGSEGV || c.term_signal == SIGABRT;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "psx_crash.txt"), crash);
    if (crash) {
        const std::string text = read_text(dir.path() / "psx_crash.txt");
        EXPECT_NE(text.find("fatal signal " + std::to_string(c.term_signal)), std::string::npos) << text;
        EXPECT_NE(text.find("guest pc=0x80012340"), std::string::npos) << text;
        // backtrace_symbols_fd names the program in each of its frames.
        EXPECT_NE(text.find("crash_child("), std::string::npos) << text;
    }
    if (c.term_signal == SIGSEGV && std::string(c.mode) == "segv") {
        EXPECT_EQ(f["signal"], "SIGSEGV");
        const size_t at = child.out.find("fault ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(f["fault_addr"], child.out.substr(at + 6, child.out.find('\n', at) - at - 6));
    }
    if (std::string(c.mode) == "halt") {
        EXPECT_NE(err.find("tarnwheel: fatal: DMA"), std::string::npos) << err;
    }
}

// The report's dispatch tail is the dispatcher's own: after 300 dispatches
// it holds the latest the ring keeps, oldest first, and counts them all.
TEST(CrashReportTail, HoldsTheLatestDispatchesInOrder)
{
    psx_test::TempDir dir;
    const Child child = run_child(dir.path(), "dispatch_segv", 0);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << read_text(dir.path() / "child.err");
    const auto report = dir.path() / "psx_last_run_report.json";
    ASSERT_TRUE(std::filesystem::exists(report));
    const std::filesystem::path py = dir.path() / "tail.py";
    psx_test::write_text(py,
                         "import json,sys\n"
                         "t=json.load(open(sys.argv[1]))['dispatch_tail']\n"
                         "want=['0x%08X'%(0x80020000+4*i) for i in range(300-128,300)]\n"
                         "print('total=%d count=%d same=%s'%(t['total'],t['count'],t['addrs']==want))\n");
    int st = 0;
    const std::string out = shell(std::string(PSX_PYTHON3) + " '" + py.string() + "' '" + report.string() + "'", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "total=300 count=128 same=True\n");
}

// A fatal halt and a worker thread's stack overflow both reach the end of
// the report: the drive's read counts, the ranked segment misses and the
// overlay loader's miss counters.
TEST(CrashReportSections, HaltAndWorkerOverflowHoldDriveAndMisses)
{
    for (const char* mode : {"halt", "worker_overflow"}) {
        SCOPED_TRACE(mode);
        psx_test::TempDir dir;
        run_child(dir.path(), mode, 0);
        const auto report = dir.path() / "psx_last_run_report.json";
        ASSERT_TRUE(std::filesystem::exists(report)) << read_text(dir.path() / "child.err");
        const std::filesystem::path py = dir.path() / "sections.py";
        psx_test::write_text(py,
                             "import json,sys\n"
                             "d=json.load(open(sys.argv[1]))\n"
                             "c=d['cdrom']; m=d['segment_misses']; k=d['overlay_compile']\n"
                             "print(sorted(c.items()))\n"
                             "print(d['autocompile_degraded'], d['autocompile_degraded_reason'], k['consistent'],"
                             " [(x['class'], x['count'], [ord(ch) for ch in x['first_error'][-2:]]) for x in k['failure_classes']])\n"
                             "print(m['total'], m['unique'], [(r['pc'],r['home'],r['count'],r['kind']) for r in m['top']])\n"
                             "l=d['interp_detail']['loader_miss']\n"
                             "print(l['above_kernel']['outside_window'], l['kernel']['outside_window'],"
                             " sum(l['above_kernel'].values()) + sum(l['kernel'].values()))\n");
        int st = 0;
        const std::string out =
            shell(std::string(PSX_PYTHON3) + " '" + py.string() + "' '" + report.string() + "'", &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out,
                  "[('read_starts', 0), ('silent_reads', 0), ('silent_run_max', 0)]\n"
                  "1 cannot compile: \"tools/x\" 1 [('cc', 1, [195, 169])]\n"
                  "4 2 [('0x80030000', '0x80030000', 3, 'game'), ('0xBFC01230', '0xBFC01200', 1, 'bios')]\n"
                  "2 1 3\n");
    }
}

// The overlay loader's section, from a fatal halt and from a fault's
// signal handler: its keys in their order, loads allowed with nothing
// frozen or resimulated, no overlay running, and the child's three
// interpreted dispatches, all before game entry.
TEST(CrashReportSections, OverlayLoaderHoldsStateAndDispatchCounts)
{
    for (const char* mode : {"halt", "segv"}) {
        SCOPED_TRACE(mode);
        psx_test::TempDir dir;
        run_child(dir.path(), mode, 0);
        const auto report = dir.path() / "psx_last_run_report.json";
        ASSERT_TRUE(std::filesystem::exists(report)) << read_text(dir.path() / "child.err");
        const std::filesystem::path py = dir.path() / "overlay.py";
        psx_test::write_text(py,
                             "import json,sys\n"
                             "d=json.load(open(sys.argv[1]))\n"
                             "keys=list(d.keys()); i=keys.index('overlay_loader')\n"
                             "print(keys[i-1])\n"
                             "o=d['overlay_loader']\n"
                             "print(' '.join(o.keys()))\n"
                             "print(o['inprogress'], o['load_freeze'], o['resimulating'], o['loads_allowed'],"
                             " o['registered']==o['valid_count'], o['last_crc'][:2])\n"
                             "print(o['disp_native'], o['disp_interp'], o['disp_interp_preload'],"
                             " o['disp_interp_after_game_entry'], o['stale_blocked'])\n"
                             "l=d['interp_detail']['loader_miss']\n"
                             "print(sum(l['above_kernel'].values()) + sum(l['kernel'].values()) == o['disp_interp'])\n");
        int st = 0;
        const std::string out =
            shell(std::string(PSX_PYTHON3) + " '" + py.string() + "' '" + report.string() + "'", &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(out,
                  "cdrom\n"
                  "inprogress load_freeze resimulating loads_allowed active valid_count registered regions_checked "
                  "last_crc last_file_found loads invalidations revalidations stale_blocked disp_native disp_interp "
                  "disp_interp_preload disp_interp_after_game_entry\n"
                  "0x00000000 0 0 1 True 0x\n"
                  "0 3 3 0 0\n"
                  "True\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, CrashReport, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

// The report is written from the signal handler through a temporary named
// by the process and thread: a link planted at that name beforehand is
// removed, not written through.
TEST(CrashReportTemporary, ALinkAtTheTemporaryIsNotFollowed)
{
    psx_test::TempDir dir;
    const std::filesystem::path victim = dir.path() / "victim";
    psx_test::write_text(victim, "keep");
    std::filesystem::path planted;
    // The waiting child is one thread: its thread id is its process id.
    const Child child = run_child(dir.path(), "wait", SIGTERM, [&](pid_t pid) {
        const std::string id = std::to_string(pid);
        planted = dir.path() / ("psx_last_run_report.json.tmp-" + id + "-" + id);
        std::filesystem::create_symlink(victim, planted);
    });
    ASSERT_FALSE(planted.empty()) << child.out;
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(planted)));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "psx_last_run_report.json"));
}

}  // namespace
