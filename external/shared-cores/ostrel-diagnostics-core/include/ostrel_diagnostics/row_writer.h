#pragma once
// Background writer of fixed-size rows of signed 64-bit integers as
// comma-separated text lines.
//
// One producer (the game thread at each guest VBlank) copies a row into a
// preallocated ring slot and publishes it; one writer thread turns the rows
// into text. The producer never allocates, locks, does I/O or waits: when
// the ring is full capture stops with Full instead of slowing the game.
// The ring holds Capacity - 1 rows in flight (equal indices mean empty).
//
// The file is a POSIX descriptor in non-blocking mode and the writer waits
// for it with poll(), so a sink nobody drains (a pipe whose reader never
// reads) cannot hold the thread for ever: once close() has asked it to
// stop, the thread gives the sink kStopGraceMs without progress, then
// abandons the rest with Io. A FIFO without a reader is refused at open
// (ENXIO) rather than waited for. The data reaches the file at least every
// 100 ms while rows keep coming, and fully at close.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace ostrel::diagnostics::rows {

enum class Kind : uint8_t { Native = 0, Flush = 1 };
enum class Error : uint8_t { None = 0, Full = 1, Io = 2, Start = 3 };

inline const char* error_text(Error e)
{
    switch (e) {
    case Error::Full:
        return "background diagnostic queue full; capture stopped";
    case Error::Io:
        return "diagnostic file write failed";
    case Error::Start:
        return "cannot start diagnostic background writer";
    default:
        return nullptr;
    }
}

template <size_t Capacity = 4096, class Row = std::array<int64_t, 16>>
class Writer {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the ring is a power of two");

public:
    struct Event {
        Row row{};
        Kind kind = Kind::Native;
    };
    // How long a stopping writer waits for a sink that takes nothing.
    static constexpr int kStopGraceMs = 500;

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { close(); }

    void open(const std::string& path, const std::string& header, const std::string& row_prefix)
    {
        close();
        clear();
        prefix = row_prefix;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(Error::Io);
            return;
        }
        // The header goes out before any row; a sink that cannot take it
        // now is as unusable as a failed write.
        if (!write_all(header.data(), header.size(), 0)) {
            fail(Error::Io);
            close_fd();
            return;
        }
        try {
            queue.reset(new Event[Capacity]);
            opened = true;
            thread = std::thread([this] { run(); });
        } catch (...) {
            opened = false;
            fail(Error::Start);
            close_fd();
            queue.reset();
        }
    }

    // The only producer call: false when the row was not taken.
    bool native(const Row& row)
    {
        Event* slot = reserve();
        if (!slot)
            return false;
        slot->kind = Kind::Native;
        slot->row = row;
        publish();
        return true;
    }

    Event* reserve()
    {
        if (!opened || error.load(std::memory_order_relaxed) != Error::None)
            return nullptr;
        const uint64_t w = write.load(std::memory_order_relaxed);
        const uint64_t r = read.load(std::memory_order_acquire);
        if (((w + 1) & kMask) != r)
            return &queue[w];
        fail(Error::Full);
        return nullptr;
    }

    void publish()
    {
        const uint64_t w = write.load(std::memory_order_relaxed);
        write.store((w + 1) & kMask, std::memory_order_release);
    }

    void close()
    {
        stop.store(true, std::memory_order_release);
        if (thread.joinable()) {
            thread.join();
        } else if (fd >= 0) {
            close_fd();
        }
        opened = false;
        queue.reset();
    }

    void clear()
    {
        if (opened)
            return;
        error.store(Error::None);
        stop.store(false);
        read.store(0);
        write.store(0);
        flushes.store(0);
        requested_flushes = 0;
    }

    void fail(Error e)
    {
        Error none = Error::None;
        error.compare_exchange_strong(none, e);
    }

    explicit operator bool() const { return error.load(std::memory_order_relaxed) == Error::None; }
    bool is_open() const { return opened; }
    Error error_code() const { return error.load(); }
    const char* error_text() const { return rows::error_text(error.load()); }

