#pragma once
// What the session does once the disc tray mounted another disc: any
// replay ends, the session's disc choice follows the tray, settings.toml
// beside the executable remembers it and the player is told. Main thread.
#include <filesystem>
#include <string>

struct DiscMenuSession {
    int* selected = nullptr;                    // the session's 1-based disc
    std::string* mounted = nullptr;             // the mounted image's path text
    std::filesystem::path* resolved = nullptr;  // the resolved disc path
    std::filesystem::path settings;             // settings.toml beside the executable
};

// The disc tray's host hook; context is a DiscMenuSession, or null before
// the roster is known (then only the replay ends).
void disc_menu_session_hook(void* context, int disc, const char* image_path);
// Points the tray's hook at session, which must outlive the session's run.
void disc_menu_session_install(DiscMenuSession* session);
