// Initialisation scans the catalog and reads the selections; a failure
// leaves mods off for the process, and every commit then succeeds doing
// nothing. A commit hashes the disc, prepares resources, resolves the plan
// and installs it only when every step held, its disc guards included: a
// refused plan is kept in `validation` for display while the previous plan
// goes on running; a derived disc is built (or found in the cache) before
// the plan is taken.
#include "mods/mod_commit.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include "media/disc_content_hash.h"
#include "media/disc_path.h"
#include "mods/mod_commands.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_disc_layer.h"
#include "mods/mod_frame_hooks.h"
#include "mods/mod_host_services.h"
#include "mods/mod_main_patch.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_services.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/mod_netplay_plan.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_title.h"
#include "psx_path_utf8.h"

namespace TarnwheelV4 {

namespace fs = std::filesystem;

namespace {

// Set for the length of a mod_runtime_prepare_for_launcher call and kept per thread, so a commit
// on another thread neither reports to this callback nor is canceled by it. It points at the
// caller's object and owns nothing; null lets preparation go on unasked.
thread_local const ModPrepareProgress* active_prepare_progress = nullptr;

// Hands the text in s.error to the caller and returns false, so a failing step can end in one
// line. The step must have set s.error first, or an older message is passed on.
bool fail(RuntimeMods& s, std::string* error)
{
    if (error)
        *error = s.error;
    return false;
}

// The counter goes up before the hashing, so failed attempts count too. The executable is hashed
// without this function and does not appear in it.
bool disc_digest(const fs::path& path, std::string& out, std::string* error)
{
    psx_mod_counter_add("startup.disc_hash", 1);
    out.clear();
    return disc_content_sha256(path, out, error);
}

// A static inside a function is built at first use, so it is ready whatever order other static
// objects are initialised in.
std::string& session_plan_fp()
{
    static std::string fp;
    return fp;
}

// An HD texture feature with no pack chosen gets a folder of the game's
// under the mods folder, with the folders the replacer reads and the
// dumper writes, so either has a place from the first run on. A problem
// is said and the start goes on without it.
void place_texture_pack_folders(ModPackageManager& manager, const std::string& game_id)
{
    std::string stem;
    // Turns the game id into a single folder name: "A:B/1" becomes "A_B_1". Separators and dots
    // cannot get through, so the folder stays directly under texture-packs. Ids that differ only
    // in replaced characters share a folder.
    for (const char c : game_id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        stem += keep ? c : '_';
    }
    if (stem.empty())
        stem = "game";
    for (const auto& entry : manager.packages()) {
        const ModPackage* p = manager.selected_package(entry.first);
        if (!p)
            continue;
        bool targeted = false;
        for (const ModTarget& t : p->targets)
            targeted = targeted || t.game_id == game_id || t.game_id == "*";
        if (!targeted)
            continue;
        for (const ModPlugin& plugin : p->plugins) {
            // A path already in force is left alone, so this does not override a chosen pack.
            if (plugin.id != "psx.hd-textures" || !manager.feature_resource_path(p->id, plugin.feature_id, "pack").empty())
                continue;
            const ModResource* pack = nullptr;
            // The first matching declaration wins, and it must be declared as a folder; a pack in
            // another format gets no default.
            for (const ModResource& r : p->resources)
                if (!pack && r.feature_id == plugin.feature_id && r.id == "pack" &&
                    (r.format == "directory" || r.format == "folder"))
                    pack = &r;
            if (!pack)
                continue;
            std::string why;
            if (!manager.set_generated_feature_resource_default(p->id, plugin.feature_id, "pack",
                                                                fs::path("texture-packs") / stem, &why)) {
                std::fprintf(stderr, "tarnwheel: texture pack folder: %s\n", why.c_str());
                continue;
            }
            // Asked back from the manager instead of being joined here, so the folder created is
            // the one that later lookups will name.
            const fs::path folder = manager.feature_resource_path(p->id, plugin.feature_id, "pack");
            if (folder.empty())
                continue;
            for (const char* sub : {"replacements", "dumps"}) {
                std::error_code ec;
                fs::create_directories(folder / sub, ec);
                // Something other than a folder may already stand at this path, so the result is
                // confirmed before it counts as made.
                if (!ec && !fs::is_directory(folder / sub, ec))
                    ec = std::make_error_code(std::errc::not_a_directory);
                if (ec) {
                    std::fprintf(stderr, "tarnwheel: texture pack folder: %s\n", ec.message().c_str());
                    // Gives up on this feature's folders; the remaining plug-ins and packages
                    // still get theirs.
                    break;
                }
            }
        }
    }
}

}  // namespace

// Makes sure the disc's digest is known when that is asked for, then has the manager prepare the
// media. Passing a manager keeps the recorded outputs in that copy; null uses the shared one.
bool prepare_resources(const fs::path& disc, std::string* error, bool require_disc_identity, ModPackageManager* manager)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return true;
    // A known digest is reused while the path stays the same. An empty digest means unknown, so
    // the same path is then hashed again.
    if (require_disc_identity && !disc.empty() && (disc != s.disc_path || s.disc_sha256.empty())) {
        std::string digest;
        if (!disc_digest(disc, digest, &s.error))
            return fail(s, error);
        // Path and digest are stored together after the hash has succeeded, so a failure leaves
        // the earlier pair intact.
        s.disc_path = disc;
        s.disc_sha256 = digest;
    }
    const ModPrepareProgress progress = active_prepare_progress ? *active_prepare_progress : ModPrepareProgress{};
    ModPackageManager& m = manager ? *manager : s.manager;
    if (!m.prepare_resources(s.game_id, disc, media_cache_root(), &s.error, s.cached_prepare, progress))
        return fail(s, error);
    return true;
}

