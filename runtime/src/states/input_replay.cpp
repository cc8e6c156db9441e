// The developer input recording: its file, the recorder on the pad-read
// hook and the segment player.
#include "states/input_replay.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controllers/sio_pad.h"
#include "host/host_user_file.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"
#include "states/replay_checkpoint.h"
#include "states/savestate_requests.h"

// Raised together with the pad hook once recording or replay has been set up; input_replay_reset
// lowers it.
int g_input_replay_on;

namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'I', 'N', 'R', 'P', 0};
constexpr uint32_t kHeaderBytes = 224;
constexpr uint32_t kInterval = 60;
constexpr uint32_t kRegions = 16;
constexpr size_t kRegionBytes = 128 * 1024;
// With 16-byte records, the most pads take 13,824,000 bytes and hashes at every 60th frame 14,400
// * 16 * 16 = 3,686,400 more.
constexpr uint32_t kMaxPads = 864000;
constexpr uint32_t kMaxSegments = 4096;
// A recording of the most pads, hashes and segments is well under this.
constexpr uint64_t kMaxFileBytes = 64ull << 20;

int s_mode = IR_OFF;
bool s_inited;
char s_path[1024];
FILE* s_out;
bool s_recording;  // pad reads are logged (after the first state load)
// A frame in this code is one logged pad read, so s_reads is also the number of the next frame. It
// runs on across segments.
uint32_t s_reads, s_segments;
// s_closed means the file is finished, by input_replay_shutdown or by a failed write, and keeps
// the shutdown from touching it again.
bool s_reload = true, s_exit_at_end, s_closed, s_write_failed;
void (*s_quit)(void);
IrRecording s_rec;
bool s_have_rec;
IrPlayer s_player;
bool s_playing;
uint8_t s_type;
bool s_exe_match;
uint32_t s_type_mismatches;
uint8_t s_exe[32];

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// The one record layout, 16 bytes in little-endian order: kind, a, b in two bytes, frame in four,
// then eight bytes of data. A pad puts its type in a and its buttons in b, a hash its region in a,
// a segment its slot in a and its index in b.
int write_record(FILE* f, char kind, uint8_t a, uint16_t b, uint32_t frame, const uint8_t data[8])
{
    uint8_t r[16];
    r[0] = uint8_t(kind);
    r[1] = a;
    r[2] = uint8_t(b);
    r[3] = uint8_t(b >> 8);
    put32(r + 4, frame);
    std::memcpy(r + 8, data, 8);
    return f && std::fwrite(r, 1, 16, f) == 16 ? 1 : 0;
}

void data64(uint8_t d[8], uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        d[i] = uint8_t(v >> (8 * i));
}

// Unset and empty both mean the default. Only the first character counts, so "0", "no" and "False"
// are off, while "1" and "yes" are on.
bool flag_env(const char* name, bool def)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return def;
    return !(v[0] == '0' || v[0] == 'n' || v[0] == 'N' || v[0] == 'f' || v[0] == 'F');
}

