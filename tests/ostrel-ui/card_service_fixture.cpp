// Test card service: the directory frames and blocks of a card image edited
// in memory; SAVE writes the whole image, SAVE_AS refuses existing files.
#include "card_service_fixture.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace card_fixture {

namespace {

// Implements the card manager's function table over two card images held in memory. The manager
// creates a Service, sends commands that edit a Draft, and asks for a view, which rebuild derives
// afresh from the image bytes. Save numbers in COPY and DELETE index the list of that last
// rebuild, and the revision tells whether such a number is still current. The command log, the
// armed save failures and the live count are file-wide, so they are shared by successive services.
constexpr size_t kCard = 131072, kBlock = 8192, kFrame = 128;

// disk is the content last opened or saved and image is the edited copy; a difference between them
// makes the draft dirty. The view points into the strings and vectors here, so its pointers hold
// until the next rebuild.
struct Draft {
    std::string path, error;
    std::vector<unsigned char> disk, image;
    bool loaded = false;
    // Raised by open, discard, delete and, on the receiving card, copy. A save leaves it alone, so
    // a selection made before saving stays usable.
    uint64_t revision = 1;
    std::vector<OstrelCardSave> saves;
    std::vector<std::string> strings;  // keeps the save texts alive
    std::vector<int> first;            // directory frame of each save
    OstrelCardView view{};
};

struct Service {
    Draft d[2];
    std::string backup[2];
};

std::vector<OstrelCardCommand> s_commands;
// Holds the path texts at the same index as s_commands, because a logged command keeps just the
// caller's pointer.
std::vector<std::string> s_paths;
int s_fail_saves = 0;
std::string s_fail_text;
int s_live = 0;

// Frame 0 is the card header and frames 1 to 15 describe the blocks of the same number: frame 3
// starts at byte 384, its block at byte 24576.
unsigned char* frame(Draft& d, int n) { return d.image.data() + (size_t)n * kFrame; }

// The last byte of a frame is the XOR of the 127 before it, so this must run after any change to
// the frame.
void checksum(unsigned char* f)
{
    unsigned char x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

void rebuild(Draft& d)
{
    d.saves.clear();
    d.first.clear();
    d.strings.clear();
    d.strings.reserve(64);
    // A slot without a card gets a full-size zeroed image, which keeps the frame reads in bounds
    // and shows 15 free blocks and no saves.
    if (d.image.size() != kCard) d.image.assign(kCard, 0);
    if (d.disk.size() != kCard) d.disk = d.image;
    uint16_t used = 0;
    int free_blocks = 0;
    for (int n = 1; n <= 15; ++n) {
        const unsigned char* f = frame(d, n);
        // An upper nibble of 5 marks a block in use. Frame n maps to bit n - 1, so frame 1 sets
        // bit 0.
        if ((f[0] & 0xF0) == 0x50) used = (uint16_t)(used | (1u << (n - 1)));
        else ++free_blocks;
    }
    for (int n = 1; n <= 15; ++n) {
        const unsigned char* f = frame(d, n);
        // 0x51 marks the first block of a save; its later blocks are reached through the links.
        if (f[0] != 0x51) continue;
        char name[21] = {};
        memcpy(name, f + 10, 20);
        unsigned blocks = 0;
        // Links hold the block number minus one, so a link of 4 leads to frame 5, and 0xFFFF ends
        // the chain. The limit of 15 stops a chain that loops back on itself.
        for (int k = n; k >= 1 && k <= 15 && blocks < 15; ++blocks) {
            const unsigned char* g = frame(d, k);
            const int next = g[8] | (g[9] << 8);
            k = next == 0xFFFF ? -1 : next + 1;
        }
        d.strings.emplace_back(name);
        d.first.push_back(n);
        OstrelCardSave s{};
        s.bytes = (size_t)(f[4] | (f[5] << 8) | (f[6] << 16) | ((size_t)f[7] << 24));
        s.blocks = blocks;
        d.saves.push_back(s);
    }
    // Pointers are taken after the last string is added, since a growing vector may move short
    // strings and leave earlier pointers dangling.
    for (size_t i = 0; i < d.saves.size(); ++i) {
        const char* t = d.strings[i].c_str();
        d.saves[i].name = d.saves[i].title = d.saves[i].raw_title = t;
        d.saves[i].region = d.saves[i].game_id = "";
    }
    d.view = OstrelCardView{};
    d.view.path = d.path.c_str();
    d.view.error = d.error.c_str();
    d.view.loaded = d.loaded;
    d.view.valid = d.view.editable = d.loaded;
    d.view.writable = d.loaded;
    d.view.dirty = d.loaded && d.image != d.disk;
    d.view.free_blocks = free_blocks;
    d.view.used_blocks = used;
    d.view.revision = d.revision;
    d.view.count = d.saves.size();
    d.view.saves = d.saves.data();
}

// Fills out even when it then refuses the content, so callers pass a scratch buffer. The size test
// comes first, which keeps an empty file from being indexed.
bool read_card(const std::string& path, std::vector<unsigned char>& out, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) { why = "Cannot open " + path; return false; }
    out.assign(std::istreambuf_iterator<char>(in), {});
    if (out.size() != kCard || out[0] != 'M' || out[1] != 'C') { why = "Not a memory card: " + path; return false; }
    return true;
}

// The false returned here becomes 0, the failure result of command, and a text longer than cap is
// cut.
bool fail(char* error, size_t cap, const std::string& why)
{
    snprintf(error, cap, "%s", why.c_str());
    return false;
}

// Makes its checks before the first write, so a refused copy leaves the destination unchanged. The
// entry is looked up in the source list as last rebuilt, so the source must have been viewed
// first.
int copy_save(Service& sv, const OstrelCardCommand& c, char* error, size_t cap)
{
    Draft& src = sv.d[c.slot];
    Draft& dst = sv.d[c.destination];
    if (!dst.loaded) return fail(error, cap, "The other card is not open");
    if (c.revision != src.revision) return fail(error, cap, "Stale selection");
    if (c.entry >= src.first.size()) return fail(error, cap, "No such save");
    std::vector<int> chain;
    for (int k = src.first[c.entry]; k >= 1 && k <= 15 && chain.size() < 15;) {
        chain.push_back(k);
        const unsigned char* g = frame(src, k);
        const int next = g[8] | (g[9] << 8);
        k = next == 0xFFFF ? -1 : next + 1;
    }
    // Takes the lowest free frames, as many as the chain has; they need not be adjacent.
    std::vector<int> room;
    for (int n = 1; n <= 15 && room.size() < chain.size(); ++n)
        if ((frame(dst, n)[0] & 0xF0) != 0x50) room.push_back(n);
    if (room.size() < chain.size()) return fail(error, cap, "Not enough free blocks on the other card");
    for (size_t i = 0; i < chain.size(); ++i) {
        unsigned char* f = frame(dst, room[i]);
        memcpy(f, frame(src, chain[i]), kFrame);
        // The copied links still name the source blocks and are rewritten. With room {2, 5} the
        // first frame gets 4 and the second 0xFFFF.
        const int next = i + 1 < chain.size() ? room[i + 1] - 1 : 0xFFFF;
        f[8] = (unsigned char)(next & 0xFF);
        f[9] = (unsigned char)(next >> 8);
        checksum(f);
        memcpy(dst.image.data() + (size_t)room[i] * kBlock, src.image.data() + (size_t)chain[i] * kBlock, kBlock);
    }
    // The receiving card has changed, so selections made on it are now stale; those on the source
    // stay valid.
    ++dst.revision;
    return 1;
}

// Starts a fresh log, but failures armed with fail_saves carry over into the new service.
void* create()
{
    ++s_live;
    s_commands.clear();
    s_paths.clear();
    return new Service;
}

void destroy(void* p)
{
    --s_live;
    delete static_cast<Service*>(p);
}

const OstrelCardView* view(void* p, int slot)
{
    if (slot < 0 || slot > 1) return nullptr;
    Draft& d = static_cast<Service*>(p)->d[slot];
    rebuild(d);
    return &d.view;
}

// Logs the command before checking it, so refused commands show up in the log too. Returns 1 on
// success, or 0 with a text in error.
int command(void* p, const OstrelCardCommand* c, char* error, size_t cap)
{
    Service& sv = *static_cast<Service*>(p);
    s_commands.push_back(*c);
    s_paths.emplace_back(c->path ? c->path : "");
    if (c->slot < 0 || c->slot > 1) return fail(error, cap, "Bad slot");
    Draft& d = sv.d[c->slot];
    switch (c->op) {
    case OSTREL_CARD_OPEN: {
        // Read into a local buffer, so a failed open keeps the card already loaded. The view's
        // error is set only when the slot has no card.
        std::vector<unsigned char> img;
        std::string why;
        if (!read_card(c->path, img, why)) {
            if (!d.loaded) d.error = why;
            return fail(error, cap, why);
        }
        d.path = c->path;
        d.error.clear();
        d.disk = d.image = img;
        d.loaded = true;
        ++d.revision;
        return 1;
    }
    case OSTREL_CARD_DISCARD:
        if (!c->confirmed) return fail(error, cap, "Not confirmed");
        d.image = d.disk;
        ++d.revision;
        return 1;
    case OSTREL_CARD_COPY:
        if (c->destination < 0 || c->destination > 1) return fail(error, cap, "Bad destination");
        return copy_save(sv, *c, error, cap);
    case OSTREL_CARD_DELETE: {
        if (!c->confirmed || c->revision != d.revision) return fail(error, cap, "Stale delete");
        // Refreshes the save list from the image, so the entry is valid even without a view since
        // the last edit.
        rebuild(d);
        if (c->entry >= d.first.size()) return fail(error, cap, "No such save");
        for (int k = d.first[c->entry]; k >= 1 && k <= 15;) {
            unsigned char* f = frame(d, k);
            const int next = f[8] | (f[9] << 8);
            // 0x51 becomes 0xA1: the upper nibble is no longer 5, so the block counts as free,
            // while its link and data stay in place.
            f[0] = (unsigned char)(0xA0 | (f[0] & 0x0F));
            checksum(f);
            k = next == 0xFFFF ? -1 : next + 1;
        }
        ++d.revision;
        return 1;
    }
    case OSTREL_CARD_SAVE:
    case OSTREL_CARD_SAVE_AS: {
        if (!c->confirmed) return fail(error, cap, "Not confirmed");
        // An armed failure is used up by a confirmed save alone; an unconfirmed one was refused
        // above.
        if (s_fail_saves > 0) {
            --s_fail_saves;
            return fail(error, cap, s_fail_text);
        }
        std::string out = c->op == OSTREL_CARD_SAVE ? d.path : std::string(c->path);
        if (c->op == OSTREL_CARD_SAVE_AS) {
            std::ifstream exists(out);
            if (exists) return fail(error, cap, "Save As never overwrites a file");
        }
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(d.image.data()), (std::streamsize)d.image.size());
        if (!f) return fail(error, cap, "Cannot write " + out);
        // After a SAVE_AS later saves go to the new file, and matching disk to image clears the
        // dirty state.
        d.path = out;
        d.disk = d.image;
        return 1;
    }
    case OSTREL_CARD_BACKUP_PRIMARY: sv.backup[0] = c->path; return 1;
    case OSTREL_CARD_BACKUP_SECONDARY: sv.backup[1] = c->path; return 1;
    default: return fail(error, cap, "Not supported by the test service");
    }
}

const char* backup_path(void* p, int index)
{
    if (index < 0 || index > 1) return nullptr;
    return static_cast<Service*>(p)->backup[index].c_str();
}

const OstrelCardManager s_table = {1, create, destroy, view, command, backup_path};

}  // namespace

const OstrelCardManager* table() { return &s_table; }
// A reference to the live log, emptied by the next create. Read path texts through command_paths,
// since the pointers in these commands may have expired.
const std::vector<OstrelCardCommand>& commands() { return s_commands; }
std::vector<std::string> command_paths() { return s_paths; }
void fail_saves(int n, const std::string& why)
{
    s_fail_saves = n;
    s_fail_text = why;
}
int live_services() { return s_live; }

}  // namespace card_fixture
