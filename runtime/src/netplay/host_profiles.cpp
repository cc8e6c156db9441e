// Host capability profiles.
//
// Validity is checked everywhere a record enters: building the local
// capabilities, offering a rule, decoding a peer's PCAP record and
// selecting. A PCAP record is 56 bytes of header and 72 per offer, little
// endian, at most 8 offers; its length must match its offer count exactly
// and the decoded record must be valid before anything is kept, so a
// peer's bytes never reach a caller half-checked.
//
// Selection: a catalog rule is a candidate when every peer offers it (same
// name, revision and qualification) on a back end it is eligible for; the
// highest priority wins, then the name that sorts first byte by byte. The
// identity of the choice is a SHA-256 over the session digest, the common
// build and the chosen rule, so peers that disagree on any of them see
// different identities and the confirmation fails.
#include "netplay/host_profiles.h"

#include <cstring>

#include "psx_hash.h"

extern "C" {

// Turns a machine's description into a checked capability record, carries it between peers as
// bytes, and reduces the records of a session to one choice. A local record starts in
// psx_host_caps_init, grows through psx_host_caps_offer and leaves through psx_host_caps_encode; a
// remote one enters through psx_host_caps_decode. psx_host_match_select works on the whole set,
// then psx_host_match_confirm collects one bit per peer until psx_host_match_ready returns 1. A
// match moves one way, from empty to sealed and possibly failed, and psx_host_match_init resets
// it. All mutable state lives in the caller's structs.
const char k_psx_host_selection_label[30] = "tarnwheel.host-profile.select";
const char k_psx_host_gate_label[25] = "tarnwheel.required.gate1";
}

// The hash calls below pass 29 and 24 as literal lengths, which leaves the terminating zero out of
// the digest. A label of another length stops the build here.
static_assert(sizeof k_psx_host_selection_label - 1 == 29, "selection label is 29 bytes");
static_assert(sizeof k_psx_host_gate_label - 1 == 24, "required gate label is 24 bytes");

