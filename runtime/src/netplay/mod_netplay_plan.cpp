// The host's offer is applied in three passes: versions first (features
// depend on them), then a few rounds of switching until requirements stop
// moving other features, then the offered features and options exactly.
#include "netplay/mod_netplay_plan.h"

#include <cstring>
#include <map>
#include <vector>

#include "netplay/psx_lobby.h"

namespace TarnwheelV4 {

namespace {

// Upper bound on the switching rounds in apply_host_mod_plan. Running out of rounds is not an
// error there: the exact pass that follows still decides whether the offer could be met.
constexpr int kMaxConvergencePasses = 8;

// Empty pieces are kept and the result has at least one element: "a,,b" gives "a", "", "b", and an
// empty text gives one empty string. Callers that give an empty list its own meaning must test for
// it before splitting.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        // After a trailing separator, at equals text.size(). substr accepts that position and
        // yields an empty last piece, so "a," becomes "a" and "".
        at = end + 1;
    }
}

// A fixed-width text field up to its terminator.
std::string field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// Lets callers pass a null error when they only need the result.
void set_error(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Such a package is switched as a whole through set_enabled. The offer's feature list is not read
// for it.
bool legacy_package(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Owned copies of one lobby entry's fields, so the fixed-width buffers are read once and a field
// that fills its whole width without a terminator is still bounded.
struct Offer {
    std::string id, ver, feats;
};

std::vector<Offer> offers_of(const PsxLobbyMatchCaps& caps)
{
    std::vector<Offer> out;
    // The count comes from the lobby record, so it is held to 0..12 before it indexes caps.mods:
    // -3 becomes 0 and 40 becomes 12.
    const int n = caps.mod_count < 0 ? 0 : caps.mod_count > 12 ? 12 : caps.mod_count;
    for (int i = 0; i < n; ++i)
        out.push_back({field(caps.mods[i].id, sizeof caps.mods[i].id), field(caps.mods[i].ver, sizeof caps.mods[i].ver),
                       field(caps.mods[i].feats, sizeof caps.mods[i].feats)});
    return out;
}

// The first entry with the id wins. The pointer leads into the vector and lasts only as long as
// it; null means the host does not offer the package.
const Offer* offer_for(const std::vector<Offer>& offers, const std::string& id)
{
    for (const Offer& o : offers)
        if (o.id == id)
            return &o;
    return nullptr;
}

// One convergence pass; false with error on a failure that ends it all.
bool converge_once(ModPackageManager& manager, const std::vector<Offer>& offers, bool* changed, std::string* error)
{
    // Walks the peer's own catalog, not the offer, so packages the host never mentioned are
    // visited too and get switched off.
    for (const auto& [id, versions] : manager.packages()) {
        (void)versions;
        const ModPackage* p = manager.selected_package(id);
        if (!p)
            continue;
        const Offer* offer = offer_for(offers, id);
        std::string reason;
        if (legacy_package(*p)) {
            // For a legacy package, being in the offer at all means on.
            const bool want = offer != nullptr;
            bool have = false;
            for (const ModFeature& f : p->features)
                have = have || manager.feature_enabled(id, f.id);
            if (want == have)
                continue;
            // A refused switch-off does not fail the plan. It counts as a change, so another round
            // runs and tries again, up to the pass limit. A refused switch-on ends everything.
            if (manager.set_enabled(id, want, &reason)) {
                *changed = true;
            } else if (want) {
                set_error(error, reason);
                return false;
            } else {
                *changed = true;
            }
            continue;
        }
        // Looping over a copy keeps the iteration independent of what set_feature_enabled does to
        // the manager.
        const std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            if (f.host_only)
                continue;
            // No offer means off. An offer with an empty feature list means on, because
            // feat_csv_wants accepts each id for an empty list.
            const bool want = offer && feat_csv_wants(offer->feats, f.id);
            if (want == manager.feature_enabled(id, f.id))
                continue;
            // Unlike the legacy branch, a refused switch-off here is passed over without being
            // marked as a change, so it does not by itself cause another round.
            if (manager.set_feature_enabled(id, f.id, want, &reason)) {
                *changed = true;
            } else if (want) {
                set_error(error, reason);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// "hud=A~1+B~x" gives the name "hud" and the options "A~1+B~x"; plain "hud" gives empty options.
// Only the first "=" splits, so an option value may hold another one. Both outputs must be
// non-null.
void feat_token_split(const std::string& token, std::string* name, std::string* opts)
{
    const size_t eq = token.find('=');
    *name = token.substr(0, eq);
    *opts = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

bool feat_csv_wants(const std::string& feats, const std::string& feature_id)
{
    if (feats.empty())
        return true;
    // Ids are compared whole and the options ignored: "hud=A~1,map" wants "hud" and "map" but not
    // "hu".
    for (const std::string& token : split(feats, ',')) {
        std::string name, opts;
        feat_token_split(token, &name, &opts);
        if (name == feature_id)
            return true;
    }
    return false;
}

bool feat_csv_all_known(const ModPackage& package, const std::string& feats, std::string* error)
{
    if (feats.empty())
        return true;
    // Empty tokens are checked like the others, so a stray comma as in "hud," is refused unless
    // the package has a feature with an empty id.
    for (const std::string& token : split(feats, ',')) {
        std::string name, opts;
        feat_token_split(token, &name, &opts);
        bool known = false;
        for (const ModFeature& f : package.features)
            known = known || f.id == name;
        if (!known) {
            set_error(error, package.id + ": unknown netplay feature " + name);
            return false;
        }
    }
    return true;
}

bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                            const std::string& feats, std::string* error)
{
    if (feats.empty())
        return true;
    const std::string where = package_id + "/" + feature_id;
    for (const std::string& token : split(feats, ',')) {
        std::string name, opts;
        feat_token_split(token, &name, &opts);
        // A token without options does not end the search: in "hud,hud=A~1" the second token
        // supplies them.
        if (name != feature_id || opts.empty())
            continue;
        std::vector<std::string> pairs = split(opts, '+');
        // Only one empty piece is dropped. "A~1+" is one option, while "A~1++" leaves an empty
        // pair that fails below. The size test keeps a lone piece in the list.
        if (pairs.size() > 1 && pairs.back().empty())
            pairs.pop_back();  // a trailing "+" ends the list
        for (const std::string& pair : pairs) {
            // The option id must not be empty, but the value may be: "A~" sets A to an empty text.
            // Only the first "~" splits, so "A~x~y" sets A to "x~y".
            const size_t tilde = pair.find('~');
            if (tilde == std::string::npos || tilde == 0) {
                set_error(error, where + ": malformed option in netplay mod plan");
                return false;
            }
            const std::string option = pair.substr(0, tilde);
            std::string reason;
            // Options set before a failing one stay set; undoing them is left to whoever holds the
            // copy of the selections.
            if (!manager.set_feature_option(package_id, feature_id, option, pair.substr(tilde + 1), &reason)) {
                set_error(error, reason.empty() ? where + ": unsupported netplay option " + option : reason);
                return false;
            }
        }
        // Later tokens for the same feature are not read once one with options has been applied.
        return true;
    }
    return true;
}

bool apply_host_mod_plan(ModPackageManager& manager, const PsxLobbyMatchCaps& caps, std::string* error)
{
    const std::vector<Offer> offers = offers_of(caps);
    for (const Offer& o : offers) {
        // An entry with an id but no version is skipped here yet still handled in the last pass,
        // where it applies to whichever version is already selected.
        if (o.id.empty() || o.ver.empty())
            continue;
        // The peer is told which of the host's versions it lacks.
        const auto pkg = manager.packages().find(o.id);
        // Checked before selecting, so the message names the exact id and version that is absent.
        if (pkg == manager.packages().end() || !pkg->second.count(o.ver)) {
            set_error(error, o.id + " " + o.ver + " is not installed");
            return false;
        }
        std::string reason;
        if (!manager.select_version(o.id, o.ver, &reason)) {
            set_error(error, reason.empty() ? o.id + " " + o.ver + " is not installed" : reason);
            return false;
        }
    }
    // Switching one feature can move others, so rounds repeat until one changes nothing. A quiet
    // first round ends the loop at once.
    for (int pass = 0; pass < kMaxConvergencePasses; ++pass) {
        bool changed = false;
        if (!converge_once(manager, offers, &changed, error))
            return false;
        if (!changed)
            break;
    }
    // The rounds may have stopped at their limit, so the offered packages are set once more. This
    // is also where unknown feature names are reported and options applied; the rounds do neither.
    for (const Offer& o : offers) {
        if (o.id.empty())
            continue;
        const ModPackage* p = manager.selected_package(o.id);
        if (!p) {
            set_error(error, o.id + " is not installed");
            return false;
        }
        std::string reason;
        if (legacy_package(*p)) {
            if (!manager.set_enabled(o.id, true, &reason)) {
                set_error(error, reason);
                return false;
            }
            continue;
        }
        // Runs before the switching below, so a misspelt feature is reported instead of being
        // silently left off.
        if (!feat_csv_all_known(*p, o.feats, error))
            return false;
        const std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            if (f.host_only)
                continue;
            const bool want = feat_csv_wants(o.feats, f.id);
            // Called even if the state already matches. A refusal matters only for a wanted
            // feature; a feature that cannot be switched off does not fail the plan.
            if (!manager.set_feature_enabled(o.id, f.id, want, &reason) && want) {
                set_error(error, reason);
                return false;
            }
            // Options follow a successful switch-on, and unwanted features get none.
            if (want && !feat_csv_apply_options(manager, o.id, f.id, o.feats, error))
                return false;
        }
    }
    return true;
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan)
{
    // Maps "package/feature" to whether it may stay local. The sorted map also gives the result
    // its ascending order.
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool ok = p.netplay_local_view || p.netplay_input || p.netplay_host_output || p.netplay_host_only;
        // A feature may have several plug-ins, and one without any of the four flags spoils the
        // whole feature: true followed by false gives false.
        const auto [at, fresh] = keys.emplace(p.package_id + "/" + p.feature_id, ok);
        if (!fresh)
            at->second = at->second && ok;
    }
    // Assigning false overrides any good plug-in result. It may also add a key for a feature
    // without plug-ins, which is harmless because false keys are not returned.
    for (const ModResolution::Write& w : plan.writes)
        keys[w.package_id + "/" + w.feature_id] = false;
    for (const ModResolution::Overlay& o : plan.overlays)
        keys[o.package_id + "/" + o.feature_id] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs)
        keys[d.package_id + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, ok] : keys) {
        if (!ok)
            continue;
        const std::string package = key.substr(0, key.find('/'));
        if (!keys.count(package + "/*"))
            out.push_back(key);
    }
    return out;
}

bool netplay_resources_verified(const ModResolution& plan, std::string* error)
{
    // A resource passes with a non-zero size and a 64-character hash text, the length of a SHA-256
    // in hexadecimal. A plan without resources passes.
    for (const ModResolution::Resource& r : plan.resources) {
        if (r.bytes && r.sha256.size() == 64)
            continue;
        set_error(error, r.package_id + "/" + r.feature_id +
                             ": netplay requires a verified size and SHA-256 for resource " + r.id);
        return false;
    }
    return true;
}

}  // namespace TarnwheelV4
