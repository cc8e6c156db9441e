// SDL audio stream wrapper. SDL runs the device callback with the device
// lock held, so that lock is the one that guards whatever the callback reads.
#include "psx_sdl_audio.h"

#include <SDL.h>

#include "host_sdl_lib.h"

#include <cstring>

namespace {

SDL_AudioDeviceID s_device;
PsxSdlAudioCallback s_audio_callback;
void* s_audio_userdata;

// Hands SDL's request to the callback in chunks of at most 16 KiB.
void psx_sdl_audio_feed(void*, Uint8* stream, int len)
{
    while (s_audio_callback && len > 0) {
        const int chunk = len < 16384 ? len : 16384;
        s_audio_callback(s_audio_userdata, stream, chunk);
        stream += chunk;
        len -= chunk;
    }
    if (len > 0)
        std::memset(stream, 0, (size_t)len);
}

}  // namespace

extern "C" {

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have)
{
    if (!want || s_device)
        return 0;
    s_audio_callback = want->callback;
    s_audio_userdata = want->userdata;
    SDL_AudioSpec w;
    SDL_zero(w);
    w.freq = want->freq;
    w.format = want->format;
    w.channels = want->channels;
    w.samples = want->samples;
    w.callback = want->callback ? psx_sdl_audio_feed : nullptr;
    SDL_AudioSpec got;
    // No changes allowed: SDL converts to whatever the device does.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &w, &got, 0);
    if (id == 0) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    s_device = id;
    if (have) {
        std::memset(have, 0, sizeof *have);
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return id;
}

int psx_sdl_audio_resume(uint32_t)
{
    if (!s_device)
        return -1;
    SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_set_paused(uint32_t, int paused)
{
    if (s_device)
        SDL_PauseAudioDevice(s_device, paused ? 1 : 0);
}

void psx_sdl_audio_close(uint32_t)
{
    if (s_device)
        SDL_CloseAudioDevice(s_device);
    s_device = 0;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t)
{
    if (s_device)
        SDL_ClearQueuedAudio(s_device);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) { return s_device ? SDL_GetQueuedAudioSize(s_device) : 0; }

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes)
{
    if (!s_device)
        return -1;
    return SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t)
{
    if (s_device)
        SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock(uint32_t)
{
    if (s_device)
        SDL_UnlockAudioDevice(s_device);
}

uint32_t psx_sdl_audio_ticks_ms(void) { return SDL_GetTicks(); }
}
