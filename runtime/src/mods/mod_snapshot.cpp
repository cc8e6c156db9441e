// The snapshot registries and the "MSNP" container. Registrations are kept
// sorted by id so the container's records, and the layout cookie, come out
// in one order whatever order plug-ins registered in.
#include "mods/mod_snapshot.h"

#include <cstdlib>
#include <cstring>

#include "mods/mod_main_patch.h"

namespace {

constexpr int kMaxSlots = 64;
constexpr int kMaxLegacyGuards = 8;
constexpr size_t kIdMax = 96;
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kFormat = 1;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kRecordHead = 12;
constexpr size_t kMaxBlob = 64u << 20;

struct SnapshotRegistration {
    char id[kIdMax + 1];
    TarnModSnapshotProvider provider;
    int stateless_guard;
    int required_system;
};

struct SnapshotRecord {
    const SnapshotRegistration* registration;
    const uint8_t* data;
    uint32_t len;
};

struct SnapshotObserver {
    char id[kIdMax + 1];
    TarnModSnapshotLoadedObserver callback;
};

SnapshotRegistration s_registry[kMaxSlots];
int s_registry_count;
int s_legacy_guards;
SnapshotObserver s_observers[kMaxSlots];
int s_observer_count;

bool valid_id(const char* id)
{
    if (!id)
        return false;
    const size_t n = strnlen(id, kIdMax + 1);
    if (n == 0 || n > kIdMax || id[0] == '.' || id[n - 1] == '.')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return false;
    }
    return true;
}

// Unsigned byte-wise order of a NUL-terminated id against n bytes.
int compare_id(const char* a, const uint8_t* b, size_t bn)
{
    const size_t an = std::strlen(a);
    const int c = std::memcmp(a, b, an < bn ? an : bn);
    if (c)
        return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

bool registration_active(const SnapshotRegistration& r)
{
    return r.required_system || TarnwheelV4::mod_runtime_snapshot_package_active(r.id);
}

// The sorted slot for id, or -1 when the id is taken.
int insertion_point(const char* id)
{
    const size_t n = std::strlen(id);
    int at = 0;
    while (at < s_registry_count && compare_id(s_registry[at].id, reinterpret_cast<const uint8_t*>(id), n) < 0)
        ++at;
    if (at < s_registry_count && std::strcmp(s_registry[at].id, id) == 0)
        return -1;
    return at;
}

SnapshotRegistration* insert_slot(const char* id)
{
    if (s_registry_count >= kMaxSlots)
        return nullptr;
    const int at = insertion_point(id);
    if (at < 0)
        return nullptr;
    std::memmove(&s_registry[at + 1], &s_registry[at], sizeof s_registry[0] * size_t(s_registry_count - at));
    SnapshotRegistration* r = &s_registry[at];
    std::memset(r, 0, sizeof *r);
    std::memcpy(r->id, id, std::strlen(id) + 1);
    ++s_registry_count;
    return r;
}

int register_provider(const char* id, const TarnModSnapshotProvider* p, int required_system)
{
    if (!valid_id(id) || !p || !p->version || !p->bytes || !p->write || !p->validate || !p->read)
        return 0;
    SnapshotRegistration* r = insert_slot(id);
    if (!r)
        return 0;
    r->provider = *p;
    r->stateless_guard = 0;
    r->required_system = required_system;
    return 1;
}

// Fills out (kMaxSlots entries) with the active providers in registry
// order; their number.
int active_registrations(const SnapshotRegistration** out)
{
    int n = 0;
    for (int i = 0; i < s_registry_count; ++i)
        if (!s_registry[i].stateless_guard && registration_active(s_registry[i]))
            out[n++] = &s_registry[i];
    return n;
}

uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void wr32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

const SnapshotRegistration* find_registration(const uint8_t* id, size_t n)
{
    for (int i = 0; i < s_registry_count; ++i)
        if (std::strlen(s_registry[i].id) == n && std::memcmp(s_registry[i].id, id, n) == 0)
            return &s_registry[i];
    return nullptr;
}

// The records of a container, checked against the registrations. out holds
// kMaxSlots records.
bool parse_records(const uint8_t* data, size_t len, SnapshotRecord* out, int* out_count)
{
    const SnapshotRegistration* active[kMaxSlots];
    const int active_count = active_registrations(active);
    if (!data || len < kHeaderBytes || len > kMaxBlob)
        return false;
    const uint32_t count = rd32(data + 8);
    if (rd32(data) != kMagic || rd32(data + 4) != kFormat || rd32(data + 12) != 0)
        return false;
    if (count < 1 || count > uint32_t(kMaxSlots) || count < uint32_t(active_count))
        return false;
    size_t at = kHeaderBytes;
    const uint8_t* prev_id = nullptr;
    size_t prev_len = 0;
    int seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (len - at < kRecordHead)
            return false;
        const uint32_t schema = rd32(data + at);
        const uint32_t id_len = rd32(data + at + 4);
        const uint32_t payload_len = rd32(data + at + 8);
        at += kRecordHead;
        if (id_len < 1 || id_len > kIdMax || len - at < id_len)
            return false;
        const uint8_t* id = data + at;
        const SnapshotRegistration* r = find_registration(id, id_len);
        if (!r || !r->provider.version || schema != r->provider.version)
            return false;
        if (prev_id) {
            const int c = std::memcmp(prev_id, id, prev_len < id_len ? prev_len : id_len);
            if (c > 0 || (c == 0 && prev_len >= id_len))
                return false;
        }
        prev_id = id;
        prev_len = id_len;
        if (!r->stateless_guard) {
            if (!registration_active(*r))
                return false;
            ++seen;
        }
        at += id_len;
        if (payload_len > len - at)
            return false;
        out[i] = SnapshotRecord{r, data + at, payload_len};
        at += payload_len;
    }
    if (at != len || seen != active_count)
        return false;
    *out_count = int(count);
    return true;
}

