// The mod netplay profile. The runtime keeps only a pointer: the mod owns
// the record for the whole process. A profile is checked once, when it is
// registered; everything after reads it as valid.
//
// Session number: the caller's session id XOR the FNV-1a hash of the
// compatibility id, with the aspect index and the loading flag folded in
// when the profile makes them part of a match. Content identity: a SHA-256
// over the execution content, the profile's ids, its six policy bytes and
// the chosen options, each text with its zero so no two field splits hash
// alike.
#include "netplay/mod_netplay_profile.h"

#include <cstring>
#include <string>

#include "psx_hash.h"

// Starts the hashed content identity, terminator included, hence 31 bytes. Peers must hash the
// same text, so changing it changes the identity of each profile.
extern "C" const char k_psx_mod_netplay_content_label[31] = "tarnwheel.mod-netplay.content1";
static_assert(sizeof k_psx_mod_netplay_content_label - 1 == 30, "content label is 30 characters");

namespace {

// Null until a mod registers; borrowed, never freed here. The record and the strings it points to
// must stay alive and unchanged, because the checks are not repeated.
const TarnModNetplayProfile* s_profile;
TarnModNetplayHostProfiles s_vanilla;
int s_aspect;
int s_active;
int s_loading;
// Either empty or 64 lowercase hexadecimal digits, so two spellings of one hash give the same
// content identity.
std::string s_options_identity;

constexpr uint32_t kFnvBasis = 0x811C9DC5u, kFnvPrime = 0x01000193u;

bool set_text(const char* t) { return t && t[0]; }
// Two null pointers do not count as equal, so an unset profile field never matches a caller's
// null.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 64 hexadecimal digits, lowercased into out; false otherwise.
bool hex64(const char* text, std::string& out)
{
    // The text must be non-null; both callers make sure of it. On failure out may hold a partly
    // lowercased copy and must not be used.
    if (std::strlen(text) != 64)
        return false;
    out.assign(text, 64);
    for (char& c : out) {
        if (!is_hex(c))
            return false;
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    }
    return true;
}

// Testing one pointer is enough here and for loading, because profile_valid accepts each group of
// ids only as all set or all null.
bool has_settings(const TarnModNetplayProfile& p) { return p.settings_package_id != nullptr; }
bool has_loading(const TarnModNetplayProfile& p) { return p.loading_plugin_id != nullptr; }

bool profile_valid(const TarnModNetplayProfile* p)
{
    // The mask has three aspect bits, so 7 is the largest value allowed. The compatibility id must
    // fit in 64 bytes with its terminator.
    if (!p || !set_text(p->plugin_id) || !set_text(p->compatibility_id) || std::strlen(p->compatibility_id) >= 64 ||
        p->fixed_aspect_mask >= 8)
        return false;
    // Null means no widescreen plug-in; an empty string is refused so that it cannot pass for one.
    if (p->widescreen_plugin_id && !p->widescreen_plugin_id[0])
        return false;
    const bool settings_null = !p->settings_package_id && !p->settings_feature_id;
    const bool settings_set = set_text(p->settings_package_id) && set_text(p->settings_feature_id);
    if (!settings_null && !settings_set)
        return false;
    const bool renderer_null = !p->renderer_option_id && !p->renderer_option_value;
    // A renderer option needs its id and value, a settings feature and a widescreen plug-in.
    if (!renderer_null && !(set_text(p->renderer_option_id) && set_text(p->renderer_option_value) && settings_set &&
                            p->widescreen_plugin_id))
        return false;
    const bool loading_null = !p->loading_package_id && !p->loading_feature_id && !p->loading_plugin_id;
    const bool loading_set =
        set_text(p->loading_package_id) && set_text(p->loading_feature_id) && set_text(p->loading_plugin_id);
    // Loading and settings features exclude each other. They share the one options identity, so it
    // is hashed for at most one of them.
    if (!loading_null && !(loading_set && settings_null))
        return false;
    // Pointer and count must agree, which lets later loops rely on the count alone.
    const bool features_absent = !p->content_features && p->content_feature_count == 0;
    const bool features_present = p->content_features && p->content_feature_count > 0;
    if (!features_absent && !features_present)
        return false;
    if (features_present) {
        if (!settings_set)
            return false;
        for (unsigned i = 0; i < p->content_feature_count; ++i) {
            const TarnModNetplayContentFeature& f = p->content_features[i];
            // The settings package may not list its own features as content.
            if (!set_text(f.package_id) || !set_text(f.feature_id) || same(f.package_id, p->settings_package_id))
                return false;
        }
    }
    return true;
}

void add_text(psx_sha256_ctx& h, const char* t)
{
    // Null is hashed like an empty text, as a single zero byte. Hashing the terminator keeps
    // boundaries apart: "ab","c" and "a","bc" feed different bytes.
    const char* s = t ? t : "";
    psx_sha256_update(&h, reinterpret_cast<const uint8_t*>(s), std::strlen(s) + 1);
}

void add_byte(psx_sha256_ctx& h, uint8_t b) { psx_sha256_update(&h, &b, 1); }

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const TarnModNetplayProfile* profile)
{
    // The first profile stays for the process. Registering the same pointer again succeeds;
    // another pointer is refused, even if its contents are equal.
    if (s_profile)
        return profile == s_profile ? 1 : 0;
    if (!profile_valid(profile))
        return 0;
    s_profile = profile;
    const unsigned m = profile->fixed_aspect_mask;
    // Starts on the lowest allowed aspect: mask 6 (bits 1 and 2) gives index 1, mask 4 gives 2. An
    // unfixed mask gives 0.
    s_aspect = (m == 0 || (m & 1u)) ? 0 : (m & 2u) ? 1 : 2;
    return 1;
}