private:
    static constexpr uint64_t kMask = Capacity - 1;
    using Clock = std::chrono::steady_clock;

    // Writes the whole text, waiting in poll() for a non-blocking sink.
    // With grace_ms 0 (the header) a sink that takes nothing right away is
    // a failure; otherwise the wait ends only when stop is set and the sink
    // made no progress for grace_ms.
    bool write_all(const char* p, size_t n, int grace_ms)
    {
        auto last_progress = Clock::now();
        while (n) {
            const ssize_t k = ::write(fd, p, n);
            if (k > 0) {
                p += k;
                n -= size_t(k);
                last_progress = Clock::now();
                continue;
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            if (grace_ms == 0)
                return false;
            if (stop.load(std::memory_order_acquire) &&
                Clock::now() - last_progress >= std::chrono::milliseconds(grace_ms))
                return false;
            pollfd pfd{fd, POLLOUT, 0};
            (void)::poll(&pfd, 1, 20);
        }
        return true;
    }

    bool flush_buffer()
    {
        const bool ok = write_all(text.data(), used, kStopGraceMs);
        used = 0;
        return ok;
    }

    void append_row(const Row& row)
    {
        // prefix + up to 20 characters and a comma per value + line end.
        const size_t need = prefix.size() + row.size() * 21 + 1;
        if (used + need > text.size() && !flush_buffer()) {
            fail(Error::Io);
            io_failed = true;
            return;
        }
        std::memcpy(text.data() + used, prefix.data(), prefix.size());
        used += prefix.size();
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                text[used++] = ',';
            used += format(row[i], text.data() + used);
        }
        text[used++] = '\n';
    }

    static size_t format(int64_t v, char* out)
    {
        char tmp[24];
        size_t n = 0;
        uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        do {
            tmp[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        size_t k = 0;
        if (v < 0)
            out[k++] = '-';
        while (n)
            out[k++] = tmp[--n];
        return k;
    }

    void run()
    {
        auto last_flush = Clock::now();
        bool dirty = false;
        io_failed = false;
        for (;;) {
            const uint64_t tail = read.load(std::memory_order_relaxed);
            if (tail == write.load(std::memory_order_acquire)) {
                if (stop.load(std::memory_order_acquire) || error.load() != Error::None)
                    break;
                if (dirty && used) {
                    if (!flush_buffer()) {
                        fail(Error::Io);
                        break;
                    }
                    last_flush = Clock::now();
                    dirty = false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const Event& ev = queue[tail];
            if (ev.kind == Kind::Native) {
                append_row(ev.row);
            } else {
                if (!flush_buffer())
                    io_failed = true;
                flushes.fetch_add(1, std::memory_order_release);
            }
            read.store((tail + 1) & kMask, std::memory_order_release);
            dirty = true;
            if (io_failed) {
                fail(Error::Io);
                break;
            }
            const auto now = Clock::now();
            if (dirty && now - last_flush >= std::chrono::milliseconds(100)) {
                if (!flush_buffer()) {
                    fail(Error::Io);
                    break;
                }
                last_flush = now;
                dirty = false;
            }
        }
        if (!io_failed && used && !flush_buffer())
            fail(Error::Io);
        used = 0;
        close_fd();
    }

    void close_fd()
    {
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            fail(Error::Io);
        fd = -1;
    }

    std::unique_ptr<Event[]> queue;
    int fd = -1;
    std::string prefix = "N ";
    std::thread thread;
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> write{0};
    std::atomic<uint32_t> flushes{0};
    uint32_t requested_flushes = 0;
    std::atomic<Error> error{Error::None};
    std::atomic<bool> stop{false};
    bool opened = false;
    // Writer-thread side: the text not yet handed to the file.
    std::array<char, 65536> text{};
    size_t used = 0;
    bool io_failed = false;
};

}  // namespace ostrel::diagnostics::rows
