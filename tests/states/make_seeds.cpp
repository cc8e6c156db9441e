// Writes the seed corpus of the section fuzz targets: each section as a
// running machine saves it, at rest and with work in flight, so that
// mutations start deep inside the readers.
//   state_fuzz_seeds <out dir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gpu/gpu_render_backend.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "pst_wire.h"
#include "section_fuzz.h"
#include "states/boot_state.h"

namespace fs = std::filesystem;

namespace {

fs::path g_out;

void put(const char* section, const char* name, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(g_out / section);
    std::ofstream(g_out / section / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

std::vector<uint8_t> dma_section()
{
    std::vector<uint8_t> s(dma_snapshot_bytes());
    dma_snapshot_write(s.data());
    return s;
}

void dma_seeds()
{
    dma_init();
    put("dma", "reset.bin", dma_section());
    // A GPU list walked word by word and an SPU block with its delayed
    // completion, both in flight.
    for (uint32_t n = 0; n < 6; ++n) {
        const uint32_t at = 0x1000 + 0x100 * n;
        psx_write_word(at, (n % 2 ? 3u : 0u) << 24 | (n == 5 ? 0x00FFFFFFu : at + 0x100));
        for (uint32_t k = 0; k < 3; ++k)
            psx_write_word(at + 4 + 4 * k, 0x01000000u);
    }
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    dma_write(0x1F8010F4u, 1u << 23 | 0x7Fu << 16);
    psx_in_device_service = 1;
    dma_write(0x1F8010A0u, 0x1000);
    dma_write(0x1F8010A4u, 0);
    dma_write(0x1F8010A8u, 0x01000401u);
    dma_write(0x1F8010C0u, 0x2000);
    dma_write(0x1F8010C4u, 0x00010008u);
    dma_write(0x1F8010C8u, 0x01000201u);
    psx_in_device_service = 0;
    dma_advance(5);
    put("dma", "in_flight.bin", dma_section());
    dma_init();

    // A list and a block transfer, each waiting for a GPU far behind on
    // whole-VRAM copies.
    auto copies = [](uint32_t at, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i)
            psx_write_word(at + 4 * i, i % 4 == 0 ? 0x80000000u : 0u);
    };
    gpu_reset_state(0);
    for (uint32_t n = 0; n < 30; ++n) {
        const uint32_t at = 0x3000 + 0x20 * n;
        psx_write_word(at, 4u << 24 | (n == 29 ? 0x00FFFFFFu : at + 0x20));
        copies(at + 4, 4);
    }
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    psx_in_device_service = 1;
    dma_write(0x1F8010A0u, 0x3000);
    dma_write(0x1F8010A4u, 0);
    dma_write(0x1F8010A8u, 0x01000401u);
    psx_in_device_service = 0;
    dma_advance(1000);
    put("dma", "list_waiting.bin", dma_section());
    dma_init();
    gpu_reset_state(0);
    copies(0x8000, 16 * 10);
    dma_write(0x1F8010F0u, 0x0FEDCBA9u);
    dma_write(0x1F8010A0u, 0x8000);
    dma_write(0x1F8010A4u, 10u << 16 | 16u);
    dma_write(0x1F8010A8u, 0x01000201u);
    put("dma", "blocks_waiting.bin", dma_section());
    dma_init();
    gpu_reset_state(0);
}

void timers_seeds()
{
    timers_init();
    std::vector<uint8_t> s(TIMERS_SNAPSHOT_BYTES);
    timers_snapshot_write(s.data(), (uint32_t)s.size());
    put("timers", "reset.bin", s);
    timers_write(0x1F801108u, 7);
    timers_write(0x1F801104u, 0x0158u);  // dot clock, target, repeat, reset at target
    timers_write(0x1F801114u, 0x0120u);  // horizontal blank, wrap interrupt
    timers_write(0x1F801128u, 3);
    timers_write(0x1F801124u, 0x0218u);  // clock / 8
    timers_advance(4321);
    timers_snapshot_write(s.data(), (uint32_t)s.size());
    put("timers", "running.bin", s);
    timers_init();
}

void irq_seeds()
{
    uint8_t b[64];
    PstW w;
    pst_w_init(&w, b, sizeof b);
    interrupts_snapshot_write(&w);
    put("irq", "irq.bin", std::vector<uint8_t>(b, b + w.written));
    put("irq", "irq_short.bin", std::vector<uint8_t>(b, b + 8));
    pst_w_init(&w, b, sizeof b);
    interrupts_timing_snapshot_write(&w);
    put("irq", "timing.bin", std::vector<uint8_t>(b, b + w.written));
}

std::vector<uint8_t> gpu_section()
{
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    gpu_snapshot_write(s.data());
    return s;
}

void gpu_seeds()
{
    gpu_init();
    put("gpu", "reset.bin", gpu_section());
    for (uint32_t w : {0xE1000605u, 0xE3000000u, 0xE4077FFFu, 0xE5000000u, 0xA0000000u, 0x00100020u,
                       0x00040004u, 0x7FFF001Fu})
        gpu_write_gp0(w);  // settings, then a CPU-to-VRAM copy cut short
    put("gpu", "upload.bin", gpu_section());
    gpu_init();
}

void sw_seeds()
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    sw_draw_flat_triangle(10, 10, 60, 12, 20, 70, 0x7C1F);
    std::vector<uint8_t> s(sw_state_size());
    if (sw_state_save(s.data(), s.size()))
        put("sw_state", "scale1.bin", s);
    gpu_init();
}

// Whole files as the writer makes them: raw (every byte a mutation can
// reach is a field) and compressed, at rest and with a GPU upload cut short.
void pst_seeds()
{
    static CPUState cpu;
    psx_cpu_state_reset(&cpu);
    auto both = [&](const char* name) {
        for (int raw = 0; raw < 2; ++raw) {
            uint8_t* d = nullptr;
            size_t n = 0;
            const int ok = raw ? boot_state_save_buffer_raw(&cpu, memory_get_bios_checksum(), 0x80010000u, &d, &n)
                               : boot_state_save_buffer(&cpu, memory_get_bios_checksum(), 0x80010000u, &d, &n);
            if (!ok) {
                std::fprintf(stderr, "state_fuzz_seeds: cannot save the machine\n");
                std::exit(1);
            }
            put("pst", (std::string(name) + (raw ? ".raw.pst" : ".pst")).c_str(), std::vector<uint8_t>(d, d + n));
            std::free(d);
        }
    };
    both("rest");
    for (uint32_t w : {0xE1000605u, 0xA0000000u, 0x00100020u, 0x00040004u, 0x7FFF001Fu})
        gpu_write_gp0(w);
    both("upload");
    gpu_init();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: state_fuzz_seeds <out dir>\n");
        return 2;
    }
    g_out = argv[1];
    state_fuzz_machine();
    dma_seeds();
    timers_seeds();
    irq_seeds();
    gpu_seeds();
    sw_seeds();
    pst_seeds();
    return 0;
}
