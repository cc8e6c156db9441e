// SHA-1 (FIPS 180-4) and the PPF 3.0 reader and streaming apply. Records
// are sorted by offset once and swept with the chunks; a record that would
// write outside the image refuses the whole patch.
#include "qz_ptbr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

inline uint32_t rol(uint32_t x, int k) { return x << k | x >> (32 - k); }

// Rounds unrolled over a 16-word schedule ring.
#define QZ_W(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define QZ_R(a, b, c, d, e, f, k, x) \
    do { \
        e += rol(a, 5) + (f) + (k) + (x); \
        b = rol(b, 30); \
    } while (0)
#define QZ_F1(b, c, d) (d ^ (b & (c ^ d)))
#define QZ_F2(b, c, d) (b ^ c ^ d)
#define QZ_F3(b, c, d) ((b & c) | (d & (b | c)))

void sha1_block(QzSha1* s, const uint8_t* p)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 15; i += 5) {
        QZ_R(a, b, c, d, e, QZ_F1(b, c, d), 0x5A827999u, w[i]);
        QZ_R(e, a, b, c, d, QZ_F1(a, b, c), 0x5A827999u, w[i + 1]);
        QZ_R(d, e, a, b, c, QZ_F1(e, a, b), 0x5A827999u, w[i + 2]);
        QZ_R(c, d, e, a, b, QZ_F1(d, e, a), 0x5A827999u, w[i + 3]);
        QZ_R(b, c, d, e, a, QZ_F1(c, d, e), 0x5A827999u, w[i + 4]);
    }
    QZ_R(a, b, c, d, e, QZ_F1(b, c, d), 0x5A827999u, w[15]);
    QZ_R(e, a, b, c, d, QZ_F1(a, b, c), 0x5A827999u, QZ_W(16));
    QZ_R(d, e, a, b, c, QZ_F1(e, a, b), 0x5A827999u, QZ_W(17));
    QZ_R(c, d, e, a, b, QZ_F1(d, e, a), 0x5A827999u, QZ_W(18));
    QZ_R(b, c, d, e, a, QZ_F1(c, d, e), 0x5A827999u, QZ_W(19));
    for (int i = 20; i < 40; i += 5) {
        QZ_R(a, b, c, d, e, QZ_F2(b, c, d), 0x6ED9EBA1u, QZ_W(i));
        QZ_R(e, a, b, c, d, QZ_F2(a, b, c), 0x6ED9EBA1u, QZ_W(i + 1));
        QZ_R(d, e, a, b, c, QZ_F2(e, a, b), 0x6ED9EBA1u, QZ_W(i + 2));
        QZ_R(c, d, e, a, b, QZ_F2(d, e, a), 0x6ED9EBA1u, QZ_W(i + 3));
        QZ_R(b, c, d, e, a, QZ_F2(c, d, e), 0x6ED9EBA1u, QZ_W(i + 4));
    }
    for (int i = 40; i < 60; i += 5) {
        QZ_R(a, b, c, d, e, QZ_F3(b, c, d), 0x8F1BBCDCu, QZ_W(i));
        QZ_R(e, a, b, c, d, QZ_F3(a, b, c), 0x8F1BBCDCu, QZ_W(i + 1));
        QZ_R(d, e, a, b, c, QZ_F3(e, a, b), 0x8F1BBCDCu, QZ_W(i + 2));
        QZ_R(c, d, e, a, b, QZ_F3(d, e, a), 0x8F1BBCDCu, QZ_W(i + 3));
        QZ_R(b, c, d, e, a, QZ_F3(c, d, e), 0x8F1BBCDCu, QZ_W(i + 4));
    }
    for (int i = 60; i < 80; i += 5) {
        QZ_R(a, b, c, d, e, QZ_F2(b, c, d), 0xCA62C1D6u, QZ_W(i));
        QZ_R(e, a, b, c, d, QZ_F2(a, b, c), 0xCA62C1D6u, QZ_W(i + 1));
        QZ_R(d, e, a, b, c, QZ_F2(e, a, b), 0xCA62C1D6u, QZ_W(i + 2));
        QZ_R(c, d, e, a, b, QZ_F2(d, e, a), 0xCA62C1D6u, QZ_W(i + 3));
        QZ_R(b, c, d, e, a, QZ_F2(c, d, e), 0xCA62C1D6u, QZ_W(i + 4));
    }
    s->h[0] += a, s->h[1] += b, s->h[2] += c, s->h[3] += d, s->h[4] += e;
}

uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool rec_cmp(const QzRec& a, const QzRec& b) { return a.off < b.off; }

}  // namespace

