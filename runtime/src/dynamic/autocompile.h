#pragma once
// Background compilation: a configured build command runs as a supervised
// child while the game plays; it reads the capture store, lays libraries
// into the overlay cache and reports them on stdout ("PSX_SHARD_PUBLISHED
// <path>" per library, a final "PSX_SHARD_RESULT ok=N failed=N skipped=N").
// Announced libraries are prepared on a worker and committed on the
// emulation thread, one per frame.
#include <cstdint>
#include <sys/types.h>

#include "autocompile_report.h"


extern "C" {
void autocompile_configure(const char* command, const char* cwd);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
uint32_t autocompile_failure_count(void);
void autocompile_shutdown(void);
int autocompile_session_set_interpreted(int sealed);
int autocompile_session_interpreted_sealed(void);
// 1 when gcc, cc or clang is on the PATH (looked up once).
int autocompile_toolchain_available(void);
// 0 (and the degraded reason set) when the toolchain's include folder names
// another codegen hash than this runtime's; 1 otherwise.
int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash);
}

// 1 when line is a result line (ok, failed, skipped stored), else 0.
int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
void autocompile_get_status(AutocompileStatus* out);
// The running child's process id (also its process group), 0 when none.
pid_t autocompile_child_pid(void);
// What prepares, commits and discards announced libraries and rescans the
// cache: the overlay loader's publication unless replaced (null restores it).
struct OverlayPreparedImage;
struct AutocompilePublisher {
    OverlayPreparedImage* (*prepare)(const char* path);  // any thread
    int (*commit)(OverlayPreparedImage* image);          // takes the image
    void (*discard)(OverlayPreparedImage* image);
    int (*rescan)(void);
};
void autocompile_set_publisher(const AutocompilePublisher* publisher);
