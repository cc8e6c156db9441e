// Replays a GPU call recording into a fresh software renderer and writes
// the VRAM it ends with, so a test can compare it with the VRAM the run
// left. The start state is loaded with sw_state_load; each record then
// calls the software operation it names. Read-backs change nothing and are
// only checked: a block read must find in VRAM what the run read.
// Code 29 marks init and the wide-surface clears alike; without a wide
// surface configured it can only have been init, which the replay redoes
// (it resets the drawing state and keeps VRAM).
//
// usage: gpu_record_replay RECORDING VRAM_OUT
// Prints "records N, block reads differing M, end state matches|differs";
// a file it cannot take is refused in one line with status 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/software/gpu_sw_renderer.h"
#include "host/host_user_file.h"

namespace {

constexpr uint64_t kMaxRecording = 1ull << 30;
// Arguments of each code, 32 bits each (transfers add their pixels).
constexpr int kArgs[34] = {0, 1, 1, 2, 2, 1, 4, 7, 4, 5, 6, 7, 9, 15, 19, 5, 9,
                           11, 5, 6, 6, 6, 3, 3, 4, 4, 4, 4, 2, 0, 2, 4, 1, 0};

uint16_t g_vram[1024 * 512];

struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool take(size_t n) const { return at + n <= b.size(); }
    uint32_t u32()
    {
        const uint8_t* p = b.data() + at;
        at += 4;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
};

float as_float(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

int refuse(const char* path, const std::string& why)
{
    std::fprintf(stderr, "gpu_record_replay: %s: %s\n", path, why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpu_record_replay RECORDING VRAM_OUT\n");
        return 2;
    }
    const char* path = argv[1];
    std::vector<uint8_t> bytes;
    std::string why;
    if (host_user_file_read(path, kMaxRecording, bytes, why) != HostUserFile::Ok)
        return refuse(path, why);
    Reader r{bytes};
    if (!r.take(16) || std::memcmp(bytes.data(), "PSXGRR1\0", 8) != 0)
        return refuse(path, "not a GPU call recording (no PSXGRR1 magic)");
    r.at = 8;
    if (r.u32() != 1)
        return refuse(path, "version is not 1");
    const uint32_t n = r.u32();
    sw_renderer_init(g_vram);
    if (!r.take(n) || !sw_state_load(bytes.data() + r.at, n))
        return refuse(path, "the start state is cut short or refused");
    r.at += n;
    uint64_t records = 0, reads_differing = 0;
    bool wide = false, ended = false;
    uint32_t a[19];
    std::vector<uint16_t> px, now;
    while (!ended) {
        if (!r.take(1))
            return refuse(path, "ends without an end record after " + std::to_string(records) + " records");
        const uint8_t code = bytes[r.at++];
        if (code > 33)
            return refuse(path, "unknown operation code " + std::to_string(code) + " at byte " +
                                    std::to_string(r.at - 1));
        if (!r.take(4u * (size_t)kArgs[code]))
            return refuse(path, "record cut short at byte " + std::to_string(r.at - 1));
        for (int k = 0; k < kArgs[code]; ++k)
            a[k] = r.u32();
        const int* s = reinterpret_cast<const int*>(a);
        if (code == 24 || code == 25) {
            const size_t count = s[2] > 0 && s[3] > 0 ? (size_t)s[2] * (size_t)s[3] : 0;
            if (count > 1024u * 512u || !r.take(2 * count))
                return refuse(path, "transfer pixels cut short at byte " + std::to_string(r.at));
            px.resize(count);
            for (size_t i = 0; i < count; ++i)
                px[i] = (uint16_t)(bytes[r.at + 2 * i] | bytes[r.at + 2 * i + 1] << 8);
            r.at += 2 * count;
        }
        ++records;
        switch (code) {
        case 0: ended = true; break;
        case 1: sw_renderer_set_scale(s[0]); break;
        case 2: sw_set_texture_filter(s[0]); break;
        case 3: sw_set_semi_transparency(s[0], s[1]); break;
        case 4: sw_set_mask_bits(s[0], s[1]); break;
        case 5: sw_set_texture_window(a[0]); break;
        case 6: sw_set_color_modulation(s[0], s[1], s[2], s[3]); break;
        case 7: sw_set_precise_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6]); break;
        case 8: sw_set_perspective_triangle(s[0], as_float(a[1]), as_float(a[2]), as_float(a[3])); break;
        case 9: sw_fill_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 10: sw_copy_rect(s[0], s[1], s[2], s[3], s[4], s[5]); break;
        case 11: sw_draw_flat_triangle(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6]); break;
        case 12: sw_draw_gouraud_triangle(s[0], s[1], a[2], s[3], s[4], a[5], s[6], s[7], a[8]); break;
        case 13:
            sw_draw_textured_triangle(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                      (uint16_t)a[12], (uint16_t)a[13], (uint16_t)a[14]);
            break;
        case 14:
            sw_draw_shaded_textured_triangle(s[0], s[1], s[2], s[3], a[4], s[5], s[6], s[7], s[8], a[9], s[10], s[11],
                                             s[12], s[13], a[14], (uint16_t)a[15], (uint16_t)a[16], (uint16_t)a[17],
                                             s[18]);
            break;
        case 15: sw_draw_flat_rect(s[0], s[1], s[2], s[3], (uint16_t)a[4]); break;
        case 16:
            sw_draw_textured_rect(s[0], s[1], s[2], s[3], s[4], s[5], (uint16_t)a[6], (uint16_t)a[7], (uint16_t)a[8]);
            break;
        case 17:
            sw_draw_textured_rect_scaled(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], (uint16_t)a[8],
                                         (uint16_t)a[9], (uint16_t)a[10]);
            break;
        case 18: sw_draw_line(s[0], s[1], s[2], s[3], a[4]); break;
        case 19: sw_draw_shaded_line(s[0], s[1], a[2], s[3], s[4], a[5]); break;
        case 22: sw_vram_write(s[0], s[1], (uint16_t)a[2]); break;
        case 24: sw_vram_transfer_in(s[0], s[1], s[2], s[3], px.data()); break;
        case 25:
            now.assign(px.size(), 0);
            sw_vram_transfer_out(s[0], s[1], s[2], s[3], now.data());
            reads_differing += now != px;
            break;
        case 26: sw_set_draw_area(s[0], s[1], s[2], s[3]); break;
        case 28: sw_set_draw_offset(s[0], s[1]); break;
        case 29:
            if (!wide)
                sw_renderer_init(g_vram);
            break;
        case 30:
            wide = wide || s[0] > 0;
            sw_wide_configure(s[0], s[1]);
            break;
        case 31: sw_wide_set_view(s[0], s[1], s[2], s[3]); break;
        case 32: sw_wide_set_target(s[0]); break;
        case 33: sw_wide_disable_target(); break;
        default: break;  // 20, 21, 23, 27: read-backs
        }
    }
    // The final state follows the end record, unless the run could not make it.
    bool end_matches = false;
    if (r.take(4)) {
        const uint32_t m = r.u32();
        if (!r.take(m))
            return refuse(path, "the final state is cut short");
        std::vector<uint8_t> mine(sw_state_size());
        end_matches = m == mine.size() && sw_state_save(mine.data(), mine.size()) &&
                      std::memcmp(mine.data(), bytes.data() + r.at, m) == 0;
        r.at += m;
    }
    if (r.at != bytes.size())
        return refuse(path, std::to_string(bytes.size() - r.at) + " bytes follow the final state");
    FILE* out = std::fopen(argv[2], "wb");
    bool ok = out && std::fwrite(g_vram, sizeof g_vram, 1, out) == 1;
    if (out && std::fclose(out) != 0)
        ok = false;
    if (!ok)
        return refuse(argv[2], "cannot be written");
    std::printf("records %llu, block reads differing %llu, end state %s\n", (unsigned long long)records,
                (unsigned long long)reads_differing, end_matches ? "matches" : "differs");
    return 0;
}
