#pragma once
// Players the user ignores or blocks, per lobby-server account, kept in
// moderation.ini (which the user may also edit by hand).
#include <stddef.h>

extern "C" {

typedef enum OstrelModLevel { OSTREL_MOD_NONE = 0, OSTREL_MOD_IGNORED = 1, OSTREL_MOD_BLOCKED = 2 } OstrelModLevel;

void ostrel_moderation_load(const char* dir);
// 0 written; -1 when nothing was loaded or the file cannot be written
// (the reason goes to stderr).
int ostrel_moderation_save(void);
OstrelModLevel ostrel_moderation_level(const char* account);
int ostrel_moderation_is_ignored(const char* account);
int ostrel_moderation_is_blocked(const char* account);
// Refuses (returns 0) texts the file could not hold: a line break, '=' or
// '['; 1 when the list is as asked.
int ostrel_moderation_set(const char* account, const char* last_seen_name, OstrelModLevel level);
int ostrel_moderation_count(void);
int ostrel_moderation_get(int index, char* account_out, size_t account_cap, char* name_out, size_t name_cap,
                          OstrelModLevel* level_out);
size_t ostrel_moderation_blocked_list(char* out, size_t cap);

}
