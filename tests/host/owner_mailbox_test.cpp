/*
 * Checks that one thread can hand a text request to the thread that owns some state and get a text
 * reply back, first through the C++ class and then through the plain od_ functions. A caller
 * blocks in call() while the owner thread runs a handler from poll(); the handler fills a
 * MailboxReply whose text, overflow flag and attachment come back in the result. The mailbox has a
 * single slot, so most tests fix who holds it: a second caller, a call that timed out, or a caller
 * woken by stop(). Latches and atomics pin these orderings, and an owner thread must be joined
 * before its mailbox goes.
 */
#include "ostrel_diagnostics/owner_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "ostrel_diagnostics/od_mailbox.h"

namespace {

using namespace ostrel::diagnostics;
using namespace std::chrono_literals;

// Sleeps between checks and fails after 20 seconds instead of hanging the run. It must return void
// because ASSERT_LT uses a plain return, and that return leaves this helper only, not the calling
// test.
void wait_for(const std::function<bool()> &cond) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!cond()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never came true";
        std::this_thread::sleep_for(1ms);
    }
}

// Owner side that keeps polling until told to stop.
class Owner {
public:
    // The handler is copied into the thread's lambda but the mailbox is held by reference, so a
    // test declares its box first and its Owner after it.
    Owner(OwnerMailbox &box, OwnerMailbox::Handler handler)
        : thread_([this, &box, handler] {
              while (!quit_) {
                  // Only polls that ran a request are counted; an idle poll returns false and the
                  // thread sleeps briefly to avoid spinning.
                  if (box.poll(handler)) ++handled_;
                  else std::this_thread::sleep_for(200us);
              }
          }) {}
    // Joining here means that nothing the handler captured is used once the Owner is gone. The
    // handler has to return for this to finish.
    ~Owner() {
        quit_ = true;
        thread_.join();
    }
    int handled() const { return handled_; }

private:
    std::atomic<bool> quit_{false};
    std::atomic<int> handled_{0};
    // Kept as the last member: members are built in declaration order, and the thread reads quit_
    // and handled_ as soon as it starts.
    std::thread thread_;
};

TEST(OwnerMailbox, CompletesARequestFromAnotherThread) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    Owner owner(box, [](const std::string &request, MailboxReply &reply) {
        const std::string line = "echo " + request;
        reply.append_line(line.data(), line.size());
        reply.append_line("end", 3);
    });
    // A second argument of 0 sets no time limit, so this call returns only because the owner
    // thread answers it.
    MailboxResult r = box.call("status", 0);
    EXPECT_EQ(r.status, MailboxStatus::completed);
    // append_line ends each line with a newline of its own, hence the one after "end".
    EXPECT_EQ(r.data, "echo status\nend\n");
    EXPECT_FALSE(r.overflow);
    EXPECT_FALSE(box.pending());
}

TEST(OwnerMailbox, SecondCallerIsBusyWhilePendingAndWhileWorking) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    auto first = std::async(std::launch::async, [&] { return box.call("first", 0); });
    // Nobody polls yet, so once the request is seen as pending it stays pending, and the next call
    // is sure to meet an occupied slot.
    wait_for([&] { return box.pending(); });

    // Pending, not yet taken.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(box.call("second", 0).status, MailboxStatus::busy);  // would hang if it waited
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    // Taken and being worked on.
    std::latch in_handler(1), release(1);
    // Starts with a status the test does not expect, so the later check cannot pass unless the
    // third call really ran.
    MailboxStatus while_working = MailboxStatus::completed;
    std::thread owner([&] {
        // The poll runs on its own thread because the handler blocks on release until the main
        // thread has made its third call. in_handler tells the main thread that the request has
        // been taken.
        EXPECT_TRUE(box.poll([&](const std::string &request, MailboxReply &reply) {
            in_handler.count_down();
            release.wait();
            reply.assign("did " + request);
        }));
    });
    in_handler.wait();
    while_working = box.call("third", 0).status;
    release.count_down();
    owner.join();

    // The first caller still gets its own reply after two refusals, so a busy call leaves the
    // request in the slot alone.
    EXPECT_EQ(while_working, MailboxStatus::busy);
    MailboxResult r = first.get();
    EXPECT_EQ(r.status, MailboxStatus::completed);
    EXPECT_EQ(r.data, "did first");
}

