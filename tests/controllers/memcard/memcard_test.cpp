// Memory cards through serial port 0 and their files: the card's sector
// transcripts and checksums, the FLAG byte, failed and refused writes, card
// files with trailing blocks, crash-safe publication, rebinding.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "controllers/sio_card_diag.h"
#include "controllers/sio_diag.h"
#include "machine/psx_clock.h"
#include "bus/psx_mmio.h"
#include "test_support.h"

namespace {

using V = std::vector<uint8_t>;
using psx_test::TempDir;

// Both vectors are indexed by the byte sent: rx[i] is what came back while byte i went out, and
// ack[i] tells whether the acknowledge line was seen after it. Since the card answers one step
// behind, an address byte sent at index 5 is echoed at index 6.
struct Reply {
    V rx;
    std::vector<bool> ack;
};

// One card exchange on a port, byte by byte with the port's pacing.
Reply exchange(const V& bytes, int port = 0)
{
    Reply r;
    // The port number goes in bit 13, so port 0 is selected with 0x0003 and port 1 with 0x2003.
    // The select stays up for the whole loop, because dropping it would end the card's command.
    sio_write(0x1F80104Au, 0x0003u | (uint32_t)port << 13);
    for (uint8_t b : bytes) {
        sio_write(0x1F801040u, b);
        sio_advance(1088);
        // The reply is read only after the emulated clock has moved on 1088 cycles. Reading it
        // also empties the receive register before the next byte is sent.
        r.rx.push_back((uint8_t)sio_read(0x1F801040u));
        sio_advance(170);
        // The acknowledge comes later than the data, so the status is sampled after another 170
        // cycles. Bit 7 is the live level of the line, not a latched flag, so the moment of
        // sampling matters.
        r.ack.push_back((sio_read(0x1F801044u) & 0x80) != 0);
        // Bit 4 acknowledges the port's latched interrupt. The register is read back first so that
        // the select and port bits are kept.
        sio_write(0x1F80104Au, sio_read(0x1F80104Au) | 0x10);
    }
    // Clearing the control register drops the select, which is what ends the transaction. A short
    // byte list therefore acts as an aborted command.
    sio_write(0x1F80104Au, 0);
    return r;
}

// Builds a full 140-byte read of one sector. The address goes high byte first, so sector 0x1A5 is
// sent as 0x01, 0xA5. No range check is made, which lets a test ask for sector 0x400.
V read_cmd(int sector)
{
    V b = {0x81, 0x52, 0, 0, (uint8_t)(sector >> 8), (uint8_t)sector};
    // The 134 zero bytes clock out the rest of the reply: 4 bytes of 5C 5D and the echoed address,
    // 128 of data, the checksum and the end status. In the reply, data is thus at 10 to 137, the
    // checksum at 138 and the status at 139.
    b.resize(b.size() + 134, 0);
    return b;
}

// Builds a 138-byte write: 6 bytes of command and address, 128 of data, the checksum, and 3 zeros
// to collect 5C, 5D and the status. A nonzero checksum_delta spoils the checksum while leaving the
// address and data as they should be.
V write_cmd(int sector, const V& data, int checksum_delta = 0)
{
    const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
    uint8_t sum = msb ^ lsb;
    for (uint8_t d : data)
        sum ^= d;
    V b = {0x81, 0x57, 0, 0, msb, lsb};
    for (uint8_t d : data)
        b.push_back(d);
    // The delta is added and then cut to 8 bits. A delta of 0x80 therefore flips just the top bit,
    // and a delta of 1 changes at least the lowest bit.
    b.push_back((uint8_t)(sum + checksum_delta));
    b.resize(b.size() + 3, 0);
    return b;
}

// Makes sector data that depends on the seed. Neighbouring bytes differ by 7 modulo 256, so a
// shifted or repeated byte shows up in a comparison.
V pattern(uint8_t seed)
{
    V d(128);
    for (int i = 0; i < 128; ++i)
        d[i] = (uint8_t)(seed + i * 7);
    return d;
}

V file_bytes(const std::string& path) { return psx_test::read_file(path); }

std::string hex(const V& d)
{
    std::string s;
    // Room for two hex digits and the terminating zero that snprintf writes.
    char b[3];
    for (uint8_t v : d) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// The expected image, made by an independent script from the card format.
V expected_card(const TempDir& dir, int sector = -1, const V& data = {})
{
    // With sector left at -1 the script gets no sector argument and the result stands for a
    // freshly formatted card. Otherwise that one sector holds the given data.
    std::vector<std::string> argv = {PSX_PYTHON, PSX_MAKE_CARD, dir / "expected.mcd"};
    if (sector >= 0) {
        argv.push_back(std::to_string(sector));
        argv.push_back(hex(data));
    }
    const auto r = psx_test::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    // The output name is reused by later calls, so the bytes are returned by value and earlier
    // results stay usable. It also lies in the test's folder, beside the cards, under a name no
    // slot uses.
    return file_bytes(dir / "expected.mcd");
}

// Each test starts with both ports reset and two cards in a folder of its own. The cards are
// created by memcard_init, since the folder has none yet.
class Memcard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock, the interrupt registers and the port are reset before the cards are bound, so
        // that no state of an earlier test reaches the first exchange.
        psx_cycles_reset_for_boot();
        i_stat = i_mask = 0;
        sio_init();
        memcard_init(dir.path().string().c_str());
    }
    // Both slots are unbound here while the folder still exists: dir is a member, so it is
    // destroyed only after TearDown.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    TempDir dir;
};