namespace {

// Exactly one bit passes: 0 and 3 (both back ends) fail, so a later AND with a mask tests one back
// end and not a set.
bool one_backend_bit(uint32_t b) { return b == PSX_HOST_BACKEND_REFERENCE || b == PSX_HOST_BACKEND_ENHANCED; }

// The feature bits an architecture can have at all.
uint64_t arch_features(uint32_t arch)
{
    // 0x7F covers the seven x86 bits from SSE2 to AVX512F. RISC-V and unknown reach the default,
    // so a record for them is valid only with no feature bits set.
    switch (arch) {
    case PSX_HOST_ARCH_X86:
    case PSX_HOST_ARCH_X64: return 0x7F;
    case PSX_HOST_ARCH_ARM32:
    case PSX_HOST_ARCH_ARM64: return PSX_HOST_NEON;
    case PSX_HOST_ARCH_PPC: return PSX_HOST_ALTIVEC;
    case PSX_HOST_ARCH_LOONGARCH: return PSX_HOST_LSX | PSX_HOST_LASX;
    default: return 0;
    }
}

// Low byte first whatever the host's own byte order, so records and hashed words match across
// machines: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Names are unique in a valid record, so the first hit is the one offer of that name. The second
// bound keeps the scan inside the array even if offer_count is above 8.
const PSXHostOffer* find_offer(const PSXHostCapabilities& c, const uint8_t name[32])
{
    for (uint32_t i = 0; i < c.offer_count && i < PSX_HOST_MAX_OFFERS; ++i)
        if (std::memcmp(c.offers[i].profile, name, 32) == 0)
            return &c.offers[i];
    return nullptr;
}

// The peer offers this rule on a back end the rule lets it run.
bool peer_offers(const PSXHostCapabilities& c, const PSXHostProfileRule& r)
{
    const PSXHostOffer* o = find_offer(c, r.profile);
    // The back end tested is the one this peer offered. Back ends are not compared between peers,
    // so two peers can share a rule while running different implementations of it.
    return o && o->revision == r.revision && std::memcmp(o->qualification, r.qualification, 32) == 0 &&
           psx_host_caps_eligible(&c, &r, o->backend);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

uint32_t psx_host_compiled_backend(void) { return PSX_HOST_BACKEND_ENHANCED; }

void psx_host_cpu_unknown(PSXHostCPU* out)
{
    if (!out)
        return;
    // With features_known at 0, psx_host_caps_eligible accepts just the implementations that
    // require no features, and the feature mask has to be 0 for the record to be valid.
    out->architecture = PSX_HOST_ARCH_X64;
    out->features_known = 0;
    out->features = 0;
}

int psx_host_profile_name_valid(const uint8_t name[32])
{
    if (!name)
        return 0;
    size_t n = 0;
    // The scan stops at 32, so a field without a zero gives n == 32 and is refused. The longest
    // name is 31 bytes and its zero.
    while (n < 32 && name[n])
        ++n;
    if (n == 0 || n > 31)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return 0;
    }
    // Names are compared and hashed as whole 32-byte fields, so a stray byte behind the zero would
    // make two names that read alike differ.
    for (size_t i = n; i < 32; ++i)
        if (name[i])
            return 0;
    return 1;
}

int psx_host_profile_name_set(uint8_t out[32], const char* text)
{
    // Clearing first supplies the zero padding that the validity check demands, and is also the
    // result when the text is null or too long.
    std::memset(out, 0, 32);
    if (!text || std::strlen(text) > 31)
        return 0;
    std::memcpy(out, text, std::strlen(text));
    if (psx_host_profile_name_valid(out))
        return 1;
    std::memset(out, 0, 32);
    return 0;
}

// 32 zero bytes count as "not set"; one nonzero byte anywhere is enough.
int psx_host_digest_present(const uint8_t digest[32])
{
    if (!digest)
        return 0;
    for (int i = 0; i < 32; ++i)
        if (digest[i])
            return 1;
    return 0;
}

int psx_host_rule_valid(const PSXHostProfileRule* r)
{
    if (!r || !psx_host_profile_name_valid(r->profile) || r->revision == 0 || !psx_host_digest_present(r->qualification) ||
        r->flags >= 8 || r->implementation_count < 1 || r->implementation_count > PSX_HOST_MAX_IMPLEMENTATIONS)
        return 0;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < r->implementation_count; ++i) {
        const PSXHostImplementation& im = r->implementations[i];
        // Eight architectures give masks below 256, eleven feature bits masks below 2048. Because
        // seen refuses a back end that comes twice, a valid rule has at most two implementations
        // although the array has room for four.
        if (!one_backend_bit(im.backend) || (seen & im.backend) || im.architectures == 0 || im.architectures >= 256 ||
            im.required_features >= 2048)
            return 0;
        if ((r->flags & PSX_HOST_PROFILE_PORTABLE) && im.required_features)
            return 0;
        seen |= im.backend;
    }
    return 1;
}

int psx_host_catalog_valid(const PSXHostProfileCatalog* catalog)
{
    if (!catalog || !catalog->rules || catalog->count < 1 || catalog->count > PSX_HOST_MAX_OFFERS)
        return 0;
    for (uint32_t i = 0; i < catalog->count; ++i) {
        if (!psx_host_rule_valid(&catalog->rules[i]))
            return 0;
        // Unique names also make the tie-break in psx_host_match_select decisive: two rules can
        // share a priority but not a name.
        for (uint32_t j = 0; j < i; ++j)
            if (std::memcmp(catalog->rules[i].profile, catalog->rules[j].profile, 32) == 0)
                return 0;
    }
    return 1;
}

int psx_host_caps_valid(const PSXHostCapabilities* c)
{
    if (!c)
        return 0;
    const PSXHostCPU& cpu = c->cpu;
    // Features must be 0 when they are not known, and must belong to the stated architecture: NEON
    // (0x80) on x64 lies outside 0x7F and fails.
    if (cpu.architecture >= PSX_HOST_ARCH_COUNT || cpu.features_known > 1 || cpu.features >= 2048 ||
        (!cpu.features_known && cpu.features) || (cpu.features & ~arch_features(cpu.architecture)))
        return 0;
    // Available back ends must be a subset of the compiled ones: compiled 2 with available 3
    // leaves bit 1 over and fails. Available may be 0, but then no offer can pass the loop below.
    if (c->compiled_backends < 1 || c->compiled_backends > PSX_HOST_BACKENDS_ALL ||
        (c->available_backends & ~c->compiled_backends) || c->offer_count > PSX_HOST_MAX_OFFERS ||
        !psx_host_digest_present(c->build))
        return 0;
    for (uint32_t i = 0; i < c->offer_count; ++i) {
        const PSXHostOffer& o = c->offers[i];
        if (!psx_host_profile_name_valid(o.profile) || o.revision == 0 || !psx_host_digest_present(o.qualification) ||
            !one_backend_bit(o.backend) || !(o.backend & c->available_backends))
            return 0;
        for (uint32_t j = 0; j < i; ++j)
            if (std::memcmp(o.profile, c->offers[j].profile, 32) == 0)
                return 0;
    }
    return 1;
}