struct SizeCase {
    const char *preset;
    OwnerMailboxOptions options;
    // The longest request that is still accepted, in bytes: with 8191, a request of 8191 passes
    // and one of 8192 is refused.
    size_t limit;
};

TEST(OwnerMailbox, RequestOfExactlyTheLimitIsAcceptedOneMoreIsNot) {
    const SizeCase cases[] = {
        {"psx", OwnerMailboxOptions::psx(), 8191},
        {"gba", OwnerMailboxOptions::gba(), 266239},
    };
    for (const SizeCase &c : cases) {
        OwnerMailbox box(c.options);
        // No owner thread exists yet and the call has no time limit, so it can return only if the
        // size is checked before any waiting.
        EXPECT_EQ(box.call(std::string(c.limit + 1, 'x'), 0).status, MailboxStatus::request_too_large) << c.preset;
        EXPECT_FALSE(box.pending()) << c.preset;

        // Declared before the Owner so that it outlives the thread that writes it.
        std::atomic<size_t> seen{0};
        Owner owner(box, [&](const std::string &request, MailboxReply &) { seen = request.size(); });
        EXPECT_EQ(box.call(std::string(c.limit, 'x'), 0).status, MailboxStatus::completed) << c.preset;
        EXPECT_EQ(seen, c.limit) << c.preset;
    }
}

TEST(OwnerMailbox, TimeoutBeforeAnyPollWithdrawsTheRequest) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    // With nobody polling, the time limit of 20 runs out. The request must leave the slot with its
    // caller, or a later poll would run work nobody waits for.
    EXPECT_EQ(box.call("never seen", 20).status, MailboxStatus::timed_out);
    EXPECT_FALSE(box.pending());
    bool ran = false;
    EXPECT_FALSE(box.poll([&](const std::string &, MailboxReply &) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(OwnerMailbox, TimeoutWhileRunningDiscardsTheReplyAndKeepsTheSlotUntilDone) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    // An atomic flag and not a latch, because the loop below has to test it between calls without
    // blocking.
    std::atomic<bool> entered{false};
    std::latch release(1);
    std::thread owner([&] {
        auto slow_handler = [&](const std::string &, MailboxReply &reply) {
            entered = true;
            release.wait();
            reply.append_line("stale", 5);
        };
        while (!box.poll(slow_handler)) std::this_thread::sleep_for(100us);
    });

    // Until the owner has taken a request, a call may time out before it is
    // taken; keep calling until one is running.
    MailboxResult timed_out;
    while (!entered) {
        MailboxResult r = box.call("slow", 30);
        // Busy means an earlier call has timed out while its request was already taken. That
        // result is not stored, so timed_out keeps the last one that was not busy.
        if (r.status == MailboxStatus::busy) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        timed_out = std::move(r);
    }
    EXPECT_EQ(timed_out.status, MailboxStatus::timed_out);
    EXPECT_EQ(timed_out.data, "");
    // The handler is still blocked on release, so the canceled request goes on holding the slot
    // although its caller has left.
    EXPECT_EQ(box.call("meanwhile", 0).status, MailboxStatus::busy);

    release.count_down();
    owner.join();  // its poll returned true for the canceled request

    Owner next(box, [](const std::string &request, MailboxReply &reply) { reply.assign("fresh " + request); });
    MailboxResult r = box.call("next", 0);
    EXPECT_EQ(r.status, MailboxStatus::completed);
    // No trace of "stale", which the canceled handler appended after its caller had gone.
    EXPECT_EQ(r.data, "fresh next");
}

// Where the request stands when stop() comes: still in the slot, or inside a handler that has not
// returned.
enum class StopWhen { pending, working };

TEST(OwnerMailbox, StopWakesAWaitingCaller) {
    for (StopWhen when : {StopWhen::pending, StopWhen::working}) {
        OwnerMailbox box(OwnerMailboxOptions::psx());
        auto caller = std::async(std::launch::async, [&] { return box.call("wait forever", 0); });
        wait_for([&] { return box.pending(); });

        std::latch in_handler(1), release(1);
        std::thread owner;
        // A plain bool is enough: the owner thread writes it and this thread reads it only after
        // the join.
        bool poll_result = false;
        if (when == StopWhen::working) {
            owner = std::thread([&] {
                poll_result = box.poll([&](const std::string &, MailboxReply &reply) {
                    in_handler.count_down();
                    release.wait();
                    reply.assign("too late");
                });
            });
            in_handler.wait();
        }
        // In the working case the handler is still held by release, which is counted down only
        // after caller.get(). Were stop() or the caller to wait for the handler, the test would
        // deadlock here.
        box.stop();
        MailboxResult r = caller.get();  // returns without the owner finishing
        EXPECT_EQ(r.status, MailboxStatus::stopped);
        EXPECT_EQ(r.data, "");
        // Only the working case started a thread. Its poll still reports true, as the handler did
        // run, while "too late" reaches nobody.
        if (owner.joinable()) {
            release.count_down();
            owner.join();
            EXPECT_TRUE(poll_result);
        }
        EXPECT_FALSE(box.pending());
        // Stopping is lasting: a later call returns at once even without a time limit, and a later
        // poll runs nothing.
        EXPECT_EQ(box.call("after", 0).status, MailboxStatus::stopped);
        EXPECT_FALSE(box.poll([](const std::string &, MailboxReply &) {}));
    }
}

TEST(OwnerMailbox, HandlerThrowingAfterTwoLinesFails) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    Owner owner(box, [](const std::string &, MailboxReply &reply) {
        reply.append_line("one", 3);
        reply.append_line("two", 3);
        throw std::runtime_error("handler broke");
    });
    MailboxResult r = box.call("boom", 0);
    // Pins the number behind the failed status, since the plain functions hand the status out as
    // an int.
    EXPECT_EQ(static_cast<int>(r.status), 5);
    // The lines written before the throw are kept in the result.
    EXPECT_EQ(r.data, "one\ntwo\n");
    EXPECT_EQ(box.call("again", 0).status, MailboxStatus::failed);  // the slot was freed
}

