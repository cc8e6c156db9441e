#pragma once
// The data-shard file: one recorded run of a data-moving guest function
// (header, arguments, registers, read ranges and bytes, write ranges and
// bytes), little-endian. Parsing checks every count against the bytes
// present and every range against the shard index space before anything
// is kept, so a damaged or hostile file is refused, never trusted.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t DS_FILE_MAGIC = 0x31534450u;  // "PDS1"
constexpr uint32_t DS_FILE_HEADER_BYTES = 32;
constexpr uint32_t DS_INDEX_SPACE = 0x800400u;   // RAM 8 MiB, then the scratchpad
constexpr int DS_REG_COUNT = 19;                 // 17 caller-saved registers, hi, lo

struct DsRange {
    uint32_t idx;
    uint32_t len;
};

struct DsShardImage {
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t regs[DS_REG_COUNT] = {};
    uint64_t cyc_cost = 0;
    std::vector<DsRange> rd, wr;
    std::vector<uint8_t> rd_bytes, wr_bytes;
};

// True when the bytes are one whole shard file of this key.
bool ds_file_parse(const uint8_t* data, size_t size, uint32_t key, DsShardImage* out);
std::vector<uint8_t> ds_file_serialize(const DsShardImage& shard);
