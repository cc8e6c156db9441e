// Cover art fetch: serials, templates and the cover check against
// pictures written from the published formats (and one ImageMagick
// progressive JPEG), the fetch walk against a scripted download, and the
// whole job with the system's curl against a local HTTPS server (Python's
// http.server with an openssl self-signed certificate).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_cover.h"
#include "launcher_platform.h"
#include "test_support.h"

extern char** environ;

namespace fs = std::filesystem;
using psx_test::TempDir;

namespace {

// The fixtures of the cover check, made once.
struct Fixtures {
    // Owns the fixture files. The object is a static inside fixtures(), so the folder stays until
    // the process ends.
    TempDir dir;
    bool ok = false;
    // Makes prog.jpg first, because the Python script gets its path as second argument next to the
    // folder it works in. ok needs exit status 0 from both commands.
    Fixtures()
    {
        psx_test::RunResult a = psx_test::run(
            {"convert", "-size", "500x500", "gradient:red-blue", "-interlace", "JPEG", dir / "prog.jpg"});
        psx_test::RunResult b = psx_test::run({PSX_PYTHON, PSX_COVER_FIXTURES, dir.path().string(), dir / "prog.jpg"});
        ok = a.status == 0 && b.status == 0;
        // Tests see just ok as false, so the output of both commands is printed here to show why.
        if (!ok) fprintf(stderr, "%s\n%s\n", a.output.c_str(), b.output.c_str());
    }
    // Returns a full path as a string. In a call such as check((f / "ok.png").c_str()) the
    // temporary lives until the call has returned.
    std::string operator/(const char* n) const { return dir / n; }
};

Fixtures& fixtures()
{
    // Built on the first call, so running CoverSerial alone starts neither ImageMagick nor Python.
    static Fixtures f;
    return f;
}

}  // namespace

