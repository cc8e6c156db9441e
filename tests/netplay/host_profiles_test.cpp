// Host capability profiles: which records are valid, what a PCAP record
// may be, and how peers select and confirm one profile. The identities'
// values are checked against Python's hashlib (identities.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay_fixtures.h"

using namespace np_test;

namespace {

// A name sits in a fixed 32-byte field that must also hold its terminating zero, so 31 characters
// is the longest valid name and 32 is refused.
TEST(HostProfiles, ProfileNames)
{
    struct Case {
        // A std::string built with an explicit length keeps the embedded zero of the "ab\0c" case,
        // which a plain C string would cut off at "ab".
        std::string bytes;
        int valid;
    } const cases[] = {
        {std::string(31, 'a'), 1},        {std::string(32, 'a'), 0},       {"core-1.2_x", 1},
        {"Core", 0},                      {"", 0},                          {"a b", 0},
        {std::string("ab\0c", 4), 0},  // a byte after the terminating zero
    };
    for (const Case& c : cases) {
        uint8_t name[32] = {};
        // The copy stops at the 32 bytes of the field. A shorter name leaves zeros behind it,
        // while the 32-character case fills the field completely and leaves no terminator for the
        // check to find.
        std::memcpy(name, c.bytes.data(), c.bytes.size() < 32 ? c.bytes.size() : 32);
        EXPECT_EQ(psx_host_profile_name_valid(name), c.valid) << c.bytes;
    }
}

// Feature bits must belong to the stated architecture, a CPU marked unknown may claim no features,
// and the available back ends must be a non-empty subset of the compiled ones. For example,
// compiled 3 with available 1 passes, but compiled 2 with available 1 fails because bit 1 was not
// compiled in.
TEST(HostProfiles, CapabilitiesFollowTheirArchitecture)
{
    struct Case {
        uint32_t arch, known;
        uint64_t features;
        uint32_t compiled, available;
        int valid;
    } const cases[] = {
        {PSX_HOST_ARCH_X64, 1, PSX_HOST_AVX2 | PSX_HOST_SSE2, 2, 2, 1},
        {PSX_HOST_ARCH_ARM64, 1, PSX_HOST_AVX2, 2, 2, 0},
        {PSX_HOST_ARCH_ARM64, 1, PSX_HOST_NEON, 2, 2, 1},
        {PSX_HOST_ARCH_X64, 0, PSX_HOST_AVX2, 2, 2, 0},
        {PSX_HOST_ARCH_LOONGARCH, 1, PSX_HOST_LSX | PSX_HOST_LASX, 3, 1, 1},
        {PSX_HOST_ARCH_RISCV, 1, PSX_HOST_NEON, 2, 2, 0},
        {PSX_HOST_ARCH_COUNT, 0, 0, 2, 2, 0},
        {PSX_HOST_ARCH_X64, 2, 0, 2, 2, 0},
        {PSX_HOST_ARCH_X64, 1, 0x800, 2, 2, 0},
        {PSX_HOST_ARCH_X64, 1, 0, 0, 0, 0},
        {PSX_HOST_ARCH_X64, 1, 0, 4, 0, 0},
        {PSX_HOST_ARCH_X64, 1, 0, 2, 1, 0},  // available beyond what is compiled
    };
    for (const Case& c : cases) {
        const PSXHostCPU cpu{c.arch, c.known, c.features};
        uint8_t build[32];
        // The build digest has to be non-zero here, because an all-zero digest is a reason for
        // refusal in itself, as the checks after the loop show.
        digest(build, 7);
        PSXHostCapabilities caps;
        EXPECT_EQ(psx_host_caps_init(&caps, &cpu, c.compiled, c.available, build), c.valid)
            << c.arch << " " << c.known << " " << c.features;
        // caps is not initialised before the call, so a zero here has to come from
        // psx_host_caps_init clearing its output on the refusal path.
        if (!c.valid) {
            EXPECT_EQ(caps.compiled_backends, 0u) << "refused caps are left zeroed";
        }
    }
    const PSXHostCPU cpu{PSX_HOST_ARCH_X64, 1, 0};
    uint8_t zero[32] = {};
    PSXHostCapabilities caps;
    EXPECT_EQ(psx_host_caps_init(&caps, &cpu, 2, 2, zero), 0) << "no build digest";
    EXPECT_EQ(psx_host_caps_init(&caps, nullptr, 2, 2, zero), 0);
}

TEST(HostProfiles, RulesAndCatalogs)
{
    PSXHostProfileRule portable = rule("portable", 1, PSX_HOST_PROFILE_PORTABLE);
    EXPECT_TRUE(psx_host_rule_valid(&portable));
    // The only change to a rule that was just accepted is one required feature, so the refusal
    // comes from combining that with the portable flag.
    portable.implementations[0].required_features = PSX_HOST_SSE2;
    EXPECT_FALSE(psx_host_rule_valid(&portable)) << "a portable rule needs no features";

    PSXHostProfileRule two = rule("two");
    two.implementation_count = 2;
    two.implementations[1] = two.implementations[0];
    EXPECT_FALSE(psx_host_rule_valid(&two)) << "two implementations on one back end";
    // Moving the second implementation to the other back end makes the same rule valid again,
    // which shows that the clash was over the back end and not over having two implementations.
    two.implementations[1].backend = PSX_HOST_BACKEND_REFERENCE;
    EXPECT_TRUE(psx_host_rule_valid(&two));
    two.implementations[1].backend = 3;
    EXPECT_FALSE(psx_host_rule_valid(&two)) << "more than one back-end bit";

    // From here each block restarts from a fresh valid rule and spoils a single field: an
    // undefined flag bit, revision zero, then an architecture mask whose only bit, 256, stands for
    // no architecture.
    PSXHostProfileRule r = rule("r");
    r.flags = 8;
    EXPECT_FALSE(psx_host_rule_valid(&r));
    r = rule("r");
    r.revision = 0;
    EXPECT_FALSE(psx_host_rule_valid(&r));
    r = rule("r");
    r.implementations[0].architectures = 256;
    EXPECT_FALSE(psx_host_rule_valid(&r));

    // The two rules differ in priority but share a name. Names must be unique within a catalog,
    // since offers are matched to rules by name.
    const std::vector<PSXHostProfileRule> twice = {rule("same"), rule("same", 2)};
    const PSXHostProfileCatalog dup = catalog(twice);
    EXPECT_FALSE(psx_host_catalog_valid(&dup));
    const std::vector<PSXHostProfileRule> nine(9, rule("x"));
    // Nine entries is one more than the eight offers a capability record can carry.
    const PSXHostProfileCatalog big{nine.data(), 9};
    EXPECT_FALSE(psx_host_catalog_valid(&big));
}

TEST(HostProfiles, OffersAreEligibleAndDistinct)
{
    // Nine distinct rules, p0 to p8, are enough to fill the eight offer slots and still have one
    // left to be refused.
    std::vector<PSXHostProfileRule> rules;
    for (int i = 0; i < 9; ++i)
        rules.push_back(rule(("p" + std::to_string(i)).c_str()));
    PSXHostCapabilities c = caps();
    EXPECT_EQ(psx_host_caps_offer(&c, &rules[0], PSX_HOST_BACKEND_ENHANCED), 1);
    EXPECT_EQ(psx_host_caps_offer(&c, &rules[0], PSX_HOST_BACKEND_ENHANCED), 0) << "the same rule twice";
    EXPECT_EQ(psx_host_caps_offer(&c, &rules[1], PSX_HOST_BACKEND_REFERENCE), 0) << "a back end not available";
    // p1 was refused just above on the reference back end and is accepted here on the enhanced
    // one, so a refused offer leaves nothing behind. With p0 already in, p1 to p7 bring the count
    // to 8.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(psx_host_caps_offer(&c, &rules[i], PSX_HOST_BACKEND_ENHANCED), 1);
    EXPECT_EQ(psx_host_caps_offer(&c, &rules[8], PSX_HOST_BACKEND_ENHANCED), 0) << "a ninth offer";
    EXPECT_EQ(c.offer_count, 8u);

    // Features: required ones must be known and present.
    PSXHostCapabilities plain = caps(0xB1, 0);
    const PSXHostProfileRule avx = rule("avx", 1, 0, 0x51, PSX_HOST_AVX2);
    EXPECT_FALSE(psx_host_caps_eligible(&plain, &avx, PSX_HOST_BACKEND_ENHANCED));
    PSXHostCPU unknown;
    psx_host_cpu_unknown(&unknown);
    uint8_t b[32];
    digest(b, 1);
    PSXHostCapabilities blind;
    // An unknown CPU still gives a valid capability record. It only limits which rules are
    // eligible: a rule that requires features is refused because they cannot be shown to be
    // present, while a portable rule requires none and passes.
    ASSERT_TRUE(psx_host_caps_init(&blind, &unknown, 2, 2, b));
    const PSXHostProfileRule sse = rule("sse");
    const PSXHostProfileRule portable = rule("portable", 1, PSX_HOST_PROFILE_PORTABLE);
    EXPECT_FALSE(psx_host_caps_eligible(&blind, &sse, PSX_HOST_BACKEND_ENHANCED));
    EXPECT_TRUE(psx_host_caps_eligible(&blind, &portable, PSX_HOST_BACKEND_ENHANCED));

    // Validation against a catalog: the offer must still match its rule.
    std::vector<PSXHostProfileRule> cat = {rule("p0")};
    PSXHostCapabilities one = offering(cat, {"p0"});
    // The catalog points at the elements of cat and does not copy them, which is why the change of
    // revision below is seen through k. The vector must therefore outlive the catalog and must not
    // reallocate.
    PSXHostProfileCatalog k = catalog(cat);
    EXPECT_TRUE(psx_host_caps_validate(&one, &k));
    cat[0].revision = 4;
    EXPECT_FALSE(psx_host_caps_validate(&one, &k)) << "the catalog's rule has another revision";
}

// Every malformed record is made from one good encoding by a single kind of damage, so each
// refusal can be traced to the rule that its label names.
TEST(HostProfiles, DecodeRefusesMalformedRecords)
{
    const std::vector<PSXHostProfileRule> rules = {rule("alpha"), rule("beta")};
    const PSXHostCapabilities c = offering(rules, {"alpha", "beta"});
    uint8_t good[PSX_HOST_CAPS_MAX_BYTES];
    const size_t n = psx_host_caps_encode(&c, good, sizeof good);
    // A record is a 56-byte header followed by 72 bytes for each offer, so two offers take 56 +
    // 144 = 200 bytes.
    ASSERT_EQ(n, 56u + 2 * 72u);
    // A null buffer asks only for the size needed, whereas a real buffer that is one byte too
    // small gives 0.
    EXPECT_EQ(psx_host_caps_encode(&c, nullptr, 0), n);
    EXPECT_EQ(psx_host_caps_encode(&c, good, n - 1), 0u);
    PSXHostCapabilities out;
    ASSERT_TRUE(psx_host_caps_decode(&out, good, n));
    // The comparison covers the whole struct, unused offer slots included, so encoding and
    // decoding must agree on zeros there too.
    EXPECT_EQ(std::memcmp(&out, &c, sizeof c), 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"55 bytes", std::vector<uint8_t>(good, good + 55)});
    std::vector<uint8_t> long_one(good, good + n);
    // Eight offers take 56 + 8 * 72 = 632 bytes, so 633 is one byte longer than the longest
    // possible record.
    long_one.resize(633);
    cases.push_back({"633 bytes", long_one});
    // The header still announces two offers while only 128 bytes follow from the start, so the
    // length no longer matches the count.
    cases.push_back({"one offer short", std::vector<uint8_t>(good, good + n - 72)});
    cases.push_back({"a byte more", std::vector<uint8_t>(good, good + n + 1)});
    std::vector<uint8_t> v2(good, good + n);
    v2[4] = 2;
    cases.push_back({"version 2", v2});
    std::vector<uint8_t> b3(good, good + n);
    // The first offer starts at 56 and its back end is at offset 36 within it. The value 3 sets
    // two back-end bits, where an offer may name only one.
    b3[56 + 36] = 3;
    cases.push_back({"back end 3", b3});
    std::vector<uint8_t> nine(good, good + n);
    nine[7] = 9;
    // The record grows along with its count, to 704 bytes, so that the two agree and the number of
    // offers is itself out of range.
    nine.resize(56 + 9 * 72);
    cases.push_back({"nine offers", nine});
    std::vector<uint8_t> magic(good, good + n);
    magic[0] = 'Q';
    cases.push_back({"magic", magic});
    std::vector<uint8_t> twin(good, good + n);
    // Copies the 32-byte name of the first offer over that of the second, which starts 72 bytes
    // later.
    for (size_t i = 0; i < 32; ++i)
        twin.at(56 + 72 + i) = twin.at(56 + i);
    cases.push_back({"two offers of one name", twin});
    for (const Case& k : cases) {
        PSXHostCapabilities d;
        // The output is filled with a non-zero pattern first, so the comparison with zero proves
        // that the decoder cleared the whole struct and did not merely leave it alone.
        std::memset(&d, 0xAA, sizeof d);
        EXPECT_EQ(psx_host_caps_decode(&d, k.bytes.data(), k.bytes.size()), 0) << k.what;
        const PSXHostCapabilities zero{};
        EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0) << k.what << ": out is left zeroed";
    }
}

