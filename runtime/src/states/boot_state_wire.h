#pragma once
// What the writer and the loader of the state file agree on: the header's
// constants, the section tags and the VRAM mirror the two share.
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_busy.h"

namespace boot_state_wire {

constexpr uint32_t kMagic = 0x50535842u;  // "BXSP" in file order
constexpr uint32_t kVersion = 15;
constexpr uint32_t kVersionModHost = 16;  // carries tag 22
constexpr int32_t kAbiTag = 41;
constexpr uint32_t kCodegenVer = 18;
constexpr size_t kHeaderBytes = 36;
constexpr size_t kRecordBytes = 16;  // u32 tag, u32 flags, u64 length
constexpr uint32_t kFlagZlib = 1;
// Sections shorter than this are stored raw even when compressing.
constexpr uint32_t kCompressFrom = 256;
constexpr uint32_t kMaxSections = 256;
// The most a mod host section may hold; the writer refuses a larger one so
// that no state is written that the loader would refuse.
constexpr uint32_t kModHostCap = 16u << 20;

enum : uint32_t {
    BS_SEC_CPU = 1,
    BS_SEC_RAM = 2,
    BS_SEC_SPAD = 3,
    BS_SEC_IRQ = 4,
    BS_SEC_TIMER = 5,
    BS_SEC_CLOCK = 6,
    BS_SEC_GPU = 7,
    BS_SEC_VRAM = 8,
    BS_SEC_SPU = 9,
    BS_SEC_SPURAM = 10,
    BS_SEC_CDROM = 11,
    BS_SEC_DMA = 12,
    BS_SEC_SIO = 13,
    BS_SEC_DIRTY = 14,
    BS_SEC_MDEC = 15,
    BS_SEC_ICACHE = 16,
    BS_SEC_MODMEM = 17,
    BS_SEC_GAME_START = 18,
    BS_SEC_GCS = 19,
    BS_SEC_CPUTIM = 20,
    BS_SEC_SPUCD = 21,
    BS_SEC_MOD_HOST = 22,
    BS_SEC_CPU_EXEC = 23,
    BS_SEC_SCHED = 24,
    BS_SEC_MEMCTRL = 26,
    BS_SEC_IRQ_TIMING = 31,
    // Cycles until the GPU has drawn what it took; without it a restored
    // run would read the GPU ready earlier than the run that was saved.
    BS_SEC_GPU_BUSY = 32,
    // The line the VBlank edge stands at; the GPU record's Y2 gives it only
    // while that Y2 is one a frame reaches.
    BS_SEC_VBLANK_EDGE = 33,
};

constexpr uint32_t kCpuBytes = 131 * 4;  // gpr, pc, hi, lo, COP0, GTE data, GTE control
constexpr uint32_t kCpuPcOffset = 32 * 4;
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kCpuTimingBytes = 48;
constexpr uint32_t kCpuExecBytes = 36;
constexpr uint32_t kSchedBytes = 16;
constexpr uint32_t kMemCtrlBytes = 18 * 4;
constexpr uint32_t kIcacheBytes = 4096;
constexpr uint32_t kGpuBusyBytes = 8;
constexpr uint32_t kVblankEdgeBytes = 4;
// The most the GPU can be behind: the backlog a feeder waits at, plus one
// command taken just before it.
constexpr uint64_t kGpuBusyMaxCycles = GPU_BUSY_BACKLOG_CYCLES + 0xFFFFFFFFull;

// The build's execution identity (the digest the program prints at start)
// read as a number from its first eight hex digits, and the translated
// code's identity from the next eight.
uint32_t execution_profile_cookie();
uint32_t codegen_hash();
const char* execution_identity();

// The loaded VRAM becomes the raw writer's mirror when rows are tracked.
void vram_mirror_loaded(const uint8_t* pixels);

}  // namespace boot_state_wire
