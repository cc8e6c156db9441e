#pragma once
// A reply whose text is produced after its command, by the reader of the
// reply: the command hands over a copy of what it lists, and the I/O
// thread pulls the text from it chunk by chunk while it sends, so the main
// thread neither formats nor holds the whole text.
#include <cstddef>

struct od_mailbox_result;
struct DebugReplyStream;

struct DebugReplyStreamOps {
    // Writes the next whole reply lines into buf, at most cap bytes (cap is
    // at least DEBUG_REPLY_STREAM_MIN_CHUNK); 0 once everything is out.
    size_t (*read)(DebugReplyStream* s, char* buf, size_t cap);
    void (*destroy)(DebugReplyStream* s);
};

struct DebugReplyStream {
    const DebugReplyStreamOps* ops;
};

constexpr size_t DEBUG_REPLY_STREAM_MIN_CHUNK = 4096;

extern "C" {

// Hands s to the running command's reply; its text follows the lines sent
// before, and the command sends nothing after it. Outside a command, or
// when it cannot be attached, s is destroyed and 0 returned.
int debug_server_send_stream(DebugReplyStream* s);
// The stream a mailbox result carries; null when none. It lives as long
// as the result.
DebugReplyStream* debug_reply_stream_of(const od_mailbox_result* r);
size_t debug_reply_stream_read(DebugReplyStream* s, char* buf, size_t cap);
}
