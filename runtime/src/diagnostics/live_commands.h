#pragma once
// Live commands: key=value lines appended to the file named by
// PSX_LIVE_FILE change registered switches while the game runs; the words
// "quit" and "mark" are built in. The host frame registers its keys and
// polls once a frame; main thread only.
#include <cstddef>
#include <cstdint>

extern "C" {

// A handler writes a short result into msg (cap bytes, zeroed) and returns
// 0 when it took the value, non-zero when it refused it.
typedef int (*psx_live_handler)(const char* value, char* msg, size_t cap);

// 0 registered (or the handler of a registered key replaced); -1 for a
// null, empty or over-long (64 or more characters) key, a null handler or
// a full registry of 64 keys (with its line on stderr).
int psx_live_register(const char* key, psx_live_handler handler);
// What the word "quit" calls; null leaves it ignored.
void psx_live_set_quit_handler(void (*quit)(void));
// Looks at the file at most every 250 ms of now_ms and applies its new
// complete lines.
void psx_live_poll(uint64_t now_ms);
// One registered key without the file: 0 taken, -1 refused, -2 unknown key
// or null argument. A null msg (or cap 0) uses a scratch buffer.
int psx_live_apply(const char* key, const char* value, char* msg, size_t msg_cap);
// 1 a command (key and value filled), 0 a comment or empty line, -1 a
// malformed one (empty key, key over 63 or value over 255 characters).
int psx_live_parse_line(const char* line, char* key, size_t key_cap, char* value, size_t value_cap);
// 1 for "1" "on" "ON" "true", 0 for "0" "off" "OFF" "false", else -1.
int psx_live_parse_bool(const char* v);
// old_len when the new text starts with the whole non-empty old text, else 0.
size_t psx_live_resume_offset(const char* old_text, size_t old_len, const char* new_text, size_t new_len);

// Keys registered so far (tests, the ON line).
int psx_live_key_count(void);
// Back to the unconfigured state with no keys (tests).
void psx_live_reset(void);
}
