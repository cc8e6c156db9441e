// The host SHA-256 over libcrypto's EVP digest interface, loaded by name so
// the program runs (with the built-in hash) where the library is absent.
#include "host/host_sha256.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace TarnwheelV4 {

namespace {

// Pieces the provider is fed in; its length parameter is a size_t, but a
// bound keeps every call short enough to be interrupted between pieces.
constexpr size_t kPiece = size_t(1) << 30;

HostSha256::Api* s_api;

void release_api()
{
    if (s_api && s_api->dll)
        dlclose(s_api->dll);
}

template <typename F>
void find(void* dll, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(dll, name));
}

HostSha256::Api* build_api()
{
    auto* a = new HostSha256::Api{};
    for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"}) {
        a->dll = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        if (a->dll)
            break;
    }
    if (!a->dll)
        return a;
    find(a->dll, "EVP_sha256", a->open);
    find(a->dll, "EVP_MD_CTX_new", a->create);
    find(a->dll, "EVP_DigestInit_ex", a->init);
    find(a->dll, "EVP_DigestUpdate", a->update);
    find(a->dll, "EVP_DigestFinal_ex", a->finish);
    find(a->dll, "EVP_MD_CTX_free", a->destroy);
    if (a->open && a->create && a->init && a->update && a->finish && a->destroy)
        a->algorithm = a->open();
    std::atexit(release_api);
    return a;
}

}  // namespace

const HostSha256::Api& HostSha256::api()
{
    static std::once_flag once;
    std::call_once(once, [] { s_api = build_api(); });
    return *s_api;
}

HostSha256::HostSha256()
{
    const Api& a = api();
    if (!a.algorithm)
        return;
    hash_ = a.create();
    if (hash_ && a.init(hash_, a.algorithm, nullptr) != 1) {
        a.destroy(hash_);
        hash_ = nullptr;
    }
}

HostSha256::~HostSha256()
{
    if (hash_)
        api().destroy(hash_);
}

bool HostSha256::update(const uint8_t* bytes, size_t size)
{
    if (!hash_)
        return false;
    const Api& a = api();
    while (size > 0) {
        const size_t n = size < kPiece ? size : kPiece;
        if (a.update(hash_, bytes, n) != 1) {
            a.destroy(hash_);
            hash_ = nullptr;
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
}

bool HostSha256::finish(uint8_t* out)
{
    if (!hash_)
        return false;
    unsigned n = 0;
    const bool ok = api().finish(hash_, out, &n) == 1 && n == 32;
    api().destroy(hash_);
    hash_ = nullptr;
    return ok;
}

bool host_sha256_bytes(const uint8_t* bytes, size_t size, uint8_t* out)
{
    HostSha256 h;
    return h.update(bytes, size) && h.finish(out);
}

}  // namespace TarnwheelV4
