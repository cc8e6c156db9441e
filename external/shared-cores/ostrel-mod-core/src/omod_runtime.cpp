// The transaction reads every guard before it writes anything, so a guard
// mismatch leaves the image untouched. Once writing starts, a failure
// restores every touched extent from the bytes the guard read saw, last
// first; only a failed restoration (the image may then hold a mix) is -1,
// and the host must stop the guest. The activation fingerprint hashes the
// bound identity and every extent and claim as length-framed fields.
// Each call runs with its context made the thread's active one, so the
// catalog operations reach it without a parameter; the catalog entries
// here only forward to them.
#include "ostrel_mod/omod_runtime.h"

#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ostrel_mod/catalog.h"
#include "ostrel_mod/omod_sha256.h"

namespace {

constexpr size_t kMaxExtents = 4096;
constexpr size_t kMaxHooks = 4096;
constexpr uint64_t kMaxBytes = 0x10000000ull;

using OstrelMod::ContextScope;
using OstrelMod::Runtime;

// An owned copy of one omod_patch, so a change to the caller's buffers during an engine callback
// cannot alter what is written or restored. The three byte vectors share one non-zero size; before
// stays zero-filled until the guard read.
struct Patch {
    std::string space;
    uint64_t address;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
    std::vector<uint8_t> before;
};

bool valid_identifier(const char* text) { return text && OstrelMod::valid_id(text); }

// Accepts lowercase hex alone. The nibble step in omod_bind_plan relies on that, and so does
// apply, which compares image digests as text: an uppercase spelling of the same hash would not
// match.
bool valid_digest(const char* text)
{
    if (!text || std::strlen(text) != 64)
        return false;
    for (int i = 0; i < 64; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

void framed(omod_sha256_state& sha, const void* data, size_t size)
{
    // The length goes in as eight little-endian bytes whatever the width of size_t, so a 300-byte
    // field starts with 2c 01 and six zeros. Without it the fields "ab", "c" and "a", "bc" would
    // feed the hash the same bytes.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    omod_sha256_update(&sha, length, 8);
    omod_sha256_update(&sha, static_cast<const uint8_t*>(data), size);
}

void framed(omod_sha256_state& sha, const std::string& text) { framed(sha, text.data(), text.size()); }

template <typename Op>
int context_call(omod_context* context, Op op);

}  // namespace

struct omod_context {
    Runtime runtime;
};

namespace {

template <typename Op>
int context_call(omod_context* context, Op op)
{
    if (!context)
        return 0;
    try {
        // The scope is destroyed before a catch block runs, so it ends whichever way op does. The
        // handlers keep C++ exceptions from crossing the extern "C" boundary and turn them into 0
        // plus a message.
        ContextScope scope(&context->runtime);
        return op(context->runtime);
    } catch (const std::exception& e) {
        context->runtime.error = e.what();
    } catch (...) {
        context->runtime.error = "Mod core operation failed";
    }
    return 0;
}

int refuse(Runtime& r, const char* why)
{
    r.error = why;
    return 0;
}

// Works in stages: check, copy and hash the plan, compare guards, write bytes, claim hooks,
// finish. The per-extent buffers are allocated before begin, so the read, write and restore loops
// allocate nothing themselves.
int apply(Runtime& r, const omod_patch* patches, size_t n, const omod_hook* hooks, size_t hn, const omod_engine* e,
          uint8_t* out)
{
    // The null checks come before the string comparisons, which need real C strings. The engine
    // must report the bound game and image. A plan may be empty: patches, hooks and e->hook may be
    // null while the matching count is zero.
    if (!r.committed_ready || !e || !e->game_id || !e->original_image_sha256 || r.game_id != e->game_id ||
        r.rom_sha256 != e->original_image_sha256 || !e->begin || !e->read || !e->write || !e->finish ||
        (n > 0 && !patches) || (hn > 0 && (!hooks || !e->hook)) || n > kMaxExtents || hn > kMaxHooks)
        return refuse(r, "Invalid or uncommitted activation plan");

    omod_sha256_state sha;
    omod_sha256_init(&sha);
    omod_sha256_update(&sha, r.committed_identity, 32);
    framed(sha, r.game_id);
    framed(sha, r.rom_sha256);

    std::vector<Patch> kept;
    kept.reserve(n);
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const omod_patch& p = patches[i];
        // total never passes kMaxBytes, so the subtraction cannot wrap. The address bound keeps
        // p.address + p.size within 64 bits, which the overlap test below depends on.
        if (!valid_identifier(p.space) || p.size == 0 || !p.expected || !p.replacement ||
            p.size > kMaxBytes - total || p.address > UINT64_MAX - p.size)
            return refuse(r, "Invalid patch extent");
        // Ranges are half-open and compared within one space. With four bytes kept at 0x100, a
        // claim at 0x104 passes since 0x104 < 0x104 is false, while one at 0x103 is refused. The
        // restore order therefore cannot change the result.
        for (const Patch& k : kept)
            if (k.space == p.space && k.address < p.address + p.size && p.address < k.address + k.expected.size())
                return refuse(r, "Overlapping patch claims");
        total += p.size;
        kept.push_back({p.space, p.address, std::vector<uint8_t>(p.expected, p.expected + p.size),
                        std::vector<uint8_t>(p.replacement, p.replacement + p.size), std::vector<uint8_t>(p.size)});
        // The address is hashed as decimal text, so 0x100 goes in as "256". Fields are fed in plan
        // order, so the same patches in another order give another fingerprint.
        const std::string address = std::to_string(p.address);
        framed(sha, kept.back().space);
        framed(sha, address);
        framed(sha, p.expected, p.size);
        framed(sha, p.replacement, p.size);
    }
    std::vector<std::string> claims;
    std::set<std::string> seen;
    for (size_t i = 0; i < hn; ++i) {
        // The identifier test runs first, so a null id never reaches the set; second is false for
        // an id already claimed.
        if (!valid_identifier(hooks[i].id) || !seen.insert(hooks[i].id).second)
            return refuse(r, "Invalid or duplicate hook claim");
        claims.emplace_back(hooks[i].id);
        framed(sha, claims.back());
    }
    uint8_t fingerprint[32];
    omod_sha256_final(&sha, fingerprint);

    // finish is owed once begin has succeeded: from here each return path calls it exactly once,
    // with 1 for success and 0 otherwise.
    if (!e->begin(e->user))
        return refuse(r, "Engine transaction unavailable");
    for (Patch& p : kept)
        if (!e->read(e->user, p.space.c_str(), p.address, p.before.data(), p.before.size()) ||
            p.before != p.expected) {
            e->finish(e->user, 0);
            return refuse(r, "Expected-byte guard failed");
        }
    size_t touched = 0;
    bool ok = true;
    for (const Patch& p : kept) {
        // Counted before the write, because a failed write may have changed part of its extent. If
        // the second of three writes fails, touched is 2, so extents 1 and 0 are restored and
        // extent 2 is left alone.
        ++touched;
        if (!e->write(e->user, p.space.c_str(), p.address, p.replacement.data(), p.replacement.size())) {
            ok = false;
            break;
        }
    }
    // Hooks are claimed after the bytes are in place. Testing ok skips the loop after a failed
    // write and stops it at the first refused hook, which leads to the same byte rollback.
    for (size_t i = 0; ok && i < claims.size(); ++i)
        ok = e->hook(e->user, claims[i].c_str()) != 0;
    if (ok) {
        e->finish(e->user, 1);
        // out is optional and is written on success alone, so a refusal leaves the caller's buffer
        // as it was.
        if (out)
            std::memcpy(out, fingerprint, 32);
        r.error.clear();
        return 1;
    }
    bool restored = true;
    // Goes on after a failed write, so that as many extents as possible get their bytes back.
    while (touched > 0) {
        const Patch& p = kept[--touched];
        if (!e->write(e->user, p.space.c_str(), p.address, p.before.data(), p.before.size()))
            restored = false;
    }
    e->finish(e->user, 0);
    if (restored)
        return refuse(r, "Activation rolled back");
    r.error = "Byte restoration failed; stop guest execution";
    return -1;
}

}  // namespace

extern "C" {

omod_context* omod_create(void)
{
    try {
        return new omod_context();
    } catch (...) {
        return nullptr;
    }
}

void omod_destroy(omod_context* context) { delete context; }

int omod_bind_plan(omod_context* context, const char* game, const char* image, const char* plan)
{
    return context_call(context, [&](Runtime& r) {
        // Checked before anything is stored, so a refused bind leaves an earlier binding in force.
        if (!game || !*game || !valid_digest(image) || !valid_digest(plan))
            return refuse(r, "Invalid resolved-plan identity");
        // Works because '9' sorts below 'a' and valid_digest let nothing else through: "a7" gives
        // 10 << 4 | 7 = 0xa7. The image digest stays text, as apply compares it that way.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        for (int i = 0; i < 32; ++i)
            r.committed_identity[i] = static_cast<uint8_t>(nibble(plan[2 * i]) << 4 | nibble(plan[2 * i + 1]));
        r.game_id = game;
        r.rom_sha256 = image;
        r.committed_ready = true;
        r.error.clear();
        return 1;
    });
}

int omod_apply(omod_context* context, const omod_patch* patches, size_t n, const omod_hook* hooks, size_t hn,
               const omod_engine* engine, uint8_t* out)
{
    return context_call(context, [&](Runtime& r) { return apply(r, patches, n, hooks, hn, engine, out); });
}

int omod_initialize(omod_context* context, const char* root, const char* game, const char* hash)
{
    return context_call(context, [&](Runtime&) { return internal_mod_runtime_initialize_c(root, game, hash); });
}

int omod_install(omod_context* context, const char* path)
{
    return context_call(context, [&](Runtime&) { return internal_mod_install_archive(path); });
}

int omod_enable(omod_context* context, const char* package_id, const char* feature_id, int enabled)
{
    return context_call(context, [&](Runtime&) { return internal_mod_enable(package_id, feature_id, enabled); });
}

int omod_option_set(omod_context* context, const char* package_id, const char* feature_id, const char* option_id,
                    const char* value)
{
    return context_call(context,
                        [&](Runtime&) { return internal_mod_set_option(package_id, feature_id, option_id, value); });
}

int omod_resource_set(omod_context* context, const char* package_id, const char* feature_id,
                      const char* resource_id, const char* path)
{
    return context_call(context, [&](Runtime& r) {
        if (!package_id || !feature_id || !resource_id || !path)
            return 0;
        const OstrelMod::Package* p = OstrelMod::selected_package(r, package_id);
        if (!p)
            return 0;
        // Must come before the assignment below, whose lookups would add an entry for an unknown
        // feature or resource.
        if (!OstrelMod::find_resource(*p, feature_id, resource_id))
            return refuse(r, "Unknown feature resource");
        OstrelMod::package_selection(r, *p).features[feature_id].resources[resource_id] = path;
        r.error.clear();
        return 1;
    });
}

int omod_commit(omod_context* context, const char* image_path)
{
    return context_call(context, [&](Runtime&) { return internal_mod_runtime_commit_c(image_path); });
}

int omod_register_plugin(omod_context* context, const char* id, const char* resource, void (*callback)(void))
{
    return context_call(context, [&](Runtime&) {
        // A null or empty resource selects the registration that claims no resource.
        return resource && *resource ? internal_mod_register_exclusive_plugin(id, resource, callback)
                                     : internal_mod_register_activation_plugin(id, callback);
    });
}

int omod_activate(omod_context* context)
{
    return context_call(context, [&](Runtime& r) {
        // Refused until committed_ready is set, as omod_bind_plan does. The 1 says that activation
        // was run, not how a plugin fared.
        if (!r.committed_ready)
            return 0;
        internal_mod_runtime_activate_plugins_c();
        return 1;
    });
}

int omod_option_get(omod_context* context, const char* id, char* out, uint32_t capacity)
{
    return context_call(context, [&](Runtime&) { return internal_mod_option(id, out, capacity); });
}

int omod_asset_get(omod_context* context, const char* relative, char* out, uint32_t capacity)
{
    return context_call(context, [&](Runtime&) { return internal_mod_asset(relative, out, capacity); });
}

int omod_resource_get(omod_context* context, const char* id, char* out, uint32_t capacity)
{
    return context_call(context, [&](Runtime&) { return internal_mod_resource(id, out, capacity); });
}

// The count leaves through the captured variable, since context_call returns an int. It walks
// packages as omod_feature_at does, so indexes below the count are valid there while catalog and
// selection stay unchanged.
size_t omod_feature_count(omod_context* context)
{
    size_t count = 0;
    context_call(context, [&](Runtime& r) {
        for (const auto& entry : r.packages)
            if (const OstrelMod::Package* p = OstrelMod::selected_package(r, entry.first))
                count += p->features.size();
        return 1;
    });
    return count;
}

int omod_feature_at(omod_context* context, size_t index, omod_feature_info* out)
{
    return context_call(context, [&](Runtime& r) {
        if (!out)
            return 0;
        size_t at = 0;
        for (const auto& entry : r.packages) {
            const OstrelMod::Package* p = OstrelMod::selected_package(r, entry.first);
            if (!p)
                continue;
            // index runs across packages: with two features in the first and three in the second,
            // index 3 is the second package's second feature. Packages without a selected one are
            // skipped, as in omod_feature_count.
            for (const OstrelMod::Feature& f : p->features)
                if (at++ == index) {
                    out->package_id = p->id.c_str();
                    out->feature_id = f.id.c_str();
                    out->name = f.name.c_str();
                    out->description = f.description.c_str();
                    out->enabled = OstrelMod::feature_enabled(r, *p, f) ? 1 : 0;
                    return 1;
                }
        }
        return 0;
    });
}

size_t omod_diagnostic_count(const omod_context* context)
{
    return context ? context->runtime.validation.diagnostics.size() : 0;
}

// Null arguments and an index past the end give 0 with out untouched. The strings are borrowed
// from the diagnostic and go stale when the diagnostics change.
int omod_diagnostic_at(const omod_context* context, size_t index, omod_diagnostic_info* out)
{
    if (!context || !out || index >= context->runtime.validation.diagnostics.size())
        return 0;
    const OstrelMod::Diagnostic& d = context->runtime.validation.diagnostics[index];
    out->package_id = d.package_id.c_str();
    out->feature_id = d.feature_id.c_str();
    out->related_package_id = d.related_package_id.c_str();
    out->related_feature_id = d.related_feature_id.c_str();
    out->resource = d.resource.c_str();
    out->message = d.message.c_str();
    return 1;
}

// The pointer is borrowed from error, which refusals and successful calls such as omod_apply
// rewrite, so copy the text before the next call on the context. A null context still gives
// printable text.
const char* omod_error(const omod_context* context)
{
    return context ? context->runtime.error.c_str() : "Null mod context";
}

void omod_identity(const omod_context* context, uint8_t* out)
{
    if (context && out)
        std::memcpy(out, context->runtime.committed_identity, 32);
}

int omod_sha256_bytes(const uint8_t* data, size_t size, uint8_t* out)
{
    if (!out || (!data && size))
        return 0;
    omod_sha256_compute(data, size, out);
    return 1;
}

}
