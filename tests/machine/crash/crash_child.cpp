// Ends in the way its argument names, with the crash handlers installed,
// so the test can read the report each way leaves behind.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "cpu_state.h"
#include "debug/debug_server_hooks.h"
#include "host_platform.h"
#include "media/cdrom_diag.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/autocompile_report.h"
#include "dynamic/overlay_loader.h"
#include "machine/psx_crash.h"
#include "psx_memory.h"

namespace {

CPUState s_cpu;  // static: the exit handler reads it after main returns

// Deeper than any stack; the buffer keeps each frame real.
volatile int s_depth_limit = 1 << 30;

__attribute__((noinline)) int overflow_stack(int depth)
{
    volatile char frame[512];
    frame[0] = (char)depth;
    if (depth >= s_depth_limit)
        return frame[0];
    return overflow_stack(depth + 1) + frame[0];
}

void worker_overflow(void*)
{
    std::printf("worker %d\n", overflow_stack(0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    psx_crash_trace_install_handlers();
    s_cpu.pc = 0x80012340u;
    s_cpu.gpr[29] = 0x801FFF00u;
    s_cpu.gpr[31] = 0x80010010u;
    s_cpu.cop0[12] = 0x00000401u;
    debug_server_set_cpu(&s_cpu);
    // The JAL before ra's delay slot: jal 0x80010000.
    const uint32_t jal = 0x0C004000u;
    std::memcpy(g_psx_ram + 0x10008, &jal, 4);

    // The drive registers itself only where its unit is linked in.
    psx_crash_set_cdrom_stats(cdrom_silent_read_stats);
    // Misses the report ranks: three of one game address, one of the BIOS.
    for (int i = 0; i < 3; ++i)
        psx_segment_miss_record_kind(0x80030000u, 0x80030000u, 0, 0, 0, 0);
    psx_segment_miss_record_kind(0xBFC01230u, 0xBFC01200u, 0, 0, 0, 1);
    // Loader misses the report counts: calls outside every segment the
    // loader serves, one in the kernel and two above it.
    if (overlay_loader_init("cache", "GAME", 0) != 1)
        return 5;
    for (uint32_t addr : {0xE0001000u, 0xE0100000u, 0xE0100004u})
        overlay_loader_dispatch(&s_cpu, addr);
    // The compiler's findings, as its output would leave them (nothing else runs).
    autocompile_set_degraded("cannot compile: \"%s\"", "tools/x");
    compile_report_line_locked("COMPILE ERROR: unit.c:1: error: \xc3\xa9");
    compile_report_line_locked("SHARD FAIL [cc] unit a");

    if (!std::strcmp(mode, "worker_overflow")) {
        host_thread* t = host_thread_create("overflow", worker_overflow, nullptr);
        if (!t)
            return 4;
        host_thread_join(t);
        return 3;
    }
    if (!std::strcmp(mode, "exit"))
        return 0;
    if (!std::strcmp(mode, "exit7")) {
        psx_crash_trace_set_exit_origin("menu_quit");
        std::exit(7);
    }
    if (!std::strcmp(mode, "halt"))
        psx_fatal_halt("DMA \"bad\" chain \\ at\nnode 3");
    if (!std::strcmp(mode, "abort"))
        std::abort();
    if (!std::strcmp(mode, "dispatch_segv")) {
        // More dispatches than the tail holds, each target told apart by
        // its sequence number, then a fault.
        for (uint32_t i = 0; i < 300; ++i)
            fntrace_record(&s_cpu, 0x80020000u + 4u * i);
        mode = "segv";
    }
    if (!std::strcmp(mode, "segv")) {
        // A real fault on a page nobody may touch, not a null pointer the
        // sanitizers would catch first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::printf("fault %p\n", page);
        std::fflush(stdout);
        *static_cast<volatile int*>(page) = 1;
        return 3;
    }
    if (!std::strcmp(mode, "wait")) {
        // Told "ready", the test sends the signal.
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    return 2;
}
