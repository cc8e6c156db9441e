// Memory cards in the launcher: the slots' fresh cards and block counts
// against the runtime's own card code and inspector, the card views and
// file dialog, and the card manager over a service editing real card
// files, read back by an independent Python directory reader; cards the
// host keeps (choosing, creating, importing through its checks) and the
// native-save import handshake.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "card_manager_actions.h"
#include "card_service_fixture.h"
#include "card_view.h"
#include "controllers/memcard.h"
#include "launcher_model.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_memcards.h"
#include "launcher_model_save_import.h"
#include "memcard_formatter.h"
#include "startup/launcher_verify.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace cm = card_manager_ui;
using psx_test::TempDir;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened reads as an empty vector instead of throwing, so a lost file shows
// up as a failed comparison with the bytes a test wrote.
Bytes read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation makes the file exactly as long as b; writing a short image over a longer one leaves
// no old tail behind.
void write_bytes(const fs::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// Byte 127 becomes the XOR of bytes 0 to 126, so XOR over the whole 128-byte frame gives zero. It
// has to run after the last field of the frame is set, since a later change to any byte would make
// the stored value stale.
void frame_checksum(unsigned char* f)
{
    unsigned char x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

// A directory chain for one save over the given directory frames.
void put_save(Bytes& img, const std::vector<int>& frames, const std::string& name)
{
    // The numbers in frames serve twice: frame n is the directory entry at n * 128 and also the
    // data block at n * 8192. They must lie in 1 to 15, as block 0 holds the directory itself. For
    // {1, 2}, frame 1 gets type 0x51, size 16384 and link 1, and frame 2 gets type 0x53 and link
    // 0xFFFF.
    for (size_t i = 0; i < frames.size(); ++i) {
        unsigned char* f = img.data() + (size_t)frames[i] * 128;
        memset(f, 0, 128);
        // The first-frame test comes before the last-frame test, so a save of one block is marked
        // 0x51 and not 0x53.
        f[0] = i == 0 ? 0x51 : (i + 1 == frames.size() ? 0x53 : 0x52);
        if (i == 0) {
            const uint32_t size = (uint32_t)frames.size() * 8192;
            memcpy(f + 4, &size, 4);
            // At most 20 bytes of the name are copied. A shorter name ends in zeros because the
            // frame was cleared first.
            memcpy(f + 10, name.data(), std::min<size_t>(name.size(), 20));
        }
        // Links count blocks from zero while frames counts from one, hence the minus one: a chain
        // going on to block 2 stores 1. The last frame stores 0xFFFF, low byte first like the
        // other links.
        const int next = i + 1 < frames.size() ? frames[i + 1] - 1 : 0xFFFF;
        f[8] = (unsigned char)(next & 0xFF);
        f[9] = (unsigned char)(next >> 8);
        frame_checksum(f);
        // Each data block is filled with a value of its own, 0x41 for block 1 and 0x44 for block
        // 4, so the contents of different blocks can be told apart.
        memset(img.data() + (size_t)frames[i] * 8192, 0x40 + frames[i], 8192);
    }
}

Bytes blank_card()
{
    Bytes img(OSTRELUI_MEMCARD_SIZE);
    ostrelui_memcard_format(img.data());
    return img;
}

// Callers declare s and g before the returned model, so both outlive it. Fixtures that need more
// of the game info, such as a card manager or save providers, fill it in before calling, because
// launcher_model_init runs here.
std::unique_ptr<LauncherModel> psx_model(OstrelLauncherCSettings& s, OstrelLauncherCGameInfo& g)
{
    g.platform = "PLAYSTATION";
    g.memcard_inspect = ae_memcard_inspect;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    return m;
}

// ---- Slots -------------------------------------------------------------

TEST(MemcardSlots, NewCardIsAnEmptyFullSizeCard)
{
    TempDir dir;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    auto m = psx_model(s, g);
    const std::string path = dir / "fresh.mcd";
    ASSERT_EQ(launcher_model_new_memcard(m.get(), 0, path.c_str()), 1);
    // 131072 bytes are 16 blocks of 8192: the directory block and 15 blocks for saves.
    EXPECT_EQ(fs::file_size(path), 131072u);
    EXPECT_STREQ(m->s.memcard_path[0], path.c_str());
    EXPECT_TRUE(m->memcard_inspected[0]) << "the runtime's inspector read the new card";
    EXPECT_TRUE(m->memcard_valid[0]);
    // A count of 0 alone would not prove much, as an unread card could give it too; the inspected
    // and valid flags above make it a result of reading the file.
    EXPECT_EQ(launcher_model_memcard_block_count(launcher_model_memcard_blocks_used(m.get(), 0)), 0);
}

TEST(MemcardSlots, FailedNewCardIsReportedAndKeepsTheFile)
{
    TempDir dir;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    auto m = psx_model(s, g);
    const fs::path taken = dir / "mine.mcd";
    const Bytes theirs(1000, 0x5A);
    write_bytes(taken, theirs);
    // Neither parent folder exists, so the file cannot be created. The other path fails for the
    // opposite reason: something is already there.
    const std::string missing_dir = (dir.path() / "no" / "such" / "new.mcd").string();
    for (const std::string& p : {taken.string(), missing_dir}) {
        SCOPED_TRACE(p);
        // Clearing the message before each path keeps the first failure's text from standing in
        // for a missing second one.
        m->card_path_error[1][0] = 0;
        EXPECT_EQ(launcher_model_new_memcard(m.get(), 1, p.c_str()), 0);
        EXPECT_NE(std::string(m->card_path_error[1]).find(fs::path(p).filename().string()), std::string::npos)
            << m->card_path_error[1];
        EXPECT_STREQ(m->s.memcard_path[1], "");
    }
    EXPECT_EQ(read_bytes(taken), theirs);
}

TEST(MemcardSlots, CardWrittenByTheRuntimeShowsItsBlocks)
{
    TempDir dir;
    const std::string path = dir / "card2.mcd";
    // The runtime's card functions report success as 0, whereas the launcher_model calls in these
    // tests return 1 for it.
    ASSERT_EQ(memcard_format_file(path.c_str()), 0);
    // Three one-block saves in blocks 1, 3 and 6, written through the
    // runtime's sector writes and flush.
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(dir.path().c_str(), slots);
    ASSERT_EQ(memcard_is_present(0), 1);
    Bytes img = blank_card();
    // The directory frames are built in memory first. A bare card image is used as scratch space,
    // and only the frames picked out below reach the real card.
    for (int b : {1, 3, 6}) put_save(img, {b}, "BASLUS-0000" + std::to_string(b));
    // Sector b is the 128 bytes at b * 128, which is the directory frame of block b. The data
    // blocks are not written, so the block count has to come from the directory.
    for (int b : {1, 3, 6}) ASSERT_EQ(memcard_write_sector(0, b, img.data() + b * 128), 0) << b;
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), 0);
    memcard_init_slots(nullptr, nullptr);

    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    auto m = psx_model(s, g);
    // Slot 1's preview mask differs from this card's, so only a real read passes.
    launcher_model_set_memcard_path(m.get(), 1, path.c_str());
    ASSERT_TRUE(m->memcard_inspected[1]);
    // Bit n stands for block n + 1: blocks 1, 3 and 6 set bits 0, 2 and 5, which is 0x01 + 0x04 +
    // 0x20 = 0x25.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x25);
    EXPECT_EQ(launcher_model_memcard_block_count(launcher_model_memcard_blocks_used(m.get(), 1)), 3);
    EXPECT_EQ(launcher_model_memcard_block_count(0xFFFF), 15) << "bit 15 is not a block";
}