uint32_t fnv1a(uint32_t h, const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 16777619u;
    }
    return h;
}

// The cookie of the active providers plus the legacy guards whose bit is
// set in mask (numbered in registry order).
uint32_t layout_cookie(uint32_t mask)
{
    uint32_t h = 2166136261u;
    bool any = false;
    int legacy = 0;
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotRegistration& r = s_registry[i];
        bool take;
        if (!r.stateless_guard)
            take = registration_active(r);
        else if (r.provider.version)
            take = (mask >> legacy++) & 1u;
        else
            take = false;
        if (!take)
            continue;
        any = true;
        h = fnv1a(h, r.id, std::strlen(r.id) + 1);
        uint8_t v[4];
        wr32(v, r.provider.version);
        h = fnv1a(h, v, 4);
    }
    if (!any)
        return 0;
    return h ? h : 1;
}

// Writes every provider into blob (total bytes, sized by sizes[]).
bool write_blob(uint8_t* blob, size_t total, const SnapshotRegistration* const* list, int n, const uint32_t* sizes)
{
    wr32(blob, kMagic);
    wr32(blob + 4, kFormat);
    wr32(blob + 8, uint32_t(n));
    wr32(blob + 12, 0);
    size_t at = kHeaderBytes;
    for (int i = 0; i < n; ++i) {
        const SnapshotRegistration& r = *list[i];
        if (r.provider.bytes() != sizes[i])
            return false;
        const size_t id_len = std::strlen(r.id);
        if (total - at < kRecordHead + id_len + sizes[i])
            return false;
        wr32(blob + at, r.provider.version);
        wr32(blob + at + 4, uint32_t(id_len));
        wr32(blob + at + 8, sizes[i]);
        std::memcpy(blob + at + kRecordHead, r.id, id_len);
        at += kRecordHead + id_len;
        if (!r.provider.write(blob + at, sizes[i]))
            return false;
        at += sizes[i];
    }
    return at == total;
}

}  // namespace

