// Cover art fetch: a cover picture for the inserted disc downloaded from
// the game description's HTTPS URL template ("{serial}" replaced by the
// normalised disc serial) by curl, started by absolute path with an
// argument list, on one detached worker thread. The download goes into
// "<cover>.part", made afresh, and must pass the cover check (size, PNG or
// JPEG header, dimensions) before the crash-safe writer saves it as the
// cover and before anything decodes it; the worker then decodes the saved
// cover so the UI thread only uploads the pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Download result codes: 0 saved, 1 no such file at the source (404),
// 2 any other failure, 3 the download tool is missing. The body is written
// to fd, a new empty file of the caller's.
typedef int (*LauncherCoverFetchFn)(void* ctx, const char* url, int fd);

int launcher_cover_serial(const char* in, char out[11]);
bool launcher_cover_template_ok(const char* tmpl);
int launcher_cover_url(const char* tmpl, const char* serial, char* out, size_t cap);
bool launcher_cover_fetch_offered(const char* tmpl, bool have_boxart);
// 1 with the picture size when the file is an acceptable cover.
int launcher_cover_check_file(const char* path, int* w, int* h);
int launcher_cover_fetch_curl(void* ctx, const char* url, int fd);
bool launcher_cover_tool_available(void);
// The download tool's path ("/usr/bin/curl"); null puts it back.
void launcher_cover_set_tool_path(const char* path);
const char* launcher_cover_state_text(int state);
int launcher_cover_fetch_sync(const char* tmpl, const char (*serials)[16], int n, const char* dest,
                              LauncherCoverFetchFn fetch, void* ctx, char used[16]);

int launcher_cover_job_start(const char* tmpl, const char (*serials)[16], int n, const char* dest,
                             LauncherCoverFetchFn fetch, void* ctx);
// 0 idle, 1 running, else the finished job's state with `used` filled.
int launcher_cover_job_poll(char used[16]);
bool launcher_cover_job_take_finished(void);
// The saved cover as RGBA, decoded by the worker (null when the job saved
// none); the caller frees it with launcher_image_free.
uint8_t* launcher_cover_job_take_image(int* w, int* h);
// How many pictures the cover code has decoded in this process.
uint64_t launcher_cover_decode_count(void);
