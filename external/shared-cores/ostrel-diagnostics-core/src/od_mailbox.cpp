/*
 * Wraps the C++ mailbox in opaque structs so that C code can use it. One side sends text with
 * od_owner_mailbox_call and gets back a heap result it must destroy; the owner thread serves that
 * text from od_owner_mailbox_poll through a plain function pointer. Create, call, poll and attach
 * turn exceptions into null or 0, so none of theirs unwinds into a C caller.
 */
#include "ostrel_diagnostics/od_mailbox.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ostrel_diagnostics/owner_mailbox.h"

using ostrel::diagnostics::MailboxReply;
using ostrel::diagnostics::MailboxResult;
using ostrel::diagnostics::OwnerMailbox;
using ostrel::diagnostics::OwnerMailboxOptions;

struct od_owner_mailbox {
    explicit od_owner_mailbox(OwnerMailboxOptions options) : mailbox(options) {}
    OwnerMailbox mailbox;
};

struct od_mailbox_result {
    MailboxResult result;
};

struct od_mailbox_reply {
    // Refers to the reply that poll builds on its own stack, so the wrapper is usable only until
    // the handler returns.
    MailboxReply &reply;
};

extern "C" od_owner_mailbox *od_owner_mailbox_create_psx(void) {
    try {
        return new od_owner_mailbox(OwnerMailboxOptions::psx());
    } catch (...) {
        return nullptr;
    }
}

extern "C" void od_owner_mailbox_stop(od_owner_mailbox *m) {
    if (m) m->mailbox.stop();
}

extern "C" void od_owner_mailbox_destroy(od_owner_mailbox *m) {
    if (!m) return;
    m->mailbox.stop();
    delete m;
}

extern "C" od_mailbox_result *od_owner_mailbox_call(od_owner_mailbox *m, const char *request, uint32_t wait_ms) {
    if (!m || !request) return nullptr;
    try {
        // Allocated before the request is sent, so running out of memory here cannot waste work
        // the owner has already done.
        auto *out = new od_mailbox_result;
        try {
            // Busy, stopped and timed-out outcomes come back as a non-null result with that
            // status.
            out->result = m->mailbox.call(std::string(request), wait_ms);
        } catch (...) {
            delete out;
            return nullptr;
        }
        return out;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int od_owner_mailbox_poll(od_owner_mailbox *m, od_mailbox_handler handler, void *user) {
    if (!m || !handler) return 0;
    try {
        // Still yields 1 when the handler throws: the mailbox catches that itself and gives the
        // waiting caller status 5.
        return m->mailbox.poll([handler, user](const std::string &request, MailboxReply &reply) {
            od_mailbox_reply wrapped{reply};
            handler(user, request.c_str(), &wrapped);
        }) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" int od_mailbox_reply_line(od_mailbox_reply *reply, const char *line) {
    if (!reply || !line) return 0;
    return reply->reply.append_line(line, std::strlen(line)) ? 1 : 0;
}

extern "C" int od_mailbox_reply_overflow(const od_mailbox_reply *reply) {
    return reply && reply->reply.overflow() ? 1 : 0;
}

extern "C" int od_mailbox_reply_attach(od_mailbox_reply *reply, void *obj, void (*destroy)(void *obj)) {
    if (!reply) {
        if (obj && destroy) destroy(obj);
        return 0;
    }
    try {
        // shared_ptr calls the deleter itself when its control block
        // cannot be allocated.
        reply->reply.attach(std::shared_ptr<void>(obj, [destroy](void *p) {
            // A shared_ptr built with a deleter runs it even for a null pointer, hence the test of
            // p.
            if (p && destroy) destroy(p);
        }));
    } catch (...) {
        return 0;
    }
    return 1;
}

extern "C" void *od_mailbox_result_attachment(const od_mailbox_result *result) {
    return result ? result->result.attachment.get() : nullptr;
}

extern "C" int od_mailbox_result_status(const od_mailbox_result *result) {
    return result ? static_cast<int>(result->result.status) : 5;
}

extern "C" const char *od_mailbox_result_data(const od_mailbox_result *result) {
    // The pointer refers to the string inside the result, so it dies with
    // od_mailbox_result_destroy.
    return result ? result->result.data.c_str() : "";
}

extern "C" size_t od_mailbox_result_size(const od_mailbox_result *result) {
    return result ? result->result.data.size() : 0;
}

extern "C" void od_mailbox_result_destroy(od_mailbox_result *result) { delete result; }
