// Reading and writing the data-shard file. The file's own counts decide
// nothing until they agree with the file's size and the index space.
#include "data_shard_file.h"

namespace {

uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

// Ranges must lie inside the index space, be non-empty, and their lengths
// must add up to the byte total that follows them.
bool read_ranges(const uint8_t* p, uint32_t n, uint32_t total, std::vector<DsRange>* out)
{
    uint64_t sum = 0;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t idx = rd32(p + 8 * (size_t)i), len = rd32(p + 8 * (size_t)i + 4);
        if (len == 0 || idx >= DS_INDEX_SPACE || len > DS_INDEX_SPACE - idx)
            return false;
        sum += len;
        (*out)[i] = {idx, len};
    }
    return sum == total;
}

}  // namespace

bool ds_file_parse(const uint8_t* data, size_t size, uint32_t key, DsShardImage* out)
{
    if (!data || !out || size < DS_FILE_HEADER_BYTES)
        return false;
    uint32_t h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = rd32(data + 4 * i);
    if (h[0] != DS_FILE_MAGIC || h[1] != key)
        return false;
    const uint32_t nrd = h[4], nwr = h[5], rd_total = h[6], wr_total = h[7];
    if (rd_total > DS_INDEX_SPACE || wr_total > DS_INDEX_SPACE || nrd > rd_total || nwr > wr_total)
        return false;
    const uint64_t need = (uint64_t)DS_FILE_HEADER_BYTES + 16 + 4 * DS_REG_COUNT + 8ull * nrd + rd_total +
                          8ull * nwr + wr_total;
    if (size != need)
        return false;

    DsShardImage s;
    s.key = key;
    s.cyc_cost = (uint64_t)h[3] << 32 | h[2];
    const uint8_t* p = data + DS_FILE_HEADER_BYTES;
    for (int i = 0; i < 4; ++i, p += 4)
        s.args[i] = rd32(p);
    for (int i = 0; i < DS_REG_COUNT; ++i, p += 4)
        s.regs[i] = rd32(p);
    if (!read_ranges(p, nrd, rd_total, &s.rd))
        return false;
    p += 8ull * nrd;
    s.rd_bytes.assign(p, p + rd_total);
    p += rd_total;
    if (!read_ranges(p, nwr, wr_total, &s.wr))
        return false;
    p += 8ull * nwr;
    s.wr_bytes.assign(p, p + wr_total);
    *out = std::move(s);
    return true;
}

std::vector<uint8_t> ds_file_serialize(const DsShardImage& s)
{
    std::vector<uint8_t> out;
    out.reserve(DS_FILE_HEADER_BYTES + 16 + 4 * DS_REG_COUNT + 8 * (s.rd.size() + s.wr.size()) + s.rd_bytes.size() +
                s.wr_bytes.size());
    put32(out, DS_FILE_MAGIC);
    put32(out, s.key);
    put32(out, (uint32_t)s.cyc_cost);
    put32(out, (uint32_t)(s.cyc_cost >> 32));
    put32(out, (uint32_t)s.rd.size());
    put32(out, (uint32_t)s.wr.size());
    put32(out, (uint32_t)s.rd_bytes.size());
    put32(out, (uint32_t)s.wr_bytes.size());
    for (uint32_t a : s.args)
        put32(out, a);
    for (uint32_t r : s.regs)
        put32(out, r);
    for (const DsRange& r : s.rd) {
        put32(out, r.idx);
        put32(out, r.len);
    }
    out.insert(out.end(), s.rd_bytes.begin(), s.rd_bytes.end());
    for (const DsRange& r : s.wr) {
        put32(out, r.idx);
        put32(out, r.len);
    }
    out.insert(out.end(), s.wr_bytes.begin(), s.wr_bytes.end());
    return out;
}