// The size is 1024 sectors of 128 bytes, or 16 blocks of 8192. The first block holds the
// directory, which leaves the 15 that the summary reports.
TEST_F(Memcard, MissingCardsAreCreatedFormatted)
{
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), expected_card(dir));
    EXPECT_EQ(file_bytes(dir / "card2.mcd"), expected_card(dir));
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path((dir / "card1.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(s.size_bytes, 131072);
}

// Sector 0 holds 0x4D, 0x43 and, in its last byte, their XOR 0x0E. The whole sector therefore XORs
// to zero, and with address 0x0000 the transfer checksum is 0x00 as well.
TEST_F(Memcard, ReadTranscriptsCarryTheirChecksums)
{
    const Reply r = exchange(read_cmd(0));
    const V head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
    EXPECT_EQ(V(r.rx.begin(), r.rx.begin() + 10), head);
    V data(128, 0);
    data[0] = 0x4D;
    data[1] = 0x43;
    data[127] = 0x0E;
    EXPECT_EQ(V(r.rx.begin() + 10, r.rx.begin() + 138), data);
    EXPECT_EQ(r.rx[138], 0x00) << "checksum";
    EXPECT_EQ(r.rx[139], 0x47);
    EXPECT_TRUE(r.ack[138]);
    // The last byte gets no acknowledge, as nothing follows it. The checksum before it still does.
    EXPECT_FALSE(r.ack[139]);

    // 0x400 is the first sector past the end, as the card has 0x000 to 0x3FF. The data reads as
    // 0xFF, whose 128 copies XOR to zero, so the checksum is just the address: 0x04 ^ 0x00. The
    // end status is 0xFF, not 0x47.
    const Reply out = exchange(read_cmd(0x400));
    EXPECT_EQ(V(out.rx.begin() + 10, out.rx.begin() + 138), V(128, 0xFF));
    EXPECT_EQ(out.rx[138], 0x04);
    EXPECT_EQ(out.rx[139], 0xFF);

    EXPECT_EQ(exchange({0x81, 0x53, 0, 0, 0, 0, 0, 0}).rx, (V{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    const CardReadSummary* sum = nullptr;
    EXPECT_GE(card_read_summary_get(&sum), 2u);
}

// The file is compared right after the exchange, with no separate flush call, so the write must
// have reached it by the time the status byte is answered.
TEST_F(Memcard, WritePublishesTheFileAndClearsTheFlag)
{
    const V data = pattern(0x31);
    const Reply w = exchange(write_cmd(5, data));
    EXPECT_EQ(V(w.rx.begin(), w.rx.begin() + 7), (V{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x05}));
    EXPECT_EQ(V(w.rx.end() - 3, w.rx.end()), (V{0x5C, 0x5D, 0x47}));
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), expected_card(dir, 5, data));
    const Reply r = exchange(read_cmd(5));
    // FLAG is 0x08 on a newly bound card and drops to 0x00 with the first good write. Each port
    // has its own, which the read on port 1 checks.
    EXPECT_EQ(r.rx[1], 0x00) << "FLAG after the first write";
    EXPECT_EQ(V(r.rx.begin() + 10, r.rx.begin() + 138), data);
    EXPECT_EQ(exchange(read_cmd(5), 1).rx[1], 0x08) << "the other port keeps its FLAG";

    // The delta of 1 gives a wrong checksum, answered by 0x4E. The file must still equal the image
    // with only sector 5 written.
    const Reply bad = exchange(write_cmd(6, pattern(0x77), 1));
    EXPECT_EQ(bad.rx.back(), 0x4E);
    EXPECT_EQ(file_bytes(dir / "card1.mcd"), expected_card(dir, 5, data)) << "a bad checksum writes nothing";
}

TEST_F(Memcard, CardGoneBeforeTheAddressAnswersAsAbsent)
{
    // Sector 7 is filled first, so that any data leaking into the later reply would differ from
    // the expected 0xFF.
    exchange(write_cmd(7, pattern(1)));
    // Select, command and ID bytes, then the card's file is unbound.
    sio_write(0x1F80104Au, 0x0003u);
    // Sends one byte with the same total pace as exchange, 1088 + 170 cycles, but leaves the
    // select up so that the card can be taken away in mid-command.
    auto byte = [](uint8_t b) {
        sio_write(0x1F801040u, b);
        sio_advance(1258);
        return (uint8_t)sio_read(0x1F801040u);
    };
    // Five bytes are sent here, the last being the high address byte. The card goes before the low
    // byte, so the sector is never fully named.
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00})
        byte(b);
    memcard_rebind_path(0, "");
    EXPECT_EQ(byte(0x07), 0xFF);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    V rest;
    // 5 bytes, the low address byte and these 134 make up the usual 140, so the host clocks a
    // whole read while nothing answers.
    for (int i = 0; i < 134; ++i)
        rest.push_back(byte(0));
    EXPECT_EQ(rest, V(134, 0xFF)) << "no sector data, no checksum";
    sio_write(0x1F80104Au, 0);
}

