// Pieces every netplay page shares: the chat panel with its emoji-aware
// input line, the right-click player menu (ignore, block), the country
// badge, row centring for tables, the mode choice card and the display
// combo.
#pragma once

#include <stddef.h>

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_theme.h"

struct ChatPanelIo {
    void* ctx;
    int (*send)(void* ctx, const char* text);
    int (*count)(void* ctx);
    int (*get)(void* ctx, int index, OstrelLauncherCNetplayChatMessage* out);
};

void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_hint, const char* input_hint, const char* send_fail,
                     char* edit, size_t edit_cap, uint32_t* seen_seq, lm_flag* focus);
int emoji_input_callback(ImGuiInputTextCallbackData* data);
// The text as typed: every emoji sprite code point back to its sequence.
void emoji_restore(const char* in, char* out, size_t cap);
// One UTF-8 sequence at s (at most len bytes): its length, the code point
// in *cp; a bad or cut sequence is U+FFFD of length 1.
int emoji_utf8_decode(const char* s, size_t len, unsigned* cp);
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account, const char* name, const char* mid);
void np_draw_country_flag(const LauncherTheme& th, const char* cc);
void table_row_vcenter(float row_h, float content_h);

bool np_mode_card(const LauncherTheme& th, const char* id, const char* title, const char* body, float w, bool accent);
void draw_netplay_view(LauncherModel* m);