TEST(MemcardSlots, ToggleAndSlotCount)
{
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    auto m = psx_model(s, g);
    // The starting value is whatever launcher_model_init left in the settings, so the test
    // compares against it instead of assuming on or off.
    const int before = m->s.memcard_enabled[0];
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->s.memcard_enabled[0], before ? 0 : 1);
    launcher_model_toggle_memcard(m.get(), 2);  // no such slot: nothing
    m->memcard_slots = 1;
    // The second argument is an upper limit and the smaller number wins: 1 slot under a limit of 2
    // gives 1, and 3 slots under the same limit give 2.
    EXPECT_EQ(launcher_model_memcard_slot_count(m.get(), 2), 1);
    m->memcard_slots = 3;
    EXPECT_EQ(launcher_model_memcard_slot_count(m.get(), 2), 2);
}

// ---- Cards the host keeps ---------------------------------------------------

// A host with two card slots over a real folder: it accepts files that
// exist and end in ".raw", creates empty ones, and imports by copying into
// its own folder.
struct HostCards {
    fs::path store;
    int creates = 0, imports = 0;
    // import_empty makes an import report success without naming a file. quiet_refusal makes the
    // validator refuse without writing a reason, which brings out the model's own fallback text.
    bool import_empty = false, quiet_refusal = false;
    // The path of the latest inspection, which shows whether the model looked at the host's copy
    // or at the file the user named.
    std::string inspected;
};
// The callbacks ignore their context argument and reach the current fixture through this pointer.
// It is set in SetUp and is null between tests, so no callback may run outside that span.
HostCards* g_host;

// Returns 0 to accept and nonzero to refuse. A name that is only ".raw", a folder ending in ".raw"
// and a missing file are all refused.
int hc_validate(void*, int, const char* path, char* err, size_t cap)
{
    const std::string p = path;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".raw") == 0 && fs::is_regular_file(p)) return 0;
    if (!g_host->quiet_refusal) snprintf(err, cap, "Not a card this host reads: %s", p.c_str());
    return 1;
}
// Writes 64 zero bytes, a size the PSX formatter would not produce, so the file's length tells
// which code created the card.
int hc_create(void*, int, const char* path, char*, size_t)
{
    ++g_host->creates;
    std::ofstream(path, std::ios::binary) << std::string(64, '\0');
    return 0;
}
int hc_import(void*, int slot, const char* source, char* out, size_t cap, char*, size_t)
{
    ++g_host->imports;
    // Returns 0, the success value, while out stays unwritten; the model has to notice the missing
    // path by itself.
    if (g_host->import_empty) return 0;
    const fs::path dst = g_host->store / ("slot" + std::to_string(slot) + ".raw");
    fs::copy_file(source, dst, fs::copy_options::overwrite_existing);
    snprintf(out, cap, "%s", dst.c_str());
    return 0;
}
int hc_inspect(void*, int, const char* path, OstrelLauncherCCardInfo* out)
{
    g_host->inspected = path;
    out->valid = 1;
    out->capacity = 15;
    out->used = 40;  // more than the card holds: the model clamps it
    return 0;
}

const char* const kRawPatterns[] = {"*.raw"};
// The two rows leave different text fields null, so the model is run with each of these optional
// texts absent in one slot or the other.
const OstrelLauncherCCardPathSlot kHostSlots[2] = {{"Slot A", nullptr, kRawPatterns, 1, "Raw card"},
                                                   {nullptr, "Insert a card", kRawPatterns, 1, nullptr}};

// The model reads paths through the pointer in g while it runs: tests change enable_switch,
// slot_count or resolve_empty after SetUp and see the effect at once. The model is declared last
// and so is destroyed before the structures it refers to.
class HostCardModel : public ::testing::Test {
protected:
    TempDir dir;
    HostCards host;
    OstrelLauncherCCardPaths paths{};
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    void SetUp() override
    {
        host.store = dir / "store";
        fs::create_directories(host.store);
        g_host = &host;
        paths.slots = kHostSlots;
        paths.slot_count = 2;
        paths.validate = hc_validate;
        paths.create = hc_create;
        paths.import_file = hc_import;
        paths.inspect = hc_inspect;
        g.platform = "NINTENDO GAMECUBE";
        g.card_paths = &paths;
        launcher_model_init(m.get(), &s, &g, nullptr);
    }
    void TearDown() override
    {
        // Release comes before g_host is cleared, because the host callbacks dereference that
        // pointer without checking it.
        launcher_model_release(m.get());
        g_host = nullptr;
    }
};