// The file name without its directory and last extension: "runs/a.b.rec" gives "a.b". A dot in
// first place is kept, so ".rec" does not become empty.
std::string stage_default(const char* path)
{
    std::string name = path;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

void hex8(const uint8_t* d, char* out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    out[16] = 0;
}

// Undoes the little-endian read of ir_state_id, so the text equals the first 16 hex digits of the
// state file's SHA-256.
void id_text(uint64_t id, char* out)
{
    uint8_t b[8];
    data64(b, id);
    hex8(b, out);
}

// s_exe stays all zero when no hash of the executable could be had.
bool exe_known() { return std::any_of(s_exe, s_exe + 32, [](uint8_t c) { return c != 0; }); }

void ram_hash_now(uint64_t* region)
{
    const uint8_t* ram = memory_get_ram_ptr();
    ir_ram_hash(ram, ram ? memory_get_ram_bytes() : 0, region);
}

// The state file's id, and its bytes for the segment copy.
uint64_t state_file_id(const char* path, std::vector<uint8_t>& bytes)
{
    std::string why;
    // A file that cannot be read gives the id 0 and no bytes; record_segment then makes no copy
    // and says so.
    if (!path || host_user_file_read(path, kBootStateMaxBytes, bytes, why) != HostUserFile::Ok) {
        bytes.clear();
        return 0;
    }
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return ir_state_id(d);
}

// The first short write is told once and ends the recording: later records
// would describe a file with a hole in it.
void write_failed()
{
    if (s_write_failed)
        return;
    s_write_failed = true;
    std::fprintf(stderr, "[replay] input RECORD: writing %s failed after %u frames; recording ended\n", s_path, s_reads);
    s_recording = false;
    if (s_out)
        std::fclose(s_out);
    s_out = nullptr;
    // Keeps input_replay_shutdown from adding an end mark. ir_read accepts a file without one and
    // leaves its ended flag at 0.
    s_closed = true;
}

void record_pad(const uint16_t* buttons, const uint8_t* sticks, uint8_t type)
{
    // The hashes of frames 0, 60, 120 and so on go in before the pad of the same frame. ir_read
    // insists on that order, and play_pad checks at the same point.
    if (s_reads % kInterval == 0) {
        uint64_t region[kRegions];
        ram_hash_now(region);
        if (!ir_write_hashes(s_out, s_reads, region))
            return write_failed();
    }
    IrPad p{*buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type};
    if (!ir_write_pad(s_out, s_reads, &p))
        return write_failed();
    ++s_reads;
    // Flushed once per interval, so a process that dies loses at most the reads logged since the
    // last flush.
    if (s_reads % kInterval == 0 && std::fflush(s_out) != 0)
        return write_failed();
    if (s_reads % 3600 == 0)
        std::fprintf(stderr, "[replay] recording frame %u (segment %u)\n", s_reads, s_segments ? s_segments - 1 : 0);
}

void summary(const char* reason)
{
    const IrPlayer& p = s_player;
    const uint32_t played = p.frame - p.start_frame;
    const char* other = s_exe_match ? "" : "; recorded on another exe";
    if (!p.diverged)
        std::fprintf(stderr, "[replay] ok %u frames (segment %d, frames %u..%u, %s), %u hash checks, type mismatches %u%s\n",
                     played, p.segment, p.start_frame, p.frame, reason, p.checks, s_type_mismatches, other);
    else
        std::fprintf(stderr,
                     "[replay] done %u frames (segment %d, frames %u..%u, %s), diverged at frame %u (+%u after start, "
                     "regions 0x%04x), %u hash checks, type mismatches %u%s\n",
                     played, p.segment, p.start_frame, p.frame, reason, p.diverge_frame,
                     p.diverge_frame - p.start_frame, p.diverge_mask, p.checks, s_type_mismatches, other);
}

void end_segment(const char* reason)
{
    summary(reason);
    s_playing = false;
    // Only a segment played to its end may quit the program, not one cut short by a state load.
    // The text is compared, so it has to match what play_pad passes.
    if (std::strcmp(reason, "segment end") == 0 && s_exit_at_end && s_quit) {
        std::fprintf(stderr, "[replay] PSX_X_INPUT_REPLAY_EXIT=1: quitting\n");
        s_quit();
    }
}

void play_pad(uint16_t* buttons, uint8_t* sticks, uint8_t type)
{
    IrPlayer& p = s_player;
    // RAM is compared before this read's input is handed out, as record_pad hashed it before
    // logging the pad. Checking afterwards would compare different moments.
    if (ir_player_wants_hash(&p)) {
        uint64_t region[kRegions];
        ram_hash_now(region);
        // Returns 1 only at the first difference, so this is printed once per segment run; playing
        // goes on regardless.
        if (ir_player_check_hash(&p, region))
            std::fprintf(stderr, "[replay] diverged at frame %u (+%u after segment %d start, regions 0x%04x)%s\n",
                         p.diverge_frame, p.diverge_frame - p.start_frame, p.segment, p.diverge_mask,
                         s_exe_match ? "" : " [recorded on another exe]");
    }
    IrPad pad;
    if (!ir_player_next(&p, &pad)) {
        end_segment("segment end");
        return;
    }
    *buttons = pad.buttons;
    std::memcpy(sticks, pad.sticks, 4);
    // A differing type is counted and told once, but the recorded buttons and sticks are used all
    // the same. ir_player_next has already moved on, hence frame - 1.
    if (pad.type != type && s_type_mismatches++ == 0)
        std::fprintf(stderr, "[replay] pad type differs at frame %u (recorded %u, now %u)\n", p.frame - 1, pad.type,
                     type);
    // Ends with the last pad instead of on the read after it, so that the next read already keeps
    // the live input.
    if (p.frame >= p.end_frame)
        end_segment("segment end");
}

void start_segment(int slot, const char* path)
{
    if (s_playing)
        end_segment("interrupted by a state load");
    // Reset only after end_segment, whose summary still prints the count of the interrupted run.
    s_type_mismatches = 0;
    std::vector<uint8_t> bytes;
    const uint64_t id = state_file_id(path, bytes);
    char idt[17];
    id_text(id, idt);
    const int seg = ir_player_start(&s_player, &s_rec, id);
    if (seg < 0) {
        std::fprintf(stderr, "[replay] loaded slot %d state %s matches no segment of the recording: replay idle\n", slot,
                     idt);
        return;
    }
    std::fprintf(stderr, "[replay] start segment %d (slot %d state %s): frames %u..%u (%u frames)\n", seg, slot, idt,
                 s_player.start_frame, s_player.end_frame, s_player.end_frame - s_player.start_frame);
    // A last segment that got no pads starts at s_rec.frames, one past the end of the array, so
    // its type cannot be read.
    s_type = s_rec.segs[seg].frame < s_rec.frames ? s_rec.pads[s_rec.segs[seg].frame].type : 0;
    s_playing = !s_player.done;
    if (s_playing) {
        // Asks for a connected pad of the type recorded at the segment's first frame. Later
        // changes of type in the recording are only compared by play_pad, not requested.
        sio_set_pad_connected(0, 1);
        if (s_type != SIO_PAD_DIGITAL)
            sio_set_pad_config_capable(0, 1);
        sio_request_pad_type(0, s_type);
    } else {
        summary("segment end");
    }
}

void record_segment(int slot, const char* path)
{
    std::vector<uint8_t> bytes;
    const uint64_t id = state_file_id(path, bytes);
    char copy[1100];
    // The state is kept beside the recording, "run.rec" giving "run.rec.seg0.pst". Replay finds a
    // segment by the id of the file's bytes and not by slot, so a loaded copy starts the same
    // segment.
    std::snprintf(copy, sizeof copy, "%s.seg%u.pst", s_path, s_segments);
    FILE* c = bytes.empty() ? nullptr : std::fopen(copy, "wbe");
    bool copied = c && std::fwrite(bytes.data(), 1, bytes.size(), c) == bytes.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too. A
    // failed copy is reported but does not stop the recording.
    if (c && std::fclose(c) != 0)
        copied = false;
    const IrSegment seg{s_reads, uint32_t(slot), id};
    // Written with the number of the next pad, before that pad. The flush shows a failing disk
    // now, before more frames are logged.
    if (!ir_write_segment(s_out, &seg, s_segments) || std::fflush(s_out) != 0)
        return write_failed();
    char idt[17];
    id_text(id, idt);
    std::fprintf(stderr, "[replay] record segment %u starts at frame %u (slot %d state %s -> %s%s)\n", s_segments,
                 s_reads, slot, idt, copy, copied ? "" : " COPY FAILED");
    ++s_segments;
    s_recording = true;
    sio_set_pad_connected(0, 1);
}

void init_record(const char* path)
{
    const char* stage_env = std::getenv("PSX_X_INPUT_STAGE");
    const std::string stage = stage_env && *stage_env ? stage_env : stage_default(path);
    std::snprintf(s_path, sizeof s_path, "%s", path);
    s_out = std::fopen(path, "wbe");
    if (!s_out) {
        std::fprintf(stderr, "[replay] input RECORD OFF: cannot create %s\n", path);
        return;
    }
    IrHeader h{};
    h.version = 1;
    h.hash_interval = kInterval;
    h.regions = kRegions;
    std::memcpy(h.exe_sha256, s_exe, 32);
    std::snprintf(h.stage, sizeof h.stage, "%s", stage.c_str());
    std::snprintf(h.exec_id, sizeof h.exec_id, "%s", boot_state_wire::execution_identity());
    // Nothing is switched on until the header has gone out: on failure s_mode stays IR_OFF and no
    // hook is installed.
    if (!ir_write_header(s_out, &h) || std::fflush(s_out) != 0) {
        std::fprintf(stderr, "[replay] input RECORD OFF: cannot create %s\n", path);
        std::fclose(s_out);
        s_out = nullptr;
        return;
    }
    s_reload = flag_env("PSX_X_INPUT_RECORD_RELOAD", true);
    s_mode = IR_RECORD;
    g_input_replay_on = 1;
    g_sio_pad_read_hook = input_replay_on_pad_read;
    // A normal exit thus writes the end mark, even if nobody calls the shutdown.
    std::atexit(input_replay_shutdown);
    char exe[17];
    hex8(s_exe, exe);
    std::fprintf(stderr,
                 "[replay] input RECORD ON -> %s (stage=%s exe=%s%s exec_id=%.16s; starts at the next state load; "
                 "quick save = new segment%s)\n",
                 path, h.stage, exe_known() ? exe : "?", exe_known() ? "" : " unknown", h.exec_id,
                 s_reload ? " + reload" : "");
}

void init_replay(const char* path)
{
    std::snprintf(s_path, sizeof s_path, "%s", path);
    uint64_t size = 0;
    HostUserFile result;
    std::string why;
    const int fd = host_user_file_open(path, kMaxFileBytes, &size, &result, why);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        // fdopen takes the descriptor over only when it succeeds, so after a failure it has to be
        // closed here.
        if (fd >= 0)
            ::close(fd);
        if (result == HostUserFile::Refused)
            std::fprintf(stderr, "[replay] input REPLAY OFF: %s refused: %s\n", path, why.c_str());
        else
            std::fprintf(stderr, "[replay] input REPLAY OFF: cannot open %s\n", path);
        return;
    }
    const char* e = ir_read(f, &s_rec);
    std::fclose(f);
    if (e) {
        std::fprintf(stderr, "[replay] input REPLAY OFF: %s refused: %s\n", path, e);
        return;
    }
    s_have_rec = true;
    // An unknown executable counts as another one. The result only changes what is reported; it
    // does not stop the replay.
    s_exe_match = exe_known() && std::memcmp(s_exe, s_rec.hdr.exe_sha256, 32) == 0;
    s_exit_at_end = flag_env("PSX_X_INPUT_REPLAY_EXIT", false);
    s_mode = IR_REPLAY;
    g_input_replay_on = 1;
    g_sio_pad_read_hook = input_replay_on_pad_read;
    char rec_exe[17], this_exe[17];
    hex8(s_rec.hdr.exe_sha256, rec_exe);
    hex8(s_exe, this_exe);
    // The header stores at most 64 characters of the identity, so no more are compared.
    const bool same_id = std::strncmp(s_rec.hdr.exec_id, boot_state_wire::execution_identity(), 64) == 0;
    std::fprintf(stderr,
                 "[replay] input REPLAY ON <- %s (stage=%s frames=%u segments=%u hashes=%u%s; recorded exe=%s this "
                 "exe=%s: %s; execution identity %s; exit at end=%d)\n",
                 path, s_rec.hdr.stage, s_rec.frames, s_rec.seg_count, s_rec.hash_count, s_rec.ended ? "" : " not closed",
                 rec_exe, this_exe, s_exe_match ? "same build" : "OTHER BUILD (drift = not a fix failure)",
                 same_id ? "same" : "DIFFERS (its save states will be rejected by this build)", s_exit_at_end ? 1 : 0);
}