void qz_sha1_init(QzSha1* s)
{
    static const uint32_t h0[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::memcpy(s->h, h0, sizeof h0);
    s->len = 0;
    s->n = 0;
}

void qz_sha1_update(QzSha1* s, const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s->len += n;
    if (s->n) {
        const size_t take = std::min<size_t>(64 - s->n, n);
        std::memcpy(s->buf + s->n, p, take);
        s->n += (uint32_t)take, p += take, n -= take;
        if (s->n < 64) return;
        sha1_block(s, s->buf);
        s->n = 0;
    }
    for (; n >= 64; p += 64, n -= 64) sha1_block(s, p);
    std::memcpy(s->buf, p, n);
    s->n = (uint32_t)n;
}

void qz_sha1_hex(QzSha1* s, char out[41])
{
    const uint64_t bits = s->len * 8;
    const uint8_t pad = 0x80, zero = 0;
    qz_sha1_update(s, &pad, 1);
    while (s->n != 56) qz_sha1_update(s, &zero, 1);
    uint8_t l[8];
    for (int i = 0; i < 8; ++i) l[i] = (uint8_t)(bits >> (56 - 8 * i));
    qz_sha1_update(s, l, 8);
    static const char hx[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        const uint8_t b = (uint8_t)(s->h[i / 4] >> (24 - 8 * (i % 4)));
        out[2 * i] = hx[b >> 4];
        out[2 * i + 1] = hx[b & 15];
    }
    out[40] = 0;
}

int parse_ppf(const uint8_t* ppf, size_t len, QzRec** out, size_t* count)
{
    *out = nullptr;
    *count = 0;
    if (!ppf || len < 60 || std::memcmp(ppf, "PPF30", 5) != 0 || ppf[5] != 2) return 0;
    const bool undo = ppf[58] != 0;
    size_t pos = ppf[57] ? 1084 : 60;
    size_t cap = 4096, n = 0;
    QzRec* recs = static_cast<QzRec*>(std::malloc(cap * sizeof(QzRec)));
    if (!recs) return 0;
    while (pos < len) {
        if (len - pos < 9) break;
        const uint64_t off = le64(ppf + pos);
        const uint32_t k = ppf[pos + 8];
        const size_t need = 9 + (size_t)k * (undo ? 2 : 1);
        if (len - pos < need || off > kQzImageSize || k > kQzImageSize - off) break;
        if (n == cap) {
            QzRec* more = static_cast<QzRec*>(std::realloc(recs, cap * 2 * sizeof(QzRec)));
            if (!more) break;
            recs = more, cap *= 2;
        }
        recs[n++] = QzRec{off, ppf + pos + 9, k};
        pos += need;
    }
    if (pos != len) {
        std::free(recs);
        return 0;
    }
    *out = recs;
    *count = n;
    return 1;
}

QzResult qz_ptbr_apply(const uint8_t* ppf, size_t ppf_len, uint64_t in_size, const QzIo* io, const QzDigests* want)
{
    if (in_size != kQzImageSize) return QZ_WRONG_SIZE;
    QzRec* recs = nullptr;
    size_t nrec = 0;
    if (!parse_ppf(ppf, ppf_len, &recs, &nrec)) return QZ_BAD_PATCH;
    std::stable_sort(recs, recs + nrec, rec_cmp);
    constexpr size_t kChunk = 1048576;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kChunk));
    if (!buf) {
        std::free(recs);
        return QZ_READ_ERROR;
    }
    QzSha1 sin, sout;
    qz_sha1_init(&sin);
    qz_sha1_init(&sout);
    QzResult res = QZ_OK;
    size_t first = 0;
    int last_pm = -1;
    for (uint64_t pos = 0; pos < in_size && res == QZ_OK;) {
        const size_t len = (size_t)std::min<uint64_t>(kChunk, in_size - pos);
        const uint64_t end = pos + len;
        for (size_t got = 0; got < len;) {
            const long long r = io->read(io->in_ctx, buf + got, len - got);
            if (r <= 0) {
                res = QZ_READ_ERROR;
                break;
            }
            got += (size_t)r;
        }
        if (res != QZ_OK) break;
        qz_sha1_update(&sin, buf, len);
        while (first < nrec && recs[first].off + recs[first].n <= pos) ++first;
        for (size_t i = first; i < nrec && recs[i].off < end; ++i) {
            const QzRec& r = recs[i];
            if (r.off + r.n <= pos) continue;
            const uint64_t a = std::max(r.off, pos), b = std::min(r.off + r.n, end);
            std::memcpy(buf + (a - pos), r.data + (a - r.off), (size_t)(b - a));
        }
        qz_sha1_update(&sout, buf, len);
        if (io->write(io->out_ctx, buf, len) != 0) {
            res = QZ_WRITE_ERROR;
            break;
        }
        pos = end;
        if (io->progress) {
            const int pm = (int)(end * 1000 / in_size);
            if (pm != last_pm) {
                last_pm = pm;
                if (io->progress(io->progress_ctx, pm) != 0) res = QZ_CANCELLED;
            }
        }
    }
    std::free(buf);
    std::free(recs);
    if (res != QZ_OK) return res;
    char hin[41], hout[41];
    qz_sha1_hex(&sin, hin);
    qz_sha1_hex(&sout, hout);
    if (std::strcmp(hin, want->translated) == 0) return QZ_ALREADY_PTBR;
    if (std::strcmp(hin, want->original) != 0) return QZ_WRONG_DISC;
    if (std::strcmp(hout, want->translated) != 0) return QZ_RESULT_MISMATCH;
    return QZ_OK;
}
