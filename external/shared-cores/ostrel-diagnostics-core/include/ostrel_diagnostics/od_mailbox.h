#pragma once
// Plain-function interface to the owner mailbox, for procedural callers.
// Every function accepts null handles.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct od_owner_mailbox od_owner_mailbox;
typedef struct od_mailbox_result od_mailbox_result;
typedef struct od_mailbox_reply od_mailbox_reply;
typedef void (*od_mailbox_handler)(void *user, const char *request, od_mailbox_reply *reply);

// A mailbox with the PSX limits (8191-byte requests); null on failure.
od_owner_mailbox *od_owner_mailbox_create_psx(void);
void od_owner_mailbox_stop(od_owner_mailbox *m);
// Stops and frees.
void od_owner_mailbox_destroy(od_owner_mailbox *m);
// Waits for the owner's reply (wait_ms 0: no limit). The result belongs to
// the caller; null when m or request is null or memory ran out.
od_mailbox_result *od_owner_mailbox_call(od_owner_mailbox *m, const char *request, uint32_t wait_ms);
// 1 when a request was handled; 0 when there was none, on null arguments or
// when anything failed inside.
int od_owner_mailbox_poll(od_owner_mailbox *m, od_mailbox_handler handler, void *user);
// Appends line and a newline; 0 when it does not fit or on null.
int od_mailbox_reply_line(od_mailbox_reply *reply, const char *line);
int od_mailbox_reply_overflow(const od_mailbox_reply *reply);
// Hands obj to the caller with the result, after the text: destroy(obj)
// runs when the result is destroyed, or at once when the reply is
// discarded, replaced or the attach fails (then 0; also for a null reply).
int od_mailbox_reply_attach(od_mailbox_reply *reply, void *obj, void (*destroy)(void *obj));
// Status number (0 completed ... 5 failed); 5 for null.
int od_mailbox_result_status(const od_mailbox_result *result);
// NUL-terminated reply text; "" for null.
const char *od_mailbox_result_data(const od_mailbox_result *result);
size_t od_mailbox_result_size(const od_mailbox_result *result);
// What the owner attached; null when nothing (or for null). It lives as
// long as the result.
void *od_mailbox_result_attachment(const od_mailbox_result *result);
void od_mailbox_result_destroy(od_mailbox_result *result);

#ifdef __cplusplus
}
#endif