// Targets may name single stock files of the disc by digest. Each file an
// enabled package's target names is hashed once per resolution (the host
// gives no identity that would prove the mount unchanged since the last).
ModResolution resolve_with_disc_files(const ModPackageManager& manager, RuntimeMods& s, bool deferred)
{
    const fs::path mount_path = s.disc_path.empty() ? fs::path() : resolve_disc_path(s.disc_path).mount;
    const std::string mount = psx_path::utf8(mount_path);
    std::string host_identity;
    const bool reliable = !mount.empty() && host_file_identity(mount_path, host_identity);
    // Digests from an earlier resolution are kept only if the disc digest, the mount path and the
    // host's file identity all match. Without a host identity the cache is emptied and an empty
    // identity is stored, so the next call starts afresh too.
    const std::string identity = s.disc_sha256 + "\n" + mount + "\n" + host_identity;
    if (!reliable || identity != s.disc_files_source_identity || s.disc_sha256.empty()) {
        s.disc_files.clear();
        s.disc_files_source_identity = reliable ? identity : std::string();
    }
    // A set, so that a file named by several targets is read once.
    std::set<std::string> missing;
    // Without a disc digest no file is looked up, and the plan is then resolved against an empty
    // map.
    if (!s.disc_path.empty() && !s.disc_sha256.empty()) {
        for (const auto& [id, versions] : manager.packages()) {
            const ModPackage* package = manager.selected_package(id);
            if (!package)
                continue;
            bool enabled = false;
            for (const ModFeature& f : package->features)
                enabled = enabled || manager.feature_enabled(id, f.id) || manager.feature_implicitly_enabled(id, f.id);
            if (!enabled)
                continue;
            for (const ModTarget& target : package->targets) {
                if (target.game_id != "*" && target.game_id != s.game_id)
                    continue;
                for (const auto& [path, digest] : target.disc_files)
                    if (!s.disc_files.count(path))
                        missing.insert(path);
            }
        }
    }
    // The image is opened only when some digest is lacking, which spares a cached resolution the
    // disc access.
    if (!missing.empty()) {
        ostrel_image::ImageReader reader;
        std::string why;
        const bool opened = reader.Open(mount_path.string(), why);
        for (const std::string& path : missing) {
            std::string digest;
            if (!opened || !disc_file_sha256(reader, path, digest))
                digest.clear();
            // A file that could not be read is recorded with an empty digest, which cannot equal a
            // real SHA-256 and keeps the file from being tried again while the cache stands.
            s.disc_files[path] = digest;
        }
    }
    return manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, deferred, s.disc_files);
}

