// Writes the seed inputs of the netplay fuzz targets into two folders:
// PCAP records of a few capability sets, and gate inputs that carry whole
// agreements (the peers' gates run here and their packets to the fuzzed
// gate are recorded, with its own sends and a few clock ticks between).
//   netplay_fuzz_seeds fuzz/corpus/pcap_decode fuzz/corpus/host_gate
#include <cstdio>
#include <string>
#include <vector>

#include "netplay_fuzz_setup.h"

namespace {

void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void record_packet(std::vector<uint8_t>& out, const NpHostPacket& p, int from)
{
    out.push_back(uint8_t(from + 1));
    put32(out, p.epoch);
    put32(out, p.a);
    put32(out, p.b);
    put32(out, p.seen);
    out.push_back(p.slot);
    out.push_back(p.flags);
}

void record_op(std::vector<uint8_t>& out, uint8_t op, uint32_t arg)
{
    out.push_back(uint8_t(0x80 | op));
    put32(out, arg);
    for (int i = 0; i < 14; ++i)
        out.push_back(0);
}

// The agreement of choice c, seen by its fuzzed gate; `peers` stand for
// every other occupied slot.
std::vector<uint8_t> agreement(int c, const np_fuzz::Setup& s)
{
    const np_fuzz::GateChoice choice = np_fuzz::kChoices[c];
    std::vector<uint8_t> out{uint8_t(c)};
    static NpHostGate me, peers[9];
    if (choice.local < 0)
        np_host_gate_observer_init(&me, &s.caps, &s.catalog, choice.occupied, s.session);
    else
        np_host_gate_init(&me, &s.caps, &s.catalog, choice.occupied, uint32_t(choice.local), s.session, s.nonce);
    std::vector<NpHostGate*> others;
    for (uint32_t slot = 0; slot < 9; ++slot) {
        if (!((choice.occupied >> slot) & 1u) || int(slot) == choice.local)
            continue;
        uint8_t nonce[16];
        std::memset(nonce, int(0x20 + slot), sizeof nonce);
        np_host_gate_init(&peers[slot], &s.caps, &s.catalog, choice.occupied, slot, s.session, nonce);
        others.push_back(&peers[slot]);
    }
    for (int round = 0; round < 200 && !np_host_gate_ready(&me); ++round) {
        NpHostPacket p;
        if (np_host_gate_packet(&me, &p))
            for (NpHostGate* o : others)
                np_host_gate_note(o, &p, p.slot);
        record_op(out, 3, 0);
        for (NpHostGate* from : others) {
            if (!np_host_gate_packet(from, &p))
                continue;
            for (NpHostGate* o : others)
                if (o != from)
                    np_host_gate_note(o, &p, p.slot);
            np_host_gate_note(&me, &p, p.slot);
            record_packet(out, p, p.slot);
        }
        if (round % 16 == 0)
            record_op(out, 0, 100);
    }
    record_op(out, 2, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: netplay_fuzz_seeds PCAP_DIR GATE_DIR\n");
        return 2;
    }
    const np_fuzz::Setup s;
    uint8_t buf[PSX_HOST_CAPS_MAX_BYTES];
    PSXHostCapabilities one = s.caps;
    one.offer_count = 1;
    const PSXHostCapabilities sets[] = {s.caps, one};
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
        const size_t n = psx_host_caps_encode(&sets[i], buf, sizeof buf);
        write(std::string(argv[1]) + "/caps" + std::to_string(i), std::vector<uint8_t>(buf, buf + n));
    }
    for (int c = 0; c < 4; ++c)
        write(std::string(argv[2]) + "/agreement" + std::to_string(c), agreement(c, s));
    return 0;
}