TEST_F(HostCardModel, SelectionRefusalsSayWhy)
{
    ASSERT_EQ(launcher_model_host_card_slot_count(m.get()), 2);
    const fs::path good = dir / "a.raw";
    std::ofstream(good) << "x";
    // The cases share one model and run in order. Only the first is accepted; the other four must
    // each leave its path in the slot, which is checked after the loop.
    struct Case {
        const char* what;
        std::string path;
        int create;
        bool session;
        int want;
        std::string error;
    } cases[] = {
        {"a readable card", good.string(), 0, false, 1, ""},
        {"the host refuses", std::string(dir / "a.txt"), 0, false, 0, "Not a card this host reads: " + std::string(dir / "a.txt")},
        {"in a session", good.string(), 0, true, 0, "Close the game before changing memory cards."},
        {"too long", std::string(600, 'x'), 0, false, 0, "The memory-card path is too long."},
        {"create without a name", "", 1, false, 0, "Creating memory cards is unavailable."},
    };
    for (const Case& c : cases) {
        // The session case uses the same good file as the first one, so the session flag is the
        // only possible cause of its refusal.
        m->in_session = c.session ? 1 : 0;
        EXPECT_EQ(launcher_model_select_card_path(m.get(), 0, c.path.c_str(), c.create), c.want) << c.what;
        EXPECT_EQ(std::string(m->card_path_error[0]), c.error) << c.what;
    }
    m->in_session = 0;
    EXPECT_STREQ(m->s.memcard_path[0], good.c_str()) << "refusals keep the card that was taken";
    EXPECT_TRUE(m->host_card_inspected[0]);
    EXPECT_EQ(m->host_card_info[0].used, 15) << "use is clamped to the capacity";

    // With no reason from the host, the model must supply its own sentence instead of showing an
    // empty error.
    host.quiet_refusal = true;
    EXPECT_EQ(launcher_model_select_card_path(m.get(), 1, "nope", 0), 0);
    EXPECT_STREQ(m->card_path_error[1], "The host rejected this memory card.");
    EXPECT_EQ(launcher_model_select_card_path(m.get(), 2, good.c_str(), 0), 0) << "no third slot";
}

TEST_F(HostCardModel, CreateImportAndTheSlotFileGoThroughTheHost)
{
    const fs::path made = dir / "new.raw";
    // New and Browse on a host-card console reach the host, not the PSX formatter.
    EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, made.c_str()), 1);
    EXPECT_EQ(host.creates, 1);
    // The 64 bytes come from hc_create; a card from the PSX formatter would be 131072 bytes long.
    EXPECT_EQ(fs::file_size(made), 64u);
    EXPECT_STREQ(m->s.memcard_path[0], made.c_str());

    const fs::path src = dir / "theirs.raw";
    std::ofstream(src) << "card";
    EXPECT_EQ(launcher_model_import_card_path(m.get(), 1, src.c_str()), 1);
    const fs::path stored = host.store / "slot1.raw";
    EXPECT_STREQ(m->s.memcard_path[1], stored.c_str()) << "the host's copy is used";
    // Inspection has to follow the stored copy, since that is the file the slot now uses. Looking
    // at the source could report on a file that later changes or goes away.
    EXPECT_EQ(host.inspected, stored.string());

    host.import_empty = true;
    EXPECT_EQ(launcher_model_import_card_path(m.get(), 1, src.c_str()), 0) << "an import with no path is refused";
    EXPECT_STREQ(m->card_path_error[1], "The host rejected this memory card.");
    EXPECT_STREQ(m->s.memcard_path[1], stored.c_str());

    // This setter also passes through the host's validator, which refuses the missing file, so
    // slot 0 keeps the card created above.
    launcher_model_set_memcard_path(m.get(), 0, (dir / "missing.raw").c_str());
    EXPECT_STREQ(m->s.memcard_path[0], made.c_str());
    EXPECT_NE(std::string(m->card_path_error[0]), "");
}

// A slot switched on without a card asks the host for its default one: a
// path the host makes and accepts is taken and inspected; a refusal keeps
// the host's reason, or says the default card could not be prepared.
TEST_F(HostCardModel, AnEmptySlotGetsTheHostsDefaultCard)
{
    // The resolver must be a plain function pointer, so its lambda cannot capture anything;
    // statics carry the answer in and the call count out.
    static int s_resolves;
    static std::string s_answer, s_reason;
    // The static outlives a single run of the test, so the count starts again here for repeated
    // runs in one process.
    s_resolves = 0;
    paths.resolve_empty = [](void*, int slot, char* out, size_t cap, char* err, size_t err_cap) {
        ++s_resolves;
        // Only whether s_answer is empty matters. Its text is not used as a path; the path is
        // built from the slot number, giving default1.raw for slot 1.
        if (!s_answer.empty()) {
            const fs::path made = g_host->store / ("default" + std::to_string(slot) + ".raw");
            std::ofstream(made) << "card";
            snprintf(out, cap, "%s", made.c_str());
            return 0;
        }
        snprintf(err, err_cap, "%s", s_reason.c_str());
        return 1;
    };
    // Without an offered switch the toggle below would do nothing, and the resolver would not be
    // asked.
    paths.enable_switch = 1;
    const fs::path made = host.store / "default1.raw";
    struct Case {
        const char* what;
        std::string answer, reason;
        std::string path, error;
    } const cases[] = {
        {"the host makes one", "yes", "", made.string(), ""},
        {"the host says why not", "", "The card folder is full.", "", "The card folder is full."},
        {"the host says nothing", "", "", "", "The default memory card could not be prepared."},
    };
    for (const Case& c : cases) {
        s_answer = c.answer;
        s_reason = c.reason;
        // Each case starts from a slot that is off and has no card. Otherwise the path left by the
        // first case would remain, or the toggle would switch the slot off.
        m->s.memcard_path[1][0] = 0;
        m->s.memcard_enabled[1] = 0;
        const int before = s_resolves;
        launcher_model_toggle_host_card(m.get(), 1);
        // One toggle must ask exactly once; asking again on a refusal would repeat the host's
        // work.
        EXPECT_EQ(s_resolves, before + 1) << c.what;
        EXPECT_STREQ(m->s.memcard_path[1], c.path.c_str()) << c.what;
        EXPECT_EQ(std::string(m->card_path_error[1]), c.error) << c.what;
        // Inspected is set for refusals too, with the reason as the status text, so the slot
        // counts as dealt with rather than still waiting to be read.
        EXPECT_TRUE(m->host_card_inspected[1]) << c.what;
        EXPECT_EQ(std::string(m->host_card_info[1].status), c.error) << c.what;
    }
    // The two later cases were refused and inspected nothing, so the path recorded in the first
    // case is still the latest one.
    EXPECT_EQ(host.inspected, made.string()) << "the default card was inspected";
    // A slot switched off, or a session, asks nothing.
    const int before = s_resolves;
    // The last case left slot 1 without a card, so switching it on again below would make the host
    // be asked, were it not for the session.
    m->s.memcard_enabled[0] = m->s.memcard_enabled[1] = 0;
    launcher_model_refresh_host_cards(m.get());
    m->s.memcard_enabled[1] = 1;
    m->in_session = 1;
    launcher_model_refresh_host_cards(m.get());
    m->in_session = 0;
    EXPECT_EQ(s_resolves, before);
}

