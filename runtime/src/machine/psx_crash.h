#pragma once
// Last-run report and fatal halt. Every way the program ends rewrites
// "psx_last_run_report.json" in the working directory: a normal exit, a
// fatal halt, a fatal signal and SIGINT/SIGTERM/SIGHUP.
#include <signal.h>

#include <cstdint>

extern "C" {

extern const char* g_psx_fatal_reason;

// The host fault handed to the report by the signal handlers.
struct PsxCrashSignal {
    int signal;
    const siginfo_t* info;  // may be null
    const void* context;    // the handler's ucontext_t, may be null
};

// Once, before the guest runs: signal handlers on an alternate stack
// (SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE) and the
// exit handler; SIGPIPE and SIGXFSZ ignored, so such writes fail instead.
// Later calls do nothing.
void psx_crash_trace_install_handlers(void);
// Who started the exit; null is ignored. The text must live to the end.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
// A headless run has nobody to attach a debug client: a fatal halt then
// ends the process even with the debug server listening. A non-empty CI
// variable in the environment counts as headless too.
void psx_crash_trace_set_headless(int headless);
// Stops the emulation for good: writes the report once, then exits with
// status 1, or with a listening debug server (and not headless) serves it
// for ever.
[[noreturn]] void psx_fatal_halt(const char* reason);
// The dispatcher's latest targets, oldest first: fills at most max, returns
// how many it filled and sets *total to the dispatches recorded in all.
// Safe inside a signal handler.
typedef uint32_t (*PsxCrashDispatchTail)(uint32_t* targets, uint32_t max, uint64_t* total);
// Set by the dispatch layer, which sits above this one. Without a source
// the report and the fatal messages leave the dispatch tail out.
void psx_crash_set_dispatch_tail(PsxCrashDispatchTail source);
// -1 without a source, else as the source.
int psx_crash_dispatch_tail(uint32_t* targets, uint32_t max, uint64_t* total);
// The guest instructions run natively, interpreted and missed, for the
// report; set by the dispatch layer like the tail. Without a source the
// report counts none.
typedef void (*PsxCrashExecutionCounts)(uint64_t* native, uint64_t* interpreted, uint64_t* missed);
void psx_crash_set_execution_counts(PsxCrashExecutionCounts source);
// The CD drive's read streams for the report: started, delivered nothing,
// the longest run of silent ones. Set by the drive, which sits above this
// layer; without a source the "cdrom" section is null.
typedef void (*PsxCrashCdromStats)(uint32_t* starts, uint32_t* silent, uint32_t* longest);
void psx_crash_set_cdrom_stats(PsxCrashCdromStats source);
// The background compiler's degraded reason (null while healthy) and its
// report JSON (length, below 1 for none), set by the compiler's unit.
typedef const char* (*PsxCrashCompileReason)(void);
typedef int (*PsxCrashCompileReport)(char* out, int cap);
void psx_crash_set_compile_report(PsxCrashCompileReason reason, PsxCrashCompileReport report);
// The overlay loader's miss counters for "interp_detail" (two rows of ten:
// above the kernel, in it), set by the loader's unit, which sits above this
// layer. Signal-safe. Without a source the report counts none.
typedef void (*PsxCrashLoaderMisses)(uint64_t* above_kernel, uint64_t* kernel);
void psx_crash_set_loader_misses(PsxCrashLoaderMisses source);
// The overlay loader's state and counters for "overlay_loader", copied by
// the loader's unit, which sits above this layer. Read from a fatal
// signal's handler: the source only copies counters. Without a source the
// section is null.
struct PsxCrashOverlayLoader {
    uint32_t inprogress;  // guest address of the overlay function running
    int load_frozen;
    int resimulating;
    int active;
    int valid_count;
    int registered;
    int regions_checked;
    uint32_t last_crc;
    int last_file_found;
    uint32_t loads, invalidations, revalidations;
    uint64_t stale_blocked, disp_native, disp_interp;
};
typedef void (*PsxCrashOverlayLoaderSource)(PsxCrashOverlayLoader* out);
void psx_crash_set_overlay_loader(PsxCrashOverlayLoaderSource source);
// The dispatcher's segment misses for the report, set by the dispatch
// layer; every member signal-safe. Without a source "segment_misses" is null.
struct PsxCrashSegmentMisses {
    uint64_t (*total)(void);
    uint32_t (*unique)(void);
    // Most frequent first; fills at most max.
    uint32_t (*summary)(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max);
    const char* (*kind_name)(uint32_t kind);
};
void psx_crash_set_segment_misses(const PsxCrashSegmentMisses* source);
// The host frame's stack profile as JSON (the length written, below 1
// for none), set by the session; the report embeds it outside a fatal
// signal, where its formatting may not run.
typedef int (*PsxCrashStackProfile)(char* out, int cap);
void psx_crash_set_stack_profile(PsxCrashStackProfile source);
// The debug server's status and poll, set by the session: a fatal halt
// with the server listening keeps serving it. Without them a halt exits
// as with no server. Null clears.
struct PsxCrashDebugServer {
    void (*status)(int* listening, int* port, int* error);
    void (*poll)(void);
};
void psx_crash_set_debug_server(const PsxCrashDebugServer* server);
// Writes the last-run report; reason may be null, fault is null outside a
// fatal signal. Safe inside a signal handler.
void psx_crash_trace_dump(const char* reason, const PsxCrashSignal* fault);

}
