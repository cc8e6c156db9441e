// The PSX start-from list. Reads only the header fields it needs: a
// state's magic and code-generation hash, a thumbnail's size, and a
// replay's header and extension records. Every unusable file is skipped
// (with one line saying which and why); the scan never fails as a whole.
#include "psx_start_from.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a list of PSX save states and replays to start from and passes the chosen one on through
// two environment variables. Loading scans the save directories, checks each file's header, marks
// it against the product's code-generation hash, sorts each kind newest first and gives the result
// to the launcher model. At launch the model is asked for the choice, which becomes a slot number
// or a replay path in the environment. Process-wide flags recall which variables were set here, so
// that clearing leaves the others alone.
const char* const kBios[] = {"scph1001", "openbios"};
const char kExt[] = ".psxrpl";
const unsigned char kMagic[8] = {'T', 'A', 'R', 'N', 'T', 'I', '3', 0};
constexpr uint32_t kStateMagic = 0x50535842u;
// kListMax is twice kPerKind, so a full set of both kinds fits. kPathCap counts the terminating
// zero.
constexpr int kPerKind = 24, kListMax = 48, kPathCap = 512;
constexpr uint32_t kMaxFrames = 1000000, kMaxExtension = 0x1000000;
// Index 0 carries the slot and index 1 the replay path; g_set_by_us and the PsxStartVar pairs use
// the same order.
const char* const kVarNames[2] = {"PSX_LOAD_SLOT", "PSX_REPLAY_FILE"};

// One accepted state file. disc stays 0 when the file name has no disc part, and when is the
// modification time in seconds.
struct StateFile {
    std::string bios;
    uint32_t entry = 0;
    int32_t disc = 0;
    int32_t slot = -1;
    int64_t when = 0;
    fs::path path;
    uint32_t codegen = 0;
};

// What the extension walk finds in a replay. A thumb_offset of 0 means no picture: a real one lies
// behind the 28-byte header, a record head and its sizes, so at 40 or later.
struct ReplayInfo {
    uint32_t frames = 0;
    bool power_on = false;
    bool has_codegen = false;
    uint32_t codegen = 0;
    std::string name;
    uint32_t thumb_offset = 0;
    int32_t thumb_w = 0, thumb_h = 0;
};

bool g_set_by_us[2];

// Paths are UTF-8 bytes on this platform.
fs::path from_utf8(const char* s) { return fs::path(s ? s : ""); }

std::string to_utf8(const fs::path& p) { return p.string(); }

void skipped(const fs::path& p, const char* why)
{
    std::fprintf(stderr, "tarnwheel: start-from list skips %s: %s\n", to_utf8(p).c_str(), why);
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Gives bare names in whatever order the directory yields them. A missing directory gives an empty
// list, and an error midway ends the listing with the names found so far.
std::vector<std::string> files_of(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec))
            out.push_back(to_utf8(it->path().filename()));
        it.increment(ec);
    }
    return out;
}

// A regular file with something in it.
bool file_info(const fs::path& path, uint64_t* size, int64_t* when)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    if (size)
        *size = uint64_t(st.st_size);
    if (when)
        *when = int64_t(st.st_mtime);
    return true;
}

// Reads exactly n bytes at offset from a regular file.
bool read_at(int fd, uint64_t offset, void* out, size_t n)
{
    // pread may return fewer bytes than asked, so it is repeated from where it stopped. End of
    // file and an error both give false, which is how callers notice a file that is too short.
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<char*>(out) + done, n - done, off_t(offset + done));
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