TEST(OwnerMailbox, NestedPollReturnsFalseWithoutRunning) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    int inner_runs = 0;
    bool nested = true;
    OwnerMailbox::Handler inner = [&](const std::string &, MailboxReply &) { ++inner_runs; };
    auto caller = std::async(std::launch::async, [&] { return box.call("outer", 0); });
    wait_for([&] { return box.pending(); });
    // This thread acts as the owner and polls again from inside its own handler. The inner poll
    // must return false at once, without waiting for the slot the outer one holds.
    EXPECT_TRUE(box.poll([&](const std::string &, MailboxReply &reply) {
        nested = box.poll(inner);
        reply.assign("outer done");
    }));
    EXPECT_FALSE(nested);
    EXPECT_EQ(inner_runs, 0);
    EXPECT_EQ(caller.get().data, "outer done");
}

TEST(MailboxReply, AppendLineFillsExactlyToTheLimit) {
    MailboxReply reply(10);
    ASSERT_TRUE(reply.append_line("abc", 3));  // 4 bytes used
    // 4 bytes are used and this line needs 6 plus its newline, so 4 + 7 = 11 passes the limit of
    // 10. The refused line leaves no partial text behind.
    EXPECT_FALSE(reply.append_line("123456", 6));  // limit - size - 1 + 1: one byte too many
    EXPECT_TRUE(reply.overflow());
    EXPECT_TRUE(reply.append_line("12345", 5));  // a shorter line still fits
    EXPECT_EQ(reply.data(), "abc\n12345\n");
    EXPECT_EQ(reply.data().size(), 10u);
    EXPECT_FALSE(reply.append_line("", 0));  // even an empty line needs its newline

    // A fresh reply, as the first has its overflow flag set already. Filling it to exactly 4 + 6 =
    // 10 bytes must not raise the flag; the next refused line must.
    MailboxReply exact(10);
    ASSERT_TRUE(exact.append_line("abc", 3));
    EXPECT_TRUE(exact.append_line("12345", 5));
    EXPECT_FALSE(exact.overflow());
    EXPECT_FALSE(exact.append_line(nullptr, 0));
    EXPECT_TRUE(exact.overflow());
}

TEST(MailboxReply, AssignReplacesOnlyWhenItFits) {
    MailboxReply reply(5);
    reply.append_line("ab", 2);
    // assign drops the earlier "ab" line and adds no newline, so five characters fill the limit of
    // 5 exactly.
    EXPECT_TRUE(reply.assign("12345"));
    EXPECT_EQ(reply.data(), "12345");
    EXPECT_FALSE(reply.overflow());
    EXPECT_FALSE(reply.assign("123456"));
    // A refused assign leaves the old text whole and only raises the flag.
    EXPECT_EQ(reply.data(), "12345");
    EXPECT_TRUE(reply.overflow());
}