TEST(HostProfiles, SelectionRules)
{
    uint8_t session[32];
    digest(session, 0x5E);
    // The second argument is the priority. beta stands before alpha in the catalog at the same
    // priority, so a result of alpha can only come from the name order and not from the catalog
    // order.
    const std::vector<PSXHostProfileRule> rules = {rule("beta", 5), rule("alpha", 5), rule("low", 1), rule("top", 9)};
    const PSXHostProfileCatalog cat = catalog(rules);
    PSXHostMatch m;

    // Both peers offer beta, alpha and low: equal priorities go by name.
    const PSXHostCapabilities p3[3] = {offering(rules, {"beta", "alpha", "low"}), offering(rules, {"alpha", "beta", "low"}),
                                       offering(rules, {"low", "beta", "alpha", "top"})};
    // The third peer also offers top, which has the highest priority of all, but the other two do
    // not, so it is no candidate. That leaves beta and alpha tied at 5 above low at 1.
    psx_host_match_init(&m);
    ASSERT_EQ(psx_host_match_select(&m, p3, 3, &cat, session), PSX_HOST_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.selected.profile), "alpha");
    // A match accepts one selection. Repeating the call with the same inputs is refused until the
    // match is initialised again, which is why each later scenario starts with
    // psx_host_match_init.
    EXPECT_EQ(psx_host_match_select(&m, p3, 3, &cat, session), PSX_HOST_LOCKED) << "sealed";

    // The highest priority every peer offers wins.
    const PSXHostCapabilities top2[2] = {offering(rules, {"top", "low"}), offering(rules, {"low", "top"})};
    psx_host_match_init(&m);
    ASSERT_EQ(psx_host_match_select(&m, top2, 2, &cat, session), PSX_HOST_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.selected.profile), "top");

    const PSXHostCapabilities none[2] = {offering(rules, {"top"}), offering(rules, {"low"})};
    psx_host_match_init(&m);
    EXPECT_EQ(psx_host_match_select(&m, none, 2, &cat, session), PSX_HOST_NO_COMMON);

    // Both peers offer top, and only the build digest differs. The builds must agree before a
    // shared profile counts for anything.
    const PSXHostCapabilities other_build[2] = {offering(rules, {"top"}), offering(rules, {"top"}, 0xB2)};
    psx_host_match_init(&m);
    EXPECT_EQ(psx_host_match_select(&m, other_build, 2, &cat, session), PSX_HOST_BUILD_MISMATCH)
        << "even with a profile in common";

    // Ten real records back the call with a count of 10, so the refusal concerns the number of
    // peers and the pointer stays valid for the whole count.
    std::vector<PSXHostCapabilities> ten(10, offering(rules, {"top"}));
    psx_host_match_init(&m);
    EXPECT_EQ(psx_host_match_select(&m, ten.data(), 1, &cat, session), PSX_HOST_INVALID);
    EXPECT_EQ(psx_host_match_select(&m, ten.data(), 10, &cat, session), PSX_HOST_INVALID);
    uint8_t zero[32] = {};
    EXPECT_EQ(psx_host_match_select(&m, ten.data(), 2, &cat, zero), PSX_HOST_INVALID) << "no session digest";
    EXPECT_EQ(psx_host_match_select(nullptr, ten.data(), 2, &cat, session), PSX_HOST_INVALID);
}