TEST_F(Memcard, ReplacedCardFailsTheReadInFlight)
{
    sio_write(0x1F80104Au, 0x0003u);
    V rx;
    const V bytes = read_cmd(0);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The replacement falls between the first ID byte and the second. The read runs on to its
        // full length, but must deliver 0xFF as data and as end status and not mix two cards.
        if (i == 3)
            sio_cards_replaced();
        sio_write(0x1F801040u, bytes[i]);
        sio_advance(1258);
        rx.push_back((uint8_t)sio_read(0x1F801040u));
    }
    sio_write(0x1F80104Au, 0);
    EXPECT_EQ(V(rx.begin() + 10, rx.begin() + 138), V(128, 0xFF));
    EXPECT_EQ(rx.back(), 0xFF);
    EXPECT_EQ(exchange(read_cmd(0)).rx.back(), 0x47) << "the next read works";
}

// Returns the newest entry of the log by reference into the port's own ring, so it should be used
// before further exchanges reuse the slot.
const SioTxnEntry& last_txn()
{
    const SioTxnEntry* ring = nullptr;
    int idx = 0, open = 0;
    sio_get_card_txns(&ring, &idx, &open);
    // idx is the slot to be filled next, so the newest entry is the one before it. Adding the
    // capacity before taking the remainder keeps the index from going negative: with idx 0 it
    // gives the last slot.
    return ring[(idx + SIO_TXN_RING_CAP - 1) % SIO_TXN_RING_CAP];
}