TEST_F(HostCardModel, SwitchAndTabs)
{
    EXPECT_EQ(launcher_model_host_card_has_switch(m.get()), 0);
    m->s.memcard_enabled[1] = 0;
    launcher_model_toggle_host_card(m.get(), 1);
    EXPECT_EQ(m->s.memcard_enabled[1], 0) << "no switch offered: nothing toggles";
    // Where the host offers no switch, a slot counts as enabled even though the stored setting is
    // 0.
    EXPECT_EQ(launcher_model_host_card_enabled(m.get(), 1), 1);
    paths.enable_switch = 1;
    launcher_model_toggle_host_card(m.get(), 1);
    EXPECT_EQ(m->s.memcard_enabled[1], 1);
    m->in_session = 1;
    launcher_model_toggle_host_card(m.get(), 1);
    EXPECT_EQ(m->s.memcard_enabled[1], 1) << "not during a session";
    m->in_session = 0;

    // Tabbed dashboards: one tab per host card, per memory-card slot on the
    // PSX; a battery-save console has none.
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 2);
    // The tab count follows the host's table as it is now, without another launcher_model_init.
    paths.slot_count = 1;
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 1);
    OstrelLauncherCSettings ns{};
    OstrelLauncherCGameInfo ng{};
    ng.platform = "SUPER NINTENDO";
    LauncherModel snes;
    launcher_model_init(&snes, &ns, &ng, nullptr);
    EXPECT_EQ(launcher_model_card_tabs(&snes), 0);
    EXPECT_EQ(launcher_model_card_tab(&snes), 0);
    launcher_model_release(&snes);
    OstrelLauncherCSettings ps{};
    OstrelLauncherCGameInfo pg{};
    auto psx = psx_model(ps, pg);
    EXPECT_EQ(launcher_model_card_tabs(psx.get()), 2);
    // Tab 7 does not exist; with two tabs it is held at the last one, index 1.
    launcher_model_set_card_tab(psx.get(), 7);
    EXPECT_EQ(launcher_model_card_tab(psx.get()), 1);
    psx->memcard_slots = 1;
    EXPECT_EQ(launcher_model_card_tabs(psx.get()), 1);
    // The tab chosen earlier was 1. With one slot left the getter must not return it, or a caller
    // would index a slot that is gone.
    EXPECT_EQ(launcher_model_card_tab(psx.get()), 0) << "the tab follows the slots left";
}

// ---- Native save import ---------------------------------------------------

struct Preview {
    int state = OSTREL_LAUNCHER_SAVE_IMPORT_READY;
    std::string path = "/saves/game.sav";
    std::vector<OstrelLauncherCSaveImportFile> files;
    bool fill = true;
};
// pv_get answers from this global at the time of each call, so a test alters what the host would
// say simply by editing it.
Preview g_preview;

int pv_get(void*, int source, OstrelLauncherCSaveImportPreview* out)
{
    if (source != 0 || !g_preview.fill) return 0;
    out->available = 1;
    out->state = g_preview.state;
    snprintf(out->path, sizeof out->path, "%s", g_preview.path.c_str());
    out->file_count = (int)g_preview.files.size();
    // Only a pointer into the vector is handed out. A preview fetched before g_preview.files is
    // reassigned may point at freed memory, so tests fetch a new one after each change.
    out->files = g_preview.files.data();
    return 1;
}
// Run and commit accept without doing any work. The tests play the front end themselves, by
// clearing save_import_request and calling launcher_model_save_import_finished.
int pv_run(void*, int, const char*) { return 1; }
int pv_commit(void*, int, int) { return 1; }
const OstrelLauncherCSaveImportProvider kPreviewer = {nullptr, pv_get, pv_run, pv_commit, nullptr};
int one_source(void*) { return 1; }
int source_row(void*, int, OstrelLauncherCRomSource* out)
{
    out->primary = 1;
    return 1;
}
int source_set(void*, int, const char*) { return 1; }
const OstrelLauncherCRomSourceProvider kOneSource = {nullptr, one_source, source_row, source_set, nullptr};

class SaveImport : public ::testing::Test {
protected:
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m;
    void SetUp() override
    {
        // The preview is global and tests modify it, so it goes back to its defaults before each
        // one.
        g_preview = Preview();
        // Each entry starts with its number and then a flag for whether it is valid: 1 and 3 can
        // be chosen, 2 cannot. Two valid entries mean that no choice can be made automatically.
        g_preview.files = {{1, 1, "A", ""}, {2, 0, "Broken", ""}, {3, 1, "C", ""}};
        g.save_imports = &kPreviewer;
        g.rom_sources = &kOneSource;
        m = psx_model(s, g);
    }
};

TEST_F(SaveImport, PreviewsThatDoNotHoldTogetherAreRefused)
{
    OstrelLauncherCSaveImportPreview p;
    // The unchanged preview must be accepted first; without that, the refusals below could come
    // from some other defect in the setup.
    EXPECT_TRUE(launcher_model_save_import_get(m.get(), 0, &p));
    EXPECT_FALSE(launcher_model_save_import_get(m.get(), 1, &p)) << "no such source";
    const std::vector<OstrelLauncherCSaveImportFile> bad_lists[] = {
        {{1, 1, "A", ""}, {1, 1, "again", ""}},  // a number twice
        {{0, 1, "zero", ""}},                     // numbers start at 1
    };
    for (const auto& files : bad_lists) {
        g_preview.files = files;
        EXPECT_FALSE(launcher_model_save_import_get(m.get(), 0, &p));
    }
    g_preview.files = {{1, 1, "A", ""}};
    // Filling the whole array with 'x' overwrites the terminator, so reading the label as a C
    // string would run past its end.
    memset(g_preview.files[0].label, 'x', sizeof g_preview.files[0].label);  // unterminated
    EXPECT_FALSE(launcher_model_save_import_get(m.get(), 0, &p));
    g_preview.files.clear();
    g_preview.path.clear();
    EXPECT_FALSE(launcher_model_save_import_get(m.get(), 0, &p)) << "a ready preview names its file";
}

