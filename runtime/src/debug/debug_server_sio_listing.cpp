// SIO trace listings: hand-written entry text and the streamed reply.
//
// A full ring is a million entries; formatting each with printf cost the
// main thread most of a second. Here the main thread only copies the
// entries a command selects; the text is written later, straight into the
// I/O thread's send buffer, with table-driven decimal and fixed-width hex
// that give the same bytes as the printf formats they replace.
#include "debug_server_sio_listing.h"

#include <cstring>
#include <new>

#include "debug_reply_stream.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Two ASCII digits for each value from 0 to 99, built at compile time. Value i starts at d[2 * i],
// so 47 is read from d[94] and d[95] as '4' and '7'.
struct Digits2 {
    char d[200];
    constexpr Digits2() : d()
    {
        for (int i = 0; i < 100; ++i) {
            d[2 * i] = (char)('0' + i / 10);
            d[2 * i + 1] = (char)('0' + i % 10);
        }
    }
};
constexpr Digits2 kDigits2;

// N counts the literal's terminating zero, so N - 1 bytes are copied and no zero ends up in the
// output. Each writer here returns the position after its text, which the next one takes as its
// start.
template <size_t N>
inline char* put(char* p, const char (&lit)[N])
{
    std::memcpy(p, lit, N - 1);
    return p + N - 1;
}

// %u
inline char* put_u32(char* p, uint32_t v)
{
    // Ten bytes hold the longest 32-bit value, 4294967295.
    char tmp[10];
    char* t = tmp + 10;
    // The digits are made from the right, two per division. 12345 gives 45, then 23, and leaves v
    // = 1 for the step below, so tmp ends in "12345".
    while (v >= 100) {
        const uint32_t q = v / 100;
        t -= 2;
        std::memcpy(t, kDigits2.d + 2 * (v - q * 100), 2);
        v = q;
    }
    // One or two digits remain. A lone digit goes without a leading zero, and v = 0 still writes
    // "0".
    if (v >= 10) {
        t -= 2;
        std::memcpy(t, kDigits2.d + 2 * v, 2);
    } else {
        *--t = (char)('0' + v);
    }
    const size_t n = (size_t)(tmp + 10 - t);
    std::memcpy(p, t, n);
    return p + n;
}

// %0<digits>X of a value that fits in digits hex digits.
inline char* put_hex_fixed(char* p, uint32_t v, int digits)
{
    // Filled from the last digit back, so 0x1F in four digits gives "001F". Bits above the given
    // width are dropped, so the caller must choose a width that fits.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kHex[v & 15];
        v >>= 4;
    }
    return p + digits;
}

// %0<min>X of any 32-bit value: at least min digits, more when needed.
inline char* put_hex_min(char* p, uint32_t v, int min)
{
    // Starts at one because zero also takes a digit. 0x12345 counts five, which wins over a min of
    // 4; 0x12 counts two and is padded to "0012".
    int digits = 1;
    for (uint32_t t = v >> 4; t; t >>= 4)
        ++digits;
    return put_hex_fixed(p, v, digits > min ? digits : min);
}

enum class Kind { trace, irq };

struct TextPiece {
    char text[256];
    size_t len;
};

void set_piece(TextPiece& t, const char* s)
{
    const size_t n = s ? std::strlen(s) : 0;
    // At most 255 bytes are kept. No terminating zero is written, so readers must go by len.
    t.len = n < sizeof t.text ? n : sizeof t.text - 1;
    std::memcpy(t.text, s ? s : "", t.len);
}

}  // namespace

struct SioListing {
    DebugReplyStream stream;  // first: the reply holds the listing by it
    Kind kind;
    // count never exceeds cap; add relies on this when it subtracts the two.
    uint32_t cap, count;
    // Only the array that matches kind is allocated; the other pointer stays null.
    SioTraceEntry* trace;
    SioIrqEntry* irq;
    TextPiece head, tail;
    // Reading: 0 head, 1 entries, 2 tail, 3 done.
    int phase;
    uint32_t next;
};

