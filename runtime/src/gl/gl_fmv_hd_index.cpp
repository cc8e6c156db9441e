// Reading an HD video pack's index and movie list.
//
// The header is taken field by field from the bytes actually present (a
// short file reads as zeros past its end, which the rules then refuse),
// every count is bounded before it is multiplied, and the table sizes are
// computed in 64 bits and compared with what the file holds, so no field
// value can make a later reader address outside the buffer.
#include "gl/gl_fmv_hd_index.h"

#include <cstring>

namespace {

// Assembles the value byte by byte, so neither the alignment of `data` nor the host's byte order
// matters. A field cut by the end keeps the bytes it has: at offset 54 of 56 bytes only the low
// two are filled.
uint32_t le32(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        if (at + i < size)
            v |= (uint32_t)data[at + i] << (8 * i);
    return v;
}

// Goes through memcpy to keep the bit pattern, so 0xFFFFFFFF reads as -1, a value the offset rule
// accepts.
int32_t le32s(const uint8_t* data, size_t size, size_t at)
{
    const uint32_t u = le32(data, size, at);
    int32_t s;
    std::memcpy(&s, &u, sizeof s);
    return s;
}

}  // namespace

// Works on a local view and copies it to `out` only after the last check, so a refused index
// leaves the caller's struct untouched. The table pointers point into `data`, which must therefore
// outlive the view.
const char* fmv_hd_index_parse(const uint8_t* data, size_t size, int legacy, FmvHdIndexView* out)
{
    if (!data || !out)
        return "no data";
    if (size > kFmvHdIndexMax)
        return "over 64 MiB";
    // 56 bytes is the version 2 header and also covers the magic copied next; version 3 is
    // measured again once the version is known.
    if (size < 56)
        return "shorter than its header";
    FmvHdIndexView v{};
    std::memcpy(v.h.magic, data, 8);
    if (std::memcmp(data, "FMVHD003", 8) == 0)
        v.version = 3;
    else if (std::memcmp(data, "FMVHD002", 8) == 0)
        v.version = 2;
    else
        return "bad magic";
    if (v.version == 2 && !legacy)
        return "version 2 without PSX_FMV_HD_LEGACY=1";
    const size_t header = v.version == 3 ? 64 : 56;
    if (size < header)
        return "shorter than its header";
    FmvHdIndexHeader& h = v.h;
    h.frames = le32(data, size, 8);
    h.sig_w = le32(data, size, 12);
    h.sig_h = le32(data, size, 16);
    h.sub = le32(data, size, 20);
    h.fps_num = le32(data, size, 24);
    h.fps_den = le32(data, size, 28);
    h.src_w = le32(data, size, 32);
    h.src_h = le32(data, size, 36);
    h.disp_w = le32(data, size, 40);
    h.disp_h = le32(data, size, 44);
    h.off_x = le32s(data, size, 48);
    h.off_y = le32s(data, size, 52);
    if (v.version == 3) {
        h.stream_lba_lo = le32s(data, size, 56);
        h.stream_lba_hi = le32s(data, size, 60);
    }
    if (h.frames < 1)
        return "frames is 0";
    if (h.sig_w < 1 || h.sig_w > 64 || h.sig_h < 1 || h.sig_h > 64)
        return "signature grid outside 1..64";
    if (h.sub < 1 || h.sub > 0x3FFFFFFFu)
        return "sub outside 1..0x3FFFFFFF";
    // `sub` is at least 1 here, so this also caps `frames` itself at 0x7FFFFFDF.
    if ((uint64_t)h.frames * h.sub > kFmvHdMaxSubFrames)
        return "frames x sub over 0x7FFFFFDF";
    if (h.src_w > (uint32_t)kFmvHdMaxDim || h.src_h > (uint32_t)kFmvHdMaxDim)
        return "picture over 8192";
    if (h.disp_w > (uint32_t)kFmvHdMaxDim || h.disp_h > (uint32_t)kFmvHdMaxDim)
        return "display over 8192";
    if (h.off_x < -1 || h.off_x > kFmvHdMaxDim || h.off_y < -1 || h.off_y > kFmvHdMaxDim)
        return "offset outside -1..8192";
    if (v.version == 3 && (h.stream_lba_lo < 0 || h.stream_lba_hi < h.stream_lba_lo))
        return "bad stream sector range";
    // Cannot wrap: frames stay below 2^31 and the grid has at most 4096 cells, so the product is
    // below 2^43.
    const uint64_t sig_bytes = (uint64_t)h.frames * h.sig_w * h.sig_h;
    const uint64_t lba_bytes = v.version == 3 ? (uint64_t)h.frames * 4 : 0;
    const uint64_t tables = sig_bytes + lba_bytes;
    // `size` is already known to be at least `header`, so the subtraction cannot wrap. 100 frames
    // of 16 x 16 in version 3 need 25600 + 400 bytes after the 64-byte header; extra bytes at the
    // end are accepted.
    if (tables > size - header || tables > kFmvHdIndexMax - header)
        return "tables do not fit the file";
    v.sigs = data + header;
    v.table_bytes = tables;
    if (v.version == 3) {
        v.lbas = data + header + sig_bytes;
        int32_t prev = -1;
        for (uint32_t f = 0; f < h.frames; ++f) {
            // The sector table follows the signatures directly and may start at an odd address, so
            // it is read through `le32s` and not as an int32 array.
            const int32_t lba = le32s(v.lbas, (size_t)lba_bytes, (size_t)f * 4);
            if (lba < 0 || lba > 0x40000000)
                return "frame sector outside 0..0x40000000";
            // Equal sectors are refused too: 100, 100 fails while 100, 101 passes.
            if (f > 0 && lba <= prev)
                return "frame sectors not increasing";
            prev = lba;
        }
    }
    *out = v;
    return nullptr;
}

// Each CR or LF ends a line, so a CR LF pair yields an additional empty line, which is skipped.
// Spaces are kept: a line starting with a space and then "#" counts as a name.
std::vector<std::string> fmv_hd_list_names(const std::string& text, size_t max)
{
    std::vector<std::string> names;
    size_t at = 0;
    // `max` counts accepted names only; skipped lines do not use it up.
    while (at < text.size() && names.size() < max) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // The length 4 is passed because the set ends in a NUL, which a plain C string constructor
        // would drop.
        if (line.find_first_of(std::string("/\\:\0", 4)) != std::string::npos || line == "." || line == "..")
            continue;
        names.push_back(line);
    }
    return names;
}
