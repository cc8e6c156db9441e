// Host facts for netplay.
//
// The executable digest is the process's one digest of /proc/self/exe (the
// image this process runs even when the file at its path was replaced after
// the start; host_exe_digest keeps it across runs). The nonce comes
// from the kernel's random source and is refused rather than replaced when
// that fails: a predictable nonce would let a peer replay an agreement.
#include "netplay/host_facts.h"

#include <cstdlib>
#include <cstring>

#include "host/host_exe_digest.h"
#include "host_platform.h"

extern "C" {

int psx_running_executable_sha256(uint8_t out[32])
{
    if (!out)
        return 0;
    return host_exe_sha256(out);
}

int psx_host_session_nonce(uint8_t out[16])
{
    if (!out)
        return 0;
    uint8_t n[16];
    if (!host_random_bytes(n, sizeof n))
        return 0;
    bool any = false;
    for (uint8_t b : n)
        any = any || b;
    if (!any)
        return 0;
    std::memcpy(out, n, sizeof n);
    return 1;
}

void psx_host_cpu_detect_sdl3(PSXHostCPU* out)
{
    if (!out)
        return;
    out->features_known = 1;
    out->features = 0;
#if defined(__x86_64__)
    out->architecture = PSX_HOST_ARCH_X64;
#elif defined(__i386__)
    out->architecture = PSX_HOST_ARCH_X86;
#elif defined(__aarch64__)
    out->architecture = PSX_HOST_ARCH_ARM64;
#elif defined(__arm__)
    out->architecture = PSX_HOST_ARCH_ARM32;
#else
    out->architecture = PSX_HOST_ARCH_UNKNOWN;
    out->features_known = 0;
#endif
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    struct {
        int on;
        uint64_t bit;
    } const bits[] = {
        {__builtin_cpu_supports("sse2"), PSX_HOST_SSE2},     {__builtin_cpu_supports("sse3"), PSX_HOST_SSE3},
        {__builtin_cpu_supports("sse4.1"), PSX_HOST_SSE41},  {__builtin_cpu_supports("sse4.2"), PSX_HOST_SSE42},
        {__builtin_cpu_supports("avx"), PSX_HOST_AVX},       {__builtin_cpu_supports("avx2"), PSX_HOST_AVX2},
        {__builtin_cpu_supports("avx512f"), PSX_HOST_AVX512F},
    };
    for (const auto& b : bits)
        if (b.on)
            out->features |= b.bit;
#elif defined(__aarch64__)
    out->features = PSX_HOST_NEON;  // part of the architecture
#endif
}

int psx_game_mode_detect(const PsxGameModeEnv* env, const char** why)
{
    const char* reason = "desktop";
    int on = 0;
    if (!env) {
        reason = "no environment";
    } else if (env->cli_game_mode >= 0) {
        on = env->cli_game_mode ? 1 : 0;
        reason = on ? "--game-mode" : "--no-game-mode";
    } else if (env->psx_game_mode && env->psx_game_mode[0]) {
        on = std::strcmp(env->psx_game_mode, "0") != 0;
        reason = "PSX_GAME_MODE";
    } else if (env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) {
        on = 1;
        reason = "gamescope session";
    } else if (env->gamescope_display && env->gamescope_display[0]) {
        on = 1;
        reason = "gamescope session";
    } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
        on = 1;
        reason = "Steam gamepad session";
    }
    if (why)
        *why = reason;
    return on;
}

PsxGameModeEnv psx_game_mode_env_from_process(int cli_game_mode)
{
    return PsxGameModeEnv{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                          std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), cli_game_mode};
}
}
