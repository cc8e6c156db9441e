#pragma once
// Replay checkpoints and the state I/O identity.
//
// A checkpoint condenses main RAM and the guest clock: one SHA-256 over the
// first 2 MiB of RAM (equality) and one 64-bit FNV-1a per 4 KiB page (how
// much differs). The SHA-256 goes through the host provider
// (host/host_sha256.h) and falls back to the built-in one.
//
// The state I/O identity gives hexadecimal SHA-256 fingerprints of the
// executable, of the input-route file (PSX_INPUT_ROUTE_FILE) and of the
// PSX_ environment, so a state written by one run can be checked against
// the run that reads it.
#include <cstddef>
#include <cstdint>

#include "states/replay_file.h"

struct CPUState;

extern "C" {

constexpr size_t REPLAY_CHECKPOINT_RAM_BYTES = 2097152;

// Fills out from the 2 MiB at ram.
void replay_file_checkpoint(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out);
// The same with the SHA-256 provider given (false: the built-in is used).
void replay_file_checkpoint_with(uint32_t frame, const uint8_t* ram, uint64_t cycle, ReplayCheckpoint* out,
                                 bool (*provider)(const uint8_t* bytes, size_t size, uint8_t* digest));
// FNV-1a 64 of n bytes (offset basis 0xCBF29CE484222325, prime 0x100000001B3).
uint64_t replay_fnv1a64(const uint8_t* p, size_t n);

// SHA-256 of a regular file of at most max_bytes, read in 64 KiB pieces,
// through the host provider (the built-in one without it); 0 when the file
// cannot be read to its end, with why (when given) naming it and the reason.
int replay_sha256_file(const char* path, uint64_t max_bytes, uint8_t* out, char* why = nullptr,
                       size_t why_size = 0);

// 64 lowercase hex digits and a NUL into out (65 bytes); 0 with out empty
// when the path is null, empty or the file cannot be read.
int source_stateio_file_sha256(const char* path, char* out);
// The running executable and the PSX_INPUT_ROUTE_FILE file; each cached
// after its first success.
int source_stateio_exe_sha256(char* out);
int source_stateio_route_sha256(char* out);
// SHA-256 over the sorted PSX_ entries of the environment (except the names
// allowed to differ), each followed by a line feed; 0 with more than 512.
int source_stateio_config_digest_hex(char* out);
int source_stateio_config_digest_accepts(const char* stored);
// The PSX_ entries of env (null-terminated) that count, at most cap of them
// into out; returns how many there are (more than cap when they do not fit).
size_t source_tas_stateio_env_collect(const char** env, const char** out, size_t cap);
int source_tas_stateio_env_allowed_to_differ(const char* key, size_t klen);

// Frame checkpoints of scripted runs are not part of this build.
int tas_checkpoint_start(CPUState* cpu);
void tas_checkpoint_on_frame(uint64_t frame);
}