int open_regular(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then
    // checked on the descriptor, so the answer holds for the very file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool parse_state_name(const std::string& name, uint32_t* entry, int32_t* disc, int32_t* slot)
{
    unsigned e = 0;
    int d = 0, s = 0, n = -1;
    const char* c = name.c_str();
    // %n stores how many characters were consumed and is not counted in the result. It stays -1
    // unless ".pst" matched, and comparing it with the name's length refuses trailing text such as
    // ".pst.bak". A disc number of 0 fails here and does not fit the second pattern either.
    if (std::sscanf(c, "state_%8X_disc%d_slot%2d.pst%n", &e, &d, &s, &n) == 3 && n == int(name.size()) && d > 0) {
        *entry = e;
        *disc = d;
        *slot = s;
        return true;
    }
    n = -1;
    if (std::sscanf(c, "state_%8X_slot%2d.pst%n", &e, &s, &n) == 2 && n == int(name.size())) {
        *entry = e;
        *disc = 0;
        *slot = s;
        return true;
    }
    return false;
}

bool read_state_codegen(const fs::path& path, uint32_t* codegen)
{
    const int fd = open_regular(path);
    if (fd < 0)
        return false;
    // The hash ends at byte 20, but all 36 bytes must be present, so a shorter file is refused.
    unsigned char head[36];
    const bool ok = read_at(fd, 0, head, sizeof head);
    ::close(fd);
    if (!ok) {
        skipped(path, "shorter than a state header");
        return false;
    }
    if (le32(head) != kStateMagic) {
        skipped(path, "not a save state");
        return false;
    }
    *codegen = le32(head + 16);
    return true;
}

void copy_path(char* out, const std::string& s)
{
    // At most 511 bytes are copied, leaving room for the zero; out must hold kPathCap bytes.
    const size_t n = std::min(s.size(), size_t(kPathCap - 1));
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

// Looks for a picture with the state's own name and the extension .thumb. On any failure the entry
// is left untouched, so the state is still listed, only without a picture.
void find_state_thumb(const fs::path& path, LauncherStartEntry* e)
{
    fs::path thumb = path;
    thumb.replace_extension(".thumb");
    uint64_t size = 0;
    if (!file_info(thumb, &size, nullptr))
        return;
    const int fd = open_regular(thumb);
    if (fd < 0)
        return;
    unsigned char head[12];
    const bool ok = read_at(fd, 0, head, sizeof head);
    ::close(fd);
    if (!ok || std::memcmp(head, "PSTH", 4) != 0)
        return;
    const uint32_t w = le32(head + 4), h = le32(head + 8);
    // The pixels take four bytes each behind a 12-byte header: 64 by 48 needs 12 + 12288 = 12300
    // bytes. A longer file is accepted.
    if (w < 1 || w > 512 || h < 1 || h > 512 || size < uint64_t(w) * h * 4 + 12)
        return;
    copy_path(e->thumb_path, to_utf8(thumb));
    e->thumb_offset = 12;
    e->thumb_w = int32_t(w);
    e->thumb_h = int32_t(h);
}

// The builds are compared only when both hashes are known; a 0 standing in for a missing hash must
// not count as a match.
int32_t build_mark(bool known, uint32_t mine, bool has, uint32_t theirs)
{
    if (!known || !has)
        return LNG_START_BUILD_UNKNOWN;
    return mine == theirs ? LNG_START_BUILD_SAME : LNG_START_BUILD_OTHER;
}

// Equal times fall back to the path, so the order does not depend on how the directory was listed.
bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b)
{
    if (a.when != b.when)
        return a.when > b.when;
    return std::strcmp(a.path, b.path) < 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool id_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// "<game id>-boot-YYYYMMDD-HHMMSSZ[-N].psxrpl", N from 1 to 99.
bool parse_replay_name(const std::string& name)
{
    const size_t ext = sizeof kExt - 1;
    // The length test comes first because name.size() - ext would wrap for a name shorter than the
    // extension.
    if (name.size() < 8 || name.compare(name.size() - ext, ext, kExt) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - ext);
    // The first "-boot-" is enough, since a game id cannot contain a hyphen.
    const size_t boot = stem.find("-boot-");
    if (boot == std::string::npos || boot == 0)
        return false;
    for (size_t i = 0; i < boot; ++i)
        if (!id_char(stem[i]))
            return false;
    // Within rest, the date takes indexes 0 to 7, a hyphen 8, the time 9 to 14 and Z 15. Only the
    // digits are checked, not whether they form a real date.
    const std::string rest = stem.substr(boot + 6);
    if (rest.size() < 16 || rest[8] != '-' || rest[15] != 'Z')
        return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && !is_digit(rest[i]))
            return false;
    if (rest.size() == 16)
        return true;
    // The length is more than 16 here, so index 16 exists, and index 17 is read only after the
    // length tests. Refusing a leading 0 leaves 1 to 99.
    if (rest[16] != '-' || rest.size() < 18 || rest.size() > 19 || rest[17] == '0')
        return false;
    for (size_t i = 17; i < rest.size(); ++i)
        if (!is_digit(rest[i]))
            return false;
    return true;
}

// Says whether a record tag makes the whole replay unusable. With the high bit clear, a tag must
// be one of those listed, so 0x304 is refused. With it set, unknown tags are passed over, except
// from 0x80000100 to 0x800001FF, where again only the listed ones are accepted.
bool refused_tag(uint32_t tag)
{
    if (!(tag & 0x80000000u))
        return !(tag == 0x301 || tag == 0x302 || tag == 0x303 || tag == 0x306 || tag == 0x307);
    if (tag >= 0x80000100u && tag <= 0x800001FFu)
        return !((tag >= 0x80000101u && tag <= 0x80000105u) || tag == 0x80000110u || tag == 0x80000111u);
    return false;
}

// Walks the records behind the 28-byte header, each an 8-byte head of tag and size followed by a
// payload padded to four bytes. Returns null on success or the reason for refusal; in that case
// info may be partly filled and must not be used.
const char* walk_extension(int fd, uint32_t ext_size, ReplayInfo* info)
{
    int starts = 0;
    uint64_t pos = 0;
    const uint64_t base = 28;
    while (pos < ext_size) {
        const uint64_t left = ext_size - pos;
        if (left < 8)
            return "a cut extension record";
        unsigned char head[8];
        if (!read_at(fd, base + pos, head, 8))
            return "unreadable";
        const uint32_t tag = le32(head), size = le32(head + 4);
        // Rounds up to a multiple of four, so 5 becomes 8. The sum is done in 64 bits because a
        // size near the 32-bit limit would wrap to a small number and pass the next test.
        const uint64_t padded = (uint64_t(size) + 3) & ~uint64_t(3);
        if (padded > left - 8)
            return "an extension record runs past its block";
        if (refused_tag(tag))
            return "an extension record this build does not know";
        const uint64_t payload = base + pos + 8;
        if (tag == 0x301 || tag == 0x306) {
            // A repeated start record overwrites power_on, but the count then makes the final
            // check refuse the file.
            ++starts;
            info->power_on = tag == 0x306;
        } else if (tag == 0x80000305u && size >= 1 && size <= 96) {
            char name[97];
            if (!read_at(fd, payload, name, size))
                return "unreadable";
            // Control characters discard the name but not the replay, which then gets a general
            // label. Bytes from 128 up pass, so UTF-8 names survive.
            bool ok = true;
            for (uint32_t i = 0; i < size; ++i)
                ok = ok && (unsigned char)name[i] >= 32 && (unsigned char)name[i] != 127;
            if (ok)
                info->name.assign(name, size);
        } else if (tag == 0x80000308u) {
            char text[1025];
            // Only the first 1024 bytes are searched; the buffer has one more for the zero.
            const uint32_t n = std::min<uint32_t>(size, 1024);
            if (!read_at(fd, payload, text, n))
                return "unreadable";
            text[n] = 0;
            // Walked as C text, it would end at a NUL and hide the codegen
            // line after it; the runtime refuses such a replay.
            if (std::memchr(text, 0, n))
                return "a product text holding a NUL byte";
            for (const char* p = text; p && *p;) {
                // Matches only at the start of a line. The first such line ends the search even
                // when no hex digits follow, and has_codegen then stays as it was.
                if (std::strncmp(p, "codegen=", 8) == 0) {
                    char* endp = nullptr;
                    const unsigned long v = std::strtoul(p + 8, &endp, 16);
                    if (endp != p + 8) {
                        info->codegen = uint32_t(v);
                        info->has_codegen = true;
                    }
                    break;
                }
                p = std::strchr(p, '\n');
                if (p)
                    ++p;
            }
        } else if (tag == 0x80000304u && size >= 4) {
            unsigned char wh[4];
            if (!read_at(fd, payload, wh, 4))
                return "unreadable";
            const uint32_t w = uint32_t(wh[0] | wh[1] << 8), h = uint32_t(wh[2] | wh[3] << 8);
            // The size must match exactly: 64 by 48 needs 12288 + 4 = 12292. Sizes that do not fit
            // drop only the picture. The limits of 256 are tested first, which keeps the product
            // within 32 bits.
            if (w >= 1 && w <= 256 && h >= 1 && h <= 256 && size == w * h * 4 + 4) {
                // Counted from the start of the file, past the four bytes of width and height, so
                // a reader can seek straight to the pixels.
                info->thumb_offset = uint32_t(payload + 4);
                info->thumb_w = int32_t(w);
                info->thumb_h = int32_t(h);
            }
        }
        pos += 8 + padded;
    }
    return starts == 1 ? nullptr : "not exactly one start record";
}

// Fills info from a replay and returns true only if the whole check passes. An empty or unopenable
// file gives false without a message; faults found in the content are reported through skipped.
bool read_replay(const fs::path& path, ReplayInfo* info)
{
    uint64_t size = 0;
    if (!file_info(path, &size, nullptr))
        return false;
    const int fd = open_regular(path);
    if (fd < 0)
        return false;
    unsigned char h[28];
    const char* why = nullptr;
    if (!read_at(fd, 0, h, sizeof h)) {
        why = "shorter than a replay header";
    } else if (std::memcmp(h, kMagic, 8) != 0 || le32(h + 8) != 3 || le32(h + 12) != 12 || le32(h + 20) != 0) {
        why = "not a replay of this version";
    } else {
        const uint32_t frames = le32(h + 16), ext = le32(h + 24);
        // Limits come first, then the exact file size, and only then the records. Each frame takes
        // 12 bytes: 2 frames with 16 extension bytes make 28 + 16 + 24 = 68.
        if (frames < 1 || frames > kMaxFrames || ext % 4 != 0 || ext > kMaxExtension)
            why = "frame count or extension size out of range";
        else if (size != 28 + uint64_t(ext) + uint64_t(frames) * 12)
            why = "file size does not match its header";
        else if (!(why = walk_extension(fd, ext, info)))
            info->frames = frames;
    }
    ::close(fd);
    if (why)
        skipped(path, why);
    return why == nullptr;
}

bool codegen_hash_in(const fs::path& file, uint32_t* hash)
{
    const int fd = open_regular(file);
    if (fd < 0)
        return false;
    char text[2048];
    // One byte is kept back for the zero that strstr needs, so the macro and its value must lie
    // within the first 2047 bytes.
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    static const char kMacro[] = "PSX_OVERLAY_CODEGEN_HASH";
    for (const char* p = std::strstr(text, kMacro); p; p = std::strstr(p + 1, kMacro)) {
        const char* after = p + sizeof kMacro - 1;
        // A blank must follow the name. This passes over longer names that begin the same way, and
        // lines that end right after the name, such as an #ifndef.
        if (*after != ' ' && *after != '\t')
            continue;
        char* endp = nullptr;
        const unsigned long v = std::strtoul(after, &endp, 16);
        // The distance includes the leading blank and any 0x: " 0x1A" gives 5 and is taken, while
        // " 0x" with no digits gives 2 and is not.
        if (endp - after > 2) {
            *hash = uint32_t(v);
            return true;
        }
    }
    return false;
}

// An empty or null value means remove, but only if this code set the variable. One that came from
// the user's own environment is therefore left in place.
void put_env(int i, const char* value)
{
    if (value && value[0]) {
        setenv(kVarNames[i], value, 1);
        g_set_by_us[i] = true;
    } else if (g_set_by_us[i]) {
        unsetenv(kVarNames[i]);
        g_set_by_us[i] = false;
    }
}

}  // namespace

