#pragma once
// Host capability profiles: what a machine is (CPU, back ends, the digest
// of its executable) and which qualified ways of running the simulation it
// offers; the "PCAP" record peers exchange; the deterministic selection of
// one profile for a session with the identity every peer confirms; and the
// required content identity. Plain records, owned by the caller.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    PSX_HOST_ARCH_UNKNOWN = 0,
    PSX_HOST_ARCH_X86 = 1,
    PSX_HOST_ARCH_X64 = 2,
    PSX_HOST_ARCH_ARM32 = 3,
    PSX_HOST_ARCH_ARM64 = 4,
    PSX_HOST_ARCH_PPC = 5,
    PSX_HOST_ARCH_LOONGARCH = 6,
    PSX_HOST_ARCH_RISCV = 7,
    PSX_HOST_ARCH_COUNT = 8,
};

enum : uint64_t {
    PSX_HOST_SSE2 = 0x1,
    PSX_HOST_SSE3 = 0x2,
    PSX_HOST_SSE41 = 0x4,
    PSX_HOST_SSE42 = 0x8,
    PSX_HOST_AVX = 0x10,
    PSX_HOST_AVX2 = 0x20,
    PSX_HOST_AVX512F = 0x40,
    PSX_HOST_NEON = 0x80,
    PSX_HOST_ALTIVEC = 0x100,
    PSX_HOST_LSX = 0x200,
    PSX_HOST_LASX = 0x400,
    PSX_HOST_FEATURES_ALL = 0x7FF,
};

enum {
    PSX_HOST_BACKEND_REFERENCE = 1,
    PSX_HOST_BACKEND_ENHANCED = 2,
    PSX_HOST_BACKENDS_ALL = 3,
};

enum {
    PSX_HOST_PROFILE_PORTABLE = 1,         // needs no CPU features
    PSX_HOST_PROFILE_DIRECT_LOOPBACK = 2,  // only for a direct loopback session
    PSX_HOST_PROFILE_OBSERVER = 4,         // a spectator may run it
};

enum {
    PSX_HOST_MAX_OFFERS = 8,
    PSX_HOST_MAX_IMPLEMENTATIONS = 4,
    PSX_HOST_MAX_PEERS = 9,
    PSX_HOST_CAPS_MAX_BYTES = 632,
    PSX_HOST_CAPS_HEADER_BYTES = 56,
    PSX_HOST_CAPS_OFFER_BYTES = 72,
};

enum {
    PSX_HOST_OK = 1,
    PSX_HOST_INVALID = 0,
    PSX_HOST_NO_COMMON = -1,
    PSX_HOST_BUILD_MISMATCH = -2,
    PSX_HOST_LOCKED = -3,
};

struct PSXHostCPU {
    uint32_t architecture;
    uint32_t features_known;  // 0 or 1
    uint64_t features;
};

struct PSXHostOffer {
    uint8_t profile[32];  // name, zero-padded
    uint32_t revision;
    uint32_t backend;  // one back-end bit
    uint8_t qualification[32];
};

struct PSXHostCapabilities {
    PSXHostCPU cpu;
    uint32_t compiled_backends;
    uint32_t available_backends;
    uint32_t offer_count;
    uint8_t build[32];  // SHA-256 of the running executable
    PSXHostOffer offers[PSX_HOST_MAX_OFFERS];
};

struct PSXHostImplementation {
    uint32_t backend;        // one bit
    uint32_t architectures;  // bit n: architecture n allowed
    uint64_t required_features;
};

struct PSXHostProfileRule {
    uint8_t profile[32];
    uint32_t revision;
    uint32_t priority;
    uint32_t flags;
    uint32_t implementation_count;
    uint8_t qualification[32];
    PSXHostImplementation implementations[PSX_HOST_MAX_IMPLEMENTATIONS];
};

struct PSXHostProfileCatalog {
    const PSXHostProfileRule* rules;  // not owned
    uint32_t count;
};

struct PSXHostSelection {
    uint8_t profile[32];
    uint32_t revision;
    uint32_t flags;
    uint8_t qualification[32];
    uint8_t identity[32];
};

struct PSXHostMatch {
    PSXHostSelection selected;
    uint32_t sealed;
    uint32_t failed;
    uint32_t peer_count;
    uint32_t confirmed;  // bit per peer index
};

// The back ends this build runs: the enhanced one only.
uint32_t psx_host_compiled_backend(void);
void psx_host_cpu_unknown(PSXHostCPU* out);

// Validity checks (the gate and the start-up code use them too).
int psx_host_profile_name_valid(const uint8_t name[32]);
int psx_host_digest_present(const uint8_t digest[32]);
int psx_host_rule_valid(const PSXHostProfileRule* rule);
int psx_host_catalog_valid(const PSXHostProfileCatalog* catalog);
int psx_host_caps_valid(const PSXHostCapabilities* caps);
int psx_host_caps_eligible(const PSXHostCapabilities* caps, const PSXHostProfileRule* rule, uint32_t backend);
// Fills a 32-byte name field from text; 0 (field zeroed) when the text is
// not a valid name.
int psx_host_profile_name_set(uint8_t out[32], const char* text);

int psx_host_caps_init(PSXHostCapabilities* caps, const PSXHostCPU* cpu, uint32_t compiled, uint32_t available,
                       const uint8_t build[32]);
int psx_host_caps_offer(PSXHostCapabilities* caps, const PSXHostProfileRule* rule, uint32_t backend);
int psx_host_caps_validate(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog);
// Encoded size for valid caps (0 for invalid ones); a null out asks only
// for the size; 0 when capacity is short.
size_t psx_host_caps_encode(const PSXHostCapabilities* caps, uint8_t* out, size_t capacity);
// Zeroes out; 1 only for a well-formed record that decodes to valid caps.
int psx_host_caps_decode(PSXHostCapabilities* out, const uint8_t* data, size_t bytes);

void psx_host_match_init(PSXHostMatch* match);
int psx_host_match_select(PSXHostMatch* match, const PSXHostCapabilities* peers, uint32_t count,
                          const PSXHostProfileCatalog* catalog, const uint8_t session[32]);
int psx_host_match_confirm(PSXHostMatch* match, uint32_t peer, const uint8_t identity[32]);
int psx_host_match_ready(const PSXHostMatch* match);

// 64 lowercase hexadecimal digits and a zero into out (65 bytes); 1 or 0
// (out empty).
int psx_host_required_content_identity(const char* prior, const uint8_t artifact[32], char* out);

// The fixed domain labels every machine of a session uses.
extern const char k_psx_host_selection_label[30];  // 29 bytes and a zero
extern const char k_psx_host_gate_label[25];       // 24 bytes and a zero
}