int psx_host_caps_eligible(const PSXHostCapabilities* c, const PSXHostProfileRule* r, uint32_t backend)
{
    // The record is not run through psx_host_caps_valid here, so the bound on the architecture is
    // what keeps the shift below defined.
    if (!c || !psx_host_rule_valid(r) || !one_backend_bit(backend) || !(backend & c->available_backends) ||
        c->cpu.architecture >= 32)
        return 0;
    for (uint32_t i = 0; i < r->implementation_count; ++i) {
        const PSXHostImplementation& im = r->implementations[i];
        // Bit n stands for architecture n: a mask of 0x14 allows x64 (2) and ARM64 (4).
        if (im.backend != backend || !((im.architectures >> c->cpu.architecture) & 1u))
            continue;
        // All required bits must be present: a rule needing 0x21 on a CPU with 0x01 gets 0x01 from
        // the AND and does not match.
        if (im.required_features == 0 ||
            (c->cpu.features_known && (c->cpu.features & im.required_features) == im.required_features))
            return 1;
    }
    return 0;
}

int psx_host_caps_init(PSXHostCapabilities* caps, const PSXHostCPU* cpu, uint32_t compiled, uint32_t available,
                       const uint8_t build[32])
{
    if (!caps)
        return 0;
    // Wiped before cpu and build are read, so neither may point into caps. The wipe also sets
    // offer_count to 0.
    std::memset(caps, 0, sizeof *caps);
    if (!cpu || !build)
        return 0;
    caps->cpu = *cpu;
    caps->compiled_backends = compiled;
    caps->available_backends = available;
    std::memcpy(caps->build, build, 32);
    if (psx_host_caps_valid(caps))
        return 1;
    std::memset(caps, 0, sizeof *caps);
    return 0;
}

int psx_host_caps_offer(PSXHostCapabilities* caps, const PSXHostProfileRule* rule, uint32_t backend)
{
    // All tests come before the append, so a refused call leaves caps as it was. A second offer of
    // the same name is refused even for the other back end.
    if (!psx_host_caps_valid(caps) || !psx_host_caps_eligible(caps, rule, backend) ||
        caps->offer_count >= PSX_HOST_MAX_OFFERS || find_offer(*caps, rule->profile))
        return 0;
    PSXHostOffer& o = caps->offers[caps->offer_count++];
    std::memcpy(o.profile, rule->profile, 32);
    o.revision = rule->revision;
    o.backend = backend;
    std::memcpy(o.qualification, rule->qualification, 32);
    return 1;
}

int psx_host_caps_validate(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog)
{
    if (!psx_host_caps_valid(caps) || !psx_host_catalog_valid(catalog))
        return 0;
    // Each offer must lead back to a catalog rule with its name, revision and qualification, and
    // still be eligible. A record without offers passes.
    for (uint32_t i = 0; i < caps->offer_count; ++i) {
        const PSXHostOffer& o = caps->offers[i];
        const PSXHostProfileRule* rule = nullptr;
        for (uint32_t k = 0; k < catalog->count; ++k)
            if (std::memcmp(catalog->rules[k].profile, o.profile, 32) == 0)
                rule = &catalog->rules[k];
        if (!rule || rule->revision != o.revision || std::memcmp(rule->qualification, o.qualification, 32) != 0 ||
            !psx_host_caps_eligible(caps, rule, o.backend))
            return 0;
    }
    return 1;
}