TEST_F(Memcard, TransactionLogClosesEachExchangeByHowItEnded)
{
    exchange(read_cmd(9));
    EXPECT_EQ(last_txn().end_reason, 1) << "success";
    EXPECT_EQ(last_txn().byte_count, 140);
    EXPECT_EQ(last_txn().ack_count, 1);
    EXPECT_EQ(last_txn().cmd, 0x52);
    EXPECT_EQ(last_txn().sector, 9);

    // 0x99 is no card command, and it gets a reason of its own, apart from a known command that
    // was cut off.
    exchange({0x81, 0x99});
    EXPECT_EQ(last_txn().end_reason, 5) << "bad command";

    exchange({0x81, 0x52, 0x00});  // the select drops after three bytes
    EXPECT_EQ(last_txn().end_reason, 6) << "aborted otherwise";
    EXPECT_EQ(last_txn().byte_count, 3);
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    int idx = 0, count = 0;
    const SioCardHandoffEntry* h = sio_get_card_handoff(&idx, &count);
    ASSERT_GT(count, 0);
    bool short_read = false;
    // count may exceed the ring's capacity, so the scan stops at whichever is smaller.
    for (int i = 0; i < SIO_HANDOFF_CAP && i < count; ++i)
        short_read |= h[i].kind == 1 && h[i].byte == 0x52;
    EXPECT_TRUE(short_read);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

TEST_F(Memcard, TrailingBlocksAndShortFiles)
{
    const V base = expected_card(dir);
    const V tail = {1, 2, 3, 4, 5};
    V with_tail = base;
    for (uint8_t t : tail)
        with_tail.push_back(t);
    psx_test::write_file(dir / "tail.mcd", with_tail);
    V too_long = base;
    // 262145 is twice the card size plus one byte. Such a file still loads as a card, but saving
    // it is refused with -2 and the guest sees 0x4E, so the file must stay byte for byte the same.
    too_long.resize(262145, 0xAB);
    psx_test::write_file(dir / "long.mcd", too_long);
    // The slot table holds plain pointers, so the paths are kept in named strings that live
    // through the call.
    const std::string tail_path = dir / "tail.mcd", long_path = dir / "long.mcd";
    const MemcardSlotConfig slots[2] = {{tail_path.c_str(), 1}, {long_path.c_str(), 1}};
    memcard_init_slots(dir.path().string().c_str(), slots);
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 1);
    const V data = pattern(9);
    EXPECT_EQ(exchange(write_cmd(3, data)).rx.back(), 0x47);
    V want = expected_card(dir, 3, data);
    for (uint8_t t : tail)
        want.push_back(t);
    EXPECT_EQ(file_bytes(dir / "tail.mcd"), want);
    EXPECT_EQ(exchange(write_cmd(3, data), 1).rx.back(), 0x4E);
    EXPECT_EQ(memcard_last_flush_result(1), -2);
    EXPECT_EQ(file_bytes(dir / "long.mcd"), too_long);

    // One byte less than a card. The file is neither loaded nor formatted over, and the port
    // answers 0xFF as if empty.
    V short_file(131071, 0x11);
    psx_test::write_file(dir / "short.mcd", short_file);
    const std::string short_path = dir / "short.mcd";
    const MemcardSlotConfig one[2] = {{short_path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(dir.path().string().c_str(), one);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(file_bytes(dir / "short.mcd"), short_file);
    EXPECT_EQ(exchange({0x81, 0x52}).rx, (V{0xFF, 0xFF}));
}

TEST_F(Memcard, RebindingKeepsCardsAlreadyInTheNewFolder)
{
    TempDir other;
    // The other folder's card is filled with 0x5A, which matches neither a formatted card nor this
    // test's card, so any overwrite would show.
    V theirs(131072, 0x5A);
    psx_test::write_file(other / "card1.mcd", theirs);
    exchange(write_cmd(2, pattern(4)));
    // The slots are handled separately: -1 reports that card 1 could not move, yet card 2 has
    // moved. Slot 0 stays bound to the file in the old folder.
    EXPECT_EQ(memcard_rebind_dir(other.path().string().c_str()), -1);
    EXPECT_EQ(file_bytes(other / "card1.mcd"), theirs) << "an existing card image is never written over";
    EXPECT_EQ(file_bytes(other / "card2.mcd"), expected_card(dir)) << "card 2 moved where the folder had none";
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), dir / "card1.mcd");
}

// Reads a sector back through the port: the 128 data bytes and the checksum.
std::pair<V, uint8_t> read_back(int sector, int port = 0)
{
    const Reply r = exchange(read_cmd(sector), port);
    return {V(r.rx.begin() + 10, r.rx.begin() + 138), r.rx[138]};
}

