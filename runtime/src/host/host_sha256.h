#pragma once
// SHA-256 of large buffers through the system's cryptography library
// (libcrypto, opened with dlopen on first use and kept for the process).
// When the library or one of its entry points is missing, hashing is
// unavailable and every call fails: callers fall back to the built-in
// SHA-256 (psx_hash.h).
#include <cstddef>
#include <cstdint>

namespace TarnwheelV4 {

class HostSha256 {
public:
    // One per process, built on first use (safe against concurrent first
    // use) and released at exit.
    struct Api {
        void* dll = nullptr;
        const void* algorithm = nullptr;  // EVP_sha256(); null when unavailable
        const void* (*open)(void) = nullptr;                                  // EVP_sha256
        void* (*create)(void) = nullptr;                                      // EVP_MD_CTX_new
        int (*init)(void* ctx, const void* md, void* engine) = nullptr;       // EVP_DigestInit_ex
        int (*update)(void* ctx, const void* data, size_t n) = nullptr;       // EVP_DigestUpdate
        int (*finish)(void* ctx, unsigned char* out, unsigned* n) = nullptr;  // EVP_DigestFinal_ex
        void (*destroy)(void* ctx) = nullptr;                                 // EVP_MD_CTX_free
    };

    HostSha256();
    ~HostSha256();
    HostSha256(const HostSha256&) = delete;
    HostSha256& operator=(const HostSha256&) = delete;

    // Feeds the provider in pieces of at most 1 GiB; false at the first
    // failing call, and for every call once one failed.
    bool update(const uint8_t* bytes, size_t size);
    // 32 bytes into out; false when hashing is unavailable or failed.
    bool finish(uint8_t* out);

    static const Api& api();

private:
    void* hash_ = nullptr;
};

// One buffer's SHA-256 into out[32]; false when the provider is missing or
// a call fails.
bool host_sha256_bytes(const uint8_t* bytes, size_t size, uint8_t* out);

}  // namespace TarnwheelV4