TEST(CoverSerial, Normalises)
{
    // A null out marks an input that has to be refused. The accepted ones are four letters in
    // either case, an optional dash or underscore, and five digits with an optional dot after the
    // third: SLUS_012.34 loses its dot and gets a dash, while SLUS-01.234 has the dot after the
    // second digit and fails.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"slus-01234", "SLUS-01234"}, {"SLUS_012.34", "SLUS-01234"}, {"SlUs01234", "SLUS-01234"},
        {"SLU-01234", nullptr},       {"SLUS-0123", nullptr},        {"SLUS-01234x", nullptr},
        {"SLUS-01.234", nullptr},     {"SLUS--01234", nullptr},      {"", nullptr},
    };
    for (const Case& c : cases) {
        // Room for the normal form and its terminator: 4 letters, a dash and 5 digits are 10
        // characters.
        char out[11];
        EXPECT_EQ(launcher_cover_serial(c.in, out), c.out ? 1 : 0) << c.in;
        // The buffer starts uninitialised and the table promises nothing about it after a refusal,
        // so it is read on success alone.
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

TEST(CoverTemplate, OnlyPlainHttpsWithSerial)
{
    // The one accepted form in this group. The refusals after it bring in a query, a port, no
    // serial, plain http, a host that begins with a dash, a fragment and too great a length.
    EXPECT_TRUE(launcher_cover_template_ok("https://covers.example/psx/{serial}.jpg"));
    EXPECT_FALSE(launcher_cover_template_ok("https://covers.example/psx/{serial}.jpg?size=big"));
    EXPECT_FALSE(launcher_cover_template_ok("https://covers.example:8443/{serial}.jpg"));
    EXPECT_FALSE(launcher_cover_template_ok("https://covers.example/cover.jpg"));
    EXPECT_FALSE(launcher_cover_template_ok("http://covers.example/{serial}.jpg"));
    EXPECT_FALSE(launcher_cover_template_ok("https://-{serial}"));
    EXPECT_FALSE(launcher_cover_template_ok("https://a/{serial}#x"));
    EXPECT_FALSE(launcher_cover_template_ok(("https://a/{serial}" + std::string(390, 'x')).c_str()));
    // The flag alone withdraws the offer: the template is the same in both calls.
    EXPECT_FALSE(launcher_cover_fetch_offered("https://a/{serial}", true));
    EXPECT_TRUE(launcher_cover_fetch_offered("https://a/{serial}", false));
    char url[32];
    EXPECT_EQ(launcher_cover_url("https://a/{serial}/{serial}", "SLUS-00001", url, sizeof url), 1);
    EXPECT_STREQ(url, "https://a/SLUS-00001/SLUS-00001");
    // With one byte less the terminator does not fit. The call then returns 0 and empties the
    // buffer, so a caller never gets a cut address.
    EXPECT_EQ(launcher_cover_url("https://a/{serial}/{serial}", "SLUS-00001", url, 31), 0);
    EXPECT_STREQ(url, "");
}

TEST(CoverCheck, SizeHeaderAndDimensions)
{
    Fixtures& f = fixtures();
    // Needed before the refusals: a missing file also checks as 0, so without the fixtures they
    // would pass for the wrong reason.
    ASSERT_TRUE(f.ok);
    int w = 0, h = 0;
    EXPECT_EQ(launcher_cover_check_file((f / "small.png").c_str(), &w, &h), 0) << "under 1 KiB";
    // The limits are tried just outside: 8388609 bytes against the allowed 8388608, and on the
    // next line a width of 63 against the least side of 64.
    EXPECT_EQ(launcher_cover_check_file((f / "big.png").c_str(), &w, &h), 0) << "8 MiB + 1";
    EXPECT_EQ(launcher_cover_check_file((f / "narrow.png").c_str(), &w, &h), 0) << "63 wide";
    EXPECT_EQ(launcher_cover_check_file((f / "huge.jpg").c_str(), &w, &h), 0) << "10 MB";
    EXPECT_EQ(launcher_cover_check_file((f / "ok.png").c_str(), &w, &h), 1);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    // A progressive JPEG gives its size in a frame header marked FF C2, where a baseline one has
    // FF C0, so this shows that the reader knows the progressive marker too.
    ASSERT_EQ(launcher_cover_check_file((f / "prog.jpg").c_str(), &w, &h), 1) << "progressive JPEG";
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 500);
    EXPECT_EQ(launcher_cover_check_file(f.dir.path().c_str(), &w, &h), 0) << "a folder";
    // Each refusal of a stored cover is said, naming it; no cover is no news.
    const struct {
        // said is the end of the message. The loop puts the prefix and the path before it and
        // compares the whole of stderr, so a second line or another path fails as well.
        std::string path, said;
    } said[] = {
        {f / "small.png", "is " + std::to_string(std::filesystem::file_size(f / "small.png")) +
                              " bytes, outside 1024 to 8388608"},
        {f / "narrow.png", "is not a PNG or JPEG picture of 64 to 4096 pixels a side"},
        {f.dir.path().string(), "is not a regular file (a directory)"},
    };
    for (const auto& c : said) {
        // The capture has to begin before the check, since the message is written during the call.
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_cover_check_file(c.path.c_str(), &w, &h), 0) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] cover not shown: " + c.path + " " + c.said + "\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_cover_check_file((f / "no-cover.jpg").c_str(), &w, &h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A JPEG cut inside its frame header is refused.
    std::vector<uint8_t> jpg = psx_test::read_file(f / "prog.jpg");
    const uint8_t sof2[] = {0xFF, 0xC2};
    auto at = std::search(jpg.begin(), jpg.end(), sof2, sof2 + 2);
    // The cut below is measured from this position, so a file without the marker must stop the
    // test here.
    ASSERT_NE(at, jpg.end());
    // Keeps the two marker bytes, the two length bytes and the precision byte. The height and
    // width come right after these and are lost.
    jpg.resize((size_t)(at - jpg.begin()) + 5);
    // Pads a short result with zeros to the minimum of 1024 bytes. Otherwise the size check would
    // refuse the file before its header was read.
    jpg.resize(std::max<size_t>(jpg.size(), 1024), 0);
    psx_test::write_file(f / "cut.jpg", jpg);
    EXPECT_EQ(launcher_cover_check_file((f / "cut.jpg").c_str(), &w, &h), 0);
}