size_t psx_host_caps_encode(const PSXHostCapabilities* caps, uint8_t* out, size_t capacity)
{
    if (!psx_host_caps_valid(caps))
        return 0;
    // Two offers take 56 + 2 * 72 = 200 bytes; eight take 632, the most that psx_host_caps_decode
    // accepts.
    const size_t size = PSX_HOST_CAPS_HEADER_BYTES + size_t(PSX_HOST_CAPS_OFFER_BYTES) * caps->offer_count;
    if (!out)
        return size;
    if (capacity < size)
        return 0;
    std::memset(out, 0, size);
    std::memcpy(out, "PCAP", 4);
    // Decoding insists on this 1. The three casts that follow lose nothing, because the validity
    // check has bounded the architecture below 8, features_known to 1 and the count to 8.
    out[4] = 1;
    out[5] = uint8_t(caps->cpu.architecture);
    out[6] = uint8_t(caps->cpu.features_known);
    out[7] = uint8_t(caps->offer_count);
    put32(out + 8, uint32_t(caps->cpu.features));
    put32(out + 12, uint32_t(caps->cpu.features >> 32));
    put32(out + 16, caps->compiled_backends);
    put32(out + 20, caps->available_backends);
    std::memcpy(out + 24, caps->build, 32);
    for (uint32_t i = 0; i < caps->offer_count; ++i) {
        uint8_t* p = out + PSX_HOST_CAPS_HEADER_BYTES + PSX_HOST_CAPS_OFFER_BYTES * i;
        const PSXHostOffer& o = caps->offers[i];
        std::memcpy(p, o.profile, 32);
        put32(p + 32, o.revision);
        put32(p + 36, o.backend);
        std::memcpy(p + 40, o.qualification, 32);
    }
    return size;
}

int psx_host_caps_decode(PSXHostCapabilities* out, const uint8_t* data, size_t bytes)
{
    if (!out)
        return 0;
    std::memset(out, 0, sizeof *out);
    if (!data || bytes < PSX_HOST_CAPS_HEADER_BYTES || bytes > PSX_HOST_CAPS_MAX_BYTES)
        return 0;
    // Offset 7 can be read because at least 56 bytes are known to be there.
    const uint32_t n = data[7];
    // With n = 1 the length has to be 128 exactly, so trailing bytes are refused just like missing
    // ones.
    if (std::memcmp(data, "PCAP", 4) != 0 || data[4] != 1 || n > PSX_HOST_MAX_OFFERS ||
        bytes != PSX_HOST_CAPS_HEADER_BYTES + size_t(PSX_HOST_CAPS_OFFER_BYTES) * n)
        return 0;
    PSXHostCapabilities c{};
    c.cpu.architecture = data[5];
    c.cpu.features_known = data[6];
    c.cpu.features = uint64_t(get32(data + 8)) | uint64_t(get32(data + 12)) << 32;
    c.compiled_backends = get32(data + 16);
    c.available_backends = get32(data + 20);
    std::memcpy(c.build, data + 24, 32);
    c.offer_count = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = data + PSX_HOST_CAPS_HEADER_BYTES + PSX_HOST_CAPS_OFFER_BYTES * i;
        PSXHostOffer& o = c.offers[i];
        std::memcpy(o.profile, p, 32);
        o.revision = get32(p + 32);
        o.backend = get32(p + 36);
        std::memcpy(o.qualification, p + 40, 32);
    }
    // The fields above are taken raw. An architecture of 200 or a features_known of 7 gets this
    // far and is stopped here, with out still zeroed.
    if (!psx_host_caps_valid(&c))
        return 0;
    *out = c;
    return 1;
}

void psx_host_match_init(PSXHostMatch* match)
{
    if (match)
        std::memset(match, 0, sizeof *match);
}

