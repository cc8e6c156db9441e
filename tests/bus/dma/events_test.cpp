// What the controller leaves in the execution event ring: a start, a
// delayed completion and a linked list, read back from the ring's tail dump
// through Python's json module.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "dma_fixture.h"
#include "dynamic/event_ring.h"

using namespace dmatest;

namespace {

// The tail's events as "KIND detail aux" lines, as Python's json reads them.
std::string tail_events(int n)
{
    std::string json(size_t(n) * 256 + 512, '\0');
    json.resize((size_t)event_ring_dump_json(json.data(), json.size(), n));
    const auto dir = std::filesystem::temp_directory_path();
    const std::string data = (dir / ("dma_ring_" + std::to_string(::getpid()) + ".json")).string();
    const std::string script = data + ".py";
    std::ofstream(data) << json;
    std::ofstream(script) << "import json,sys\n"
                             "for e in json.load(open(sys.argv[1]))['events']:\n"
                             "  print(e['kind'], e['detail'], int(e['aux'], 16))\n";
    std::string out;
    if (FILE* p = popen((std::string(PSX_PYTHON3) + " " + script + " " + data).c_str(), "r")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, got);
        pclose(p);
    }
    std::filesystem::remove(data);
    std::filesystem::remove(script);
    return out;
}

class DmaEvents : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        // The session's hook: the controller records into the ring above it.
        static const DmaHooks hooks = {event_ring_record_aux, nullptr, nullptr, nullptr};
        dma_set_hooks(&hooks);
        wr(DPCR, 0x0FEDCBA9u);
        event_ring_clear();
    }
    void TearDown() override
    {
        dma_set_hooks(nullptr);
        Dma::TearDown();
    }
};

}  // namespace

// An ordering-table clear completes at once: start, then completion, with
// CHCR as the register holds it at each point (source of ENQ/DEQ: 1 + channel).
TEST_F(DmaEvents, ImmediateTransferRecordsStartAndCompletion)
{
    start(6, 0x100, 4, TRIGGER | STEP_BACK);
    const uint32_t running = START | STEP_BACK, done = STEP_BACK;
    EXPECT_EQ(tail_events(16), "DMA_KICK 6 " + std::to_string(running) + "\nENQ 7 4\nDMA_DONE 6 " +
                                   std::to_string(done) + "\nDEQ 7 " + std::to_string(done) + "\n");
}

// The SPU channel moves its words at once and completes 48 cycles a word
// later: the schedule sits between start and completion.
TEST_F(DmaEvents, DelayedCompletionRecordsItsSchedule)
{
    start(4, 0x4000, 0x00020004u, SYNC_BLOCK | FROM_RAM);
    const uint32_t running = START | SYNC_BLOCK | FROM_RAM, done = SYNC_BLOCK | FROM_RAM;
    const std::string started = "DMA_KICK 4 " + std::to_string(running) + "\nENQ 5 8\nDMA_SCHED 4 " +
                                std::to_string(running) + "\n";
    EXPECT_EQ(tail_events(16), started);
    dma_advance(8 * 48 - 1);
    EXPECT_EQ(tail_events(16), started) << "not complete a cycle early";
    dma_advance(1);
    EXPECT_EQ(tail_events(16),
              started + "DMA_DONE 4 " + std::to_string(done) + "\nDEQ 5 " + std::to_string(done) + "\n");
}

// A linked list is scheduled as channel 2 when its walk starts; a single
// end-marker node then completes it.
TEST_F(DmaEvents, LinkedListRecordsItsSchedule)
{
    put_ram_word(0x300, 0x00FFFFFFu);
    start(2, 0x300, 0, SYNC_LIST | FROM_RAM);
    const uint32_t running = START | SYNC_LIST | FROM_RAM;
    const std::string events = tail_events(16);
    EXPECT_EQ(events.rfind("DMA_KICK 2 " + std::to_string(running) + "\nENQ 3 ", 0), 0u) << events;
    EXPECT_NE(events.find("DMA_SCHED 2 " + std::to_string(running) + "\n"), std::string::npos) << events;
    cycles_until_done(2, 1000);
    const std::string after = tail_events(2);
    EXPECT_EQ(after, "DMA_DONE 2 " + std::to_string(SYNC_LIST | FROM_RAM) + "\nDEQ 3 " +
                         std::to_string(SYNC_LIST | FROM_RAM) + "\n");
}