int psx_mod_register_vanilla_host_profiles(TarnModNetplayHostProfiles provider)
{
    if (!provider)
        return 0;
    if (s_vanilla)
        return provider == s_vanilla ? 1 : 0;
    s_vanilla = provider;
    return 1;
}

const TarnModNetplayProfile* psx_mod_netplay_profile(void) { return s_profile; }

TarnModNetplayHostProfiles psx_mod_netplay_host_profiles(void)
{
    // A registered profile decides alone: if its host_profiles is null, the result is null and the
    // vanilla provider is not used.
    return s_profile ? s_profile->host_profiles : s_vanilla;
}

const char* psx_mod_netplay_version(const char* vanilla_version)
{
    return s_profile ? s_profile->compatibility_id : vanilla_version;
}

int psx_mod_netplay_content_feature(const char* package_id, const char* feature_id)
{
    if (!s_profile || !package_id || !feature_id)
        return 0;
    // With no content features the count is 0, so the null table is never read.
    for (unsigned i = 0; i < s_profile->content_feature_count; ++i) {
        const TarnModNetplayContentFeature& f = s_profile->content_features[i];
        if (same(f.package_id, package_id) && same(f.feature_id, feature_id))
            return 1;
    }
    return 0;
}

int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id)
{
    return s_profile && has_loading(*s_profile) && same(s_profile->loading_package_id, package_id) &&
           same(s_profile->loading_feature_id, feature_id);
}

// Does not depend on an active session, unlike the save-state answer below.
int psx_mod_netplay_rollback_supported(void) { return s_profile ? (s_profile->rollback_supported ? 1 : 0) : 1; }

int psx_mod_netplay_savestates_supported(void)
{
    // A profile's ban on save states holds only while its session is active; offline they stay
    // available.
    return (s_active && s_profile && !s_profile->savestates_supported) ? 0 : 1;
}

int psx_mod_netplay_requires_texture_banks(void)
{
    return s_profile && s_profile->requires_retained_texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer)
{
    // When texture banks are needed only renderer 1, OpenGL, is accepted; otherwise any number
    // passes.
    return !psx_mod_netplay_requires_texture_banks() || renderer == 1;
}

int psx_mod_netplay_has_state_digest(void) { return s_active && s_profile && s_profile->state_digest ? 1 : 0; }

// The callback runs only in an active session whose profile has one. The 0 returned otherwise
// could also be a real digest, so callers should ask has_state_digest first.
uint32_t psx_mod_netplay_state_digest(void) { return psx_mod_netplay_has_state_digest() ? s_profile->state_digest() : 0; }

// Cannot become active without a profile.
void psx_mod_netplay_set_active(int active) { s_active = active && s_profile ? 1 : 0; }
int psx_mod_netplay_is_active(void) { return s_active; }

int psx_mod_netplay_set_aspect(int index)
{
    // The range is checked before the shift, since a negative shift is undefined. Mask 5 accepts 0
    // and 2 but not 1; mask 0 accepts none. A refusal keeps the current aspect.
    if (!s_profile || index < 0 || index > 2 || !((s_profile->fixed_aspect_mask >> index) & 1u))
        return 0;
    s_aspect = index;
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_aspect; }
void psx_mod_netplay_set_loading(int enabled) { s_loading = enabled ? 1 : 0; }
int psx_mod_netplay_loading(void) { return s_loading; }