namespace {

// Fills buf with as many whole pieces as fit and returns the bytes written. phase and next keep
// the position between calls, and the phases fall through, so a short listing can be written in
// one call. After the tail every further call returns 0.
size_t listing_read(DebugReplyStream* s, char* buf, size_t cap)
{
    // The cast holds only while stream is the first member of SioListing.
    SioListing* l = reinterpret_cast<SioListing*>(s);
    size_t pos = 0;
    if (l->phase == 0) {
        if (l->head.len + 1 > cap)
            return 0;
        std::memcpy(buf, l->head.text, l->head.len);
        pos = l->head.len;
        buf[pos++] = '\n';
        l->phase = 1;
    }
    if (l->phase == 1) {
        // Room for a comma piece and the entry, each with its newline.
        while (l->next < l->count && cap - pos >= SIO_LISTING_LINE_MAX + 2) {
            // The comma goes before an entry rather than after it, so the last entry needs no
            // special case, even when a buffer ends between two entries.
            if (l->next) {
                buf[pos++] = ',';
                buf[pos++] = '\n';
            }
            pos += l->kind == Kind::trace ? sio_listing_trace_entry(buf + pos, l->trace[l->next])
                                          : sio_listing_irq_entry(buf + pos, l->irq[l->next]);
            buf[pos++] = '\n';
            ++l->next;
        }
        // The buffer is full but entries are left: phase stays 1 and the next call goes on at
        // next.
        if (l->next < l->count)
            return pos;
        l->phase = 2;
    }
    if (l->phase == 2) {
        // The tail is written whole or left for the next call.
        if (cap - pos < l->tail.len + 1)
            return pos;
        std::memcpy(buf + pos, l->tail.text, l->tail.len);
        pos += l->tail.len;
        buf[pos++] = '\n';
        l->phase = 3;
    }
    return pos;
}

void listing_destroy(DebugReplyStream* s) { sio_listing_destroy(reinterpret_cast<SioListing*>(s)); }

const DebugReplyStreamOps kListingOps = {listing_read, listing_destroy};

SioListing* create(Kind kind, uint32_t cap)
{
    // The braces zero every member: both arrays start null, and phase, next and count start at 0.
    SioListing* l = new (std::nothrow) SioListing{};
    if (!l)
        return nullptr;
    l->stream.ops = &kListingOps;
    l->kind = kind;
    l->cap = cap;
    // Left uninitialised: only the entries copied in are read, and a
    // million of them would be zeroed for nothing.
    const size_t n = cap ? cap : 1;
    // A cap of 0 still allocates one entry, but l->cap stays 0, so add drops whatever it is given.
    if (kind == Kind::trace)
        l->trace = new (std::nothrow) SioTraceEntry[n];
    else
        l->irq = new (std::nothrow) SioIrqEntry[n];
    // Just one array was asked for, so both being null means that its allocation failed.
    if (!l->trace && !l->irq) {
        delete l;
        return nullptr;
    }
    return l;
}

template <class E>
void add(SioListing* l, E* dst, const E* e, uint32_t n)
{
    if (!l || !dst || !e)
        return;
    // Compares with the room left instead of adding n to count, which could overflow. With cap
    // 1000 and count 990, an n of 25 is cut to 10.
    if (n > l->cap - l->count)
        n = l->cap - l->count;
    std::memcpy(dst + l->count, e, (size_t)n * sizeof(E));
    l->count += n;
}

}  // namespace

