// The launcher's checks. Identification and the layout check are quick and
// run in the call; the CRC-32 and the content digest read the whole image,
// so they run on one worker and the check reports "checking" until the
// result is in. The answer for a path is kept while its file is unchanged.
#include "startup/launcher_verify.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "controllers/memcard.h"
#include "media/disc_content_hash.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "ostrel_image/cue_sheet.h"
#include "psx_bios_registry.h"
#include "startup/bios_choice.h"
#include "startup/disc_choice.h"
#include "startup/regional_launch.h"
#include "dispatch/psx_fntrace.h"
#include "diagnostics/start_refusal.h"
#include "host_platform.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
// Kept apart from the value, so that an expected CRC of 0 can still be checked.
bool g_lnch_has_crc = false;
const char* g_lnch_argv0 = nullptr;
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok = false;

namespace {

template <size_t N>
void copy_text(char (&dst)[N], const std::string& src)
{
    // Text longer than the field is cut, and the terminator is always written.
    std::snprintf(dst, N, "%s", src.c_str());
}

// What identifies the bytes a hash was taken of.
struct FileStamp {
    // The path as the caller gave it, while size and mtime come from the file that holds the data.
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
    bool operator==(const FileStamp& o) const { return path == o.path && size == o.size && mtime == o.mtime; }
};

FileStamp stamp_of(const fs::path& disc)
{
    const DiscPathResolution r = resolve_disc_path(disc);
    // For anything but a CHD the data file is measured, not the mount file, so replacing the image
    // behind an unchanged cue sheet still changes the stamp.
    const fs::path& file = ostrel_image::path_has_extension_ci(r.mount, ".chd") ? r.mount : r.data;
    FileStamp s;
    s.path = disc.string();
    std::error_code ec;
    s.size = uint64_t(fs::file_size(file, ec));
    // file_size reports failure as the largest value; 0 is stored instead. Neither call throws, as
    // both take the error code.
    if (ec) s.size = 0;
    const auto t = fs::last_write_time(file, ec);
    s.mtime = ec ? 0 : int64_t(t.time_since_epoch().count());
    return s;
}

struct HashResult {
    // While this is false, crc means nothing and is not compared.
    bool crc_computed = false;
    uint32_t crc = 0;
    bool required_ok = true;
    std::string required_error;
};

// Runs at most one hash job and keeps the last finished result. The mutex guards the stamps, the
// result and running_; the cancel flag and the counters are atomic because the job touches them
// while it hashes without the lock.
class HashWorker {
public:
    // Destroying a std::thread that is still joinable would end the program, so the job is joined
    // first.
    ~HashWorker() { shutdown(); }

    // The finished result for stamp, or starts (or keeps) the job for it.
    bool result_for(const FileStamp& stamp, const std::string& expected, HashResult& out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (has_result_ && result_stamp_ == stamp) {
            out = result_;
            return true;
        }
        // The launcher asks again for the same file while it waits; without this test each call
        // would restart the hash from zero.
        if (running_ && job_stamp_ == stamp) return false;
        // The old job must be joined before cancel_ is cleared below, or it could miss the
        // cancellation and publish its result. Assigning to a thread that is still joinable would
        // also end the program.
        stop_locked();
        job_stamp_ = stamp;
        has_result_ = false;
        cancel_ = false;
        done_ = total_ = 0;
        running_ = true;
        // The stamp and serial are captured by value, since the caller's references may be gone
        // before the job ends.
        thread_ = std::thread([this, stamp, expected] {
            void* signal_stack = host_thread_signal_stack_take();
            run(stamp, expected);
            host_thread_signal_stack_release(signal_stack);
        });
        return false;
    }

    // Either pointer may be null. The counts move only during the content digest and stay 0
    // through the CRC pass, which does not report here.
    bool pending(uint64_t* done, uint64_t* total)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done) *done = done_.load();
        if (total) *total = total_.load();
        return running_;
    }

    void shutdown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_locked();
    }

