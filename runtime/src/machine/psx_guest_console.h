#pragma once
// The program-set lock (one instance per saves folder) and the guest's
// text console.
#include <cstddef>
#include <cstdint>

// The guest console port: byte stores here are guest console characters
// (the transmit register of the serial controller in expansion region 2).
constexpr uint32_t PSX_GUEST_TTY_PORT = 0x1F802023u;

extern "C" {
// 1 held by this process, 0 another process holds it, -1 any other failure.
int psx_program_set_lock_acquire(const char* saves_dir);
// Lets the lock go (before a relaunch, so the new image can take it).
void psx_program_set_lock_release(void);
void psx_guest_tty_putchar(uint8_t value);
size_t psx_guest_tty_snapshot(uint8_t* out, size_t capacity, uint64_t* total_bytes);
void psx_guest_tty_reset(void);
}
