// Opens a web link in the system browser: xdg-open found on PATH, started
// with the link as its one argument (never through a shell), and only for
// http:// and https:// links without control characters or spaces.
#pragma once

// True when the opener was started for the link.
bool launcher_open_url(const char* url);
// Whether the link is one the opener accepts.
bool launcher_url_openable(const char* url);