// Tries the overlay_toolchain header first and the one directly in the product directory second.
// Returns 1 when found; otherwise 0, with hash untouched.
int psx_start_codegen_hash(const char* product_dir, uint32_t* hash)
{
    if (!product_dir || !hash)
        return 0;
    const fs::path root = from_utf8(product_dir);
    if (codegen_hash_in(root / "overlay_toolchain" / "include" / "overlay_codegen_hash.h", hash))
        return 1;
    return codegen_hash_in(root / "overlay_codegen_hash.h", hash) ? 1 : 0;
}

int psx_start_scan(const char* save_root, const char* product_dir, LauncherStartEntry* out, int cap,
                   LauncherStartNotes* notes)
{
    LauncherStartNotes n{};
    uint32_t mine = 0;
    n.build_known = psx_start_codegen_hash(product_dir, &mine);
    // Written before the argument checks so that the caller learns build_known even when nothing
    // can be scanned. The final counts are written again at the end.
    if (notes)
        *notes = n;
    if (!save_root || !save_root[0] || !out || cap <= 0)
        return 0;
    const fs::path root = from_utf8(save_root);

    std::vector<StateFile> states;
    for (const char* bios : kBios) {
        const fs::path dir = root / bios;
        for (const std::string& name : files_of(dir)) {
            StateFile s;
            s.bios = bios;
            // Slots run from 0 to 11 in file names and are shown one higher, so slot 0 is labelled
            // "Slot 1".
            if (!parse_state_name(name, &s.entry, &s.disc, &s.slot) || s.slot < 0 || s.slot > 11)
                continue;
            s.path = dir / from_utf8(name.c_str());
            if (!file_info(s.path, nullptr, &s.when) || !read_state_codegen(s.path, &s.codegen))
                continue;
            states.push_back(std::move(s));
        }
    }
    // Points into states, which must not grow from here on. It is null only when states is empty,
    // and then the loop that uses it does not run.
    const StateFile* newest = nullptr;
    for (const StateFile& s : states)
        if (!newest || s.when > newest->when)
            newest = &s;

    std::vector<LauncherStartEntry> state_entries, replay_entries;
    for (const StateFile& s : states) {
        // Only states with the BIOS and entry value of the newest one are listed; the others are
        // merely counted.
        if (s.bios != newest->bios || s.entry != newest->entry) {
            ++n.states_elsewhere;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = LNG_START_STATE;
        e.slot = s.slot;
        e.disc = s.disc;
        e.when = s.when;
        e.build = build_mark(n.build_known != 0, mine, true, s.codegen);
        std::snprintf(e.label, sizeof e.label, "Slot %d", s.slot + 1);
        copy_path(e.path, to_utf8(s.path));
        find_state_thumb(s.path, &e);
        state_entries.push_back(e);
    }
    std::sort(state_entries.begin(), state_entries.end(), newer);
    // Sorting has to come before the cut so that the oldest go: of 30 states, 24 stay and 6 are
    // counted as unlisted.
    if (state_entries.size() > size_t(kPerKind)) {
        n.states_unlisted = int32_t(state_entries.size()) - kPerKind;
        state_entries.resize(kPerKind);
    }

    std::error_code ec;
    // An absolute path still works for a reader with another working directory. If it cannot be
    // formed, the path is used as given.
    fs::path replays = fs::absolute(root / "replays", ec);
    if (ec)
        replays = root / "replays";
    for (const std::string& name : files_of(replays)) {
        if (!parse_replay_name(name))
            continue;
        const fs::path path = replays / from_utf8(name.c_str());
        const std::string text = to_utf8(path);
        int64_t when = 0;
        ReplayInfo info;
        // A path that would not fit is skipped, since a shortened one would name another file. The
        // cheap tests run before the replay is read.
        if (text.size() >= size_t(kPathCap) || !file_info(path, nullptr, &when) || !read_replay(path, &info))
            continue;
        LauncherStartEntry e{};
        e.kind = LNG_START_REPLAY;
        e.slot = -1;
        e.frames = info.frames;
        e.power_on = info.power_on ? 1 : 0;
        e.when = when;
        e.build = build_mark(n.build_known != 0, mine, info.has_codegen, info.codegen);
        const char* label = !info.name.empty() ? info.name.c_str()
                            : info.power_on    ? "Replay from power-on"
                                               : "Replay";
        std::snprintf(e.label, sizeof e.label, "%s", label);
        copy_path(e.path, text);
        // The picture lies inside the replay, so thumb_path repeats the replay's own path.
        if (info.thumb_offset) {
            copy_path(e.thumb_path, text);
            e.thumb_offset = info.thumb_offset;
            e.thumb_w = info.thumb_w;
            e.thumb_h = info.thumb_h;
        }
        replay_entries.push_back(e);
    }
    std::sort(replay_entries.begin(), replay_entries.end(), newer);
    if (replay_entries.size() > size_t(kPerKind)) {
        n.replays_unlisted = int32_t(replay_entries.size()) - kPerKind;
        replay_entries.resize(kPerKind);
    }

    // States come first, so a small cap shortens the replays first: with 24 of each and a cap of
    // 30, 6 replays remain.
    std::vector<LauncherStartEntry> list = state_entries;
    list.insert(list.end(), replay_entries.begin(), replay_entries.end());
    if (notes)
        *notes = n;
    const int count = std::min(cap, int(list.size()));
    std::copy(list.begin(), list.begin() + count, out);
    return count;
}

void psx_start_from_load(LauncherModel* m, const char* product_dir, const char* save_root)
{
    if (!launcher_model_start_from_available(m))
        return;
    // Static, so each call overwrites the same array and calls must not overlap.
    static LauncherStartEntry entries[kListMax];
    std::string root;
    if (save_root && save_root[0])
        root = save_root;
    else
        root = to_utf8(from_utf8(product_dir ? product_dir : "") / "saves");
    LauncherStartNotes notes{};
    const int count = psx_start_scan(root.c_str(), product_dir, entries, kListMax, &notes);
    launcher_model_set_start_entries(m, entries, count, &notes);
}

// Both values start empty and at most one is filled, so a state and a replay are never requested
// together. A netplay launch leaves both empty.
void psx_start_from_vars(const LauncherModel* m, int netplay_launch, PsxStartVar out[2])
{
    out[0].name = kVarNames[0];
    out[1].name = kVarNames[1];
    out[0].value[0] = out[1].value[0] = 0;
    if (netplay_launch)
        return;
    int slot = -1;
    const char* path = nullptr;
    // Kind 1 fills the slot and kind 2 the replay path; anything else leaves both empty. A path
    // too long for the value is left out, not cut.
    const int kind = launcher_model_start_handover(m, &slot, &path);
    if (kind == 1)
        std::snprintf(out[0].value, sizeof out[0].value, "%d", slot);
    else if (kind == 2 && path && std::strlen(path) < sizeof out[1].value)
        std::snprintf(out[1].value, sizeof out[1].value, "%s", path);
}

// Writes both variables each time, so changing from a replay to a state also removes the replay
// path set earlier.
void psx_start_from_apply(const LauncherModel* m, int netplay_launch)
{
    PsxStartVar vars[2];
    psx_start_from_vars(m, netplay_launch, vars);
    for (int i = 0; i < 2; ++i)
        put_env(i, vars[i].value);
}

// Undoes an earlier apply: the empty value makes put_env remove only what it set itself, so a
// repeated call does nothing.
void psx_start_from_clear(void)
{
    for (int i = 0; i < 2; ++i)
        put_env(i, "");
}
