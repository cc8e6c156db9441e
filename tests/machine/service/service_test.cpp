// Device traffic through the bus, serviced twice: once on every cycle, once
// the usual way, where a poll of I_STAT leaves idle devices to catch up at
// the next service. Every register read (its cycle, address and value) and
// every interrupt seen must be the same. The CPU's byte, halfword and polled word
// accesses run the same traffic directly and through the general path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "dynamic/overlay_loader.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "bus/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mem_timing.h"
#include "machine_fixture.h"
#include "media/cdrom.h"
#include "media/cdrom_diag.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "pst_wire.h"

namespace {

constexpr uint32_t I_STAT = 0x1F801070u;
constexpr uint32_t CD = 0x1F801800u;

enum Op : uint8_t {
    W32,   // store a word
    W16,   // store a halfword
    W8,    // store a byte
    R8,    // load a byte, recorded
    R16,   // load a halfword, recorded
    RUN,   // advance n cycles
    POLL,  // n times: advance value cycles, load I_STAT (every 64th time addr too, if set), acknowledge what is raised
    CDPOLL,  // n times: advance value cycles, load the CD-ROM flags; acknowledge and read a response when raised
    RPOLL16,  // n times: advance value cycles, load a halfword at addr (and at addr + 4 when that is a counter's mode), recorded; then as POLL
    RPOLL32,  // the same with a word
    SAVE,     // the root counters saved
    LOAD,     // the devices brought to now, the saved counters loaded, the clock resynchronised as after a state load
    LID,      // the host opens the drive's lid (a disc swap), with no access between
    PAD,      // the host presses the pad's buttons in value, with no access between
    CDSAVE,   // the drive's state saved
    CDLOAD,   // the saved drive state loaded, the clock resynchronised as after a state load (devices left behind)
    SWEEP,    // n times: advance value cycles, every addr-th time a rectangle drawn, read a register of every
              // device 3 cycles apart (recorded), store the memory control word back; then as POLL
    CPOLL32,  // n times: advance value cycles, load the word at addr, then I_STAT's, both as the CPU's word
              // loads (recorded); acknowledge what is raised
    LIST,     // the GPU list walk's record and the GPU's word counts, recorded (at addresses 1 to 6)
};

struct Step {
    Op op;
    uint32_t addr;
    uint32_t value;
    uint32_t n;
};

struct Read {
    uint64_t cycle;
    uint32_t addr, value;
    bool operator==(const Read&) const = default;
};

struct Traffic {
    const char* name;
    std::vector<Step> steps;
    uint32_t line;  // the interrupt line the traffic must raise (a bit of seen_at)
    uint32_t seen_at = I_STAT;
    bool disc = false;  // a data disc in the drive
    bool audio = false;  // with an audio track after the data
};

// A single-track data disc of numbered sectors, written for the test.
class DataDisc {
public:
    DataDisc()
    {
        dir_ = std::filesystem::temp_directory_path() / ("service_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        psx_test::write_numbered_mode2_bin(dir_ / "disc.bin", 64);
        std::ofstream(dir_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        cue_ = (dir_ / "disc.cue").string();
        // The same data track, then an audio track of a slow ramp.
        std::ofstream audio(dir_ / "audio.bin", std::ios::binary);
        for (int i = 0; i < 64 * 2352 / 2; ++i) {
            const int16_t v = (int16_t)(i * 3);
            audio.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
        audio.close();
        std::ofstream(dir_ / "audio.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                             "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        audio_cue_ = (dir_ / "audio.cue").string();
    }
    ~DataDisc()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const char* cue() const { return cue_.c_str(); }
    const char* audio_cue() const { return audio_cue_.c_str(); }

private:
    std::filesystem::path dir_;
    std::string cue_, audio_cue_;
};

// The same word of CD-ROM index, parameter and command traffic guest code writes.
std::vector<Step> cd_command(uint8_t cmd)
{
    return {{W8, CD, 0, 0}, {W8, CD + 1, cmd, 0}};
}

std::vector<Step> cd_wait_and_ack(uint32_t polls)
{
    return {{POLL, 0, 13, polls}, {W8, CD, 1, 0}, {R8, CD + 3, 0, 0}, {W8, CD + 3, 0x1F, 0},
            {W8, CD, 1, 0},      {R8, CD + 3, 0, 0}, {R8, CD + 1, 0, 0}};
}

std::vector<Traffic> traffic()
{
    std::vector<Traffic> t;
    // Counter 0 on the system clock, interrupt on target, repeating.
    t.push_back({"TimerTargetRepeats",
                 {{W32, 0x1F801108u, 2500, 0}, {W32, 0x1F801104u, 0x0058u, 0},
                  {POLL, 0x1F801100u, 7, 1500}, {W32, 0x1F801104u, 0x0000u, 0}, {POLL, 0x1F801100u, 11, 400}},
                 4});
    // Clearing an ordering table: the completion comes after the words' time.
    t.push_back({"DmaCompletionInterrupt",
                 {{W32, 0x1F8010F0u, 0x08000000u, 0}, {W32, 0x1F8010F4u, 0x00C00000u, 0},
                  {W32, 0x1F8010E0u, 0x00001000u, 0}, {W32, 0x1F8010E4u, 256, 0},
                  {W32, 0x1F8010E8u, 0x11000002u, 0}, {POLL, 0x1F8010F4u, 5, 800}},
                 3});
    // GetStat, then Init with its long second response, polled the way the BIOS does.
    std::vector<Step> cd = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    for (const auto& part : {cd_command(0x01), cd_wait_and_ack(3000), cd_command(0x0A), cd_wait_and_ack(3000),
                             cd_wait_and_ack(60000)})
        cd.insert(cd.end(), part.begin(), part.end());
    t.push_back({"CdromResponses", cd, 2});
    // The drive polled through its own flags, the way the BIOS waits: GetStat, Init, GetID without a disc, Pause.
    std::vector<Step> flags = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    for (uint8_t cmd : {0x01, 0x0A, 0x1A, 0x09}) {
        const auto c = cd_command(cmd);
        flags.insert(flags.end(), c.begin(), c.end());
        flags.push_back({CDPOLL, 0, 17, 40000});
    }
    t.push_back({"CdromFlagPolls", flags, 1, CD + 3});
    // Sectors streamed from a data disc while the flags are polled: the drive counts down to each sector
    // between the services, and is brought to each access to it.
    std::vector<Step> stream = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    const std::vector<Step> setloc = {{W8, CD, 0, 0}, {W8, CD + 2, 0x00, 0}, {W8, CD + 2, 0x02, 0},
                                      {W8, CD + 2, 0x10, 0}, {W8, CD + 1, 0x02, 0}};
    for (const auto& part : {cd_command(0x01), {{CDPOLL, 0, 17, 20000}}, cd_command(0x0A), {{CDPOLL, 0, 17, 60000}},
                             setloc, {{CDPOLL, 0, 17, 20000}}, cd_command(0x06), {{CDPOLL, 0, 17, 150000}},
                             cd_command(0x09), {{CDPOLL, 0, 17, 60000}}})
        stream.insert(stream.end(), part.begin(), part.end());
    t.push_back({"CdromStreamsSectors", stream, 0, CD + 3, true});
    // The disc played as audio with reports on, the flags polled: the drive plays between the services.
    std::vector<Step> play = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    const std::vector<Step> setmode = {{W8, CD, 0, 0}, {W8, CD + 2, 0x05, 0}, {W8, CD + 1, 0x0E, 0}};
    const std::vector<Step> play2 = {{W8, CD, 0, 0}, {W8, CD + 2, 0x02, 0}, {W8, CD + 1, 0x03, 0}};
    for (const auto& part : {cd_command(0x01), {{CDPOLL, 0, 17, 20000}}, cd_command(0x0A), {{CDPOLL, 0, 17, 60000}},
                             setmode, {{CDPOLL, 0, 17, 20000}}, play2, {{CDPOLL, 0, 17, 150000}}, cd_command(0x09),
                             {{CDPOLL, 0, 17, 60000}}})
        play.insert(play.end(), part.begin(), part.end());
    t.push_back({"CdromPlaysAudio", play, 0, CD + 3, true, true});
    // A pad byte: the serial write plans no service; the polls that follow must find its events.
    t.push_back({"PadByte",
                 {{W16, 0x1F801048u, 0x000Du, 0}, {W16, 0x1F80104Eu, 0x0088u, 0}, {W16, 0x1F80104Au, 0x1003u, 0},
                  {W8, 0x1F801040u, 0x01, 0}, {POLL, 0, 9, 400}, {R16, 0x1F801044u, 0, 0}, {R8, 0x1F801040u, 0, 0},
                  {W16, 0x1F80104Au, 0x1013u, 0}, {W8, 0x1F801040u, 0x42, 0}, {POLL, 0x1F801044u, 9, 400},
                  {R8, 0x1F801040u, 0, 0}},
                 7});
    // A frame of polling: the VBlank edge lands at its cycle.
    t.push_back({"VblankEdge", {{POLL, 0, 31, 20000}}, 0});
    // Counters read between services: counter 1 on the system clock reaching its target and resetting
    // (no interrupt, only the flag), counter 2 on the clock / 8 interrupting at every target.
    t.push_back({"TimerReadsWhileLazy",
                 {{W32, 0x1F801118u, 3000, 0}, {W32, 0x1F801114u, 0x0008u, 0}, {W32, 0x1F801128u, 2000, 0},
                  {W32, 0x1F801124u, 0x0258u, 0},
                  {RPOLL16, 0x1F801110u, 23, 3000}, {RPOLL16, 0x1F801120u, 37, 4000}, {RPOLL32, 0x1F801114u, 5, 500}},
                 6});
    // A mode write while the counters are left behind: counter 0's target interrupt armed mid-stream;
    // the counters saved, then loaded back later as a state load does, each between reads.
    t.push_back({"TimerModeWriteSaveAndRestore",
                 {{W32, 0x1F801124u, 0x0200u, 0}, {RPOLL16, 0x1F801120u, 19, 700}, {W32, 0x1F801108u, 1800, 0},
                  {W32, 0x1F801104u, 0x0058u, 0}, {RPOLL16, 0x1F801100u, 13, 900}, {SAVE, 0, 0, 0},
                  {RPOLL16, 0x1F801100u, 13, 900}, {RPOLL16, 0x1F801120u, 29, 300}, {LOAD, 0, 0, 0},
                  {RPOLL16, 0x1F801100u, 11, 900}, {RPOLL16, 0x1F801120u, 29, 300}},
                 4});
    // Counters that follow the blanks (counter 0 resetting at each line's blank, counter 1 counting lines)
    // are counted at every service beside one left behind.
    t.push_back({"BlankCountersBesideALazyOne",
                 {{W32, 0x1F801104u, 0x0003u, 0}, {W32, 0x1F801114u, 0x0100u, 0}, {W32, 0x1F801124u, 0x0200u, 0},
                  {RPOLL16, 0x1F801120u, 31, 2000}, {RPOLL16, 0x1F801100u, 17, 1000}, {RPOLL16, 0x1F801110u, 41, 400},
                  {W32, 0x1F801114u, 0x0000u, 0}, {RPOLL16, 0x1F801120u, 31, 2000}, {RPOLL16, 0x1F801100u, 17, 1000},
                  {W32, 0x1F801104u, 0x0000u, 0}, {RPOLL16, 0x1F801120u, 31, 20000}},
                 0});
    // Read between services, counters that follow the blanks: counter 1 counting lines and interrupting at
    // its target, counter 0 pausing in each line's blank and interrupting at its target, across VBlanks,
    // a move of the vertical display range (the blanks move with it), a save and a state load.
    t.push_back({"BlankCountersReadLazily",
                 {{W32, 0x1F801118u, 40, 0}, {W32, 0x1F801114u, 0x0158u, 0}, {W32, 0x1F801108u, 3000, 0},
                  {W32, 0x1F801104u, 0x0059u, 0}, {RPOLL16, 0x1F801110u, 97, 6500}, {RPOLL16, 0x1F801100u, 13, 900},
                  {W32, 0x1F801814u, 0x0703C010u, 0}, {RPOLL16, 0x1F801100u, 89, 7000}, {SAVE, 0, 0, 0},
                  {RPOLL16, 0x1F801110u, 29, 900}, {LOAD, 0, 0, 0}, {RPOLL16, 0x1F801110u, 31, 900},
                  {W32, 0x1F801104u, 0x0003u, 0}, {RPOLL16, 0x1F801100u, 23, 3000}},
                 5});
    // Counters on the system clock read by words between services, the way a program times itself:
    // counter 0 interrupting at its target and resetting, counter 2 on the clock / 8 interrupting at
    // every target, each count's mode read after it (which clears the reached flags).
    t.push_back({"ClockCountersReadByWords",
                 {{W32, 0x1F801108u, 2500, 0}, {W32, 0x1F801104u, 0x0058u, 0}, {RPOLL32, 0x1F801100u, 7, 1500},
                  {W32, 0x1F801128u, 700, 0}, {W32, 0x1F801124u, 0x0258u, 0}, {RPOLL32, 0x1F801120u, 13, 1200},
                  {W32, 0x1F801104u, 0x0000u, 0}, {RPOLL32, 0x1F801100u, 41, 300}},
                 4});
    // A counter word and I_STAT read in turn by the CPU's word loads, the way a program waits on a counter
    // and the interrupts at once: counter 2 on the clock / 8 and counter 0 on the system clock
    // interrupting at their targets, a mode word among the reads, then the drive given a command whose
    // answer comes between the reads.
    std::vector<Step> counter_istat = {{W32, 0x1F801128u, 900, 0},  {W32, 0x1F801124u, 0x0258u, 0},
                                       {CPOLL32, 0x1F801120u, 11, 3000}, {W32, 0x1F801108u, 1500, 0},
                                       {W32, 0x1F801104u, 0x0058u, 0}, {CPOLL32, 0x1F801100u, 5, 2000},
                                       {CPOLL32, 0x1F801104u, 17, 500}, {W8, CD, 1, 0},
                                       {W8, CD + 2, 0x1F, 0}};
    for (const auto& part : {cd_command(0x01), std::vector<Step>{{CPOLL32, 0x1F801120u, 13, 3000}},
                             cd_wait_and_ack(300), std::vector<Step>{{CPOLL32, 0x1F801100u, 7, 2000}}})
        counter_istat.insert(counter_istat.end(), part.begin(), part.end());
    t.push_back({"CounterAndIstatWordPolls", counter_istat, 6, I_STAT, true});
    // Counter words read every few dozen cycles, so that most reads fall between two edges of the blank a
    // counter follows or two ticks of the line clock: counter 0 counting inside each line's blank, then
    // pausing in it, counter 1 counting lines outside the vertical blank and interrupting at its target,
    // across a move of the vertical display range and mode writes.
    t.push_back({"BlankCountersReadByWords",
                 {{W32, 0x1F801104u, 0x0005u, 0}, {W32, 0x1F801118u, 20, 0}, {W32, 0x1F801114u, 0x0159u, 0},
                  {RPOLL32, 0x1F801100u, 300, 37}, {RPOLL32, 0x1F801110u, 1200, 53}, {W32, 0x1F801814u, 0x0703C010u, 0},
                  {W32, 0x1F801104u, 0x0001u, 0}, {RPOLL32, 0x1F801100u, 400, 29}, {W32, 0x1F801114u, 0x0158u, 0},
                  {RPOLL32, 0x1F801110u, 900, 61}, {RPOLL32, 0x1F801100u, 200, 41}},
                 5});
    // GPUREAD read out between services while a counter interrupts: a VRAM block, the latch past its end
    // and after GP1(10h), then a block the GPU's DMA keeps filling.
    std::vector<Step> gpuread = {{W32, 0x1F801128u, 300, 0},        {W32, 0x1F801124u, 0x0258u, 0},
                                 {W32, 0x1F801810u, 0x02345678u, 0}, {W32, 0x1F801810u, 0x00100020u, 0},
                                 {W32, 0x1F801810u, 0x00200040u, 0}, {W32, 0x1F801810u, 0xC0000000u, 0},
                                 {W32, 0x1F801810u, 0x00180018u, 0}, {W32, 0x1F801810u, 0x00200020u, 0},
                                 {RPOLL32, 0x1F801810u, 7, 3000},    {W32, 0x1F801814u, 0x10000007u, 0},
                                 {RPOLL32, 0x1F801810u, 19, 200}};
    // Two nodes that point to each other, each a fill of the block read out
    // in its own colour: a loop the channel walks for ever, between services.
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t node = 0x1000u + 16 * i;
        const uint32_t words[4] = {0x03001000u | (16 - node % 32), 0x02000000u | (0x80u << 8 * i), 0, 0x00400040u};
        for (uint32_t k = 0; k < 4; ++k)
            gpuread.push_back({W32, node + 4 * k, words[k], 0});
    }
    for (const Step& st : std::vector<Step>{{W32, 0x1F8010F0u, 0x00000800u, 0},
                                            {W32, 0x1F801810u, 0xC0000000u, 0}, {W32, 0x1F801810u, 0, 0},
                                            {W32, 0x1F801810u, 0x00400040u, 0},
                                            {W32, 0x1F801814u, 0x04000002u, 0}, {W32, 0x1F8010A0u, 0x1000u, 0},
                                            {W32, 0x1F8010A4u, 0, 0}, {W32, 0x1F8010A8u, 0x01000401u, 0},
                                            {RPOLL32, 0x1F801810u, 5, 300}})
        gpuread.push_back(st);
    t.push_back({"GpureadReadLazily", gpuread, 6});
    // GPUSTAT polled across a VBlank, first progressive, then in 480-line interlace, where its line bit
    // follows the blank.
    t.push_back({"GpustatPollAcrossVblank",
                 {{RPOLL32, 0x1F801814u, 29, 20000}, {W32, 0x1F801814u, 0x08000024u, 0},
                  {RPOLL32, 0x1F801814u, 97, 6000}},
                 0});
    // GPUSTAT polled while fills keep the GPU drawing: its ready bits turn at
    // the fill's last cycle, between services.
    std::vector<Step> fills;
    for (uint32_t rows : {256u, 3u, 37u}) {
        const std::vector<Step> fill = {{W32, 0x1F801810u, 0x02123456u, 0},
                                        {W32, 0x1F801810u, 0, 0},
                                        {W32, 0x1F801810u, rows << 16 | 1008u, 0},
                                        {RPOLL32, 0x1F801814u, 7, 6000}};
        fills.insert(fills.end(), fill.begin(), fill.end());
    }
    t.push_back({"GpustatPollWhileDrawing", fills, 26, 0x1F801814u});
    // Sectors streamed while I_STAT is polled, the way the BIOS waits for each:
    // between sectors the drive only counts down, and I_STAT's answer holds up
    // to the next.
    std::vector<Step> istat_stream = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    for (const auto& part :
         {cd_command(0x01), cd_wait_and_ack(3000), cd_command(0x0A), cd_wait_and_ack(3000), cd_wait_and_ack(60000),
          setloc, cd_wait_and_ack(20000), cd_command(0x06), cd_wait_and_ack(20000), cd_wait_and_ack(40000),
          cd_wait_and_ack(40000), cd_command(0x09), cd_wait_and_ack(20000), cd_wait_and_ack(60000)})
        istat_stream.insert(istat_stream.end(), part.begin(), part.end());
    t.push_back({"IstatPolledWhileSectorsStream", istat_stream, 2, I_STAT, true});
    // The pad's status polled on every pass after a byte and its acknowledge.
    t.push_back({"PadStatusPolls",
                 {{W16, 0x1F801048u, 0x000Du, 0}, {W16, 0x1F80104Eu, 0x0088u, 0}, {W16, 0x1F80104Au, 0x1003u, 0},
                  {W8, 0x1F801040u, 0x01, 0}, {RPOLL16, 0x1F801044u, 7, 600}, {R8, 0x1F801040u, 0, 0},
                  {W16, 0x1F80104Au, 0x1013u, 0}, {W8, 0x1F801040u, 0x42, 0}, {RPOLL16, 0x1F801044u, 7, 600},
                  {RPOLL16, 0x1F80104Au, 7, 200}},
                 7});
    // Host calls and a DMA start between polls of I_STAT, each after polls that found the devices idle:
    // the next poll must see what they changed.
    std::vector<Step> lid = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}, {POLL, 0, 13, 3000}, {LID, 0, 0, 0}};
    for (const auto& part : {cd_wait_and_ack(3000), cd_wait_and_ack(3000)})
        lid.insert(lid.end(), part.begin(), part.end());
    t.push_back({"LidOpenedBetweenPolls", lid, 2, I_STAT, true});
    t.push_back({"PadPressedBetweenPolls",
                 {{W16, 0x1F801048u, 0x000Du, 0}, {W16, 0x1F80104Eu, 0x0088u, 0}, {W16, 0x1F80104Au, 0x1003u, 0},
                  {POLL, 0, 9, 400}, {PAD, 0, 0x0010u, 0}, {W8, 0x1F801040u, 0x01, 0}, {POLL, 0, 9, 400},
                  {R8, 0x1F801040u, 0, 0}, {W16, 0x1F80104Au, 0x1013u, 0}, {W8, 0x1F801040u, 0x42, 0},
                  {POLL, 0, 9, 300}, {PAD, 0, 0x4000u, 0}, {POLL, 0x1F801044u, 9, 300}, {R8, 0x1F801040u, 0, 0},
                  {W16, 0x1F80104Au, 0x1013u, 0}, {W8, 0x1F801040u, 0x00, 0}, {POLL, 0, 9, 300}, {PAD, 0, 0, 0},
                  {POLL, 0, 9, 300}, {R8, 0x1F801040u, 0, 0}, {W16, 0x1F80104Au, 0x1013u, 0},
                  {W8, 0x1F801040u, 0x00, 0}, {POLL, 0, 9, 300}, {R8, 0x1F801040u, 0, 0}},
                 7});
    t.push_back({"DmaStartedBetweenPolls",
                 {{POLL, 0, 5, 2000}, {W32, 0x1F8010F0u, 0x08000000u, 0}, {W32, 0x1F8010F4u, 0x00C00000u, 0},
                  {POLL, 0, 5, 300}, {W32, 0x1F8010E0u, 0x00001000u, 0}, {W32, 0x1F8010E4u, 256, 0},
                  {W32, 0x1F8010E8u, 0x11000002u, 0}, {POLL, 0x1F8010F4u, 5, 800}},
                 3});
    // The drive saved with a response due, then loaded back after it was read, between polls.
    std::vector<Step> reload = {{W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    for (const auto& part : {cd_command(0x01), {{POLL, 0, 13, 40}, {CDSAVE, 0, 0, 0}}, cd_wait_and_ack(3000),
                             {{POLL, 0, 13, 2000}, {CDLOAD, 0, 0, 0}}, cd_wait_and_ack(3000)})
        reload.insert(reload.end(), part.begin(), part.end());
    t.push_back({"DriveStateLoadedBetweenPolls", reload, 2});
    // A register of every device read on each pass while the others move: a counter resetting at its
    // target, one interrupting, a DMA started mid-way, a drive response, a pad byte, the GPU drawing (its ready bits
    // follow the clock) and raising its line, then GPUSTAT in 480-line interlace (its line bit follows the blank).
    std::vector<Step> every = {{W32, 0x1F801118u, 3000, 0}, {W32, 0x1F801114u, 0x0008u, 0}, {W32, 0x1F801128u, 2000, 0},
                               {W32, 0x1F801124u, 0x0258u, 0}, {W32, 0x1F801810u, 0xE3000000u, 0},
                               {W32, 0x1F801810u, 0xE403BD3Fu, 0}, {W8, 0x1F802041u, 0x0F, 0},
                               {W8, CD, 1, 0}, {W8, CD + 2, 0x1F, 0}};
    for (const auto& part : {cd_command(0x01),
                             {{SWEEP, 40, 37, 600}, {W32, 0x1F8010F0u, 0x08000000u, 0},
                              {W32, 0x1F8010F4u, 0x00C00000u, 0}, {W32, 0x1F8010E0u, 0x00001000u, 0},
                              {W32, 0x1F8010E4u, 256, 0}, {W32, 0x1F8010E8u, 0x11000002u, 0},
                              {SWEEP, 40, 37, 600}, {W16, 0x1F801048u, 0x000Du, 0}, {W16, 0x1F80104Eu, 0x0088u, 0},
                              {W16, 0x1F80104Au, 0x1003u, 0}, {W8, 0x1F801040u, 0x01, 0}, {SWEEP, 25, 11, 800},
                              {W32, 0x1F801810u, 0x1F000000u, 0}, {SWEEP, 40, 37, 600},
                              {W32, 0x1F801814u, 0x08000024u, 0}, {SWEEP, 40, 53, 8000}}})
        every.insert(every.end(), part.begin(), part.end());
    t.push_back({"EveryDeviceReadBetweenEvents", every, 1});
    // A GPU list that loops for ever (a node linked to itself, two no-ops),
    // polled through I_STAT, a counter, the channel and GPUSTAT; its payload
    // changed in RAM between polls and changed back; then a ring of three
    // nodes, ended by the end code written into a header: the completion's
    // interrupt comes at the same cycle, and the walk and the GPU count the
    // same words, however the polls are served.
    std::vector<Step> loop = {{W32, 0x1F8010F0u, 0x00000800u, 0}, {W32, 0x1F8010F4u, 0x00840000u, 0},
                              {W32, 0x1F801814u, 0x04000002u, 0}, {W32, 0x2000u, 0x02002000u, 0},
                              {W32, 0x2004u, 0, 0},                {W32, 0x2008u, 0, 0},
                              {W32, 0x1F8010A0u, 0x2000u, 0},      {W32, 0x1F8010A4u, 0, 0},
                              {W32, 0x1F8010A8u, 0x01000401u, 0},  {POLL, 0, 7, 3000},
                              {LIST, 0, 0, 0},                     {CPOLL32, 0x1F801120u, 11, 1500},
                              {RPOLL32, 0x1F8010A8u, 13, 300},     {POLL, 0, 5, 500},
                              {RPOLL32, 0x1F801814u, 17, 300},     {CPOLL32, 0x1F801100u, 3, 700},
                              {W32, 0x2008u, 0x03000000u, 0},      {POLL, 0, 9, 2000},
                              {W32, 0x2004u, 0x04000000u, 0},      {CPOLL32, 0x1F801120u, 7, 900},
                              {W32, 0x2004u, 0, 0},                {W32, 0x2008u, 0, 0},
                              {POLL, 0, 6, 5000},                  {LIST, 0, 0, 0},
                              {POLL, 0, 4000, 40},                 {RPOLL32, 0x1F8010A8u, 29, 40},
                              {W32, 0x1F8010A8u, 0x00000401u, 0},  {POLL, 0, 7, 100},
                              {W32, 0x2100u, 0x00002110u, 0},      {W32, 0x2110u, 0x01002120u, 0},
                              {W32, 0x2114u, 0, 0},                {W32, 0x2120u, 0x00002100u, 0},
                              {W32, 0x1F8010A0u, 0x2110u, 0},      {W32, 0x1F8010A8u, 0x01000401u, 0},
                              {POLL, 0, 7, 4000},                  {LIST, 0, 0, 0},
                              {CPOLL32, 0x1F801110u, 9, 500},      {W32, 0x2120u, 0x00FFFFFFu, 0},
                              {POLL, 0, 7, 3000},                  {LIST, 0, 0, 0}};
    t.push_back({"EndlessGpuListPolled", loop, 3});
    // A node linked to itself whose payload asks for the GPU's interrupt:
    // the walk raises the line again after each acknowledge, between polls.
    t.push_back({"EndlessListRaisesTheGpuLine",
                 {{W32, 0x1F8010F0u, 0x00000800u, 0}, {W32, 0x1F801814u, 0x04000002u, 0},
                  {W32, 0x2400u, 0x01002400u, 0},     {W32, 0x2404u, 0x1F000000u, 0},
                  {W32, 0x1F8010A0u, 0x2400u, 0},     {W32, 0x1F8010A4u, 0, 0},
                  {W32, 0x1F8010A8u, 0x01000401u, 0}, {POLL, 0, 9, 300},
                  {W32, 0x1F801814u, 0x02000000u, 0}, {CPOLL32, 0x1F801120u, 11, 300},
                  {W32, 0x1F801814u, 0x02000000u, 0}, {RPOLL32, 0x1F801814u, 13, 200},
                  {W32, 0x1F801814u, 0x02000000u, 0}, {POLL, 0, 7, 300},
                  {LIST, 0, 0, 0},                    {W32, 0x1F8010A8u, 0x00000401u, 0},
                  {POLL, 0, 5, 100}},
                 1});
    // The CPU's own GP0 words while a node linked to itself sends the GPU a
    // draw mode: each word must reach the GPU after every list word walked
    // up to its cycle, so GPUSTAT read at the store's cycle shows the CPU's
    // mode and, once the list walks on, the list's again. The stores come
    // after polls of I_STAT that kept the devices' answers, some cycles
    // later or at once, then the list is ended by its header.
    std::vector<Step> gp0 = {{W32, 0x1F8010F0u, 0x00000800u, 0}, {W32, 0x1F8010F4u, 0x00840000u, 0},
                             {W32, 0x1F801814u, 0x04000002u, 0}, {W32, 0x2800u, 0x01002800u, 0},
                             {W32, 0x2804u, 0xE1000005u, 0},     {W32, 0x1F8010A0u, 0x2800u, 0},
                             {W32, 0x1F8010A4u, 0, 0},           {W32, 0x1F8010A8u, 0x01000401u, 0}};
    const struct {
        uint32_t polls, apart, gap, mode;
    } stores[] = {{300, 7, 200, 0x00Au}, {50, 11, 37, 0x003u}, {40, 5, 0, 0x006u},
                  {20, 13, 1, 0x20Cu},   {60, 3, 500, 0x189u}, {10, 17, 9, 0x00Fu}};
    for (const auto& s : stores) {
        for (const Step& st : std::vector<Step>{{POLL, 0, s.apart, s.polls},
                                                {RUN, 0, 0, s.gap},
                                                {W32, 0x1F801810u, 0xE1000000u | s.mode, 0},
                                                {RPOLL32, 0x1F801814u, 0, 1},
                                                {RPOLL32, 0x1F801814u, 3, 12},
                                                {LIST, 0, 0, 0}})
            gp0.push_back(st);
    }
    for (const Step& st : std::vector<Step>{{W32, 0x2800u, 0x01FFFFFFu, 0}, {POLL, 0, 7, 300}, {LIST, 0, 0, 0}})
        gp0.push_back(st);
    t.push_back({"Gp0StoredWhileAnEndlessListRuns", gp0, 3});
    return t;
}

// The registers the sweep reads, one or more of every device, with their width.
constexpr struct {
    uint32_t addr, width;
} kSweep[] = {{0x1F801010u, 4}, {0x1F801060u, 4}, {0x1F801074u, 4}, {0x1F8010F4u, 4}, {0x1F8010E8u, 4},
              {0x1F801110u, 2}, {0x1F801120u, 2}, {0x1F801124u, 2}, {CD, 1},          {0x1F801044u, 2},
              {0x1F801814u, 4}, {0x1F801824u, 4}, {0x1F801DAEu, 2}};

enum class Mode { EveryCycle, AtEveryAccess, Lazily };

// How the byte and halfword accesses reach the bus: as test code calls it,
// as the CPU does (timed loads, register stores), or as the CPU does but
// through the bus's general path all the way, or as the interpreter's block
// path stores to device registers (psx_cpu_store_io).
enum class Entry { Bus, Cpu, CpuGeneral, CpuIo };

void no_flush() {}

uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

class DeviceService : public Machine, public ::testing::WithParamInterface<Traffic> {
protected:
    void power_on()
    {
        boot();
        psx_cycles_reset_for_boot();
        dma_init();
        mdec_init();
        timers_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        sio_init();
        sio_connect_pad(0);
        spu_init();
        cdrom_init(GetParam().audio ? disc_.audio_cue() : GetParam().disc ? disc_.cue() : nullptr);
        gpu_init();
    }

    // The register reads, and with lines the interrupt controller as the
    // CPU's interrupt check finds it after each advance (address 0).
    std::vector<Read> run(Mode mode, bool lines)
    {
        power_on();
        g_event_step_conservative = mode == Mode::EveryCycle ? 1 : 0;
        g_psx_service_lazy = mode == Mode::Lazily ? 1 : 0;
        services = psx_device_service_calls;
        accesses = psx_hr_service_requests[PSX_HR_REQUEST_MMIO];
        start_ = counters();
        trace_seen_ = 0;
        uint64_t nop0 = 0, unused = 0;
        gpu_get_gp0_stats(&nop0, &unused, &unused, &unused, &unused);
        const uint64_t gp0_0 = gpu_get_gp0_count();  // the GPU's counts run on from the last run
        std::vector<Read> reads;
        uint32_t seen = 0;
        uint8_t saved[TIMERS_SNAPSHOT_BYTES] = {};
        std::vector<uint8_t> drive(cdrom_snapshot_bytes());
        // The clock's one question to the drive answers as its two finer ones do.
        auto drive_query = [&] {
            if (cdrom_may_wait() != (!cdrom_advance_has_work() || cdrom_advance_only_counts_down()))
                ++drive_query_mismatches;
            // The sync's one look answers as the three questions do.
            CdromSyncAnswers a;
            cdrom_sync_answers(&a);
            if (a.cycles_to_irq != cdrom_cycles_to_irq(0xFFFFFFFFu) || a.may_wait != cdrom_may_wait() ||
                a.has_work != cdrom_advance_has_work())
                ++drive_query_mismatches;
        };
        auto load = [&](uint32_t addr, uint32_t v) {
            drive_query();
            reads.push_back({psx_get_cycle_count(), addr, v});
        };
        if (entry_ == Entry::CpuGeneral)
            g_overlay_flush_pending_cycles = no_flush;  // something watches the bus: the general path
        for (const Step& s : GetParam().steps) {
            switch (s.op) {
            case W32: write_word(s.addr, s.value); break;
            case W16: write(s.addr, s.value, 2); break;
            case W8: write(s.addr, s.value, 1); break;
            case R8: load(s.addr, read(s.addr, 1)); break;
            case R16: load(s.addr, read(s.addr, 2)); break;
            case RUN: psx_advance_cycles(s.n); break;
            case SAVE: EXPECT_TRUE(timers_snapshot_write(saved, sizeof saved)); break;
            case LOAD:
                psx_devices_service_to_now();
                EXPECT_TRUE(timers_snapshot_read(saved, sizeof saved));
                psx_cycles_resync_after_restore(nullptr);
                break;
            case LID: debug_force_cd_reinsert(); break;
            case PAD: sio_set_pad_state((uint16_t)s.value); break;
            case CDSAVE: EXPECT_GT(cdrom_snapshot_write(drive.data(), (uint32_t)drive.size()), 0); break;
            case CDLOAD:
                EXPECT_GT(cdrom_snapshot_read(drive.data(), (uint32_t)drive.size()), 0);
                psx_cycles_resync_after_restore(nullptr);
                break;
            case RPOLL16:
            case RPOLL32:
                for (uint32_t i = 0; i < s.n; ++i) {
                    psx_advance_cycles(s.value);
                    if (lines && i_stat != seen)
                        load(0, seen = i_stat);
                    const bool mode = s.addr >= 0x1F801100u && s.addr < 0x1F801130u && (s.addr & 0xFu) == 0;
                    for (uint32_t a : {s.addr, mode ? s.addr + 4 : 0u})
                        if (a)
                            load(a, s.op == RPOLL16 ? psx_read_half(a) : read_word(a));
                    const uint32_t stat = psx_read_word(I_STAT);
                    if (stat) {
                        load(I_STAT, stat);
                        psx_write_word(I_STAT, ~stat);
                    }
                    seen = i_stat;
                }
                break;
            case CPOLL32:
                for (uint32_t i = 0; i < s.n; ++i) {
                    psx_advance_cycles(s.value);
                    if (lines && i_stat != seen)
                        load(0, seen = i_stat);
                    load(s.addr, read_word(s.addr));
                    const uint32_t stat = read_word(I_STAT);
                    load(I_STAT, stat);
                    if (stat)
                        psx_write_word(I_STAT, ~stat);
                    seen = i_stat;
                }
                break;
            case CDPOLL:
                for (uint32_t i = 0; i < s.n; ++i) {
                    psx_advance_cycles(s.value);
                    drive_query();
                    if (lines && i_stat != seen)
                        load(0, seen = i_stat);
                    write(CD, 1, 1);
                    const uint8_t f = (uint8_t)read(CD + 3, 1);
                    if (!(f & 7))
                        continue;
                    load(CD + 3, f);
                    write(CD + 3, 0x1F, 1);
                    load(CD + 1, read(CD + 1, 1));
                    load(I_STAT, psx_read_word(I_STAT));
                    psx_write_word(I_STAT, ~4u);
                    seen = i_stat;
                }
                break;
            case SWEEP:
                for (uint32_t i = 0; i < s.n; ++i) {
                    psx_advance_cycles(s.value);
                    if (lines && i_stat != seen)
                        load(0, seen = i_stat);
                    if (i % s.addr == 0)
                        for (uint32_t w : {0x6000FF00u, (i % 200) << 16 | (i % 300), 0x00300040u + (i & 0x1Fu)})
                            write_word(0x1F801810u, w);
                    for (const auto& r : kSweep) {
                        psx_advance_cycles(3);
                        load(r.addr, r.width == 4 ? psx_read_word(r.addr) : read(r.addr, r.width));
                    }
                    write_word(0x1F801010u, psx_read_word(0x1F801010u));
                    const uint32_t stat = psx_read_word(I_STAT);
                    if (stat) {
                        load(I_STAT, stat);
                        psx_write_word(I_STAT, ~stat);
                    }
                    seen = i_stat;
                }
                break;
            case LIST: {
                const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
                uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
                gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
                const uint32_t record[6] = {l->nodes_processed, l->total_words, l->current_addr, l->empty_rank,
                                            (uint32_t)(gpu_get_gp0_count() - gp0_0), (uint32_t)(nop - nop0)};
                for (uint32_t k = 0; k < 6; ++k)
                    load(1 + k, record[k]);
                break;
            }
            case POLL:
                for (uint32_t i = 0; i < s.n; ++i) {
                    psx_advance_cycles(s.value);
                    if (lines && i_stat != seen)
                        load(0, seen = i_stat);
                    const uint32_t stat = psx_read_word(I_STAT);
                    if (stat)
                        load(I_STAT, stat);
                    if (s.addr && i % 64 == 63)
                        load(s.addr, psx_read_half(s.addr));
                    if (stat)
                        psx_write_word(I_STAT, ~stat);
                    seen = i_stat;
                }
                break;
            }
        }
        g_overlay_flush_pending_cycles = nullptr;
        services = psx_device_service_calls - services;
        accesses = psx_hr_service_requests[PSX_HR_REQUEST_MMIO] - accesses;
        g_event_step_conservative = 0;
        g_psx_service_lazy = 1;
        return reads;
    }

    // A byte or halfword load or store of `width` as entry_ makes it; with
    // the CPU's entries each is followed by what it left behind.
    uint32_t read(uint32_t addr, uint32_t width)
    {
        if (entry_ == Entry::Bus)
            return width == 1 ? psx_read_byte(addr) : psx_read_half(addr);
        uint32_t v;
        if (entry_ == Entry::Cpu || entry_ == Entry::CpuIo) {
            v = width == 1 ? psx_cyc_load_byte(&cpu, addr, 8, 1u << 4) : psx_cyc_load_half_slow(&cpu, addr, 8, 1u << 4);
        } else {
            psx_cyc_load_timing(&cpu, addr, width, 8, 1u << 4);
            v = width == 1 ? psx_read_byte(addr) : psx_read_half(addr);
        }
        note(addr, v);
        return v;
    }
    // A polled word load likewise: the CPU's timed load takes the I/O
    // window's own way to the decoder (io_load_word), the general path the
    // bus's.
    uint32_t read_word(uint32_t addr)
    {
        if (entry_ == Entry::Bus)
            return psx_read_word(addr);
        uint32_t v;
        if (entry_ == Entry::Cpu || entry_ == Entry::CpuIo) {
            v = psx_cyc_load_word(&cpu, addr, 8, 1u << 4);
        } else {
            psx_cyc_load_timing(&cpu, addr, 4, 8, 1u << 4);
            v = psx_read_word(addr);
        }
        note(addr, v);
        return v;
    }
    void write(uint32_t addr, uint32_t value, uint32_t width)
    {
        if (entry_ == Entry::Bus) {
            if (width == 1)
                psx_write_byte(addr, (uint8_t)value);
            else
                psx_write_half(addr, (uint16_t)value);
            return;
        }
        // The rest of the register rides along, as it does on the CPU's bus.
        const uint32_t reg = value | 0xA5000000u;
        if (entry_ == Entry::CpuIo && psx_io_store_aligned(addr, width))
            EXPECT_EQ(psx_cpu_store_io(addr, reg, width), 1) << std::hex << addr;
        else if (width == 1)
            psx_write_byte_reg(addr, reg);
        else
            psx_write_half_reg(addr, reg);
        note(addr, value);
    }
    void write_word(uint32_t addr, uint32_t value)
    {
        if (entry_ == Entry::CpuIo && psx_io_store_aligned(addr, 4))  // RAM (a DMA list) the usual way
            EXPECT_EQ(psx_cpu_store_io(addr, value, 4), 1) << std::hex << addr;
        else
            psx_write_word(addr, value);
    }
    // The counters the accesses move, all as 64-bit words.
    static std::vector<uint64_t> counters()
    {
        std::vector<uint64_t> c = {psx_device_service_calls, g_mmio_access_count, g_io_openbus_reads,
                                   g_io_openbus_writes, g_guest_store_count};
        c.insert(c.end(), std::begin(psx_hr_service_requests), std::end(psx_hr_service_requests));
        c.insert(c.end(), std::begin(psx_hr_service_deadlines), std::end(psx_hr_service_deadlines));
        const auto* w = reinterpret_cast<const uint64_t*>(&g_psx_memory_width_stats);
        c.insert(c.end(), w, w + sizeof g_psx_memory_width_stats / sizeof *w);
        return c;
    }
    void note(uint32_t addr, uint32_t value)
    {
        std::string moved = " moved";
        const std::vector<uint64_t> now = counters();
        for (size_t i = 0; i < now.size(); ++i)
            moved += " " + std::to_string(now[i] - start_[i]);
        const CDROMTraceEntry* ring = nullptr;
        const uint64_t seq = cdrom_debug_get_trace(&ring);
        // The drive trace's entries written since the last access.
        uint64_t entries = 1469598103934665603ull;
        for (uint64_t i = seq - std::min<uint64_t>(seq - trace_seen_, kCdTraceEntries); i < seq; ++i)
            entries = fnv(&ring[i % kCdTraceEntries], sizeof *ring, entries);
        trace_seen_ = seq;
        char b[200];
        std::snprintf(b, sizeof b,
                      "%08X=%X cycles %llu batch %u next %llu credits %016llx %u %u %u %u trace %llu %016llx", addr, value, (unsigned long long)psx_cycle_count, g_psx_cyc_batch,
                      (unsigned long long)psx_next_service_cycle,
                      (unsigned long long)fnv(cpu.read_absorb, sizeof cpu.read_absorb), cpu.read_absorb_which,
                      cpu.read_fudge, cpu.ld_which_t, cpu.ld_absorb, (unsigned long long)seq,
                      (unsigned long long)entries);
        trail_.push_back(b + moved);
    }

    void TearDown() override
    {
        cdrom_init(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        Machine::TearDown();
    }

    static void expect_same(const std::vector<Read>& got, const std::vector<Read>& want, const char* what)
    {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << what << ": read " << i << " of " << std::hex << want[i].addr << ": cycle "
                                       << std::dec << got[i].cycle << " against " << want[i].cycle << ", value "
                                       << std::hex << got[i].value << " against " << want[i].value;
    }

    uint64_t services = 0, accesses = 0;
    uint64_t drive_query_mismatches = 0;
    Entry entry_ = Entry::Bus;
    std::vector<std::string> trail_;
    std::vector<uint64_t> start_;
    uint64_t trace_seen_ = 0;
    DataDisc disc_;
};

TEST_P(DeviceService, ServicedOnEveryCycleAndLazilyReadTheSame)
{
    const std::vector<Read> exact = run(Mode::EveryCycle, false);
    const std::vector<Read> lazy = run(Mode::Lazily, false);
    bool raised = false;
    for (const Read& r : exact)
        raised |= r.addr == GetParam().seen_at && (r.value >> GetParam().line & 1u);
    EXPECT_TRUE(raised) << "the traffic never raised bit " << GetParam().line << " of " << std::hex
                        << GetParam().seen_at;
    expect_same(lazy, exact, "lazily against every cycle");
    EXPECT_EQ(drive_query_mismatches, 0u) << "whether the drive may wait";
    EXPECT_LT(services * 2, accesses) << "most polls found the devices idle and left them behind";
}

// Between accesses the CPU's interrupt check sees the lines the services
// raised: those must come at the same cycles as when every access services.
TEST_P(DeviceService, InterruptsReachTheCpuAtTheSameCycles)
{
    const std::vector<Read> eager = run(Mode::AtEveryAccess, true);
    const std::vector<Read> lazy = run(Mode::Lazily, true);
    expect_same(lazy, eager, "lazily against a service at every access");
}

// The CPU's accesses take the direct way to the device registers when
// nothing watches the bus (a polled word, GPUREAD's among them, through the
// I/O window's load): the same traffic through the
// general path must leave the same clock, plan, counters and drive trace
// after every access, and read the same.
TEST_P(DeviceService, CpuRegisterAccessesAgreeWithTheGeneralPath)
{
    entry_ = Entry::Cpu;
    const std::vector<Read> direct = run(Mode::Lazily, true);
    const std::vector<std::string> direct_trail = std::move(trail_);
    trail_.clear();
    entry_ = Entry::CpuGeneral;
    const std::vector<Read> general = run(Mode::Lazily, true);
    expect_same(direct, general, "direct against the general path");
    ASSERT_EQ(direct_trail.size(), trail_.size());
    for (size_t i = 0; i < trail_.size(); ++i)
        ASSERT_EQ(direct_trail[i], trail_[i]) << "after access " << i;
    EXPECT_EQ(drive_query_mismatches, 0u);
}

// The interpreter's one-call register store against the general path.
TEST_P(DeviceService, DirectRegisterStoresAgreeWithTheGeneralPath)
{
    entry_ = Entry::CpuIo;
    const std::vector<Read> direct = run(Mode::Lazily, true);
    const std::vector<std::string> direct_trail = std::move(trail_);
    trail_.clear();
    entry_ = Entry::CpuGeneral;
    const std::vector<Read> general = run(Mode::Lazily, true);
    expect_same(direct, general, "direct stores against the general path");
    ASSERT_EQ(direct_trail.size(), trail_.size());
    for (size_t i = 0; i < trail_.size(); ++i)
        ASSERT_EQ(direct_trail[i], trail_[i]) << "after access " << i;
}

// Polls of I_STAT in a row keep the idle devices' answers (the interrupt
// controller's, the DMA's, the drive's) from the first; every call from
// outside that can change one of them must drop what was kept.
class QuietAnswers : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        psx_cycles_reset_for_boot();
        dma_init();
        mdec_init();
        timers_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        sio_init();
        spu_init();
        cdrom_init(disc_.cue());
        gpu_init();
        g_psx_service_lazy = 1;
    }
    void TearDown() override
    {
        cdrom_init(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        Machine::TearDown();
    }
    DataDisc disc_;
};

void no_pump() {}

TEST_F(QuietAnswers, EveryCallThatCanChangeThemDropsThem)
{
    std::vector<uint8_t> drive(cdrom_snapshot_bytes()), dma(dma_snapshot_bytes()), spu(spu_snapshot_bytes()),
        irq(interrupts_snapshot_bytes());
    ASSERT_GT(cdrom_snapshot_write(drive.data(), (uint32_t)drive.size()), 0);
    dma_snapshot_write(dma.data());
    spu_snapshot_write(spu.data());
    PstW w;
    pst_w_init(&w, irq.data(), irq.size());
    ASSERT_GT(interrupts_snapshot_write(&w), 0);
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
        {"lid opened", [] { debug_force_cd_reinsert(); }},
        {"drive state loaded", [&] { cdrom_snapshot_read(drive.data(), (uint32_t)drive.size()); }},
        {"DMA state loaded", [&] { dma_snapshot_read(dma.data(), (uint32_t)dma.size()); }},
        {"SPU state loaded", [&] { spu_snapshot_read(spu.data(), (uint32_t)spu.size()); }},
        {"interrupt state loaded", [&] { interrupts_snapshot_read(irq.data(), (uint32_t)irq.size()); }},
        {"clock resynchronised", [] { psx_cycles_resync_after_restore(nullptr); }},
        {"line raised", [] { psx_irq_raise(9, 0); }},
        {"devices serviced", [] { psx_devices_service_to_now(); }},
        {"drive advanced", [] { cdrom_advance(100); }},
        {"drive register read", [] { (void)cdrom_read(0x1F801800u); }},
        {"DMA reset", [] { dma_init(); }},
        {"SPU reset", [] { spu_init(); }},
        {"audio pump set", [] { psx_set_midframe_audio_pump(no_pump); psx_set_midframe_audio_pump(nullptr); }},
        {"timer read", [] { (void)psx_read_half(0x1F801100u); }},
    };
    for (const Call& c : calls) {
        for (int i = 0; i < 3; ++i) {
            psx_advance_cycles(20);
            (void)psx_read_word(I_STAT);
            psx_write_word(I_STAT, 0);
            (void)psx_read_word(I_STAT);
        }
        ASSERT_GT(g_psx_devices_quiet_until, psx_get_cycle_count()) << "kept before: " << c.name;
        c.call();
        EXPECT_EQ(g_psx_devices_quiet_until, 0u) << c.name;
    }
}

TEST_F(QuietAnswers, GpustatPolledWhileTheGpuDrawsLeavesTheDevicesBehind)
{
    // GPUSTAT's ready bits follow the clock, not the devices: polls while
    // a fill is drawn keep the answers as polls of I_STAT do, and the bits
    // turn at the fill's last cycle.
    psx_advance_cycles(20);
    (void)psx_read_word(I_STAT);
    for (uint32_t w : {0x02123456u, 0u, 256u << 16 | 1008u})
        psx_write_word(0x1F801810u, w);
    const uint64_t ready = gpu_busy_ready_cycle(), services = psx_device_service_calls;
    ASSERT_GT(ready, psx_get_cycle_count() + 30000u) << "the fill keeps the GPU drawing";
    uint32_t polls = 0;
    uint64_t busy_at = 0;
    while (!(psx_read_word(0x1F801814u) & (1u << 26)) && polls < 100000) {
        busy_at = psx_get_cycle_count();
        psx_advance_cycles(7);
        ++polls;
    }
    EXPECT_LT(busy_at, ready);
    EXPECT_GE(psx_get_cycle_count(), ready);
    EXPECT_LT(psx_get_cycle_count(), ready + 7);
    EXPECT_LT((psx_device_service_calls - services) * 8, polls) << "polls while drawing left the devices behind";
    EXPECT_GT(g_psx_devices_quiet_until, psx_get_cycle_count()) << "and kept their answers";
}

TEST_F(QuietAnswers, Gp0WordsKeepTheAnswersButAnInterruptOrOtherStoreDropsThem)
{
    // A GP0 word needs no device brought to now: the answers stand past it
    // and the GPUSTAT poll before the next word is kept (the run then keeps
    // what it asked of the machine). A word that raises the GPU's interrupt
    // changes the interrupt controller's answer, and any other register
    // store goes the general way, which drops them.
    const struct {
        const char* name;
        uint32_t addr, word;
        bool kept;
    } cases[] = {
        {"draw mode", 0x1F801810u, 0xE1000400u, true},
        {"texture cache clear", 0x1F801810u, 0x01000000u, true},
        {"interrupt request", 0x1F801810u, 0x1F000000u, false},
        {"display enable", 0x1F801814u, 0x03000000u, false},
        {"interrupt mask", 0x1F801074u, 0u, false},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) {
            psx_advance_cycles(20);
            (void)psx_read_word(I_STAT);
            psx_write_word(I_STAT, 0);
            (void)psx_read_word(I_STAT);
        }
        ASSERT_GT(g_psx_devices_quiet_until, psx_get_cycle_count()) << "kept before: " << c.name;
        ASSERT_EQ(psx_cpu_store_io(c.addr, c.word, 4), 1) << c.name;
        EXPECT_EQ(psx_io_store_kept(), c.kept) << c.name;
        psx_advance_cycles(3);
        const uint64_t mark = psx_io_load_mark();
        (void)psx_cyc_load_word(&cpu, 0x1F801814u, 8, 1u << 9);
        EXPECT_EQ(psx_io_load_kept(mark), c.kept) << "the GPUSTAT poll after the " << c.name;
    }
    EXPECT_EQ(gpu_read_gpustat() >> 24 & 1u, 1u) << "the request raised the GPU's interrupt";
}

TEST_F(QuietAnswers, Gp0WordWhileAnEndlessListRunsFollowsTheListWordsBeforeIt)
{
    // A node linked to itself sends the GPU draw mode 5 for ever. Polls of
    // I_STAT keep the answers while it runs; a CPU draw mode stored later
    // must reach the GPU after the list words up to its cycle, so GPUSTAT
    // at that cycle shows it, and the list's mode again once a node more
    // is walked. The word goes through the interpreter's register store and
    // through the bus.
    psx_write_word(0x1F8010F0u, 0x00000800u);
    psx_write_word(0x1F801814u, 0x04000002u);
    psx_write_word(0x2800u, 0x01002800u);
    psx_write_word(0x2804u, 0xE1000005u);
    psx_write_word(0x1F8010A0u, 0x2800u);
    psx_write_word(0x1F8010A4u, 0);
    psx_write_word(0x1F8010A8u, 0x01000401u);
    const struct {
        const char* name;
        bool io;
        uint32_t gap, mode;
    } cases[] = {{"register store", true, 200, 0x00Au}, {"bus store", false, 200, 0x003u},
                 {"register store at once", true, 0, 0x006u}, {"bus store at once", false, 0, 0x00Cu},
                 {"register store a cycle on", true, 1, 0x009u}};
    for (const auto& c : cases) {
        for (int i = 0; i < 40; ++i) {
            psx_advance_cycles(7);
            (void)psx_read_word(I_STAT);
        }
        ASSERT_GT(g_psx_devices_quiet_until, psx_get_cycle_count()) << "kept before the " << c.name;
        ASSERT_EQ(gpu_read_gpustat() & 0x7FFu, 5u) << "the list's mode before the " << c.name;
        psx_advance_cycles(c.gap);
        const uint32_t word = 0xE1000000u | c.mode;
        if (c.io)
            ASSERT_EQ(psx_cpu_store_io(0x1F801810u, word, 4), 1) << c.name;
        else
            psx_write_word(0x1F801810u, word);
        EXPECT_EQ(psx_read_word(0x1F801814u) & 0x7FFu, c.mode) << "GPUSTAT at the " << c.name;
        psx_advance_cycles(300);
        EXPECT_EQ(psx_read_word(0x1F801814u) & 0x7FFu, 5u) << "GPUSTAT once the list walked on after the " << c.name;
    }
    EXPECT_TRUE(dma_transfer_in_flight()) << "the list still runs";
}

TEST_F(QuietAnswers, IstatPolledBetweenStreamedSectorsKeepsTheAnswers)
{
    // Between sectors a drive reading at the console's pace only counts
    // down: polls of I_STAT keep the answers up to the next sector.
    const auto wait = [] {
        for (int n = 0; n < 200000 && !(psx_read_word(I_STAT) & 4u); ++n)
            psx_advance_cycles(13);
        ASSERT_TRUE(psx_read_word(I_STAT) & 4u) << "the drive answered";
        psx_write_byte(CD, 1);
        psx_write_byte(CD + 3, 0x1F);
        psx_write_word(I_STAT, ~4u);
    };
    psx_write_byte(CD, 1);
    psx_write_byte(CD + 2, 0x1F);
    psx_write_byte(CD, 0);
    psx_write_byte(CD + 1, 0x0A);  // Init
    wait();
    wait();
    psx_write_byte(CD, 0);
    for (uint8_t p : {0x00, 0x02, 0x10})
        psx_write_byte(CD + 2, p);
    psx_write_byte(CD + 1, 0x02);  // Setloc
    wait();
    psx_write_byte(CD, 0);
    psx_write_byte(CD + 1, 0x06);  // ReadN
    wait();
    wait();  // the first sector
    ASSERT_TRUE(cdrom_data_read_active());
    ASSERT_TRUE(cdrom_advance_only_counts_down());
    for (int i = 0; i < 3; ++i) {
        psx_advance_cycles(13);
        (void)psx_read_word(I_STAT);
    }
    EXPECT_GT(g_psx_devices_quiet_until, psx_get_cycle_count()) << "the answers kept while the stream counts down";
    wait();  // and the next sector still comes
}

INSTANTIATE_TEST_SUITE_P(Traffic, DeviceService, ::testing::ValuesIn(traffic()),
                         [](const auto& info) { return std::string(info.param.name); });

// An endless GPU list between accesses further apart than a service walks
// of it (each service moves it a bounded number of words): served lazily,
// it must still move by each access's bounded share, as when every access
// serves the devices. A state load in between starts afresh.
std::vector<Traffic> sparse_list_traffic()
{
    const std::vector<Step> start = {{W32, 0x1F8010F0u, 0x00000800u, 0}, {W32, 0x1F8010F4u, 0x00840000u, 0},
                                     {W32, 0x1F801814u, 0x04000002u, 0}, {W32, 0x3000u, 0x03003000u, 0},
                                     {W32, 0x3004u, 0, 0},                {W32, 0x3008u, 0xE0000000u, 0},
                                     {W32, 0x300Cu, 0, 0},                {W32, 0x1F8010A0u, 0x3000u, 0},
                                     {W32, 0x1F8010A4u, 0, 0},            {W32, 0x1F8010A8u, 0x01000401u, 0}};
    std::vector<Traffic> t;
    std::vector<Step> polls = start;
    for (const Step& st : std::vector<Step>{{POLL, 0, 5000, 30},
                                            {LIST, 0, 0, 0},
                                            {CPOLL32, 0x1F801120u, 4500, 20},
                                            {LIST, 0, 0, 0},
                                            {POLL, 0, 9000, 12},
                                            {RUN, 0, 0, 40000},
                                            {POLL, 0, 3000, 20},
                                            {W32, 0x3004u, 0x05000000u, 0},
                                            {POLL, 0, 6000, 10},
                                            {LIST, 0, 0, 0},
                                            {W32, 0x3000u, 0x03FFFFFFu, 0},
                                            {POLL, 0, 4700, 10},
                                            {LIST, 0, 0, 0}})
        polls.push_back(st);
    t.push_back({"PollsApart", polls, 3});
    std::vector<Step> reload = start;
    for (const Step& st : std::vector<Step>{{POLL, 0, 5000, 10}, {SAVE, 0, 0, 0}, {POLL, 0, 7000, 10},
                                            {LOAD, 0, 0, 0},     {POLL, 0, 4200, 10}, {LIST, 0, 0, 0},
                                            {W32, 0x3000u, 0x03FFFFFFu, 0}, {POLL, 0, 4400, 10}, {LIST, 0, 0, 0}})
        reload.push_back(st);
    t.push_back({"StateLoadedBetweenPolls", reload, 3});
    return t;
}

class SparseListPolls : public DeviceService {};

TEST_P(SparseListPolls, WalkAsFarAsAServiceAtEveryAccess)
{
    const std::vector<Read> eager = run(Mode::AtEveryAccess, true);
    const std::vector<Read> lazy = run(Mode::Lazily, true);
    bool raised = false;
    for (const Read& r : eager)
        raised |= r.addr == I_STAT && (r.value >> 3 & 1u);
    EXPECT_TRUE(raised) << "the list never ended";
    expect_same(lazy, eager, "lazily against a service at every access");
    EXPECT_LT(services * 2, accesses) << "most polls left the devices behind";
}

INSTANTIATE_TEST_SUITE_P(EndlessList, SparseListPolls, ::testing::ValuesIn(sparse_list_traffic()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