// Hashes even when the path is unchanged, unlike the other callers, which reuse a digest they
// have. The old digest is cleared first, so a failure cannot leave it paired with the new path.
bool verify_title_loading_disc(RuntimeMods& s, const fs::path& disc, std::string* error)
{
    s.disc_path = disc;
    s.disc_sha256.clear();
    std::string digest;
    if (!disc_digest(disc, digest, error))
        return false;
    s.disc_sha256 = digest;
    return true;
}

// Has no failure result: a disc that cannot be hashed is stored with an empty digest, which makes
// the next call for the same path try again.
void note_disc(RuntimeMods& s, const fs::path& disc)
{
    if (disc == s.disc_path && !s.disc_sha256.empty())
        return;
    std::string digest, why;
    if (!disc_digest(disc, digest, &why))
        digest.clear();
    s.disc_path = disc;
    s.disc_sha256 = digest;
}

// Clears ticket_ready and raises the revision even if the fingerprint is the one already held, so
// setting it is not free of effect.
void mod_runtime_set_session_plan_fp(const std::string& fp)
{
    RuntimeMods& s = mod_runtime_state();
    s.ticket_ready = false;
    s.preparation_revision += 1;
    session_plan_fp() = fp;
}

const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }

// Resolves a plan for its fingerprint without installing it, though the shared disc path and
// digest may be updated on the way. An empty string stands for every failure, from missing
// initialisation to a plan that is not ok, so callers must test for it before comparing.
std::string mod_runtime_plan_fingerprint_portable(const fs::path& disc, std::string* error)
{
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized)
        return {};
    const TarnModNetplayProfile* profile = psx_mod_netplay_profile();
    const bool title_loading = profile && profile->loading_plugin_id;
    if (title_loading && !verify_title_loading_disc(s, disc, error))
        return {};
    if (!title_loading && !disc.empty() && (disc != s.disc_path || s.disc_sha256.empty())) {
        std::string digest;
        if (!disc_digest(disc, digest, error))
            return {};
        s.disc_path = disc;
        s.disc_sha256 = digest;
    }
    // A copy in both cases. The title-loading branch prepares resources next, which records
    // choices in the manager it is given, and those must not reach the stored selections.
    ModPackageManager manager = title_loading ? title_loading_selection(s.manager) : s.manager;
    if (title_loading && !prepare_resources(disc, error, true, &manager))
        return {};
    const ModResolution plan = resolve_with_disc_files(manager, s, false);
    return plan.ok && netplay_resources_verified(plan, nullptr) ? plan.fingerprint : std::string();
}

std::string mod_runtime_plan_fingerprint_portable()
{
    return mod_runtime_plan_fingerprint_portable(mod_runtime_state().disc_path, nullptr);
}

// With no session fingerprint there is nothing to compare and the answer is true. An empty local
// fingerprint counts as a mismatch, so a machine that cannot resolve its plan is refused.
bool mod_runtime_verify_session_plan_fp(std::string* error)
{
    const std::string session = session_plan_fp();
    if (session.empty())
        return true;
    const std::string local = mod_runtime_plan_fingerprint_portable();
    if (!local.empty() && local == session)
        return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        // Shows the first 16 characters of both fingerprints; when the local one is empty, the
        // sentence stands alone.
        if (!local.empty())
            *error += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
    }
    return false;
}

// Asks the active callback whether to go on, and false from it means the user canceled. A missing
// or empty callback counts as consent.
bool preparation_continues(float fraction, const std::string& text, std::string* error)
{
    if (active_prepare_progress && *active_prepare_progress && !(*active_prepare_progress)(fraction, text)) {
        if (error)
            *error = "Preparation canceled.";
        return false;
    }
    return true;
}