// An empty text gives an empty list, and a last line without a newline still counts. Tests can
// thus compare the list to check how many lines were printed.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool is_link(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A missing path gives false.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every kind of file a player may have in a card's place, loaded, written
// through the port and flushed: a card is read from where its image really
// is, saved in the file's own layout, and anything that is not a card is
// left untouched with one line naming it.
TEST_F(Memcard, CardFilesOfEveryKindAreReadAndSavedWithoutLoss)
{
    const V card = expected_card(dir);
    const V data = pattern(0xC5);
    const V saved = expected_card(dir, 3, data);
    // Puts size bytes of header before a card image. The bytes after the signature are a running
    // pattern, so a save that clears or rewrites part of the header fails the comparison. The
    // signature must fit within size.
    auto with_header = [](const std::string& head, size_t size, const V& img) {
        V f(size, 0);
        for (size_t i = 0; i < size; ++i)
            f[i] = (uint8_t)(0x80 + i * 13);
        std::copy(head.begin(), head.end(), f.begin());
        f.insert(f.end(), img.begin(), img.end());
        return f;
    };
    const V gme = with_header("123-456-STD", 3904, card);
    const V gme_blank = [&] {
        V f(3904, 0);
        f.insert(f.end(), card.begin(), card.end());
        return f;
    }();
    const V vgs = with_header("VgsM", 64, card);
    // The length is given because the signature starts with a zero byte, which would otherwise end
    // the string at once.
    const V vmp = with_header(std::string("\0PMV", 4), 128, card);

    // A folder that is not UTF-8 and a path far past 511 bytes whose first
    // 511 bytes are the same for both slots.
    const std::string odd_dir = dir / "ca\xE9rte\xFF";
    std::filesystem::create_directory(odd_dir);
    std::string deep = dir.path().string();
    // Each step adds a slash and 60 characters, so the path grows past 520 while each component
    // stays within the file system's name limit.
    while (deep.size() < 520)
        deep += "/" + std::string(60, 'd');
    std::filesystem::create_directories(deep);

    enum Kind { File, Link, Dangling, Fifo, Folder, Missing };
    struct Case {
        const char* name;
        Kind kind;
        V content;
        std::string path;  // empty: dir / name
        bool present;
        uint8_t write_status;  // 0: no card to write
        V after;               // the file after the write (empty: unchanged)
        const char* line;      // what the one stderr line says (null: none)
    };
    // The dexdrive-size row has the length of a real one, 3904 + 131072, but its signature and the
    // image's first byte are both spoiled, so size alone must not be enough. The psp.vmp row can
    // be read but not written: it is present, answers 0x4E and keeps its bytes.
    const std::vector<Case> cases = {
        {"raw.mcd", File, card, "", true, 0x47, saved, nullptr},
        {"tail.mcd", File, [&] { V f = card; f.resize(card.size() + 700, 0x9C); return f; }(), "", true, 0x47,
         [&] { V f = saved; f.resize(saved.size() + 700, 0x9C); return f; }(), nullptr},
        {"dexdrive.gme", File, gme, "", true, 0x47, with_header("123-456-STD", 3904, saved), nullptr},
        {"blank-header.gme", File, gme_blank, "", true, 0x47,
         [&] { V f(3904, 0); f.insert(f.end(), saved.begin(), saved.end()); return f; }(), nullptr},
        {"connectix.mem", File, vgs, "", true, 0x47, with_header("VgsM", 64, saved), nullptr},
        {"psp.vmp", File, vmp, "", true, 0x4E, {}, "is a PSP/PS3 virtual card image"},
        {"unknown-header.bin", File, with_header("XYZ", 512, card), "", false, 0, {},
         "131584 bytes that are neither a card image nor a card layout known here"},
        {"dexdrive-size.gme", File, [&] { V f = gme; f[0] = 'X'; f[3904] = 0; return f; }(), "", false, 0, {},
         "neither a card image"},
        {"short.mcd", File, V(5000, 0x4D), "", false, 0, {}, "5000 bytes is not a card image"},
        {"huge.mcd", File, V(600000, 0x4D), "", false, 0, {}, "600000 bytes, over the limit"},
        {"link.mcd", Link, card, "", true, 0x47, saved, nullptr},
        {"dangling.mcd", Dangling, {}, "", true, 0x47, saved, nullptr},
        {"fifo.mcd", Fifo, {}, "", false, 0, {}, "a FIFO"},
        {"folder.mcd", Folder, {}, "", false, 0, {}, "is a directory"},
        {"odd", Missing, {}, odd_dir + "/card1.mcd", true, 0x47, saved, nullptr},
        {"deep", Missing, {}, deep + "/" + std::string(40, 'c') + "1.mcd", true, 0x47, saved, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? dir / c.name : c.path;
        std::string check = path;  // where the bytes live
        switch (c.kind) {
        case File: psx_test::write_file(path, c.content); break;
        case Link:
            check = dir / (std::string("target-of-") + c.name);
            psx_test::write_file(check, c.content);
            // A relative target is resolved from the link's own folder, so this also checks that
            // saving does not resolve it from the working directory.
            ASSERT_EQ(symlink(("target-of-" + std::string(c.name)).c_str(), path.c_str()), 0);
            break;
        case Dangling:
            check = dir / "made-through-the-link.mcd";
            ASSERT_EQ(symlink(check.c_str(), path.c_str()), 0);
            break;
        case Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        case Folder: std::filesystem::create_directory(path); break;
        case Missing: break;
        }
        const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
        // The capture spans loading, reading and writing, so the single line allowed is counted
        // over all three.
        testing::internal::CaptureStderr();
        memcard_init_slots(dir.path().string().c_str(), slots);
        const bool present = memcard_is_present(0) == 1;
        // Stays 0 when there is no card, which matches write_status in the rows that are not
        // loaded.
        uint8_t status = 0;
        V first;
        if (present) {
            first = read_back(0).first;
            status = exchange(write_cmd(3, data)).rx.back();
        }
        const std::vector<std::string> err = lines_of(testing::internal::GetCapturedStderr());
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(status, c.write_status);
        if (present) {
            EXPECT_EQ(first, V(card.begin(), card.begin() + 128)) << "the image is read from where it is";
        }
        if (c.line) {
            // This one is an ASSERT because the next checks index err[0].
            ASSERT_EQ(err.size(), 1u);
            EXPECT_NE(err[0].find(path), std::string::npos) << err[0];
            EXPECT_NE(err[0].find(c.line), std::string::npos) << err[0];
        } else {
            EXPECT_EQ(err, std::vector<std::string>{});
        }
        // FIFOs and folders are left out: opening a FIFO to read would wait for a writer, and a
        // folder has no bytes to compare.
        if (c.kind == File || c.kind == Link || c.kind == Dangling || c.kind == Missing) {
            EXPECT_EQ(file_bytes(check), c.after.empty() ? c.content : c.after);
        }
        if (c.kind == Link || c.kind == Dangling) {
            EXPECT_TRUE(is_link(path)) << "the link is kept";
        }
    }
    // Nothing was made beside the cut name of the long path.
    EXPECT_FALSE(std::filesystem::exists(std::string(deep + "/" + std::string(40, 'c') + "1.mcd").substr(0, 511)));

    // Two slots whose paths differ only past byte 511 keep separate files.
    const std::string a = deep + "/" + std::string(40, 'c') + "A.mcd", b = deep + "/" + std::string(40, 'c') + "B.mcd";
    // A path cut at 511 bytes would bind both slots to one file. Writing only through port 0 and
    // finding b still blank shows that they are apart.
    const MemcardSlotConfig two[2] = {{a.c_str(), 1}, {b.c_str(), 1}};
    memcard_init_slots(dir.path().string().c_str(), two);
    EXPECT_EQ(exchange(write_cmd(3, data), 0).rx.back(), 0x47);
    EXPECT_EQ(file_bytes(a), saved);
    EXPECT_EQ(file_bytes(b), card);
}

// The launcher's summary reads a DexDrive file's card, not its header, and
// a FIFO named as a card is summarised without waiting for a writer.
TEST_F(Memcard, SummaryLooksInsideAnotherProgramsLayoutAndNeverWaits)
{
    V gme(3904, 0);
    const char head[] = "123-456-STD";
    std::copy(head, head + 11, gme.begin());
    V img = expected_card(dir);
    // Sector 2 is the directory frame of block 2, reported as block_used[1] since that array
    // counts from zero. Only this byte changes; the frame's last byte is not recomputed, and the
    // block still counts as used.
    img[2 * 128] = 0x51;  // block 2 in use
    gme.insert(gme.end(), img.begin(), img.end());
    psx_test::write_file(dir / "save.gme", gme);
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path((dir / "save.gme").c_str(), &s), 0);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 1);
    EXPECT_EQ(s.block_used[1], 1);
    // The size is that of the whole file, header included: 3904 + 131072 = 134976.
    EXPECT_EQ(s.size_bytes, (int64_t)gme.size());

    const std::string fifo = dir / "fifo.mcd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    MemcardSummary f{};
    ASSERT_EQ(memcard_summary_path(fifo.c_str(), &f), 0);
    EXPECT_EQ(f.exists, 1);
    EXPECT_EQ(f.valid, 0);
}

