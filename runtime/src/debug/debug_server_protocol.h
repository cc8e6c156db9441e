#pragma once
// The request and reply side shared by every debug command: the argument
// readers over one request line, the reply output of the running command,
// the JSON string escaper, hex formatting and the trace-range list parser.
#include <cstddef>
#include <cstdint>
#include <string>

struct od_mailbox_reply;

extern "C" {

// The reply of the command being run; null outside a command.
void debug_server_begin_reply(od_mailbox_reply* reply);
void debug_server_end_reply(void);
int debug_server_in_command(void);

// Appends json and a newline to the running command's reply.
void debug_server_send_line(const char* json);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void send_ok(int id);
void send_err(int id, const char* msg);

// Readers. A key counts only where a key of the request stands (outside
// any string, followed by a colon, not in a nested object or array) and
// compares as decoded text. A string value is decoded as JSON text to
// UTF-8. json_read_str: 1 with the value in out; 0 when absent (out
// untouched); -1 when refused (out empty): a bad escape, \u0000, a lone
// surrogate, a raw control byte, an unclosed string, or a value longer
// than out_sz - 1 bytes.
int json_read_str(const char* json, const char* key, char* out, int out_sz);
// The value in out, or null when absent or refused.
const char* json_get_str(const char* json, const char* key, char* out, int out_sz);
// An integer argument: one optional quote, then a minus or a digit; 0x
// hexadecimal, a leading 0 octal, else decimal (so a JSON number is its
// decimal value); saturated at the 32-bit limits; def when absent or not
// a number.
int json_get_int(const char* json, const char* key, int def);
// Where the value of key starts (after the colon and blanks); null when
// the key is absent.
const char* json_find_value(const char* json, const char* key);
uint32_t hex_to_u32(const char* s);
// An address argument: 1 and *out when present.
int json_get_addr(const char* json, const char* key, uint32_t* out);

// src as a JSON string body: quotes, backslashes and control bytes
// escaped, well-formed UTF-8 kept, any other byte as \u00XX; cut before
// an escape that does not fit.
void json_escape_string(char* dst, size_t dst_size, const char* src);
// json_get_int's reading, saturated at the 64-bit limits.
long long json_get_ll(const char* json, const char* key, long long def);
void append_hex_bytes(char* buf, size_t bufsz, size_t* pos, const uint8_t* bytes, uint32_t len);
void append_word_array(char* buf, size_t bufsz, size_t* pos, const uint32_t* words, int count);

struct PSXDebugTraceRange {
    uint32_t lo;
    uint32_t hi;
};
int psx_debug_parse_trace_ranges(const char* spec, PSXDebugTraceRange* ranges, int capacity);

// A file name a client may have the server write: not empty, under 512
// bytes, no control byte, no ".." component. 1 when acceptable.
int debug_server_client_path_ok(const char* path);
}

// The diagnostics folder beside the executable (saves/diagnostics); empty
// when the executable cannot be located.
std::string debug_server_diagnostics_folder();
// The full path of a file a client names for writing, confined to the
// diagnostics folder (see debug_server_protocol.cpp; the folder is made
// when missing); empty when refused. Open and rename only this path.
std::string debug_server_client_path(const char* asked);
// The same for a folder the server writes into; the diagnostics folder
// itself is allowed, and trailing slashes are dropped.
std::string debug_server_client_folder(const char* asked);

// A double as a reply's number: printf's conversion fmt (one double, at
// most 9 places) when finite; null when not, as JSON has no inf or nan.
struct DebugJsonNum {
    char text[328];  // the widest finite %.9f: 309 digits, sign, point, places
};
DebugJsonNum debug_json_num(double v, const char* fmt);

// A reply being built: appends stop at the capacity, the text always ends.
struct DebugReplyBuf {
    char* p;
    size_t cap, len;
    size_t left() const { return cap - len; }
};
void debug_reply_put(DebugReplyBuf& b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