template <typename T>
bool grow(T*& arr, uint32_t count, uint32_t* cap, uint32_t first)
{
    if (count < *cap)
        return true;
    // Doubles the room: pads start at 4096, then 8192 and so on. When realloc fails the old array
    // is still valid and still owned by the recording, so ir_free can release it.
    const uint32_t n = *cap ? *cap * 2 : first;
    void* p = std::realloc(arr, size_t(n) * sizeof(T));
    if (!p)
        return false;
    arr = static_cast<T*>(p);
    *cap = n;
    return true;
}

}  // namespace

extern "C" {

int ir_write_header(FILE* f, const IrHeader* h)
{
    // Starts as zeros, so the padding of both texts and the bytes after the last field, from 184
    // to 223, are always written the same.
    uint8_t b[kHeaderBytes] = {};
    std::memcpy(b, kMagic, 8);
    put32(b + 8, h->version);
    put32(b + 12, kHeaderBytes);
    put32(b + 16, h->hash_interval);
    put32(b + 20, h->regions);
    std::memcpy(b + 24, h->exe_sha256, 32);
    std::memcpy(b + 56, h->stage, std::min<size_t>(63, std::strlen(h->stage)));
    // The identity may fill all 64 bytes with no zero behind it, which is why ir_read adds its own
    // at index 64. The stage stops at 63 and keeps its zero.
    std::memcpy(b + 120, h->exec_id, std::min<size_t>(64, std::strlen(h->exec_id)));
    return f && std::fwrite(b, 1, sizeof b, f) == sizeof b ? 1 : 0;
}

int ir_write_pad(FILE* f, uint32_t frame, const IrPad* p)
{
    uint8_t d[8] = {p->sticks[0], p->sticks[1], p->sticks[2], p->sticks[3], 0, 0, 0, 0};
    return write_record(f, 'P', p->type, p->buttons, frame, d);
}

int ir_write_hashes(FILE* f, uint32_t frame, const uint64_t* region)
{
    for (uint32_t r = 0; r < kRegions; ++r) {
        uint8_t d[8];
        data64(d, region[r]);
        if (!write_record(f, 'H', uint8_t(r), 0, frame, d))
            return 0;
    }
    return 1;
}

int ir_write_segment(FILE* f, const IrSegment* s, uint32_t index)
{
    uint8_t d[8];
    data64(d, s->state_id);
    return write_record(f, 'S', uint8_t(s->slot), uint16_t(index), s->frame, d);
}

int ir_write_end(FILE* f, uint32_t frames)
{
    const uint8_t d[8] = {};
    return write_record(f, 'E', 0, 0, frames, d);
}

// Leaves the struct empty, so a second call has only null pointers to free.
void ir_free(IrRecording* r)
{
    if (!r)
        return;
    std::free(r->pads);
    std::free(r->hashes);
    std::free(r->segs);
    *r = IrRecording{};
}

const char* ir_read(FILE* f, IrRecording* out)
{
    // Built in a local and handed over only at the end. On failure everything read so far is freed
    // and *out is left as it was; on success the caller owns the arrays and releases them with
    // ir_free.
    IrRecording r{};
    uint32_t pad_cap = 0, hash_cap = 0, seg_cap = 0;
    auto fail = [&](const char* why) {
        ir_free(&r);
        return why;
    };
    uint8_t h[kHeaderBytes];
    if (!f || std::fread(h, 1, sizeof h, f) != sizeof h)
        return fail("short header");
    if (std::memcmp(h, kMagic, 8) != 0)
        return fail("bad magic (not an input recording)");
    if (le32(h + 8) != 1)
        return fail("unsupported version");
    if (le32(h + 12) != kHeaderBytes)
        return fail("header size mismatch");
    if (le32(h + 20) != kRegions)
        return fail("RAM hash region count mismatch");
    if (le32(h + 16) == 0)
        return fail("hash interval 0");
    r.hdr.version = 1;
    r.hdr.hash_interval = le32(h + 16);
    r.hdr.regions = kRegions;
    std::memcpy(r.hdr.exe_sha256, h + 24, 32);
    std::memcpy(r.hdr.stage, h + 56, 63);
    r.hdr.stage[63] = 0;
    std::memcpy(r.hdr.exec_id, h + 120, 64);
    r.hdr.exec_id[64] = 0;
    uint8_t rec[16];
    for (;;) {
        const size_t got = std::fread(rec, 1, 16, f);
        if (got == 0)
            break;
        if (got != 16)
            return fail("short record");
        if (r.ended)
            return fail("record after end mark");
        const uint32_t frame = le32(rec + 4);
        const uint16_t b = uint16_t(rec[2] | rec[3] << 8);
        switch (rec[0]) {
        case 'P':
            // Pads must be numbered 0, 1, 2 and so on without a gap, which lets the array index
            // stand for the frame number.
            if (frame != r.frames)
                return fail("pad frame gap");
            if (r.frames >= kMaxPads)
                return fail("too many frames");
            if (!grow(r.pads, r.frames, &pad_cap, 4096))
                return fail("out of memory");
            r.pads[r.frames++] = IrPad{b, {rec[8], rec[9], rec[10], rec[11]}, rec[1]};
            break;
        case 'H': {
            if (rec[1] >= kRegions)
                return fail("hash region out of range");
            // A hash set comes before the pad of its frame, so its number equals the count of pads
            // read so far.
            if (frame != r.frames)
                return fail("hash not at the next pad frame");
            // The records of one frame share a set: the first opens it and each one fills a
            // region. The bit in have marks what was given, region 3 setting 0x8, so a partial set
            // is compared only where it has values.
            if (!r.hash_count || r.hashes[r.hash_count - 1].frame != frame) {
                if (!grow(r.hashes, r.hash_count, &hash_cap, 256))
                    return fail("out of memory");
                r.hashes[r.hash_count++] = IrHashSet{frame, 0, {}};
            }
            // Taken after grow, because realloc may have moved the array.
            IrHashSet& s = r.hashes[r.hash_count - 1];
            s.region[rec[1]] = le64(rec + 8);
            s.have |= 1u << rec[1];
            break;
        }
        case 'S':
            if (frame != r.frames)
                return fail("segment not at the next pad frame");
            if (b != r.seg_count)
                return fail("segment index out of order");
            if (r.seg_count >= kMaxSegments)
                return fail("too many segments");
            if (!grow(r.segs, r.seg_count, &seg_cap, 16))
                return fail("out of memory");
            r.segs[r.seg_count++] = IrSegment{frame, rec[1], le64(rec + 8)};
            break;
        case 'E':
            if (frame != r.frames)
                return fail("end mark frame mismatch");
            r.ended = 1;
            break;
        default:
            return fail("unknown record kind");
        }
    }
    // fread also returns 0 on an error, so the loop's end alone does not prove that the file was
    // read whole.
    if (std::ferror(f))
        return fail("short record");
    // A recorder that was armed but saw no state load leaves a header without segments, and there
    // is nothing to start a replay from.
    if (!r.seg_count)
        return fail("no segment (recording never started)");
    *out = r;
    return nullptr;
}

void ir_ram_hash(const uint8_t* ram, size_t len, uint64_t* out)
{
    for (uint32_t r = 0; r < kRegions; ++r) {
        out[r] = 0;
        // The regions cover 16 * 128 KiB = 2 MiB. With no RAM or less than that every hash is 0;
        // RAM beyond it is not looked at.
        if (!ram || len < kRegions * kRegionBytes)
            continue;
        // The region number goes into the start value, so regions with equal contents still get
        // different hashes.
        uint64_t h = 0xCBF29CE484222325ull ^ r;
        const uint8_t* p = ram + r * kRegionBytes;
        for (size_t i = 0; i < kRegionBytes; i += 8) {
            h = (h ^ le64(p + i)) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        out[r] = h;
    }
}

uint64_t ir_state_id(const uint8_t* sha256) { return le64(sha256); }

int ir_player_start(IrPlayer* p, const IrRecording* rec, uint64_t state_id)
{
    *p = IrPlayer{};
    p->rec = rec;
    p->segment = -1;
    // The first segment with this id wins if a state was recorded more than once. The player keeps
    // a pointer to rec, which must outlive it.
    for (uint32_t i = 0; rec && i < rec->seg_count; ++i) {
        if (rec->segs[i].state_id != state_id)
            continue;
        p->segment = int(i);
        p->start_frame = p->frame = rec->segs[i].frame;
        // A segment runs up to the start of the next one. With starts at 0 and 300 and 500 pads,
        // the first plays frames 0 to 299 and the second 300 to 499.
        p->end_frame = i + 1 < rec->seg_count ? rec->segs[i + 1].frame : rec->frames;
        // Two state loads with no pad read between them leave an empty segment, which is done
        // before it starts.
        p->done = p->frame >= p->end_frame;
        return int(i);
    }
    p->done = 1;
    return -1;
}

int ir_player_wants_hash(IrPlayer* p)
{
    if (!p->rec || p->done)
        return 0;
    // Skips sets of earlier frames, needed when a later segment starts, as hash_idx begins at 0.
    // Asking again at the same frame gives the same answer until ir_player_check_hash uses up the
    // set.
    while (p->hash_idx < p->rec->hash_count && p->rec->hashes[p->hash_idx].frame < p->frame)
        ++p->hash_idx;
    return p->hash_idx < p->rec->hash_count && p->rec->hashes[p->hash_idx].frame == p->frame ? 1 : 0;
}

int ir_player_check_hash(IrPlayer* p, const uint64_t* region)
{
    if (!ir_player_wants_hash(p))
        return 0;
    const IrHashSet& s = p->rec->hashes[p->hash_idx++];
    ++p->checks;
    // One bit per differing region: regions 0 and 4 give 0x0011.
    uint32_t mask = 0;
    for (uint32_t r = 0; r < kRegions; ++r)
        if ((s.have >> r & 1) && s.region[r] != region[r])
            mask |= 1u << r;
    // Only the first divergence is kept, since everything after it may follow from it. Later sets
    // still raise checks.
    if (!mask || p->diverged)
        return 0;
    p->diverged = 1;
    p->diverge_frame = p->frame;
    p->diverge_mask = mask;
    return 1;
}

int ir_player_next(IrPlayer* p, IrPad* out)
{
    // end_frame cannot pass the pad array: ir_read takes a segment only at the count of pads read
    // so far, and the last segment ends at frames.
    if (!p->rec || p->done || p->frame >= p->end_frame) {
        p->done = 1;
        return 0;
    }
    *out = p->rec->pads[p->frame++];
    if (p->frame >= p->end_frame)
        p->done = 1;
    return 1;
}

void input_replay_init(void)
{
    if (s_inited)
        return;
    // Set before the environment is looked at, so even a refused setup is not tried again until
    // input_replay_reset.
    s_inited = true;
    const char* rec = std::getenv("PSX_X_INPUT_RECORD");
    const char* play = std::getenv("PSX_X_INPUT_REPLAY");
    const bool r = rec && *rec, p = play && *play;
    if (r && p) {
        std::fprintf(stderr, "[replay] input record/replay OFF: both PSX_X_INPUT_RECORD and PSX_X_INPUT_REPLAY set\n");
        return;
    }
    if (!r && !p) {
        std::fprintf(stderr, "[replay] input record/replay OFF (PSX_X_INPUT_RECORD / PSX_X_INPUT_REPLAY not set)\n");
        return;
    }
    char hex[65];
    std::memset(s_exe, 0, sizeof s_exe);
    // Two hex digits make one byte, 64 digits the 32 bytes of s_exe.
    if (source_stateio_exe_sha256(hex))
        for (int i = 0; i < 32; ++i)
            s_exe[i] = uint8_t(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
    if (r)
        init_record(rec);
    else
        init_replay(play);
}

void input_replay_on_state_saved(int slot, const char*)
{
    // A segment has to begin with a state load, so a save asks for the saved slot to be loaded
    // again; input_replay_on_state_loaded then writes the segment. s_recording is not required, so
    // the first quick save can start the recording.
    if (s_mode != IR_RECORD || !s_out || !s_reload)
        return;
    std::fprintf(stderr, "[replay] state saved in slot %d at frame %u: reloading it to start segment %u\n", slot,
                 s_reads, s_segments);
    (void)savestate_request_load(slot);
}

void input_replay_on_state_loaded(int slot, const char* path)
{
    if (s_mode == IR_RECORD && s_out)
        record_segment(slot, path);
    else if (s_mode == IR_REPLAY && s_have_rec)
        start_segment(slot, path);
}

void input_replay_shutdown(void)
{
    // May run more than once, as it is also registered with atexit; s_closed lets only the first
    // call finish the file.
    if (s_mode != IR_RECORD || s_closed)
        return;
    s_closed = true;
    if (!s_out)
        return;
    const bool ok = ir_write_end(s_out, s_reads) && std::fclose(s_out) == 0;
    s_out = nullptr;
    s_recording = false;
    if (!ok)
        std::fprintf(stderr, "[replay] input RECORD: writing %s failed at its end\n", s_path);
    std::fprintf(stderr, "[replay] recording closed: %u frames, %u segments -> %s\n", s_reads, s_segments, s_path);
}

void input_replay_set_quit_handler(void (*fn)(void)) { s_quit = fn; }
int input_replay_recording(void) { return s_mode == IR_RECORD && s_recording ? 1 : 0; }

int input_replay_playing(uint8_t* type)
{
    if (s_mode != IR_REPLAY || !s_playing)
        return 0;
    if (type)
        *type = s_type;
    return 1;
}

void input_replay_on_pad_read(uint16_t* buttons, uint8_t* sticks, uint8_t type)
{
    // Recording leaves the live values as they are; replay overwrites them in place. Before the
    // first matching state load neither branch runs.
    if (s_mode == IR_RECORD && s_recording && s_out)
        record_pad(buttons, sticks, type);
    else if (s_mode == IR_REPLAY && s_playing)
        play_pad(buttons, sticks, type);
}

void input_replay_reset(void)
{
    // Closes without an end mark, so a recording dropped this way reads back as not closed.
    if (s_out)
        std::fclose(s_out);
    s_out = nullptr;
    ir_free(&s_rec);
    s_mode = IR_OFF;
    g_input_replay_on = 0;
    // Removes the hook only if it is still this one, so a hook someone else has installed since
    // stays in place.
    if (g_sio_pad_read_hook == input_replay_on_pad_read)
        g_sio_pad_read_hook = nullptr;
    s_inited = s_recording = s_closed = s_write_failed = s_have_rec = s_playing = s_exe_match = false;
    s_exit_at_end = false;
    s_reload = true;
    s_reads = s_segments = s_type_mismatches = 0;
    s_quit = nullptr;
    s_path[0] = 0;
    s_player = IrPlayer{};
}
}
