// The transaction reads every guard before it writes anything, so a guard
// mismatch leaves the image untouched. Once writing starts, a failure
// restores every touched extent from the bytes the guard read saw, last
// first; only a failed restoration (the image may then hold a mix) is -1,
// and the host must stop the guest. The activation fingerprint hashes the
// bound identity and every extent and claim as length-framed fields.
// Each call runs with its context made the thread's active one, so the
// catalog operations that join later can reach it without a parameter.
#include "ostrel_mod/omod_runtime.h"

#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ostrel_mod/omod_sha256.h"

namespace {

constexpr size_t kMaxExtents = 4096;
constexpr size_t kMaxHooks = 4096;
constexpr uint64_t kMaxBytes = 0x10000000ull;

struct Runtime {
    std::string game_id;
    std::string rom_sha256;
    std::string error;
    bool committed_ready = false;
    uint8_t committed_identity[32] = {};
};

thread_local Runtime* active_runtime = nullptr;

struct ContextScope {
    Runtime* previous;
    explicit ContextScope(Runtime* r) : previous(active_runtime) { active_runtime = r; }
    ~ContextScope() { active_runtime = previous; }
};

struct Patch {
    std::string space;
    uint64_t address;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;
    std::vector<uint8_t> before;
};

bool valid_identifier(const char* text)
{
    if (!text)
        return false;
    const size_t n = std::strlen(text);
    if (n < 1 || n > 96 || text[0] == '.' || text[n - 1] == '.')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    }
    // Names Windows reserves for devices, whatever follows the first dot.
    const std::string stem(text, std::strcspn(text, "."));
    static const char* const reserved[] = {"con", "prn", "aux", "nul"};
    for (const char* r : reserved)
        if (stem == r)
            return false;
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        return false;
    return true;
}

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

int apply(Runtime& r, const omod_patch* patches, size_t n, const omod_hook* hooks, size_t hn, const omod_engine* e,
          uint8_t* out)
{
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
        if (!valid_identifier(p.space) || p.size == 0 || !p.expected || !p.replacement ||
            p.size > kMaxBytes - total || p.address > UINT64_MAX - p.size)
            return refuse(r, "Invalid patch extent");
        for (const Patch& k : kept)
            if (k.space == p.space && k.address < p.address + p.size && p.address < k.address + k.expected.size())
                return refuse(r, "Overlapping patch claims");
        total += p.size;
        kept.push_back({p.space, p.address, std::vector<uint8_t>(p.expected, p.expected + p.size),
                        std::vector<uint8_t>(p.replacement, p.replacement + p.size), std::vector<uint8_t>(p.size)});
        const std::string address = std::to_string(p.address);
        framed(sha, kept.back().space);
        framed(sha, address);
        framed(sha, p.expected, p.size);
        framed(sha, p.replacement, p.size);
    }
    std::vector<std::string> claims;
    std::set<std::string> seen;
    for (size_t i = 0; i < hn; ++i) {
        if (!valid_identifier(hooks[i].id) || !seen.insert(hooks[i].id).second)
            return refuse(r, "Invalid or duplicate hook claim");
        claims.emplace_back(hooks[i].id);
        framed(sha, claims.back());
    }
    uint8_t fingerprint[32];
    omod_sha256_final(&sha, fingerprint);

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
        ++touched;
        if (!e->write(e->user, p.space.c_str(), p.address, p.replacement.data(), p.replacement.size())) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < claims.size(); ++i)
        ok = e->hook(e->user, claims[i].c_str()) != 0;
    if (ok) {
        e->finish(e->user, 1);
        if (out)
            std::memcpy(out, fingerprint, 32);
        r.error.clear();
        return 1;
    }
    bool restored = true;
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
        if (!game || !*game || !valid_digest(image) || !valid_digest(plan))
            return refuse(r, "Invalid resolved-plan identity");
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
