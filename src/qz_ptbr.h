#pragma once
// The translation patch: PPF 3.0 records applied to the user's own image
// while it streams through in 1 MiB chunks, with the SHA-1 of the input and
// of the output. The two expected digests come with the shipped patch.
#include <cstddef>
#include <cstdint>

constexpr uint64_t kQzImageSize = 522226320ull;

enum QzResult {
    QZ_OK = 0,
    QZ_ALREADY_PTBR = 1,
    QZ_WRONG_SIZE = 2,
    QZ_WRONG_DISC = 3,
    QZ_BAD_PATCH = 4,
    QZ_READ_ERROR = 5,
    QZ_WRITE_ERROR = 6,
    QZ_CANCELLED = 7,
    QZ_RESULT_MISMATCH = 8,
};

struct QzSha1 {
    uint32_t h[5];
    uint64_t len;
    uint8_t buf[64];
    uint32_t n;
};
void qz_sha1_init(QzSha1* s);
void qz_sha1_update(QzSha1* s, const void* data, size_t n);
void qz_sha1_hex(QzSha1* s, char out[41]);

struct QzIo {
    long long (*read)(void* ctx, uint8_t* buf, size_t size);   // count read, <= 0 on failure
    int (*write)(void* ctx, const uint8_t* buf, size_t size);  // 0 on success
    int (*progress)(void* ctx, int per_mille);                 // non-zero cancels; may be null
    void* in_ctx;
    void* out_ctx;
    void* progress_ctx;
};

// The SHA-1 of the original image and of the translated one, 40 lower-case
// hexadecimal characters each.
struct QzDigests {
    char original[41];
    char translated[41];
};

struct QzRec {
    uint64_t off;
    const uint8_t* data;
    uint32_t n;
};

// 1 with the records (malloc'd, freed by the caller) or 0: a short or
// foreign header, a record cut off, or one reaching past the image's end.
int parse_ppf(const uint8_t* ppf, size_t len, QzRec** out, size_t* count);
QzResult qz_ptbr_apply(const uint8_t* ppf, size_t ppf_len, uint64_t in_size, const QzIo* io, const QzDigests* want);