int psx_host_match_select(PSXHostMatch* match, const PSXHostCapabilities* peers, uint32_t count,
                          const PSXHostProfileCatalog* catalog, const uint8_t session[32])
{
    if (!match)
        return PSX_HOST_INVALID;
    // A match decides once and needs psx_host_match_init before another selection. The other error
    // returns leave it untouched, so the call can be repeated with new input.
    if (match->sealed || match->failed)
        return PSX_HOST_LOCKED;
    if (!peers || count < 2 || count > PSX_HOST_MAX_PEERS || !psx_host_digest_present(session) ||
        !psx_host_catalog_valid(catalog))
        return PSX_HOST_INVALID;
    for (uint32_t i = 0; i < count; ++i) {
        if (!psx_host_caps_valid(&peers[i]))
            return PSX_HOST_INVALID;
        if (std::memcmp(peers[i].build, peers[0].build, 32) != 0)
            return PSX_HOST_BUILD_MISMATCH;
    }
    const PSXHostProfileRule* best = nullptr;
    for (uint32_t k = 0; k < catalog->count; ++k) {
        const PSXHostProfileRule& r = catalog->rules[k];
        bool all = true;
        for (uint32_t i = 0; all && i < count; ++i)
            all = peer_offers(peers[i], r);
        if (!all)
            continue;
        // Catalog order has no influence: with priorities 5, 7 and 7, the names decide between the
        // two sevens.
        if (!best || r.priority > best->priority ||
            (r.priority == best->priority && std::memcmp(r.profile, best->profile, 32) < 0))
            best = &r;
    }
    if (!best)
        return PSX_HOST_NO_COMMON;

    PSXHostSelection s{};
    std::memcpy(s.profile, best->profile, 32);
    s.revision = best->revision;
    s.flags = best->flags;
    std::memcpy(s.qualification, best->qualification, 32);
    // The peer count goes into the identity, so machines that counted different numbers of peers
    // do not agree. Priority and back end are left out.
    uint8_t words[12];
    put32(words, s.revision);
    put32(words + 4, s.flags);
    put32(words + 8, count);
    psx_sha256_ctx h;
    psx_sha256_init(&h);
    // Each piece has a fixed length, 29 + 32 + 32 + 32 + 12 + 32 = 169 bytes in all, so none can
    // run into the next. Order and lengths must be the same on all machines of a session.
    psx_sha256_update(&h, reinterpret_cast<const uint8_t*>(k_psx_host_selection_label), 29);
    psx_sha256_update(&h, session, 32);
    psx_sha256_update(&h, peers[0].build, 32);
    psx_sha256_update(&h, s.profile, 32);
    psx_sha256_update(&h, words, sizeof words);
    psx_sha256_update(&h, s.qualification, 32);
    psx_sha256_final(&h, s.identity);

    match->selected = s;
    match->peer_count = count;
    // No peer starts out confirmed, so this machine's own index needs a psx_host_match_confirm
    // call too.
    match->confirmed = 0;
    match->sealed = 1;
    return PSX_HOST_OK;
}

int psx_host_match_confirm(PSXHostMatch* match, uint32_t peer, const uint8_t identity[32])
{
    if (!match || !match->sealed || match->failed || match->peer_count < 2 || match->peer_count > PSX_HOST_MAX_PEERS ||
        peer >= match->peer_count || !identity)
        return 0;
    // One differing identity fails the match for good: later confirmations return 0 at the top and
    // psx_host_match_ready stays 0.
    if (std::memcmp(identity, match->selected.identity, 32) != 0) {
        match->failed = 1;
        return 0;
    }
    match->confirmed |= 1u << peer;
    return 1;
}

int psx_host_match_ready(const PSXHostMatch* match)
{
    // Three peers need the mask (1 << 3) - 1 = 7; confirmations from peers 0 and 2 alone give 5.
    return match && match->sealed && !match->failed && match->peer_count >= 2 &&
           match->peer_count <= PSX_HOST_MAX_PEERS && match->confirmed == (1u << match->peer_count) - 1u;
}

int psx_host_required_content_identity(const char* prior, const uint8_t artifact[32], char* out)
{
    if (!out)
        return 0;
    // Emptied before prior is read, so the two must not share a buffer.
    out[0] = 0;
    if (!prior || std::strlen(prior) != 64 || !psx_host_digest_present(artifact))
        return 0;
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i) {
        // "A0" becomes 10 << 4 | 0 = 160. The bytes are hashed and not the text, so upper and
        // lower case spellings of prior give the same identity.
        const int hi = hex_value(prior[2 * i]), lo = hex_value(prior[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    psx_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, reinterpret_cast<const uint8_t*>(k_psx_host_gate_label), 24);
    psx_sha256_update(&h, bytes, 32);
    psx_sha256_update(&h, artifact, 32);
    uint8_t d[32];
    psx_sha256_final(&h, d);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    out[64] = 0;
    return 1;
}
}