private:
    // Called back from the content check with the worker as user; returning false asks that check
    // to stop.
    static bool progress(void* user, uint64_t done, uint64_t total)
    {
        auto* self = static_cast<HashWorker*>(user);
        self->done_ = done;
        self->total_ = total;
        return !self->cancel_.load();
    }

    void run(FileStamp stamp, std::string expected)
    {
        HashResult r;
        // cancel_ is looked at before and after the CRC pass but not within it, so stopping a job
        // may wait for that pass to finish.
        if (g_lnch_has_crc && !cancel_) {
            const DiscIdentity id = identify_disc(stamp.path, expected, g_lnch_expected_crc, true, true, nullptr);
            r.crc_computed = id.crc_computed;
            r.crc = id.crc;
        }
        if (!cancel_) r.required_ok = required_original_disc_matches(stamp.path, &r.required_error, progress, this);
        // Taken only to publish, so result_for and pending are not held up while the image is
        // read.
        std::lock_guard<std::mutex> lock(mutex_);
        // A cancelled check may report a failure merely because it was cut short; dropping its
        // result keeps that from refusing the disc.
        if (!cancel_) {
            result_ = r;
            result_stamp_ = stamp;
            has_result_ = true;
        }
        running_ = false;
    }

    // Call with mutex_ held; it is held again on return. A job that has already finished is still
    // joinable, and its join returns at once.
    void stop_locked()
    {
        cancel_ = true;
        if (thread_.joinable()) {
            // The job takes the lock to finish; let it.
            mutex_.unlock();
            thread_.join();
            mutex_.lock();
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<uint64_t> done_{0}, total_{0};
    bool running_ = false;
    FileStamp job_stamp_, result_stamp_;
    bool has_result_ = false;
    HashResult result_;
};

HashWorker& hash_worker()
{
    // Built on first use and destroyed at program exit, where its destructor joins any job left.
    static HashWorker worker;
    return worker;
}

bool heavy_check_needed() { return g_lnch_has_crc || !required_disc_sha256().empty(); }

const char* verdict_word(int verdict) { return verdict == 1 ? "ok" : verdict == 2 ? "warning" : "refused"; }

}  // namespace

// Returns 0 with out untouched when there is no path or no out; otherwise 1, with the answer in
// verdict: 1 ok, 2 warning, 3 refused. While a hash runs the answer is provisional, and a later
// call for the same unchanged file picks up the result.
extern "C" int ae_disc_verify(const char* path_text, OstrelLauncherCDiscVerify* out)
{
    if (!path_text || !*path_text || !out) return 0;
    std::memset(out, 0, sizeof *out);
    // Before the guest runs, a disc of another regional build is accepted
    // for the hand-off to that build.
    if (!fntrace_is_game_started()) {
        const int routed = TarnwheelV4::regional::picked(path_text);
        // Positive accepts the disc for the hand-off, negative refuses it, and 0 falls through to
        // the ordinary checks.
        if (routed != 0) {
            out->verdict = routed > 0 ? 1 : 3;
            out->profile_handoff = routed > 0 ? 1 : 0;
            return 1;
        }
    }
    const fs::path path = title_prepare_disc(fs::path(path_text));

    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    // Asks for no CRC, which keeps this call quick; the worker repeats the identification with the
    // CRC on.
    const DiscIdentity id = identify_disc(path, expected, 0, false, false, nullptr);
    copy_text(out->serial, id.detected_serial.empty() ? expected : id.detected_serial);
    copy_text(out->region, id.region);
    out->iso_ok = id.has_header ? 1 : 0;
    const DiscSetSerial judgement = disc_roster_outside_list(
        g_disc_metadata_roster, g_disc_serials, path, id.expected_serial_given, id.opened && id.has_header,
        id.detected_serial);
    // The roster's judgement can refuse a disc even when no single serial was expected.
    const bool wrong = disc_roster_wrong_disc(judgement);
    const bool serial_failed = id.expected_serial_given && !id.serial_matches;
    if (id.expected_serial_given) {
        // Replaces the fallback set above, so a mismatched disc does not show the expected serial
        // as its own, even if none was detected.
        if (!id.serial_matches) copy_text(out->serial, id.detected_serial);
        if (id.opened && id.has_header) {
            out->serial_status = id.serial_matches ? OSTREL_SERIAL_LISTED : OSTREL_SERIAL_NOT_LISTED;
            copy_text(out->expected_serials, expected);
        }
    } else if (judgement != DiscSetSerial::NotJudged) {
        out->serial_status = judgement == DiscSetSerial::Listed ? OSTREL_SERIAL_LISTED : OSTREL_SERIAL_NOT_LISTED;
        copy_text(out->expected_serials, disc_roster_serial_list(g_disc_serials));
    }
    out->netplay_ok = 1;
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;

    // Later steps lower only a 1 to 2, so a refusal here is never softened to a warning.
    int verdict = (!id.opened || !id.has_header || serial_failed || wrong) ? 3 : 1;

    // The layout check reads the track table only; the digests wait for
    // the worker.
    std::string required_error;
    bool required_ok = required_disc_content_matches(path, {}, &required_error, required_disc_fps());
    std::string checking;
    // A disc that fails the layout check is already refused, so no hash is started for it.
    if (required_ok && id.opened && heavy_check_needed()) {
        HashResult r;
        if (hash_worker().result_for(stamp_of(path), expected, r)) {
            // A differing CRC only warns, whereas a failed content digest refuses the disc below.
            if (g_lnch_has_crc && r.crc_computed && r.crc != g_lnch_expected_crc && verdict == 1) verdict = 2;
            required_ok = r.required_ok;
            required_error = r.required_error;
        } else {
            checking = "Checking the disc image...";
            // An otherwise good disc reads 2 on the first call and 1 once the hashes agree.
            if (verdict == 1) verdict = 2;
        }
    }
    if (!required_ok) {
        verdict = 3;
        out->netplay_ok = 0;
        g_session_netplay_disc_ok = false;
        copy_text(out->netplay_detail, required_error);
    } else if (!checking.empty()) {
        copy_text(out->netplay_detail, checking);
    }
    out->verdict = verdict;

    const std::string expected_text = id.expected_serial_given ? expected
                                      : judgement != DiscSetSerial::NotJudged ? disc_roster_serial_list(g_disc_serials)
                                                                               : std::string();
    // The first cause that applies is noted: failed content, then the identification's own detail,
    // a wrong serial, the running check, and last the netplay detail.
    std::string reason;
    if (!required_ok)
        reason = required_error;
    else if (!id.detail.empty())
        reason = id.detail;
    else if (serial_failed || wrong)
        reason = "the disc does not carry the expected serial";
    else if (!checking.empty())
        reason = checking;
    else
        reason = id.netplay_detail;
    char note[320];
    // A long reason is cut to fit the 320 bytes.
    std::snprintf(note, sizeof note, "verdict=%s serial=%s expected=%s tracks=%d%s%s", verdict_word(verdict),
                  id.detected_serial.c_str(), expected_text.c_str(), id.track_count, reason.empty() ? "" : "; ",
                  reason.c_str());
    psx_start_note_launcher("disc", note);
    return 1;
}