// A card whose folder turns read-only: the guest is told the write failed,
// the file keeps its last whole image, and one line names the file and why
// (once, not once per sector). The folder is made read-only by a bind
// mount in a private mount namespace, which binds root too.
TEST_F(Memcard, FlushIntoAReadOnlyFolderIsReportedOnce)
{
    // The log lies outside the cards folder, so it stays writable after that folder turns
    // read-only.
    const std::string err_path = dir / "stderr.txt";
    TempDir cards;
    const std::string card_path = cards / "card1.mcd";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The mounts are made private as well, since a new namespace may still share mount events
        // with the old one and the read-only mount would then reach the parent. Exit code 77 tells
        // the parent to skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        const MemcardSlotConfig slots[2] = {{card_path.c_str(), 1}, {nullptr, 0}};
        // The card is created while the folder is still writable, so the later failures come from
        // saving and not from loading.
        memcard_init_slots(cards.path().string().c_str(), slots);
        const std::string folder = cards.path().string();
        // Two calls are needed because a plain bind mount ignores the read-only flag; it takes
        // effect only on the remount.
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(77);
        // Two different sectors are written, so a message printed once per failed write would give
        // two lines.
        const uint8_t first = exchange(write_cmd(3, pattern(1))).rx.back();
        const uint8_t second = exchange(write_cmd(4, pattern(2))).rx.back();
        const int result = memcard_last_flush_result(0);
        memcard_init_slots(nullptr, nullptr);
        // _exit skips destructors and exit handlers, which belong to the parent's copy of the
        // test.
        _exit(first == 0x4E && second == 0x4E && result == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "both writes fail with the error status";
    std::ifstream in(err_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole list is compared, so any extra line from the child, even while unbinding, fails
    // the test.
    EXPECT_EQ(lines_of(text),
              std::vector<std::string>{"tarnwheel: memory card " + card_path + " was not saved: Read-only file system"});
    EXPECT_EQ(file_bytes(card_path), expected_card(dir)) << "the card keeps its last whole image";
}

// Checksums over sectors whose address has a high byte and whose data is
// full of bytes >= 0x80, where a signed or 7-bit sum goes wrong: a
// directory frame's own checksum (XOR of bytes 0 to 126) and the port's
// transfer checksum (XOR of the address bytes and the data), both computed
// by Python. A frame that carries its own checksum XORs to zero, so the
// transfer checksum is tried on save data, with an odd count of high bytes.
TEST_F(Memcard, ChecksumsOverHighBytesAgreeWithAnIndependentSum)
{
    // For sectors 1 to 15 the script fills in byte 127 itself and returns the completed data, so
    // the directory checksum sent to the card is Python's own. Other sectors come back unchanged.
    const char* script =
        "import sys\n"
        "for arg in sys.argv[1:]:\n"
        "    sector, data = arg.split(':')\n"
        "    sector, data = int(sector), bytearray.fromhex(data)\n"
        "    if 1 <= sector <= 15:\n"
        "        frame = 0\n"
        "        for b in data[:127]: frame ^= b\n"
        "        data[127] = frame\n"
        "    xfer = (sector >> 8) ^ (sector & 0xFF)\n"
        "    for b in data: xfer ^= b\n"
        "    print(sector, data.hex(), xfer)\n";
    struct Sector {
        int sector;
        V data;
    };
    std::vector<Sector> sectors;
    V dir_frame(128, 0);
    dir_frame[0] = 0x51;  // first block of a save
    // Bytes 4 to 126 all have the top bit set. Byte 127 is left for the script.
    for (int i = 4; i < 127; ++i)
        dir_frame[i] = (uint8_t)(0x80 | (i * 37));
    sectors.push_back({1, dir_frame});
    for (int sector : {0x1FF, 0x2A5, 0x3C1, 0x100}) {
        V d(128);
        // The first 67 bytes have the top bit set and the other 61 do not. As 67 is odd, the XOR
        // of the data keeps bit 7 set, where an even count would cancel it.
        for (int i = 0; i < 128; ++i)
            d[i] = (uint8_t)((i < 67 ? 0x80 : 0) + ((sector * 31 + i * 57) & 0x7F));
        sectors.push_back({sector, d});
    }
    std::vector<std::string> argv = {PSX_PYTHON, "-c", script};
    for (const Sector& s : sectors)
        argv.push_back(std::to_string(s.sector) + ":" + hex(s.data));
    const auto py = psx_test::run(argv);
    ASSERT_EQ(py.status, 0) << py.output;
    std::istringstream out(py.output);
    for (const Sector& s : sectors) {
        int sector = 0, xfer = 0;
        std::string framed;
        // The script prints in argument order, so line n belongs to sectors[n]; the check on the
        // sector number guards that pairing.
        ASSERT_TRUE(out >> sector >> framed >> xfer);
        ASSERT_EQ(sector, s.sector);
        V data;
        for (size_t i = 0; i + 1 < framed.size(); i += 2)
            data.push_back((uint8_t)std::stoi(framed.substr(i, 2), nullptr, 16));
        SCOPED_TRACE(sector);
        EXPECT_EQ(exchange(write_cmd(sector, data)).rx.back(), 0x47) << "the card takes the right checksum";
        const auto [back, sum] = read_back(sector);
        EXPECT_EQ(back, data);
        EXPECT_EQ(sum, (uint8_t)xfer) << "transfer checksum";
        // This comes after the read-back, with the right data and only bit 7 of the checksum
        // wrong. A comparison that ignored the top bit would accept it.
        EXPECT_EQ(exchange(write_cmd(sector, data, 0x80)).rx.back(), 0x4E) << "off in the top bit";
    }
    MemcardSummary s{};
    ASSERT_EQ(memcard_summary_path((dir / "card1.mcd").c_str(), &s), 0);
    // Only sector 1 carries a used mark, 0x51, so one block is counted. The save data went to
    // sectors far beyond the directory.
    EXPECT_EQ(s.used_blocks, 1);
}

// A child publishes whole-card versions (every byte = the version number)
// as fast as it can; it is killed at a random moment, and the card file is
// then always one complete version.
TEST(MemcardCrash, KilledDuringFlushLeavesOneWholeVersion)
{
    TempDir dir;
    memcard_init(dir.path().string().c_str());  // card1.mcd exists before the first child starts
    // The fixed seed gives the same series of delays on each run, though where the child is when
    // it dies still varies.
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<uint8_t> img(131072);
            // v never stops, but only its low 8 bits are stored, so versions repeat after 256.
            // Each is still uniform, which is all the check relies on.
            for (unsigned v = 1;; ++v) {
                std::fill(img.begin(), img.end(), (uint8_t)v);
                memcard_import_raw(0, img.data());
            }
        }
        // Waits 2 to about 32 milliseconds, so the kill can fall before the first save or anywhere
        // within a later one.
        usleep(2000 + rng() % 30000);
        kill(pid, SIGKILL);
        int status = 0;
        // The child is reaped before the file is read, so nothing is still writing it.
        waitpid(pid, &status, 0);
        const V f = file_bytes(dir / "card1.mcd");
        ASSERT_EQ(f.size(), 131072u) << "round " << round;
        // The formatted image from the start may survive if a child dies before its first save.
        // Its first two bytes differ, so a uniform version is never mistaken for it and skipped.
        const bool formatted = f[0] == 0x4D && f[1] == 0x43;
        if (!formatted) {
            for (size_t i = 1; i < f.size(); ++i)
                ASSERT_EQ(f[i], f[0]) << "round " << round << " byte " << i;
        }
    }
    memcard_init_slots(nullptr, nullptr);
}

}  // namespace
