// The HD video pack's index reader and movie list over arbitrary bytes:
// whatever it accepts, every table byte it points at lies in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gl/gl_fmv_hd_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int legacy = 0; legacy < 2; ++legacy) {
        FmvHdIndexView v{};
        if (fmv_hd_index_parse(data, size, legacy, &v))
            continue;
        const uint64_t header = v.version == 3 ? 64 : 56;
        if (v.table_bytes + header > size)
            std::abort();
        volatile uint32_t sum = 0;
        for (uint64_t i = 0; i < (uint64_t)v.h.frames * v.h.sig_w * v.h.sig_h; ++i)
            sum = sum + v.sigs[i];
        if (v.lbas)
            for (uint64_t i = 0; i < (uint64_t)v.h.frames * 4; ++i)
                sum = sum + v.lbas[i];
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& name : fmv_hd_list_names(text, 16))
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:\r\n") != std::string::npos)
            std::abort();
    return 0;
}