TEST(OwnerMailbox, OverflowingReplyStillCompletes) {
    OwnerMailbox box(OwnerMailboxOptions{16, 8});
    Owner owner(box, [](const std::string &, MailboxReply &reply) {
        // This takes 5 bytes with its newline. The next line would need 13 more, and 18 is over
        // both limits given above.
        reply.append_line("fits", 4);
        reply.append_line("does not fit", 12);
    });
    MailboxResult r = box.call("x", 0);
    EXPECT_EQ(r.status, MailboxStatus::completed);
    EXPECT_EQ(r.data, "fits\n");
    EXPECT_TRUE(r.overflow);
}

// An attachment that counts how often it was destroyed.
struct Counted {
    // Keeps a reference to the counter, so the counter has to outlive the last owner of the
    // attachment.
    explicit Counted(std::atomic<int> &n) : destroyed(n) {}
    ~Counted() { ++destroyed; }
    std::atomic<int> &destroyed;
};

TEST(OwnerMailbox, AttachmentTravelsWithTheCompletedResult) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    std::atomic<int> destroyed{0};
    {
        Owner owner(box, [&](const std::string &, MailboxReply &reply) {
            reply.append_line("head", 4);
            reply.attach(std::make_shared<Counted>(destroyed));
            // A second attach replaces the first, which goes at once.
            reply.attach(std::make_shared<Counted>(destroyed));
        });
        MailboxResult r = box.call("x", 0);
        EXPECT_EQ(r.status, MailboxStatus::completed);
        EXPECT_EQ(r.data, "head\n");
        ASSERT_NE(r.attachment, nullptr);
        // The one destroyed so far is the replaced first attachment; the second is still held by
        // the result.
        EXPECT_EQ(destroyed.load(), 1);
    }
    EXPECT_EQ(destroyed.load(), 2);  // with the result
}

TEST(OwnerMailbox, AttachmentOfADiscardedReplyIsDestroyedByTheOwner) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    std::atomic<int> destroyed{0};
    std::atomic<bool> entered{false};
    std::latch release(1);
    std::thread owner([&] {
        auto slow_handler = [&](const std::string &, MailboxReply &reply) {
            entered = true;
            release.wait();
            reply.attach(std::make_shared<Counted>(destroyed));
        };
        while (!box.poll(slow_handler)) std::this_thread::sleep_for(100us);
    });
    MailboxResult timed_out;
    while (!entered) {
        MailboxResult r = box.call("slow", 30);
        if (r.status == MailboxStatus::busy) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        timed_out = std::move(r);
    }
    EXPECT_EQ(timed_out.status, MailboxStatus::timed_out);
    // The caller left before the handler attached anything. The object made later belongs to the
    // reply that is thrown away.
    EXPECT_EQ(timed_out.attachment, nullptr);
    release.count_down();
    owner.join();
    // Never reaches a later caller: gone when the canceled request ended.
    EXPECT_EQ(destroyed.load(), 1);
    Owner next(box, [](const std::string &, MailboxReply &reply) { reply.assign("fresh"); });
    MailboxResult r = box.call("next", 0);
    EXPECT_EQ(r.status, MailboxStatus::completed);
    EXPECT_EQ(r.attachment, nullptr);
}

// ---------------------------------------------------------------- plain functions

void c_handler(void *user, const char *request, od_mailbox_reply *reply) {
    // The user pointer must point to an int whenever a handler run is possible.
    ++*static_cast<int *>(user);
    od_mailbox_reply_line(reply, "got");
    od_mailbox_reply_line(reply, request);
    // Adds a third line only on overflow, so the exact text the round trip expects also shows that
    // the flag stayed clear.
    if (od_mailbox_reply_overflow(reply)) od_mailbox_reply_line(reply, "overflow?");
}