extern "C" {

int psx_mod_register_snapshot_provider(const char* id, const TarnModSnapshotProvider* provider)
{
    return register_provider(id, provider, 0);
}

int psx_register_system_snapshot_provider(const char* id, const TarnModSnapshotProvider* provider)
{
    return register_provider(id, provider, 1);
}

int psx_mod_register_snapshot_guard(const char* id, TarnModSnapshotReadyFn ready, uint32_t legacy_version,
                                    TarnModSnapshotValidateFn legacy_validate)
{
    if (!valid_id(id) || (legacy_version == 0) != (legacy_validate == nullptr))
        return 0;
    if (legacy_version && s_legacy_guards >= kMaxLegacyGuards)
        return 0;
    SnapshotRegistration* r = insert_slot(id);
    if (!r)
        return 0;
    r->stateless_guard = 1;
    r->provider.version = legacy_version;
    r->provider.validate = legacy_validate;
    r->provider.ready = ready;
    if (legacy_version)
        ++s_legacy_guards;
    return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* id, TarnModSnapshotLoadedObserver observer)
{
    if (!valid_id(id) || !observer || s_observer_count >= kMaxSlots)
        return 0;
    for (int i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].id, id) == 0)
            return 0;
    SnapshotObserver& o = s_observers[s_observer_count++];
    std::memcpy(o.id, id, std::strlen(id) + 1);
    o.callback = observer;
    return 1;
}

int psx_mod_snapshot_ready(void)
{
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotRegistration& r = s_registry[i];
        if (r.provider.ready && registration_active(r) && !r.provider.ready())
            return 0;
    }
    return 1;
}

int psx_mod_snapshot_capture(uint8_t** out_data, size_t* out_len)
{
    if (!out_data || !out_len)
        return 0;
    *out_data = nullptr;
    *out_len = 0;
    if (!psx_mod_snapshot_ready())
        return 0;
    const SnapshotRegistration* list[kMaxSlots];
    const int n = active_registrations(list);
    if (n == 0)
        return 1;
    uint32_t sizes[kMaxSlots];
    size_t total = kHeaderBytes;
    for (int i = 0; i < n; ++i) {
        const size_t overhead = std::strlen(list[i]->id) + kRecordHead;
        sizes[i] = list[i]->provider.bytes();
        if (overhead > kMaxBlob - total || overhead + sizes[i] > kMaxBlob - total)
            return 0;
        total += overhead + sizes[i];
    }
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(total));
    if (!blob)
        return 0;
    bool ok = write_blob(blob, total, list, n, sizes);
    if (ok) {
        // A provider that registered, left or resized while writing would
        // leave a container that no longer matches its own sizes.
        const SnapshotRegistration* again[kMaxSlots];
        ok = active_registrations(again) == n && psx_mod_snapshot_ready();
        for (int i = 0; ok && i < n; ++i)
            ok = again[i] == list[i] && list[i]->provider.bytes() == sizes[i];
    }
    if (!ok || !psx_mod_snapshot_validate(blob, total)) {
        std::free(blob);
        return 0;
    }
    *out_data = blob;
    *out_len = total;
    return 1;
}

uint32_t psx_mod_snapshot_layout_cookie(void) { return layout_cookie(0); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie)
{
    const uint32_t masks = 1u << s_legacy_guards;
    for (uint32_t m = 0; m < masks; ++m)
        if (layout_cookie(m) == cookie)
            return 1;
    return 0;
}

int psx_mod_snapshot_validate(const uint8_t* data, size_t len)
{
    SnapshotRecord recs[kMaxSlots];
    int n = 0;
    if (!parse_records(data, len, recs, &n))
        return 0;
    for (int i = 0; i < n; ++i)
        if (!recs[i].registration->provider.validate(recs[i].data, recs[i].len))
            return 0;
    return 1;
}

int psx_mod_snapshot_read(const uint8_t* data, size_t len)
{
    SnapshotRecord recs[kMaxSlots];
    int n = 0;
    if (!parse_records(data, len, recs, &n))
        return 0;
    for (int i = 0; i < n; ++i)
        if (!recs[i].registration->stateless_guard)
            recs[i].registration->provider.read(recs[i].data, recs[i].len);
    return 1;
}

void psx_mod_snapshot_notify_loaded(const uint8_t* full_pst, size_t len)
{
    if (!full_pst || len == 0 || len > 0xFFFFFFFFu)
        return;
    TarnModSnapshotLoadedObserver called[kMaxSlots];
    int called_count = 0;
    for (int i = 0; i < s_observer_count; ++i) {
        const SnapshotObserver& o = s_observers[i];
        if (!TarnwheelV4::mod_runtime_snapshot_package_active(o.id))
            continue;
        bool done = false;
        for (int k = 0; k < called_count && !done; ++k)
            done = called[k] == o.callback;
        if (done)
            continue;
        called[called_count++] = o.callback;
        o.callback(full_pst, uint32_t(len));
    }
}
}