namespace {

// Plays the download for one walk. results needs an entry for each call the walk makes; entries
// left over show that it stopped early.
struct Script {
    std::vector<int> results;  // one per call
    // The addresses in the order asked for. Its length is also the number of calls so far, which
    // picks the next result.
    std::vector<std::string> urls;
    std::string picture;  // copied to dest on result 0
};

// Stands in for the download function: ctx is the Script passed to the fetch call along with it.
// The picture goes to a descriptor the caller has already opened, so no file name is known here.
int scripted(void* ctx, const char* url, int fd)
{
    Script* s = static_cast<Script*>(ctx);
    // Has to come before the address is added: on the first call urls is empty and the index is 0.
    const int r = s->results[s->urls.size()];
    s->urls.emplace_back(url);
    if (r == 0) {
        const std::vector<uint8_t> d = psx_test::read_file(s->picture);
        // A short write turns into result 2, a failed download, so that half a picture is not
        // reported as success.
        if (write(fd, d.data(), d.size()) != (ssize_t)d.size()) return 2;
    }
    return r;
}

}  // namespace

TEST(CoverFetch, WalkOrderAndOutcomes)
{
    Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    TempDir d;
    const std::string dest = d / "launcher-cover.jpg";
    const char* tmpl = "https://covers.example/{serial}.jpg";
    char used[16];
    {
        // Result 1 sends the walk on to the next serial and result 0 ends it with state 2. Two
        // results are enough for three serials, because the first two both normalise to
        // SLUS-01234.
        Script s{{1, 0}, {}, f / "prog.jpg"};
        const char serials[3][16] = {"slus_012.34", "SLUS-01234", "SCUS-94163"};
        EXPECT_EQ(launcher_cover_fetch_sync(tmpl, serials, 3, dest.c_str(), scripted, &s, used), 2);
        EXPECT_EQ(s.urls, (std::vector<std::string>{"https://covers.example/SLUS-01234.jpg",
                                                    "https://covers.example/SCUS-94163.jpg"}))
            << "one download for two spellings of one serial";
        // used names the serial whose picture was saved, not the first one tried.
        EXPECT_STREQ(used, "SCUS-94163");
        EXPECT_TRUE(fs::exists(dest));
        EXPECT_FALSE(fs::exists(dest + ".part"));
    }
    // From here on an existing dest would mean that a failing case had saved something.
    fs::remove(dest);
    // The results are 1 for nothing there, 2 for a failure and 3 for a missing tool; state is what
    // the whole walk comes to. With {0, 3} and narrow.png the first download arrives but its
    // picture is refused for its width of 63, the second finds no tool, and the walk reports 5 and
    // not 7.
    struct Case {
        std::vector<int> results;
        std::string picture;
        int state;
    } cases[] = {
        {{3, 0}, f / "prog.jpg", 7},     // the tool is missing: the walk stops
        {{0, 3}, f / "narrow.png", 5},   // a bad picture outranks the missing tool
        {{2, 3}, "", 4},                 // so does another failure
        {{1, 1}, "", 3},                 // nothing at the source
    };
    for (const Case& c : cases) {
        // A new Script for each case starts the call count at 0 again.
        Script s{c.results, {}, c.picture};
        const char serials[2][16] = {"SLUS-00001", "SLUS-00002"};
        EXPECT_EQ(launcher_cover_fetch_sync(tmpl, serials, 2, dest.c_str(), scripted, &s, used), c.state);
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_FALSE(fs::exists(dest + ".part"));
    }
    // It has no results at all, so the three calls below must be refused before any download. The
    // empty urls afterwards confirms it.
    Script none{{}, {}, ""};
    const char bad[1][16] = {"nope"};
    // All three calls pass the unusable serial, yet only this one answers 6. A bad template gives
    // 9 and an empty destination 8, so both of those are judged before the serials.
    EXPECT_EQ(launcher_cover_fetch_sync(tmpl, bad, 1, dest.c_str(), scripted, &none, used), 6);
    EXPECT_EQ(launcher_cover_fetch_sync("https://covers.example/x.jpg", bad, 1, dest.c_str(), scripted, &none, used), 9);
    EXPECT_EQ(launcher_cover_fetch_sync(tmpl, bad, 1, "", scripted, &none, used), 8);
    EXPECT_TRUE(none.urls.empty());
    EXPECT_STREQ(launcher_cover_state_text(7), "This system has no curl to fetch the cover with.");
    // A number beyond the states used here gives an empty text, not null, so the result can be
    // printed without a test.
    EXPECT_STREQ(launcher_cover_state_text(10), "");
}