TEST_F(SaveImport, ChooseConfirmAndStalePreviews)
{
    launcher_model_save_import_preview(m.get(), 0, "/saves/game.sav");
    // Request 1 asks the front end for a preview and request 2, seen further down, for the import
    // itself. The value goes back to 0 when the front end takes it, and until then another preview
    // is ignored.
    EXPECT_EQ(m->save_import_request, 1);
    EXPECT_EQ(m->save_import_reveal, 1);
    launcher_model_save_import_preview(m.get(), 0, "/other.sav");
    EXPECT_STREQ(m->save_import_path, "/saves/game.sav") << "one request at a time";
    m->save_import_request = 0;  // the front end took it
    launcher_model_save_import_finished(m.get(), 0, true);
    EXPECT_TRUE(m->save_import_confirm_open) << "revealed: the dialog opens";
    EXPECT_EQ(m->save_import_confirm_file, 0) << "two valid saves: none chosen";
    // Confirming needs a chosen file number, and 0 means none is chosen yet.
    EXPECT_FALSE(launcher_model_save_import_confirm(m.get(), 0));
    EXPECT_FALSE(launcher_model_save_import_select_file(m.get(), 0, 2)) << "a broken save cannot be chosen";
    EXPECT_TRUE(launcher_model_save_import_select_file(m.get(), 0, 3));
    EXPECT_EQ(m->save_import_confirm_file, 3);

    // The confirmation belongs to the path that was previewed. If the host now reports another
    // path, going ahead would import something the user did not see; the choice of file 3 survives
    // the refusal and works once the path matches again.
    g_preview.path = "/saves/changed.sav";  // the host's preview moved on
    EXPECT_FALSE(launcher_model_save_import_confirm(m.get(), 0));
    g_preview.path = "/saves/game.sav";
    ASSERT_TRUE(launcher_model_save_import_confirm(m.get(), 0));
    EXPECT_EQ(m->save_import_request, 2);
    EXPECT_FALSE(m->save_import_confirm_open);
    launcher_model_save_import_cancel(m.get());
    EXPECT_EQ(m->save_import_confirm_file, 3) << "closing keeps the number the import needs";

    // One valid save is chosen by itself after a preview.
    m->save_import_request = 0;
    // Only number 5 is valid here, so finishing the preview selects it although it is second in
    // the list.
    g_preview.files = {{4, 0, "x", ""}, {5, 1, "only", ""}};
    launcher_model_save_import_preview(m.get(), 0, "/saves/game.sav");
    m->save_import_request = 0;
    launcher_model_save_import_finished(m.get(), 0, true);
    EXPECT_EQ(m->save_import_file[0], 5);
    EXPECT_EQ(m->save_import_confirm_file, 5);

    m->save_import_request = 0;
    // The overlong path is turned down before a request is raised, so the front end is not woken
    // for it and the request stays 0.
    launcher_model_save_import_preview(m.get(), 0, std::string(1100, 'p').c_str());
    EXPECT_STREQ(m->save_import_error, "The save path is too long.");
    EXPECT_EQ(m->save_import_request, 0);
}

// ---- Views ---------------------------------------------------------------

