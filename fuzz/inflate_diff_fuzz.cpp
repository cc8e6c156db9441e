// The mod archives' DEFLATE decoder against zlib's raw inflate over the
// same stream and the same output cap. The package reader's decoder is the
// same function (mods/mod_inflate.h), so one call covers both readers.
//
// Input: the low two bits of byte 0 pick the declared size (0: what zlib
// produced, 1: one less, 2: one more, 3: bytes 1-3, at most 1 MiB); the
// stream starts at 4.
// inflate_deflate must accept exactly when zlib ends the stream with the
// declared size, give zlib's bytes then, and on a refusal hold no more than
// the declared size and only bytes zlib produced too.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ostrel_mod/omod_inflate.h"

namespace {

constexpr size_t kCap = size_t(1) << 20;

// zlib's output for the stream within limit bytes into a buffer kept from
// call to call (clearing a megabyte each time would cost more than the
// decoding); true if the stream ended.
const uint8_t* zlib_raw(const uint8_t* data, size_t size, size_t limit, size_t& got, bool& ended)
{
    static std::vector<uint8_t> out;
    if (out.size() < limit) out.resize(limit);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(limit);
    ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    got = z.total_out;
    inflateEnd(&z);
    return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint8_t* stream = data + 4;
    const size_t stream_size = size - 4;

    // One past the cap, so a stream longer than any declared size shows.
    size_t ref_size = 0;
    bool ref_end = false;
    const uint8_t* ref = zlib_raw(stream, stream_size, kCap + 1, ref_size, ref_end);
    size_t declared = 0;
    switch (data[0] & 3) {
    case 0: declared = ref_size; break;
    case 1: declared = ref_size ? ref_size - 1 : 0; break;
    case 2: declared = ref_size + 1; break;
    default: declared = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3] & 0x0F) << 16; break;
    }
    if (declared > kCap) declared = kCap;
    const bool ref_ok = ref_end && ref_size == declared;

    // Bit 2: an output that held bytes (cleared first) or one that never
    // had storage.
    std::vector<uint8_t> out;
    if (data[0] & 4) out.assign(7, 0xAA);
    const bool ok = ostrel::mods::inflate_deflate(stream, stream_size, declared, out);
    if (ok != ref_ok) std::abort();
    if (out.size() > declared) std::abort();
    // Accepted, the bytes are zlib's; refused, what came out before is
    // what zlib made of the same bytes.
    const size_t common = out.size() < ref_size ? out.size() : ref_size;
    if (ok && out.size() != ref_size) std::abort();
    if (common && std::memcmp(out.data(), ref, common) != 0) std::abort();
    return 0;
}