TEST(OdMailbox, RoundTripThroughThePlainFunctions) {
    od_owner_mailbox *m = od_owner_mailbox_create_psx();
    ASSERT_NE(m, nullptr);
    int calls = 0;
    std::atomic<bool> quit{false};
    std::thread owner([&] {
        while (!quit) {
            if (!od_owner_mailbox_poll(m, c_handler, &calls)) std::this_thread::sleep_for(200us);
        }
    });
    od_mailbox_result *r = od_owner_mailbox_call(m, "ping", 0);
    // The owner is stopped and joined before calls is read, which is what makes a plain int enough
    // there.
    quit = true;
    owner.join();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(od_mailbox_result_status(r), 0);
    EXPECT_STREQ(od_mailbox_result_data(r), "got\nping\n");
    // "got" and "ping" with their newlines: 4 + 5 = 9 bytes.
    EXPECT_EQ(od_mailbox_result_size(r), 9u);
    EXPECT_EQ(calls, 1);
    od_mailbox_result_destroy(r);

    // One byte over the limit of 8191. The owner has been joined by now, so a request that was
    // accepted would wait without end.
    od_mailbox_result *big = od_owner_mailbox_call(m, std::string(8192, 'x').c_str(), 0);
    EXPECT_EQ(od_mailbox_result_status(big), 3);
    od_mailbox_result_destroy(big);

    od_owner_mailbox_stop(m);
    od_mailbox_result *stopped = od_owner_mailbox_call(m, "late", 0);
    EXPECT_EQ(od_mailbox_result_status(stopped), 1);
    od_mailbox_result_destroy(stopped);
    od_owner_mailbox_destroy(m);
}

// Counts calls of plain_destroy. It is shared state, so the test that uses it sets it back to 0
// first.
int s_plain_destroyed;
void plain_destroy(void *obj) {
    ++s_plain_destroyed;
    delete static_cast<int *>(obj);
}

void attach_handler(void *, const char *, od_mailbox_reply *reply) {
    od_mailbox_reply_line(reply, "text");
    // The reply takes over the heap int together with the function that frees it; the handler must
    // not delete it itself.
    od_mailbox_reply_attach(reply, new int(42), plain_destroy);
}

TEST(OdMailbox, AttachmentThroughThePlainFunctions) {
    s_plain_destroyed = 0;
    od_owner_mailbox *m = od_owner_mailbox_create_psx();
    std::atomic<bool> quit{false};
    std::thread owner([&] {
        while (!quit) {
            if (!od_owner_mailbox_poll(m, attach_handler, nullptr)) std::this_thread::sleep_for(200us);
        }
    });
    od_mailbox_result *r = od_owner_mailbox_call(m, "x", 0);
    quit = true;
    owner.join();
    EXPECT_STREQ(od_mailbox_result_data(r), "text\n");
    ASSERT_NE(od_mailbox_result_attachment(r), nullptr);
    EXPECT_EQ(*static_cast<int *>(od_mailbox_result_attachment(r)), 42);
    // The owner thread has ended, yet the object lives on until the result is destroyed.
    EXPECT_EQ(s_plain_destroyed, 0);
    od_mailbox_result_destroy(r);
    EXPECT_EQ(s_plain_destroyed, 1);
    // Without a reply the object is destroyed at once.
    EXPECT_EQ(od_mailbox_reply_attach(nullptr, new int(1), plain_destroy), 0);
    EXPECT_EQ(s_plain_destroyed, 2);
    EXPECT_EQ(od_mailbox_result_attachment(nullptr), nullptr);
    od_owner_mailbox_destroy(m);
}

TEST(OdMailbox, NullArgumentsAreHandled) {
    od_owner_mailbox *m = od_owner_mailbox_create_psx();
    EXPECT_EQ(od_owner_mailbox_call(nullptr, "x", 0), nullptr);
    EXPECT_EQ(od_owner_mailbox_call(m, nullptr, 0), nullptr);
    EXPECT_EQ(od_owner_mailbox_poll(nullptr, c_handler, nullptr), 0);
    EXPECT_EQ(od_owner_mailbox_poll(m, nullptr, nullptr), 0);
    // c_handler would write through its null user pointer if it ran, so this is sound only while
    // no request is pending.
    EXPECT_EQ(od_owner_mailbox_poll(m, c_handler, nullptr), 0);  // nothing pending
    // A null result reads as failed, with empty text and size 0, so a caller can query it without
    // testing the pointer first.
    EXPECT_EQ(od_mailbox_result_status(nullptr), 5);
    EXPECT_STREQ(od_mailbox_result_data(nullptr), "");
    EXPECT_EQ(od_mailbox_result_size(nullptr), 0u);
    EXPECT_EQ(od_mailbox_reply_line(nullptr, "x"), 0);
    EXPECT_EQ(od_mailbox_reply_overflow(nullptr), 0);
    od_mailbox_result_destroy(nullptr);
    od_owner_mailbox_stop(nullptr);
    od_owner_mailbox_destroy(nullptr);
    od_owner_mailbox_destroy(m);
}

} // namespace
