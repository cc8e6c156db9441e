// libFuzzer target: the replay file reader over any bytes. The reader must
// refuse or accept every input without reading outside it, and an accepted
// file's steps must cover exactly its frame count.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "states/replay_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ReplayStep steps[65536];
    static ReplayFileInfo info;
    if (size == 0 || size > REPLAY_MAX_FILE_BYTES)
        return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f)
        return 0;
    if (!replay_file_read(f, &info, steps, 65536)) {
        uint64_t frames = 0;
        for (uint32_t i = 0; i < info.steps; ++i)
            frames += steps[i].frames;
        if (frames != info.frames || info.end.frame != info.frames)
            std::abort();
    }
    std::fclose(f);
    return 0;
}
