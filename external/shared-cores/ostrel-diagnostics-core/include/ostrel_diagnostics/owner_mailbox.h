#pragma once
// Owner mailbox: hands one text request at a time from any thread to a
// single owner thread and carries the owner's text reply back. A caller that
// finds the slot taken is told "busy" at once; nothing queues.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ostrel::diagnostics {

enum class MailboxStatus : int {
    completed = 0,
    stopped = 1,
    busy = 2,
    request_too_large = 3,
    timed_out = 4,
    failed = 5,
};

struct OwnerMailboxOptions {
    std::size_t request_bytes = 0;  // longest request accepted
    std::size_t reply_bytes = 0;    // longest reply kept

    static OwnerMailboxOptions psx();
    static OwnerMailboxOptions gba();
};

struct MailboxResult {
    MailboxStatus status = MailboxStatus::failed;
    std::string data;
    bool overflow = false;  // some reply line did not fit
    // The rest of the reply, produced on the caller's side after data: an
    // owner that would hold the whole text hands over what it needs instead.
    std::shared_ptr<void> attachment;
};

// The reply under construction, handed to the owner's handler. Its text
// never grows past the limit; lines that do not fit are dropped and flagged.
class MailboxReply {
public:
    explicit MailboxReply(std::size_t limit) : limit_(limit) {}

    // Appends the bytes and a newline. False (and the overflow flag) for a
    // null line or one that does not fit; later shorter lines may still fit.
    bool append_line(const char *line, std::size_t length);
    // Replaces the whole text when it fits.
    bool assign(std::string value);
    bool overflow() const { return overflow_; }
    const std::string &data() const { return data_; }
    // Carried to the caller with a completed result; dropped with a reply
    // that is discarded. A second attach replaces the first.
    void attach(std::shared_ptr<void> attachment) { attachment_ = std::move(attachment); }
    const std::shared_ptr<void> &attachment() const { return attachment_; }

private:
    friend class OwnerMailbox;

    std::size_t limit_;
    bool overflow_ = false;
    std::string data_;
    std::shared_ptr<void> attachment_;
};

class OwnerMailbox {
public:
    using Handler = std::function<void(const std::string &request, MailboxReply &reply)>;

    explicit OwnerMailbox(OwnerMailboxOptions options);
    // Stops first. No call or poll may still be running on another thread.
    ~OwnerMailbox();
    OwnerMailbox(const OwnerMailbox &) = delete;
    OwnerMailbox &operator=(const OwnerMailbox &) = delete;

    // Wakes every waiter; final.
    void stop();
    // True while running with a request in the slot.
    bool pending() const;
    // Hands command to the owner and waits for the result; wait_ms 0 waits
    // without limit.
    MailboxResult call(std::string command, std::uint32_t wait_ms);
    // Owner side: runs the pending request, if any, through handler. True
    // when a request was taken and finished. A nested or concurrent poll
    // returns false.
    bool poll(const Handler &handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel::diagnostics