namespace {

// A local HTTPS server over a folder; curl reaches it as "localhost"
// through a .curlrc in CURL_HOME (the template may name no port).
class HttpsServer {
public:
    // Holds the key, the certificate and the .curlrc. Members are destroyed after the destructor's
    // body, so the folder outlasts the server process.
    TempDir dir;
    // Set on the last line of the constructor, which returns early on a failure. Tests assert it
    // before they rely on the server.
    bool up = false;
    explicit HttpsServer(const fs::path& root)
    {
        // The certificate signs itself, so curl has to be given it as its authority further down.
        // The alternative name is localhost because curl compares it with the host in the address.
        psx_test::RunResult r = psx_test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                               dir / "key.pem", "-out", dir / "cert.pem", "-days", "2", "-subj",
                                               "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
        if (r.status != 0) {
            fprintf(stderr, "%s\n", r.output.c_str());
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The server's stdout becomes the write end of the pipe, through which it reports its
        // port.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string py = PSX_PYTHON, script = PSX_COVER_SERVER, rs = root.string(), cert = dir / "cert.pem",
                    key = dir / "key.pem";
        // posix_spawn takes pointers to writable characters, so each argument is a named string
        // that stays alive over the call.
        char* argv[] = {py.data(), script.data(), rs.data(), cert.data(), key.data(), nullptr};
        const int rc = posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the write end must be closed, or the read loop would wait forever
        // when the server dies without printing a line.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            // After a failed spawn the value in pid_ is not defined. Setting it to -1 tells the
            // destructor that there is nothing to stop.
            pid_ = -1;
            return;
        }
        // Collects the first line, which is the port number. End of file stops the loop too: a
        // server that printed nothing leaves the line empty, atoi makes it 0, and up stays false.
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        port_ = atoi(line.c_str());
        if (port_ <= 0) return;
        psx_test::write_text(dir / ".curlrc",
                             "connect-to = \"localhost:443:127.0.0.1:" + std::to_string(port_) + "\"\n");
        // curl looks for .curlrc in CURL_HOME, and CURL_CA_BUNDLE makes it accept the certificate
        // made above.
        setenv("CURL_HOME", dir.path().c_str(), 1);
        setenv("CURL_CA_BUNDLE", (dir / "cert.pem").c_str(), 1);
        // A proxy set in the surrounding shell could draw the request away from this server. The
        // four variables stay unset after the destructor.
        unsetenv("https_proxy");
        unsetenv("HTTPS_PROXY");
        unsetenv("all_proxy");
        unsetenv("ALL_PROXY");
        up = true;
    }
    ~HttpsServer()
    {
        // The test matters: kill with a pid of -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            // Waits until the server has gone, so that it is not still running when its
            // certificate folder is removed.
            waitpid(pid_, &st, 0);
        }
        unsetenv("CURL_HOME");
        unsetenv("CURL_CA_BUNDLE");
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs one job to its end; its state (-1 when it never finished).
int run_job(const char* serial, const std::string& dest, char used[16])
{
    const char serials[1][16] = {};
    char list[1][16];
    memcpy(list, serials, sizeof list);
    // Cuts a longer serial to 15 characters and the terminator, the size of one slot in the list.
    snprintf(list[0], 16, "%s", serial);
    // With null in place of the fetch function and its context the job uses the download tool;
    // OneJobAtATime passes its own function here. A refused start gives -2, which no job state
    // equals.
    if (!launcher_cover_job_start("https://localhost/covers/{serial}.jpg", list, 1, dest.c_str(), nullptr, nullptr))
        return -2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        const int st = launcher_cover_job_poll(used);
        // State 1 means running, and 2 or more is final. The loop leaves only when the finished
        // job has been taken as well, so none is left over when the next run_job starts.
        if (st >= 2 && launcher_cover_job_take_finished()) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace

namespace {

// A fetch that holds its job until the test lets it go.
struct Held {
    // Atomic because two threads share them: the job's thread sets entered and reads release, and
    // the test does the reverse.
    std::atomic<bool> entered{false}, release{false};
};

int held_fetch(void* ctx, const char*, int)
{
    Held* h = static_cast<Held*>(ctx);
    h->entered = true;
    while (!h->release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;  // not found
}

}  // namespace

TEST(CoverJob, OneJobAtATime)
{
    TempDir game;
    const std::string dest = game / "launcher-cover.jpg";
    const char list[1][16] = {"SLUS-00001"};
    // The job's thread reaches h through the context pointer, so h has to outlive the job.
    Held h;
    ASSERT_TRUE(launcher_cover_job_start("https://localhost/covers/{serial}.jpg", list, 1, dest.c_str(), held_fetch, &h));
    // One deadline of 60 seconds covers both waits, for the job to enter its fetch and for it to
    // end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Once entered is set the job is known to be inside the download, so the poll for state 1 and
    // the refused second start do not depend on timing.
    while (!h.entered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(h.entered);
    char used[16];
    EXPECT_EQ(launcher_cover_job_poll(used), 1) << "running";
    EXPECT_EQ(launcher_cover_job_start("https://localhost/covers/{serial}.jpg", list, 1, dest.c_str(), held_fetch, &h),
              0)
        << "a second job is refused while one runs";
    h.release = true;
    int st = 1;
    while (st == 1 && std::chrono::steady_clock::now() < until) {
        st = launcher_cover_job_poll(used);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(st, 3) << "not found";
    // Takes the finished job so that the next test can start its own.
    EXPECT_TRUE(launcher_cover_job_take_finished());
}

// The server over covers/: prog.jpg as SLUS-00001.jpg, and with huge the
// 10 MB body as SLUS-00003.jpg.
struct CoverSite {
    // Must stand before server. Members are built in this order and destroyed in reverse, so the
    // folder exists when fill writes to it and goes only after the server has stopped.
    TempDir root;
    HttpsServer server;
    // fill runs as the argument of the server's constructor, which puts the covers in place before
    // the server starts.
    CoverSite(const Fixtures& f, bool huge) : server(fill(f, huge)) {}
    fs::path fill(const Fixtures& f, bool huge)
    {
        // SLUS-00002 gets no file in either form of the site, and that makes it the serial for the
        // 404 case.
        fs::create_directory(root.path() / "covers");
        fs::copy_file(f / "prog.jpg", root.path() / "covers" / "SLUS-00001.jpg");
        if (huge)
            fs::copy_file(f / "huge.jpg", root.path() / "covers" / "SLUS-00003.jpg");
        return root.path();
    }
};

TEST(CoverJob, CurlAgainstLocalHttps)
{
    ASSERT_TRUE(launcher_cover_tool_available()) << "curl is a build dependency of these tests";
    Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    CoverSite site(f, true);
    ASSERT_TRUE(site.server.up);
    TempDir game;
    const std::string dest = game / "launcher-cover.jpg";
    char used[16];

    // The counter runs for the whole process, so the test compares differences and not absolute
    // values.
    const uint64_t decodes = launcher_cover_decode_count();
    // The server has the name SLUS-00001.jpg only, so the download works just when the serial was
    // normalised before it went into the address.
    EXPECT_EQ(run_job("slus_000.01", dest, used), 2);
    EXPECT_STREQ(used, "SLUS-00001");
    EXPECT_EQ(psx_test::read_file(dest), psx_test::read_file(f / "prog.jpg"));
    int w = 0, h = 0;
    // The caller now owns the pixels and gives them back with launcher_image_free. A second take
    // returns null, as checked below.
    uint8_t* px = launcher_cover_job_take_image(&w, &h);
    ASSERT_NE(px, nullptr) << "the worker decoded the saved cover";
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 500);
    // The gradient runs from red at the top to blue at the bottom.
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[2], 60);
    // 499 rows of 500 pixels at 4 bytes put the first pixel of the bottom row at byte 998000.
    const uint8_t* last = px + ((size_t)499 * 500) * 4;
    EXPECT_LT(last[0], 60);
    EXPECT_GT(last[2], 200);
    launcher_image_free(px);
    EXPECT_EQ(launcher_cover_job_take_image(&w, &h), nullptr);
    EXPECT_EQ(launcher_cover_decode_count(), decodes + 1);
    // The folder has to be empty at the checks below, which would otherwise find this cover.
    fs::remove(dest);

    EXPECT_EQ(run_job("SLUS-00002", dest, used), 3) << "404";
    EXPECT_EQ(run_job("SLUS-00003", dest, used), 5) << "10 MB body";
    EXPECT_EQ(launcher_cover_decode_count(), decodes + 1) << "the oversized body was never decoded";
    EXPECT_EQ(launcher_cover_job_take_image(&w, &h), nullptr);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(fs::is_empty(game.path())) << "no .part or .code file left";

    // A path at which no file exists stands for a system without the tool.
    launcher_cover_set_tool_path((game / "no-curl").c_str());
    EXPECT_FALSE(launcher_cover_tool_available());
    EXPECT_EQ(run_job("SLUS-00001", dest, used), 7);
    // Null goes back to the system's curl, which the next test needs.
    launcher_cover_set_tool_path(nullptr);
    EXPECT_TRUE(fs::is_empty(game.path()));
}

// The game folder may be shared: whatever is planted beside the cover at
// the names the fetch once wrote through (its download and its status
// file) is not written through, and the cover is still saved.
TEST(CoverJob, NothingPlantedBesideTheCoverIsWrittenThrough)
{
    ASSERT_TRUE(launcher_cover_tool_available()) << "curl is a build dependency of these tests";
    Fixtures& f = fixtures();
    ASSERT_TRUE(f.ok);
    CoverSite site(f, false);
    ASSERT_TRUE(site.server.up);
    const struct {
        const char* suffix;
        const char* planted;
    } cases[] = {{".part", "link to a file"}, {".part", "dangling link"}, {".part", "left-over file"},
                 {".part.code", "link to a file"}, {".part.code", "dangling link"}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.planted) + " at " + c.suffix;
        // New folders for each case: game is the shared folder, other the foreign place the links
        // lead to.
        TempDir game, other;
        const std::string dest = game / "launcher-cover.jpg";
        const fs::path victim = other.path() / "victim.txt";
        psx_test::write_text(victim, "someone else's\n");
        const std::string at = dest + c.suffix;
        const std::string kind = c.planted;
        // A write through the first link would change victim.txt, and one through the dangling
        // link would create new.txt. Both files are looked at after the job.
        if (kind == "link to a file")
            fs::create_symlink(victim, at);
        else if (kind == "dangling link")
            fs::create_symlink(other.path() / "new.txt", at);
        else
            psx_test::write_text(at, "left over\n");
        char used[16];
        EXPECT_EQ(run_job("SLUS-00001", dest, used), 2) << what;
        const std::vector<uint8_t> left = psx_test::read_file(victim);
        EXPECT_EQ(std::string(left.begin(), left.end()), "someone else's\n") << what;
        EXPECT_FALSE(fs::exists(other.path() / "new.txt")) << what;
        EXPECT_FALSE(fs::is_symlink(dest)) << what;
        // A cover that was not saved counts as empty here, so it shows up as a mismatch along with
        // the case's name.
        EXPECT_EQ(fs::exists(dest) ? psx_test::read_file(dest) : std::vector<uint8_t>(), psx_test::read_file(f / "prog.jpg"))
            << what;
        // symlink_status does not follow links, so a dangling link left at this name is still
        // found; exists on the path alone would miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest + ".part"))) << what << ": the download's name is gone";
        int w = 0, h = 0;
        // Takes and frees the picture in each round, so that none is carried into the next.
        launcher_image_free(launcher_cover_job_take_image(&w, &h));
    }
}

// The download tool is a child of the launcher: it gets the cover's
// temporary as stdout and the status pipe as stderr, and nothing else of
// ours. The stand-in lists what it holds besides stdio, itself and what
// this test program was started with.
TEST(CoverJob, TheToolInheritsOnlyItsStdio)
{
    // The text after << is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(psx_test::inheritable_fds().empty()) << psx_test::inheritable_fds().front();
    // Becomes the inside of a Python tuple: descriptors 5 and 7 give '5', '7', with a comma at the
    // end, which makes a single entry a tuple too.
    std::string started_with;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        const int fd = atoi(e.path().filename().c_str()), flags = fcntl(fd, F_GETFD);
        // A descriptor marked close-on-exec does not reach the tool, so it needs no exception.
        // flags is negative for one that is already closed.
        if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) started_with += "'" + std::to_string(fd) + "', ";
    }
    TempDir game;
    const std::string tool = game / "fake-curl";
    // The script notes each descriptor above 2 that is not expected, leaving out its own file.
    // readlink fails for the one listdir used, which is closed by then, and that one is skipped.
    // 404 goes to stderr, where the launcher reads the status.
    psx_test::write_text(tool, std::string("#!") + PSX_PYTHON + "\n"
                               "import os, sys\n"
                               "held = []\n"
                               "for n in os.listdir('/proc/self/fd'):\n"
                               "    try:\n"
                               "        t = os.readlink('/proc/self/fd/' + n)\n"
                               "    except OSError:\n"
                               "        continue\n"
                               "    if int(n) > 2 and n not in (" + started_with + ") and t != os.path.realpath(sys.argv[0]):\n"
                               "        held.append(n + ' -> ' + t)\n"
                               "open(sys.argv[0] + '.held', 'w').write('\\n'.join(sorted(held)))\n"
                               "sys.stderr.write('404')\n");
    // The script needs the execute right, or it could not be started as a tool.
    fs::permissions(tool, fs::perms::owner_all);
    launcher_cover_set_tool_path(tool.c_str());
    char used[16];
    const int state = run_job("SLUS-00001", game / "launcher-cover.jpg", used);
    launcher_cover_set_tool_path(nullptr);
    EXPECT_EQ(state, 3) << "the stand-in answers 404";
    ASSERT_TRUE(fs::exists(tool + ".held")) << "the stand-in did not run";
    const std::vector<uint8_t> held = psx_test::read_file(tool + ".held");
    EXPECT_EQ(std::string(held.begin(), held.end()), "");
}