TEST(HostProfiles, ConfirmationSealsOrFailsTheMatch)
{
    uint8_t session[32];
    digest(session, 0x5E);
    const std::vector<PSXHostProfileRule> rules = {rule("top")};
    const PSXHostProfileCatalog cat = catalog(rules);
    const PSXHostCapabilities peers[3] = {offering(rules, {"top"}), offering(rules, {"top"}),
                                          offering(rules, {"top"})};
    PSXHostMatch m;
    psx_host_match_init(&m);
    uint8_t id[32] = {};
    // Confirming too early is refused without failing the match, so the selection that follows
    // still succeeds.
    EXPECT_EQ(psx_host_match_confirm(&m, 0, id), 0) << "nothing to confirm before a selection";
    EXPECT_EQ(m.failed, 0u);
    ASSERT_EQ(psx_host_match_select(&m, peers, 3, &cat, session), PSX_HOST_OK);
    // The identity is copied out so that the test can alter its own copy later without touching
    // the one the match compares against.
    std::memcpy(id, m.selected.identity, 32);
    EXPECT_EQ(psx_host_match_confirm(&m, 0, id), 1);
    EXPECT_EQ(psx_host_match_confirm(&m, 2, id), 1);
    // Peer indexes run from 0 to 2 here. An index out of range is refused but does not fail the
    // match, as it still becomes ready below.
    EXPECT_EQ(psx_host_match_confirm(&m, 3, id), 0) << "no fourth peer";
    // Peers 0 and 2 have confirmed and peer 1 has not. The match is ready only when all three
    // have, in whatever order they come.
    EXPECT_FALSE(psx_host_match_ready(&m));
    EXPECT_EQ(psx_host_match_confirm(&m, 1, id), 1);
    EXPECT_TRUE(psx_host_match_ready(&m));

    PSXHostMatch other;
    psx_host_match_init(&other);
    ASSERT_EQ(psx_host_match_select(&other, peers, 3, &cat, session), PSX_HOST_OK);
    // A single flipped bit in the last byte checks that the comparison covers all 32 bytes.
    // Flipping it again further down restores the right identity, which then comes too late.
    id[31] ^= 1;
    EXPECT_EQ(psx_host_match_confirm(&other, 1, id), 0);
    EXPECT_EQ(other.failed, 1u);
    id[31] ^= 1;
    EXPECT_EQ(psx_host_match_confirm(&other, 1, id), 0) << "a failed match stays failed";
    // Failure does not reopen the match for selection. Only a fresh psx_host_match_init would.
    EXPECT_EQ(psx_host_match_select(&other, peers, 3, &cat, session), PSX_HOST_LOCKED);
}

TEST(HostProfiles, RequiredContentIdentityInputs)
{
    uint8_t artifact[32];
    digest(artifact, 0xA7);
    uint8_t zero[32] = {};
    char out[65];
    const std::string lower(64, 'c'), upper(64, 'C');
    ASSERT_EQ(psx_host_required_content_identity(lower.c_str(), artifact, out), 1);
    // out is reused by the next call, so the first result is copied before the two are compared.
    const std::string from_lower = out;
    ASSERT_EQ(psx_host_required_content_identity(upper.c_str(), artifact, out), 1);
    EXPECT_EQ(from_lower, out) << "either case of the prior digits";
    struct Case {
        std::string prior;
        const uint8_t* artifact;
    } const refused[] = {{std::string(63, 'c'), artifact}, {std::string(65, 'c'), artifact},
                         {std::string(63, 'c') + "g", artifact}, {lower, zero}};
    for (const Case& c : refused) {
        // The fill leaves no terminator anywhere in out, so reading an empty string afterwards
        // proves that the refusal wrote one at the start.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(psx_host_required_content_identity(c.prior.c_str(), c.artifact, out), 0) << c.prior;
        EXPECT_STREQ(out, "");
    }
}

}  // namespace