TEST(CardView, RebuildFromServiceRecords)
{
    std::vector<OstrelCardSave> saves(5);
    // Every record gets non-null text, as a service would supply; a record left zeroed would hold
    // null pointers instead.
    for (auto& s : saves) s.name = s.title = s.region = s.game_id = s.raw_title = "x";
    saves[0].icon_frames = 2;
    saves[0].icons[1][7] = 0xFF0000FFu;
    saves[0].blocks = 3;
    // A count of 9 must be cut to the 3 frames kept for a save, or the rebuild would read beyond
    // the icon array.
    saves[1].icon_frames = 9;  // more than the record holds
    // A selection survives only while it is a valid index: 4 stays with five saves, but becomes
    // -1, no selection, with four. Null and empty diagnostics both mean no errors, while "bad
    // chain" gives one.
    struct Case {
        size_t count;
        int selected_before, selected_after;
        uint16_t used;
        const char* diagnostics;
        size_t errors;
    } cases[] = {
        {0, -1, -1, 0, nullptr, 0}, {5, 4, 4, 0x4001, "", 0}, {4, 4, -1, 0xC001, "bad chain", 1}, {0, 2, -1, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        cardview::View v;
        v.selected = c.selected_before;
        OstrelCardView r{};
        r.path = "/cards/a.mcd";
        r.loaded = r.writable = 1;
        r.used_blocks = c.used;
        r.diagnostics = c.diagnostics;
        r.count = c.count;
        r.saves = saves.data();
        r.revision = 77;
        cardview::rebuild(v, r);
        EXPECT_EQ(v.selected, c.selected_after);
        EXPECT_EQ(v.card.saves.size(), c.count);
        EXPECT_EQ(v.card.errors.size(), c.errors);
        EXPECT_EQ(v.revision, 77u);
        EXPECT_EQ(v.snapshot.path, fs::path("/cards/a.mcd"));
        EXPECT_FALSE(v.snapshot.readonly);
        // Bit i stands for entry i: 0x4001 marks the first and the fifteenth. Bit 15, set in
        // 0xC001, has no entry and must change nothing.
        for (int i = 0; i < 15; ++i) EXPECT_EQ(v.card.occupied[(size_t)i], (c.used >> i & 1) != 0) << i;
        if (c.count >= 2) {
            EXPECT_EQ(v.card.saves[0].blocks.size(), 3u);
            ASSERT_EQ(v.card.saves[0].icons.size(), 2u);
            EXPECT_EQ(v.card.saves[0].icons[1][7], 0xFF0000FFu);
            EXPECT_EQ(v.card.saves[1].icons.size(), 3u);
        }
    }
}

cardpicker::DialogRecord g_seen;
std::string g_choice;
unsigned long g_code = 0;
// Stands in for the system dialog: it records what it was asked, then either types g_choice into
// the caller's buffer and returns 1, or returns 0. After a 0, g_code decides between a cancel (0)
// and a failure (anything else).
int fake_dialog(cardpicker::DialogRecord* rec)
{
    g_seen = *rec;
    // The buffer belongs to the call in progress, so its address is dropped; its text is kept
    // below, joined to the folder with a bar, and one comparison then covers both.
    g_seen.file = nullptr;
    g_seen.initial_folder = rec->initial_folder + "|" + std::string(rec->file);
    if (g_choice.empty()) return 0;
    snprintf(rec->file, rec->file_size, "%s", g_choice.c_str());
    return 1;
}
unsigned long fake_error() { return g_code; }

TEST(CardPicker, DialogRecordAndResults)
{
    TempDir dir;
    const fs::path start = dir / "SAVE.mcs";
    g_choice.clear();
    g_code = 0;
    auto r = cardpicker::choose({cardpicker::export_mcs, start}, fake_dialog, fake_error);
    EXPECT_TRUE(r.path.empty());
    EXPECT_TRUE(r.error.empty()) << "a cancel is not an error";
    // For a file as the start, the folder is its parent and the proposed name is the full path.
    EXPECT_EQ(g_seen.initial_folder, dir.path().string() + "|" + start.string());
    EXPECT_EQ(g_seen.title, "Export PS1 save");
    EXPECT_EQ(g_seen.default_ext, "mcs");
    ASSERT_EQ(g_seen.filter.size(), 2u);
    EXPECT_EQ(g_seen.filter[0].second, "*.mcs");
    // Exporting may create a new file, so it warns before overwriting and does not demand an
    // existing one. Opening a card, checked next, needs the file to exist.
    EXPECT_TRUE(g_seen.flags & cardpicker::FLAG_OVERWRITE_PROMPT);
    EXPECT_FALSE(g_seen.flags & cardpicker::FLAG_FILE_MUST_EXIST);

    r = cardpicker::choose({cardpicker::card, dir.path()}, fake_dialog, fake_error);
    EXPECT_EQ(g_seen.initial_folder, dir.path().string() + "|") << "a folder start proposes no name";
    EXPECT_EQ(g_seen.title, "Open Card");
    EXPECT_EQ(g_seen.filter[0].second, "*.mcd;*.mcr;*.mc;*.srm");
    EXPECT_TRUE(g_seen.flags & cardpicker::FLAG_FILE_MUST_EXIST);

    // g_choice is still empty, so the dialog returns 0 just as for the cancel above; the nonzero
    // code alone turns that into an error.
    g_code = 12290;
    r = cardpicker::choose({cardpicker::import_mcs, start}, fake_dialog, fake_error);
    EXPECT_EQ(r.error, "The Windows file dialog failed (code 12290). No card was changed.");

    // A name outside ASCII checks that the path comes back from the dialog's byte buffer
    // unchanged.
    g_choice = dir / "ü.mcd";
    // A start of 40000 characters is dropped entirely, folder and name, rather than cut to some
    // other path. The dialog still opens and its choice is still used.
    r = cardpicker::choose({cardpicker::save, std::string(40000, 'a')}, fake_dialog, fake_error);
    EXPECT_EQ(r.path, fs::path(g_choice));
    EXPECT_EQ(g_seen.initial_folder, "|") << "an overlong start is not proposed";

    cardpicker::set_system_dialog(nullptr, nullptr, nullptr);
    r = cardpicker::choose({cardpicker::card, start}, nullptr, nullptr);
    EXPECT_FALSE(r.error.empty()) << "no dialog at all is said, not taken as a cancel";
}

// ---- Manager -------------------------------------------------------------

struct CardManager : ::testing::Test {
    TempDir dir;
    OstrelLauncherCSettings s{};
    OstrelLauncherCGameInfo g{};
    std::unique_ptr<LauncherModel> m;
    fs::path card1, card2;

    void SetUp() override
    {
        card1 = dir / "one.mcd";
        card2 = dir / "two.mcd";
        // Card 1 holds a two-block save in blocks 1 and 2 and a one-block save in block 4; card 2
        // holds one save in block 1. The tests select saves by their index in this order, so index
        // 1 on card 1 is BESLES-22222OTHER.
        Bytes a = blank_card(), b = blank_card();
        put_save(a, {1, 2}, "BESLES-11111GAME");
        put_save(a, {4}, "BESLES-22222OTHER");
        put_save(b, {1}, "BASLUS-33333");
        write_bytes(card1, a);
        write_bytes(card2, b);
        g.card_manager = card_fixture::table();
        m = psx_model(s, g);
        // The paths go straight into the settings, without the checks of the model's setter, so a
        // test can name a missing card and let cm::start find that out.
        snprintf(m->s.memcard_path[0], 512, "%s", card1.c_str());
        snprintf(m->s.memcard_path[1], 512, "%s", card2.c_str());
        // The dialog's globals are shared with the picker test, and a choice left over from there
        // would answer this fixture's first dialog.
        g_choice.clear();
        g_code = 0;
    }
    void TearDown() override
    {
        // The manager's state is reached without a handle and so lasts from test to test. Shutdown
        // resets it, and the count after it shows that every service created has been destroyed.
        cm::shutdown();
        EXPECT_EQ(card_fixture::live_services(), 0);
    }
    // Returns the first word of each line the Python reader prints, in its order. That reader
    // shares no code with the card service, so an error made alike in writing and reading cannot
    // hide.
    std::vector<std::string> python_saves(const fs::path& card)
    {
        const auto r = psx_test::run({PSX_PYTHON, PSX_CARD_DIR, card.string()});
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> names;
        size_t at = 0;
        while (at < r.output.size()) {
            const size_t nl = r.output.find('\n', at);
            // On a last line without a newline, nl is npos and nl - at is huge; substr cuts that
            // to the rest of the text, and the loop then stops.
            const std::string line = r.output.substr(at, nl - at);
            names.push_back(line.substr(0, line.find(' ')));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return names;
    }
    // The manager only notes that it wants a file; the dialog runs inside process_picker. A
    // request must therefore be pending before this call, and an empty path plays the part of a
    // cancel.
    void choose_file(const fs::path& p)
    {
        g_choice = p.string();
        cm::process_picker(fake_dialog, fake_error);
    }
};

TEST_F(CardManager, CopiedSaveReadsBackOnBothCards)
{
    cm::start(m.get());
    auto& st = cm::state();
    ASSERT_TRUE(st.open) << st.notice;
    ASSERT_TRUE(st.cards[0].loaded() && st.cards[1].loaded());
    ASSERT_EQ(st.cards[0].card.saves.size(), 2u);
    // Selection is an index into the saves, and copy_selected takes the source slot; the target is
    // the other card.
    st.cards[0].selected = 0;
    cm::copy_selected(m.get(), 0);
    EXPECT_EQ(st.notice, "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_TRUE(st.cards[1].dirty());
    EXPECT_EQ(st.cards[1].card.saves.size(), 2u);
    EXPECT_EQ(python_saves(card2), std::vector<std::string>{"BASLUS-33333"}) << "a draft is not the disk";

    // This only opens the prompt. The write happens in confirm_save, so the disk check above and
    // the one below bracket the single step that changes the file.
    cm::request_save(1, false);
    ASSERT_TRUE(st.save_prompt.active);
    cm::confirm_save();
    EXPECT_EQ(st.notice, "Memory Card 2 saved. Backups verified.");
    EXPECT_FALSE(st.cards[1].dirty());
    EXPECT_EQ(python_saves(card1), (std::vector<std::string>{"BESLES-11111GAME", "BESLES-22222OTHER"}));
    EXPECT_EQ(python_saves(card2), (std::vector<std::string>{"BASLUS-33333", "BESLES-11111GAME"}));
    EXPECT_EQ(card_fixture::commands().back().op, OSTREL_CARD_SAVE);
    // The save command must carry the user's confirmation to the service, not just the operation.
    EXPECT_EQ(card_fixture::commands().back().confirmed, 1);
}

TEST_F(CardManager, CloseWithTwoDirtyDraftsAsksAboutEachCard)
{
    cm::start(m.get());
    auto& st = cm::state();
    // One save goes each way: card 1's one-block save into card 2, then card 2's first save into
    // card 1. Both drafts now differ from their files.
    st.cards[0].selected = 1;
    cm::copy_selected(m.get(), 0);
    st.cards[1].selected = 0;
    cm::copy_selected(m.get(), 1);
    ASSERT_TRUE(st.cards[0].dirty() && st.cards[1].dirty());
    // False closes the manager alone; true, used in the next test, closes the whole application
    // and ends with exit_ready set.
    cm::request_close(false);
    EXPECT_TRUE(st.open);
    EXPECT_EQ(st.guard.next, cm::close_manager);
    EXPECT_EQ(st.guard.slot, 0);
    // Discarding reverts the card being asked about and then carries on with the close, which
    // stops again at the next dirty card. The manager closes only after slot 1 has been answered
    // too.
    cm::discard_guard();
    EXPECT_TRUE(st.open);
    EXPECT_EQ(st.guard.slot, 1);
    cm::discard_guard();
    EXPECT_FALSE(st.open);
    EXPECT_FALSE(st.exit_ready);
    EXPECT_EQ(st.guard.next, cm::none);
    EXPECT_EQ(python_saves(card2), std::vector<std::string>{"BASLUS-33333"});
}

TEST_F(CardManager, FailedSaveKeepsTheGuardAndTheDraft)
{
    cm::start(m.get());
    auto& st = cm::state();
    st.cards[0].selected = 0;
    cm::copy_selected(m.get(), 0);
    cm::request_close(true);
    // Only card 2 was changed, so the guard passes over slot 0 and asks about slot 1 directly.
    ASSERT_EQ(st.guard.slot, 1);
    // One save fails and later ones succeed, so the same call can be tried twice without resetting
    // the service.
    card_fixture::fail_saves(1, "Backup copy could not be verified");
    // The close goes on only if the save succeeded. Continuing after a failure would close the
    // application and lose the draft.
    if (cm::save_now(1, {})) cm::continue_guard();
    EXPECT_EQ(st.notice, "Backup copy could not be verified");
    EXPECT_EQ(st.guard.next, cm::close_app);
    EXPECT_TRUE(st.cards[1].dirty());
    EXPECT_FALSE(st.exit_ready);
    if (cm::save_now(1, {})) cm::continue_guard();
    EXPECT_TRUE(st.exit_ready);
    EXPECT_FALSE(st.open);
}

TEST_F(CardManager, CopyToAnEmptySlotAsksForACardFirst)
{
    snprintf(m->s.memcard_path[1], 512, "%s", (dir / "absent.mcd").c_str());
    cm::start(m.get());
    auto& st = cm::state();
    ASSERT_FALSE(st.cards[1].loaded());
    EXPECT_NE(st.cards[1].error, "");
    // The path is kept although nothing could be loaded, so the slot can still show which card is
    // missing.
    EXPECT_EQ(st.cards[1].snapshot.path, dir / "absent.mcd");
    st.cards[0].selected = 0;
    cm::copy_selected(m.get(), 0);
    ASSERT_TRUE(st.picker.active);
    // One file request at a time: a second would replace the pending one and lose the copy waiting
    // behind it, so it throws.
    EXPECT_THROW(cm::pick(cardpicker::card, {}, {}), std::runtime_error);
    choose_file({});  // cancelled
    EXPECT_FALSE(st.picker.active);
    EXPECT_FALSE(st.cards[1].loaded());

    cm::copy_selected(m.get(), 0);
    const fs::path junk = dir / "junk.mcd";
    // 500 bytes cannot hold a card, so opening fails after the file was chosen, a different path
    // from the cancel above.
    write_bytes(junk, Bytes(500, 1));
    choose_file(junk);
    EXPECT_EQ(st.guard.next, cm::open_card) << "a card that cannot be opened keeps the guard up";
    EXPECT_FALSE(st.cards[1].loaded());
    st.guard.next = cm::none;  // Keep Editing

    cm::copy_selected(m.get(), 0);
    choose_file(card2);
    EXPECT_TRUE(st.cards[1].loaded());
    // Card 2 had one save on disk, so a count of 2 shows that the copy held back by the picker was
    // carried out without being asked for again.
    EXPECT_EQ(st.cards[1].card.saves.size(), 2u) << "the copy ran once the card was open";
    EXPECT_EQ(st.guard.next, cm::none);
}

TEST_F(CardManager, ExportProposesTheSaveNameBesideTheCard)
{
    cm::start(m.get());
    auto& st = cm::state();
    st.cards[0].selected = 1;
    cm::request_export(0);
    const fs::path out = dir / "x.mcs";
    choose_file(out);
    // The folder is that of the card and the name is the save's own with .mcs added; the file
    // chosen afterwards may be a different one, as here.
    EXPECT_EQ(g_seen.initial_folder, dir.path().string() + "|" + (dir / "BESLES-22222OTHER.mcs"));
    // The test service does not export: its refusal is the notice.
    EXPECT_EQ(st.notice, "Not supported by the test service");
    EXPECT_EQ(card_fixture::commands().back().op, OSTREL_CARD_EXPORT);
    // The entry sent is the index of the selected save in the list, not its block number, which is
    // 4.
    EXPECT_EQ(card_fixture::commands().back().entry, 1u);
    EXPECT_EQ(card_fixture::command_paths().back(), out.string());
}

TEST_F(CardManager, StaleConfirmationsWriteNothing)
{
    cm::start(m.get());
    auto& st = cm::state();
    // Two prompts are now open, a save for card 2 and a delete for card 1. Each is tied to its
    // card's draft as it was when the prompt opened, so a change to one card must spoil only that
    // card's prompt.
    cm::request_save(1, false);
    st.cards[0].selected = 0;
    cm::request_delete(0);
    ASSERT_TRUE(st.delete_prompt.active);
    EXPECT_EQ(st.delete_prompt.name, "BESLES-11111GAME");
    cm::copy_selected(m.get(), 0);  // card 2's draft moves on
    // The count is taken after the copy, so an unchanged count shows that the stale confirmation
    // did not reach the service at all.
    const size_t sent = card_fixture::commands().size();
    cm::confirm_save();
    EXPECT_EQ(st.notice, "Draft changed after confirmation was opened; review and save again.");
    EXPECT_FALSE(st.save_prompt.active);
    EXPECT_EQ(card_fixture::commands().size(), sent);

    cm::confirm_delete();  // card 1 unchanged: goes through
    EXPECT_EQ(st.notice, "Save removed from the draft. Use Save Card to write changes.");
    EXPECT_EQ(st.cards[0].card.saves.size(), 1u);
    st.cards[1].selected = 0;
    // Card 2's draft holds two saves at this point, the one from disk and the copy. The prompt is
    // for index 0, the one from disk.
    cm::request_delete(1);
    cm::discard_guard();  // guard slot 0: reverts card 1, card 2 untouched
    // Moving the guard by hand reverts card 2 as well, dropping the copied save.
    st.guard.slot = 1;
    cm::discard_guard();
    cm::confirm_delete();
    // Index 0 still holds the same save after the revert, yet the delete is refused: the prompt
    // depends on the draft being unchanged, not merely on the row still existing.
    EXPECT_EQ(st.notice, "Save selection changed; select it again");
    EXPECT_EQ(st.cards[1].card.saves.size(), 1u);
}

TEST_F(CardManager, RefreshOfADirtyCardAsksFirst)
{
    cm::start(m.get());
    auto& st = cm::state();
    const uint64_t r0 = st.cards[1].revision;
    cm::request_refresh(1);
    EXPECT_EQ(st.guard.next, cm::none) << "a clean card is read again at once";
    // Reading again gives a new revision even though the file has not changed, so prompts opened
    // before a refresh no longer match.
    EXPECT_NE(st.cards[1].revision, r0);
    st.cards[0].selected = 0;
    cm::copy_selected(m.get(), 0);
    cm::request_refresh(1);
    EXPECT_EQ(st.guard.next, cm::refresh);
    // The draft, with its copied save, stays in place while the question is open; only discarding
    // brings the count back to the file's one save.
    EXPECT_EQ(st.cards[1].card.saves.size(), 2u);
    cm::discard_guard();
    EXPECT_EQ(st.guard.next, cm::none);
    EXPECT_EQ(st.cards[1].card.saves.size(), 1u);
}

TEST_F(CardManager, AvailabilityAndStartRefusals)
{
    // The table is copied before it is altered, because the fixture's own is shared with the other
    // tests.
    OstrelCardManager v2 = *card_fixture::table();
    v2.abi_version = 2;
    g.card_manager = &v2;
    m->card_manager = &v2;
    EXPECT_FALSE(cm::available(m.get()));
    m->card_manager = nullptr;
    EXPECT_FALSE(cm::available(m.get()));
    m->card_manager = card_fixture::table();
    m->in_session = 1;
    cm::start(m.get());
    EXPECT_FALSE(cm::state().open);
    m->in_session = 0;
    OstrelCardManager broken = *card_fixture::table();
    // The cast gives the lambda the return type void*. A bare nullptr would deduce another type,
    // and the lambda would not convert to the table's function pointer.
    broken.create = [] { return static_cast<void*>(nullptr); };
    m->card_manager = &broken;
    cm::start(m.get());
    EXPECT_FALSE(cm::state().open);
    EXPECT_EQ(cm::state().notice, "Cannot create card service");
    // No service exists after the failed start, so a command must throw rather than call into
    // nothing.
    EXPECT_THROW(cm::command(OSTREL_CARD_SAVE, 0, 0, 0, {}, true, cm::current), std::runtime_error);
    // The altered tables are locals of this test, so the model goes back to the fixture's table
    // before they disappear. The start that follows also shows that a failed one does not block
    // the next.
    m->card_manager = card_fixture::table();
    cm::start(m.get());
    EXPECT_TRUE(cm::state().open);
    cm::choose_backup(1, dir / "backups");
    EXPECT_EQ(cm::backup_path(1), (dir / "backups"));
}

}  // namespace
