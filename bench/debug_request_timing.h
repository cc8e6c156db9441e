#pragma once
// One debug request through a real owner mailbox, the caller on a thread of
// its own: the milliseconds the owner's poll spent running the command (the
// main thread's share) and the reply's length. A streamed part of the reply
// is read on the caller's thread, as the I/O thread does; its time goes to
// *stream_ms when asked for.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_reply_stream.h"
#include "debug/debug_server_commands.h"
#include "ostrel_diagnostics/od_mailbox.h"

inline double debug_bench_timed_request(const std::string& line, size_t* reply_len, double* stream_ms = nullptr)
{
    od_owner_mailbox* m = od_owner_mailbox_create_psx();
    std::thread caller([&] {
        od_mailbox_result* r = od_owner_mailbox_call(m, line.c_str(), 60000);
        *reply_len = od_mailbox_result_size(r);
        const auto t0 = std::chrono::steady_clock::now();
        if (DebugReplyStream* s = debug_reply_stream_of(r)) {
            std::vector<char> chunk(1048576);
            while (size_t n = debug_reply_stream_read(s, chunk.data(), chunk.size()))
                *reply_len += n;
        }
        od_mailbox_result_destroy(r);
        if (stream_ms)
            *stream_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
    double ms = 0;
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        const int ran = od_owner_mailbox_poll(m, execute_owner_request, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        if (ran) {
            ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            break;
        }
        std::this_thread::yield();
    }
    caller.join();
    od_owner_mailbox_destroy(m);
    return ms;
}
