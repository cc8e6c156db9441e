#pragma once
// One debug request through a real owner mailbox (the caller on a thread
// of its own, this thread as the owner), and the checks the command tests
// share (a streamed part read after the text): a reply Python's json accepts, a reply holding a text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "debug/debug_reply_stream.h"
#include "debug/debug_server_commands.h"
#include "ostrel_diagnostics/od_mailbox.h"
#include "playtest_diagnostic_paths.h"

namespace debug_test {

// The text of a streamed reply part, read the way the I/O thread reads it.
inline std::string drain(DebugReplyStream* s, size_t chunk = 65536)
{
    std::string out, buf(chunk, 0);
    while (size_t n = debug_reply_stream_read(s, buf.data(), buf.size()))
        out.append(buf.data(), n);
    return out;
}

inline std::string run(const std::string& line)
{
    od_owner_mailbox* m = od_owner_mailbox_create_psx();
    std::string out;
    std::thread caller([&] {
        od_mailbox_result* r = od_owner_mailbox_call(m, line.c_str(), 5000);
        out = od_mailbox_result_data(r);
        out += drain(debug_reply_stream_of(r));
        od_mailbox_result_destroy(r);
    });
    while (!od_owner_mailbox_poll(m, execute_owner_request, nullptr))
        std::this_thread::yield();
    caller.join();
    od_owner_mailbox_destroy(m);
    return out;
}

// A file name in the test's temporary folder, apart per process.
inline std::string temp_path(const char* stem) { return testing::TempDir() + stem + std::to_string(getpid()); }

// The folder beside the test executable where the server writes every
// file a client names; the test binaries of a folder share it.
inline std::string diag_folder()
{
    return (psx_playtest_diagnostic_application_directory() / "saves" / "diagnostics").string();
}

// A file the server is asked to write: a name apart per process (tests
// run in parallel) and where it lands; both it and its temporary are
// removed at the end.
struct DiagFile {
    std::string name, path;
    explicit DiagFile(const std::string& stem)
        : name(stem + std::to_string(getpid())), path(diag_folder() + "/" + name)
    {
    }
    ~DiagFile()
    {
        std::remove(path.c_str());
        std::remove((path + ".tmp").c_str());
    }
};

inline void expect_json(const std::string& reply)
{
    const std::string path = temp_path("tw_debug_reply_");
    std::ofstream(path) << reply;
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << reply.substr(0, 400);
    std::remove(path.c_str());
}

// Python statements over r, the parsed reply (asserts fail the check).
inline void expect_py(const std::string& reply, const std::string& code)
{
    const std::string path = temp_path("tw_debug_py_"), script = path + ".py";
    std::ofstream(path) << reply;
    std::ofstream(script) << "import json, sys\nr = json.load(open(sys.argv[1]))\n" << code << "\n";
    const std::string cmd = "python3 '" + script + "' '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << code << "\n" << reply.substr(0, 400);
    std::remove(path.c_str());
    std::remove(script.c_str());
}

inline bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

}  // namespace debug_test