extern "C" int ae_disc_verify_pending(uint64_t* done, uint64_t* total)
{
    return hash_worker().pending(done, total) ? 1 : 0;
}

// Cancels a running hash and waits for its thread to end.
void ae_disc_verify_shutdown() { hash_worker().shutdown(); }

// Returns 1 whenever out is given, even for a BIOS that cannot be used; ok and detail carry the
// answer. An empty or null path asks about the bundled image.
extern "C" int ae_bios_verify(const char* path_text, OstrelLauncherCBiosVerify* out)
{
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    const std::string path = path_text ? path_text : "";
    const bool explicit_path = !path.empty();
    register_bundled_bios(g_lnch_argv0);
    if (!explicit_path && !bios_choice_openbios_allowed()) {
        copy_text(out->detail, "Select your retail BIOS image in Settings (" + bios_accepted_images() + ").");
        return 1;
    }
    // Anything thrown as std::exception becomes the detail text with ok left at 0, rather than
    // passing out through the C interface.
    try {
        // Checked without registering a backend: the launcher may look at
        // many files, and the registry has room for few.
        const fs::path file = explicit_path ? resolve_bios_path(path, g_lnch_argv0) : shipped_bios_path(g_lnch_argv0);
        std::string image_id;
        bool shipped = false;
        const bool usable = bios_file_usable(file, &image_id, &shipped);
        // Tested first, so picking the shipped image by its explicit path does not get round a
        // title that disallows it.
        if (usable && shipped && !bios_choice_openbios_allowed()) {
            copy_text(out->detail,
                      "This title requires a retail BIOS. Select your matching retail BIOS image in Settings.");
        } else if (usable && (explicit_path || shipped)) {
            out->ok = 1;
            copy_text(out->detail, image_id + " (ready).");
        } else {
            copy_text(out->detail, explicit_path
                                       ? "Choose a BIOS image supported by this compiled build."
                                       : "Bundled OpenBIOS data is missing or does not match. Reinstall the application.");
        }
    } catch (const std::exception& e) {
        copy_text(out->detail, std::string("BIOS image could not be read: ") + e.what());
    }
    return 1;
}

// Returns 0 for a missing, irregular or unreadable card, leaving out as it was; a card that was
// read but is not valid still returns 1, with valid saying so.
extern "C" int ae_memcard_inspect(const char* path, OstrelLauncherCMemcard* out)
{
    if (!path || !*path || !out) return 0;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) return 0;
    MemcardSummary s{};
    if (memcard_summary_path(path, &s) != 0 || !s.exists) return 0;
    out->valid = s.valid;
    out->used_blocks = s.used_blocks;
    std::memcpy(out->block_used, s.block_used, sizeof out->block_used);
    return 1;
}