// Clears what an earlier session left, then reads the catalog and selections for this game. The
// reset comes first because the process can initialise more than once, and a plan, digest or disc
// index from the last game must not be applied to the new one.
bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& exe_path, std::string* error)
{
    RuntimeMods& s = mod_runtime_state();
    // install_plan armed the patch for the plan that is cleared further down, so it is disarmed
    // before that plan goes.
    mod_main_patch_disarm();
    // The host's answers belong to the session that installed them.
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    mod_netplay_forget_offline_selection();
    mod_runtime_set_session_plan_fp("");
    s.ticket_ready = false;
    // The revision keeps rising from one initialisation to the next instead of returning to 0, so
    // a number noted in an earlier session does not come up again here.
    const uint64_t revision = s.preparation_revision + 1;
    s.manager.set_root({});
    s.plan = ModResolution{};
    mod_live_options_reset();
    s.validation = ModResolution{};
    s.game_id.clear();
    s.error.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_files_source_identity.clear();
    s.disc_files.clear();
    s.disc_path.clear();
    s.effective_disc_path.clear();
    s.entry_phys = 0;
    s.preparation_revision = revision;
    s.initialized = s.plan_committed = s.main_applied = s.main_refused = s.netplay_view_plan = false;
    s.raw_disc_index.clear();
    s.user_disc_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.touched_lbas.clear();
    clear_disc_extents(s);
    s.disc_enabled = s.disc_guard_failed = false;
    s.loaded_catalog.clear();
    s.catalog_stamped = false;

    s.manager.set_root(root);
    s.manager.set_disabled_packages({});
    s.game_id = game_id;
    // Drops the top three address bits, which select the MIPS segment: 0x80010000 and 0xA0010000
    // both become 0x00010000.
    s.entry_phys = entry_pc & 0x1FFFFFFFu;
    mod_runtime_set_root(root.string());
    s.initialize_failed = false;
    s.initialize_error.clear();
    // The state is read only after the scan has succeeded. On failure `initialized` stays false
    // and the message is kept, because mod_runtime_commit repeats it at each later attempt.
    if (!s.manager.scan(&s.error) || !s.manager.load_state(&s.error)) {
        s.initialize_failed = true;
        s.initialize_error = s.error;
        return fail(s, error);
    }
    for (const std::string& why : s.manager.scan_errors())
        std::fprintf(stderr, "tarnwheel: mod manifest ignored: %s\n", why.c_str());
    // These ids merely choose a different log line; the selection is kept in either case.
    static const char* const former_setting_mods[] = {
        "psx.enhancement.internal-resolution", "psx.enhancement.crt-filter",  "psx.enhancement.image-filtering",
        "psx.enhancement.enhanced-audio",      "psx.enhancement.post-processing", "psx.enhancement.pgxp",
        "psx.feature.rewind"};
    for (const std::string& id : s.manager.dormant_selections()) {
        bool former = false;
        for (const char* f : former_setting_mods)
            former = former || id == f;
        if (former)
            std::printf("tarnwheel: retired mod selection kept inactive: %s is now controlled by Settings\n",
                        id.c_str());
        else
            std::printf("tarnwheel: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                        id.c_str());
    }
    // Needs both the catalog and the loaded selections, since a pack path from either decides
    // whether a default is wanted.
    place_texture_pack_folders(s.manager, game_id);
    std::string why;
    // An executable that is missing or cannot be hashed does not stop the start; its digest stays
    // empty and the reason is dropped.
    if (exe_path.empty() || !disc_content_sha256(exe_path, s.exe_sha256, &why))
        s.exe_sha256.clear();
    s.error.clear();
    s.initialized = true;
    return true;
}

bool mod_runtime_commit(const fs::path& disc, std::string* error, bool save_selection)
{
    RuntimeMods& s = mod_runtime_state();
    // Comes before the tests for initialisation, so a wrong disc is refused even when mods are
    // off.
    if (!required_original_disc_matches(disc, error))
        return false;
    s.netplay_view_plan = false;
    // After a failed initialisation every commit is refused with the stored reason. A process that
    // was not initialised at all passes the next test and succeeds with nothing done.
    if (!s.initialized && s.initialize_failed) {
        if (error)
            *error = "the mods could not be read: " + s.initialize_error;
        return false;
    }
    if (!s.initialized)
        return true;
    if (!preparation_continues(-1.0f, "Checking selected content", error))
        return false;
    // An empty catalog resolves to a plan that activates nothing, whatever
    // the disc: the start is spared hashing the whole image.
    const bool catalog = !s.manager.packages().empty();
    // A commit that does not save hashes afresh, while a saving one reuses the digest of an
    // unchanged path. The result is not tested here: an empty digest makes prepare_resources hash
    // again and report the error.
    if (catalog && (!save_selection || disc != s.disc_path)) {
        std::string digest, why;
        disc_digest(disc, digest, &why);
        s.disc_path = disc;
        s.disc_sha256 = digest;
    }
    s.ticket_ready = false;
    if (catalog && !prepare_resources(disc, error, true, nullptr))
        return false;
    ModResolution plan = resolve_with_disc_files(s.manager, s, false);
    // The two flags are opposites: a commit that saves the selection skips the netplay comparison,
    // and one that does not save makes it.
    return install_plan(s, std::move(plan), save_selection, !save_selection, error);
}

// Takes over a resolved plan, or refuses it and leaves s.plan as it was. Every step that can fail
// comes before the assignment to s.plan, and a new check has to go there too, or a refusal would
// leave a half-installed plan.
bool install_plan(RuntimeMods& s, ModResolution plan, bool save_selection, bool verify_netplay, std::string* error)
{
    // A copy, because the plan is still read below and moved from at the end; it also keeps a
    // refused plan's errors at hand.
    s.validation = plan;
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("tarnwheel: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                    f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
    if (!plan.ok) {
        s.error.clear();
        // Joins the errors with line breaks and none at the end: "a" and "b" give two lines.
        for (size_t i = 0; i < plan.errors.size(); ++i)
            s.error += (i ? "\n" : "") + plan.errors[i];
        if (s.error.empty())
            s.error = "the mod plan could not be resolved";
        return fail(s, error);
    }
    // An HD texture feature starts only with its pack in place, checked
    // afresh at each commit.
    for (const ModResolution::Plugin& p : plan.plugins) {
        if (p.id != "psx.hd-textures")
            continue;
        // Finds the package the plug-in came from and stops at the first match; null entries are
        // skipped.
        for (const ModPackage* package : plan.ordered)
            if (package && package->id == p.package_id) {
                if (!texture_install_check(*package, p.feature_id, &s.error, true))
                    return fail(s, error);
                break;
            }
    }
    if (verify_netplay) {
        s.error.clear();
        if (!netplay_resources_verified(plan, &s.error) || !mod_runtime_verify_session_plan_fp(&s.error))
            return fail(s, error);
    }
    fs::path derived;
    // The derived disc comes first because the match check is given its path.
    if (!materialize_derived_disc(s, plan, derived, &s.error) || !disc_plan_matches(s, plan, derived, &s.error))
        return fail(s, error);
    // The last point at which the user can cancel; after it the selection is saved and the plan
    // replaced.
    if (!preparation_continues(1.0f, "Content ready", &s.error))
        return fail(s, error);
    // Nothing installed and nothing chosen: no state file to write, so a
    // program folder that cannot be written still starts.
    const bool anything = !s.manager.packages().empty() || !s.manager.selections().empty();
    if (save_selection && anything) {
        // Saved before the plan changes, so a failed write refuses the commit and the old plan
        // runs on.
        if (!s.manager.save_state(&s.error))
            return fail(s, error);
        // Failing to record the file does not undo the commit; it just clears the stamp.
        if (!record_selection_file(s, s.loaded_catalog))
            s.catalog_stamped = false;
    }
    psx_mod_set_disc_request_provider(nullptr);
    // The parameter is empty of use after this move, so the steps below read s.plan. The disc
    // index must be built after it, and after the old extents are cleared, or it would describe
    // the previous plan.
    s.plan = std::move(plan);
    mod_live_options_reset();
    s.plan_committed = true;
    s.main_applied = s.main_refused = false;
    clear_disc_extents(s);
    build_disc_index(s);
    s.effective_disc_path = derived;
    s.error.clear();
    // Armed last, when the plan, its flags and the disc index are all in place.
    mod_main_patch_arm();
    return true;
}

// Lends the caller's callback to a saving commit through the thread-local pointer. The earlier
// pointer and flag are put back afterwards, so a nested call returns to the outer one's callback,
// and `progress` need not outlive the call.
bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error, const ModPrepareProgress& progress)
{
    RuntimeMods& s = mod_runtime_state();
    const ModPrepareProgress* previous = active_prepare_progress;
    const bool was_preparing = s.provider_preparing;
    active_prepare_progress = &progress;
    s.provider_preparing = true;
    const bool ok = mod_runtime_commit(disc, error, true);
    active_prepare_progress = previous;
    s.provider_preparing = was_preparing;
    return ok;
}

}  // namespace TarnwheelV4
