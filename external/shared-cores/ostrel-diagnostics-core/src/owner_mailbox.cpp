/*
 * Implements a single-slot exchange in which call() places a request and sleeps until poll(), on
 * the owner's thread, has run the handler and stored the result. One mutex guards the slot and the
 * flags; the handler runs with it released. The request is shared by both sides, so a caller may
 * time out and leave while the owner still reads it. Stopping is permanent and takes precedence
 * over a reply that has not been collected.
 */
#include "ostrel_diagnostics/owner_mailbox.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace ostrel::diagnostics {

OwnerMailboxOptions OwnerMailboxOptions::psx() { return OwnerMailboxOptions{8191, 0x3FFFFFF}; }

OwnerMailboxOptions OwnerMailboxOptions::gba() {
    return OwnerMailboxOptions{0x40FFF, std::string().max_size()};
}

// With a limit of 10 and 6 bytes held, 4 are left: a line of 3 fits with its newline, a line of 4
// is refused.
bool MailboxReply::append_line(const char *line, std::size_t length) {
    // data_ never exceeds limit_, so the subtraction cannot wrap; the line
    // needs length + 1 bytes with its newline.
    if (!line || length >= limit_ - data_.size()) {
        overflow_ = true;
        return false;
    }
    const std::size_t before = data_.size();
    try {
        data_.append(line, length);
        data_.push_back('\n');
    } catch (const std::bad_alloc &) {
        // The append may have succeeded before push_back threw; cutting back to the old size
        // leaves no line without its newline.
        data_.resize(before);
        overflow_ = true;
        return false;
    } catch (const std::length_error &) {
        data_.resize(before);
        overflow_ = true;
        return false;
    }
    return true;
}

// Adds no newline, so a value of exactly limit_ bytes fits. A refused value leaves the old text in
// place, and a successful one does not clear an earlier overflow flag.
bool MailboxReply::assign(std::string value) {
    if (value.size() > limit_) {
        overflow_ = true;
        return false;
    }
    data_ = std::move(value);
    return true;
}

namespace {

// Shared by the caller and the owner, so whichever finishes last frees it.
struct Request {
    std::string command;
    MailboxResult result;
    bool done = false;
    bool canceled = false;
    bool working = false;
};

} // namespace

struct OwnerMailbox::Impl {
    explicit Impl(OwnerMailboxOptions o) : options(o) {}

    OwnerMailboxOptions options;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Request> request;  // empty: slot free
    bool stopped = false;
    // Set while a handler runs without the mutex; it makes a nested or second poll return false.
    bool polling = false;
};

OwnerMailbox::OwnerMailbox(OwnerMailboxOptions options) : impl_(std::make_unique<Impl>(options)) {}

OwnerMailbox::~OwnerMailbox() { stop(); }

void OwnerMailbox::stop() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopped = true;
    impl_->changed.notify_all();
}

bool OwnerMailbox::pending() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->stopped && impl_->request != nullptr;
}

MailboxResult OwnerMailbox::call(std::string command, std::uint32_t wait_ms) {
    Impl &s = *impl_;
    std::unique_lock<std::mutex> lock(s.mutex);
    MailboxResult out;
    if (s.stopped) {
        out.status = MailboxStatus::stopped;
        return out;
    }
    // Tested before the slot, so an oversized request is reported as such even while another is in
    // progress.
    if (command.size() > s.options.request_bytes) {
        out.status = MailboxStatus::request_too_large;
        return out;
    }
    if (s.request) {
        out.status = MailboxStatus::busy;
        return out;
    }

    auto req = std::make_shared<Request>();
    req->command = std::move(command);
    s.request = req;

    // Looks at this caller's own request, not the slot: poll frees the slot before the caller
    // wakes, and another request may already be in it.
    auto settled = [&] { return req->done || s.stopped; };
    if (wait_ms == 0) {
        s.changed.wait(lock, settled);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        s.changed.wait_until(lock, deadline, settled);
    }

    if (!settled()) {
        // Tells a poll already running the handler to drop its reply; until that poll ends, new
        // callers get busy.
        req->canceled = true;
        // Not yet taken by the owner: withdraw it so it never runs. Once the
        // owner works on it, it keeps the slot until the owner is done.
        if (!req->working && s.request == req) s.request.reset();
        out.status = MailboxStatus::timed_out;
        return out;
    }
    if (s.stopped) {
        out.status = MailboxStatus::stopped;
        return out;
    }
    return std::move(req->result);
}

bool OwnerMailbox::poll(const Handler &handler) {
    Impl &s = *impl_;
    std::shared_ptr<Request> req;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopped || s.polling || !s.request) return false;
        req = s.request;
        req->working = true;
        s.polling = true;
    }

    // Declared before the final lock, so it is destroyed after the unlock and the deleter of a
    // dropped attachment runs without the mutex.
    MailboxReply reply(s.options.reply_bytes);
    MailboxStatus status = MailboxStatus::completed;
    try {
        // The request still occupies the slot here, so a call() made from inside the handler
        // returns busy rather than waiting on itself.
        if (handler) handler(req->command, reply);
    } catch (...) {
        status = MailboxStatus::failed;
    }

    std::lock_guard<std::mutex> lock(s.mutex);
    if (!req->canceled && !s.stopped) {
        req->result.status = status;
        req->result.data = std::move(reply.data_);
        req->result.overflow = reply.overflow_;
        req->result.attachment = std::move(reply.attachment_);
        req->done = true;
    }
    // Done for dropped replies too, otherwise a timed-out request would block the slot for good.
    if (s.request == req) s.request.reset();
    s.polling = false;
    s.changed.notify_all();
    return true;
}

} // namespace ostrel::diagnostics
