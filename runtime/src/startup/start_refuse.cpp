#include "startup/start_refuse.h"

#include <cstdio>
#include <string>

#include "machine/psx_crash.h"
#include "diagnostics/start_refusal.h"

namespace {

bool s_start_interactive = false;
bool s_unattended = false;
uint32_t s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

// No message-box backend in this build yet: the stderr line is the message.
void show_warning_box(const char*, const char*) {}

}  // namespace

void start_set_interactive(bool interactive) { s_start_interactive = interactive; }
void start_set_unattended(bool unattended) { s_unattended = unattended; }
bool frontend_unattended() { return s_unattended; }
uint32_t start_player_message_seq() { return s_player_message_seq; }

void launcher_warning(const char* title, const char* message)
{
    ++s_player_message_seq;
    s_player_message_title = title ? title : "";
    s_player_message_text = message ? message : "";
    std::fprintf(stderr, "%s: %s\n", s_player_message_title.c_str(), s_player_message_text.c_str());
    std::fflush(stderr);
    if (!s_unattended) show_warning_box(s_player_message_title.c_str(), s_player_message_text.c_str());
}

void player_message(const char* title, const char* message)
{
    ++s_player_message_seq;
    s_player_message_title = title ? title : "";
    s_player_message_text = message ? message : "";
    if (s_start_interactive && !s_unattended)
        show_warning_box(s_player_message_title.c_str(), s_player_message_text.c_str());
}

int refuse_start(uint32_t seq, const char* kind, const char* title, const char* message, int exit_code)
{
    if (seq == s_player_message_seq) {
        psx_start_refusal_set(kind, title, message);
        if (s_start_interactive && !s_unattended) show_warning_box(title, message);
    } else {
        psx_start_refusal_set(kind, s_player_message_title.c_str(), s_player_message_text.c_str());
    }
    std::fprintf(stderr, "tarnwheel: start refused (%s)\n", kind ? kind : "");
    std::fflush(stderr);
    psx_crash_trace_set_exit_origin("start_refused");
    return exit_code;
}

int refuse_start(const char* kind, const char* title, const char* message)
{
    return refuse_start(s_player_message_seq, kind, title, message, 1);
}