int psx_mod_netplay_set_options_identity(const char* identity)
{
    if (!identity)
        return 0;
    // An empty text clears the identity and works without a profile, which clear_session_plan
    // relies on. Null and malformed texts are refused and leave the stored value alone.
    if (!identity[0]) {
        s_options_identity.clear();
        return 1;
    }
    std::string lower;
    if (!s_profile || !(has_settings(*s_profile) || has_loading(*s_profile)) || !hex64(identity, lower))
        return 0;
    s_options_identity = lower;
    return 1;
}

uint32_t psx_mod_netplay_session_id(uint32_t session_id)
{
    // Without a profile the number is unchanged.
    if (!s_profile)
        return session_id;
    uint32_t h = kFnvBasis;
    // For the id "a" the hash is 0xE40C292C, so session 1 becomes 0xE40C292D when neither aspect
    // nor loading is folded in.
    for (const char* c = s_profile->compatibility_id; *c; ++c)
        h = (h ^ uint8_t(*c)) * kFnvPrime;
    // Even index 0 changes the hash, because the multiplication still runs. Peers must therefore
    // agree on aspect and loading before computing the number.
    if (s_profile->fixed_aspect_mask)
        h = (h ^ uint32_t(s_aspect)) * kFnvPrime;
    if (has_loading(*s_profile))
        h = (h ^ uint32_t(s_loading)) * kFnvPrime;
    return session_id ^ h;
}

int psx_mod_netplay_content_identity(const char* execution_content, char* out)
{
    const char* exec = execution_content ? execution_content : "";
    std::string lower;
    // An empty or null execution content is allowed and leaves lower empty; anything else must be
    // 64 hexadecimal digits.
    if (!out || (exec[0] && !hex64(exec, lower)))
        return 0;
    // The unmodded identity is the execution content itself, lowercased, or an empty string when
    // none was given.
    if (!s_profile) {
        std::memcpy(out, lower.c_str(), lower.size() + 1);
        return 1;
    }
    const TarnModNetplayProfile& p = *s_profile;
    const int aspect = p.fixed_aspect_mask ? s_aspect : 0;
    psx_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, reinterpret_cast<const uint8_t*>(k_psx_mod_netplay_content_label), 31);
    add_text(h, lower.c_str());
    add_text(h, p.plugin_id);
    add_text(h, p.compatibility_id);
    // Peers compare the final hash, so the order and number of these bytes are part of the format.
    // Flags are reduced to 0 or 1 so that 1 and 5 in a profile hash alike.
    const uint8_t policy[6] = {uint8_t(p.fixed_aspect_mask & 0xFF), uint8_t(aspect), uint8_t(p.rollback_supported ? 1 : 0),
                               uint8_t(p.savestates_supported ? 1 : 0), uint8_t(p.skip_bios_intro ? 1 : 0),
                               uint8_t(p.requires_retained_texture_banks ? 1 : 0)};
    psx_sha256_update(&h, policy, sizeof policy);
    // Aspect 0 hashes an empty text here, so the widescreen plug-in counts at this point only when
    // the match uses a wider aspect.
    add_text(h, aspect != 0 ? p.widescreen_plugin_id : nullptr);
    if (has_settings(p)) {
        add_text(h, p.settings_package_id);
        add_text(h, p.settings_feature_id);
        // Set the options identity before asking for the content identity; until then this adds an
        // empty text.
        add_text(h, s_options_identity.c_str());
        add_text(h, p.widescreen_plugin_id);
        add_text(h, p.renderer_option_id);
        add_text(h, p.renderer_option_value);
    }
    if (has_loading(p)) {
        add_byte(h, uint8_t(s_loading));
        add_text(h, p.loading_package_id);
        add_text(h, p.loading_feature_id);
        add_text(h, p.loading_plugin_id);
        add_text(h, s_options_identity.c_str());
    }
    uint8_t d[32];
    psx_sha256_final(&h, d);
    static const char digits[] = "0123456789abcdef";
    // High half first: the byte 0xA7 is written as "a7". With the final zero this fills 65 bytes.
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    out[64] = 0;
    return 1;
}

void psx_mod_netplay_reset_for_test(void)
{
    s_profile = nullptr;
    s_vanilla = nullptr;
    s_aspect = s_active = s_loading = 0;
    s_options_identity.clear();
}
}