const char* sio_listing_irq_src_str(uint8_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// Hex values are quoted strings and decimals bare numbers. Even with ten digits in every decimal
// field the text is 294 bytes; a new field must keep it, with its newline, within
// SIO_LISTING_LINE_MAX, the room listing_read sets aside.
size_t sio_listing_trace_entry(char* out, const SioTraceEntry& e)
{
    char* p = out;
    p = put(p, "{\"seq\":");
    p = put_u32(p, e.seq);
    p = put(p, ",\"tx\":\"0x");
    p = put_hex_fixed(p, e.tx, 2);
    p = put(p, "\",\"rx\":\"0x");
    p = put_hex_fixed(p, e.rx, 2);
    p = put(p, "\",\"mc_pre\":");
    p = put_u32(p, e.mc_state_pre);
    p = put(p, ",\"mc_post\":");
    p = put_u32(p, e.mc_state_post);
    p = put(p, ",\"dev_pre\":");
    p = put_u32(p, e.dev_pre);
    p = put(p, ",\"dev_post\":");
    p = put_u32(p, e.dev_post);
    p = put(p, ",\"ctrl\":\"0x");
    p = put_hex_fixed(p, e.ctrl, 4);
    p = put(p, "\",\"func\":\"0x");
    p = put_hex_fixed(p, e.func_addr, 8);
    p = put(p, "\",\"abort\":");
    p = put_u32(p, e.was_abort);
    p = put(p, ",\"irq_cd\":");
    p = put_u32(p, e.irq_countdown);
    p = put(p, ",\"in_exc\":");
    p = put_u32(p, e.in_exception);
    p = put(p, ",\"ctr\":");
    p = put_u32(p, e.counter_7514);
    p = put(p, ",\"sr\":\"0x");
    p = put_hex_fixed(p, e.cop0_sr, 8);
    p = put(p, "\",\"slot0\":");
    p = put_u32(p, e.slot0_state);
    p = put(p, ",\"slot1\":");
    p = put_u32(p, e.slot1_state);
    *p++ = '}';
    return (size_t)(p - out);
}

size_t sio_listing_irq_entry(char* out, const SioIrqEntry& e)
{
    char* p = out;
    p = put(p, "{\"seq\":");
    p = put_u32(p, e.seq);
    p = put(p, ",\"src\":\"");
    // The length is known only at run time, so put, which needs an array's size, cannot copy it.
    const char* src = sio_listing_irq_src_str(e.source);
    const size_t n = std::strlen(src);
    std::memcpy(p, src, n);
    p += n;
    p = put(p, "\",\"slot\":");
    p = put_u32(p, e.slot);
    p = put(p, ",\"delay\":");
    p = put_u32(p, e.delay_applied);
    p = put(p, ",\"byte_seq\":");
    p = put_u32(p, e.byte_seq);
    p = put(p, ",\"mc_state\":");
    p = put_u32(p, e.mc_state);
    p = put(p, ",\"active_device\":");
    p = put_u32(p, e.active_device);
    p = put(p, ",\"ctrl\":\"0x");
    // A minimum width here: a value above 0xFFFF prints all its digits, while the trace entry's
    // ctrl has exactly four.
    p = put_hex_min(p, e.ctrl, 4);
    p = put(p, "\",\"func\":\"0x");
    p = put_hex_fixed(p, e.func_addr, 8);
    p = put(p, "\",\"counter_7514\":");
    p = put_u32(p, e.counter_7514);
    p = put(p, ",\"i_stat_before\":\"0x");
    p = put_hex_fixed(p, e.i_stat_before, 8);
    p = put(p, "\",\"i_stat_after\":\"0x");
    p = put_hex_fixed(p, e.i_stat_after, 8);
    p = put(p, "\"}");
    return (size_t)(p - out);
}

SioListing* sio_listing_create_trace(uint32_t cap) { return create(Kind::trace, cap); }
SioListing* sio_listing_create_irq(uint32_t cap) { return create(Kind::irq, cap); }

void sio_listing_add_trace(SioListing* l, const SioTraceEntry* e, uint32_t n)
{
    // The two entry types differ in layout, so a listing of the other kind ignores the call.
    if (l && l->kind == Kind::trace)
        add(l, l->trace, e, n);
}

void sio_listing_add_irq(SioListing* l, const SioIrqEntry* e, uint32_t n)
{
    if (l && l->kind == Kind::irq)
        add(l, l->irq, e, n);
}

// Like the other calls on a listing, this accepts null, so the result of a failed create can be
// passed along unchecked.
uint32_t sio_listing_count(const SioListing* l) { return l ? l->count : 0; }

void sio_listing_set_head(SioListing* l, const char* head)
{
    if (l)
        set_piece(l->head, head);
}

void sio_listing_set_tail(SioListing* l, const char* tail)
{
    if (l)
        set_piece(l->tail, tail);
}

void sio_listing_send(SioListing* l)
{
    // The stream carries kListingOps, whose destroy entry leads back to sio_listing_destroy; the
    // caller must not use or destroy l after this.
    if (l)
        debug_server_send_stream(&l->stream);
}

void sio_listing_destroy(SioListing* l)
{
    if (!l)
        return;
    delete[] l->trace;
    delete[] l->irq;
    delete l;
}
