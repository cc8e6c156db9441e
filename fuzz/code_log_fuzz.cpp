// libFuzzer target: the replay code log parser. The first four bytes are
// the replay's frame count (little-endian), the rest the log text. Every
// event of an accepted log must name a frame within the count, in order,
// and a unit that is "-" or a valid unit name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "states/replay_code_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t frames = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                            uint32_t(data[3]) << 24;
    std::vector<char> text(data + 4, data + size);
    text.push_back(0);
    if (!code_log_parse(text.data(), frames)) {
        const CodeEvent* e = code_log_events();
        for (uint32_t i = 0; i < code_log_event_count(); ++i) {
            const bool unit_ok = std::strcmp(e[i].unit, "-") == 0 || code_unit_name_ok(e[i].unit);
            if (e[i].frame > frames || (i && e[i].frame < e[i - 1].frame) || !unit_ok)
                std::abort();
        }
    }
    code_play_end();
    return 0;
}
