// A read that must not wait on a FIFO without a writer, run on a thread of
// its own: one that still waits after the limit fails the test, and the
// FIFO is opened for writing once so the stuck open ends and the test does
// too, instead of hanging the run. A write that must not wait for a reader
// likewise (within_seconds_writing): the FIFO is read dry until it ends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace psx_test {

template <class Job>
auto within_seconds(int seconds, const std::filesystem::path& fifo, Job job) -> decltype(job())
{
    auto f = std::async(std::launch::async, job);
    if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "waited on " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return f.get();
}

template <class Job>
auto within_seconds_writing(int seconds, const std::filesystem::path& fifo, Job job) -> decltype(job())
{
    auto f = std::async(std::launch::async, job);
    if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "waited for a reader on " << fifo;
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        while (fd >= 0 && f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            (void)!::read(fd, sink, sizeof sink);
        if (fd >= 0)
            ::close(fd);
    }
    return f.get();
}

}  // namespace psx_test
