// Fuzz target for the data-shard file loader: any bytes either are refused
// or parse into a shard whose ranges lie in the index space, whose byte
// totals match its ranges, and which writes back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/data_shard_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The key the loader looks for is the one in the file name; take the
    // header's so the fuzzer gets past the key check.
    const uint32_t key = size >= 8 ? (uint32_t)data[4] | data[5] << 8 | data[6] << 16 | (uint32_t)data[7] << 24 : 0;
    DsShardImage s;
    if (!ds_file_parse(data, size, key, &s))
        return 0;
    auto check = [](const std::vector<DsRange>& ranges, size_t total) {
        uint64_t sum = 0;
        for (const DsRange& r : ranges) {
            if (r.len == 0 || r.idx >= DS_INDEX_SPACE || r.len > DS_INDEX_SPACE - r.idx)
                std::abort();
            sum += r.len;
        }
        if (sum != total)
            std::abort();
    };
    check(s.rd, s.rd_bytes.size());
    check(s.wr, s.wr_bytes.size());
    const std::vector<uint8_t> back = ds_file_serialize(s);
    if (back.size() != size)
        std::abort();
    for (size_t i = 0; i < size; ++i)
        if (back[i] != data[i])
            std::abort();
    return 0;
}
