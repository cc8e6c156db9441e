#include "chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ostrel_image/cd_ecc.h"
#include "ostrel_image/chd_file.h"

namespace ostrel_image {

namespace {

constexpr uint32_t kFrame = 2448;
constexpr uint32_t kSector = 2352;
constexpr uint32_t kSubcode = 96;

std::string codec_name(uint32_t codec) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((codec >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

enum class Stream { Deflate, Lzma, Zstd };

}  // namespace

struct ChdCodecSet::Impl {
    z_stream inflater{};
    bool inflater_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;

    // State of one FLAC decode: a made-up stream header, then the data.
    struct FlacRun {
        uint8_t header[42];
        const uint8_t* data = nullptr;
        size_t data_len = 0;
        uint64_t pos = 0;
        uint8_t* out = nullptr;
        size_t out_len = 0;
        size_t out_done = 0;
        bool failed = false;
        uint64_t total() const { return sizeof header + data_len; }
    } run;

    ~Impl() {
        if (inflater_ready)
            inflateEnd(&inflater);
        lzma_end(&lzma);
        if (zstd)
            ZSTD_freeDCtx(zstd);
        if (flac)
            FLAC__stream_decoder_delete(flac);
    }

    bool inflate_raw(const uint8_t* src, size_t n, uint8_t* dst, size_t want, std::string& error) {
        if (!inflater_ready) {
            if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
                error = "zlib cannot start";
                return false;
            }
            inflater_ready = true;
        } else if (inflateReset(&inflater) != Z_OK) {
            error = "zlib cannot reset";
            return false;
        }
        inflater.next_in = const_cast<Bytef*>(src);
        inflater.avail_in = uInt(n);
        inflater.next_out = dst;
        inflater.avail_out = uInt(want);
        int ret = inflate(&inflater, Z_FINISH);
        if ((ret != Z_STREAM_END && ret != Z_OK && ret != Z_BUF_ERROR) || inflater.total_out != want) {
            error = "deflate data does not decode";
            return false;
        }
        return true;
    }

    bool unlzma(const uint8_t* src, size_t n, uint8_t* dst, size_t want, uint32_t hunk_bytes,
                std::string& error) {
        lzma_options_lzma opt{};
        lzma_lzma_preset(&opt, 9);
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        // The encoder's dictionary: the smallest 2^n or 3 * 2^n that holds a hunk.
        uint32_t dict = 4096;
        for (int i = 11; i <= 30; ++i) {
            if ((2u << i) >= hunk_bytes) {
                dict = 2u << i;
                break;
            }
            if ((3u << i) >= hunk_bytes) {
                dict = 3u << i;
                break;
            }
        }
        opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_decoder(&lzma, filters) != LZMA_OK) {
            error = "LZMA cannot start";
            return false;
        }
        lzma.next_in = src;
        lzma.avail_in = n;
        lzma.next_out = dst;
        lzma.avail_out = want;
        // No end marker: the stream ends when the hunk is full.
        for (int round = 0; round < 4 && lzma.avail_out > 0; ++round) {
            size_t in_before = lzma.avail_in, out_before = lzma.avail_out;
            lzma_ret ret = lzma_code(&lzma, LZMA_RUN);
            if (ret == LZMA_STREAM_END)
                break;
            if (ret != LZMA_OK)
                break;
            if (lzma.avail_in == in_before && lzma.avail_out == out_before)
                break;
        }
        if (lzma.avail_out != 0) {
            error = "LZMA data does not decode";
            return false;
        }
        return true;
    }

    bool unzstd(const uint8_t* src, size_t n, uint8_t* dst, size_t want, std::string& error) {
        if (!zstd && !(zstd = ZSTD_createDCtx())) {
            error = "zstd cannot start";
            return false;
        }
        size_t got = ZSTD_decompressDCtx(zstd, dst, want, src, n);
        if (ZSTD_isError(got) || got != want) {
            error = "zstd data does not decode";
            return false;
        }
        return true;
    }

    bool stream(Stream s, const uint8_t* src, size_t n, uint8_t* dst, size_t want, uint32_t hunk_bytes,
                std::string& error) {
        switch (s) {
        case Stream::Deflate: return inflate_raw(src, n, dst, want, error);
        case Stream::Lzma: return unlzma(src, n, dst, want, hunk_bytes, error);
        case Stream::Zstd: return unzstd(src, n, dst, want, error);
        }
        return false;
    }

    void interleave(uint8_t* dst, uint32_t frames) {
        for (uint32_t f = 0; f < frames; ++f) {
            std::memcpy(dst + f * kFrame, sectors.data() + f * kSector, kSector);
            std::memcpy(dst + f * kFrame + kSector, subcode.data() + f * kSubcode, kSubcode);
        }
    }

    // cdzl, cdlz, cdzs: per-frame ECC flags, the sector stream's length,
    // the sector stream, then the subcode stream.
    bool cd_streams(Stream base, Stream sub, const uint8_t* src, size_t n, uint8_t* dst,
                    uint32_t hunk_bytes, std::string& error) {
        const uint32_t frames = hunk_bytes / kFrame;
        const size_t ecc_bytes = (frames + 7) / 8;
        const size_t len_bytes = hunk_bytes < 65536 ? 2 : 3;
        const size_t header = ecc_bytes + len_bytes;
        if (n < header) {
            error = "compressed hunk is shorter than its header";
            return false;
        }
        size_t base_len = 0;
        for (size_t i = 0; i < len_bytes; ++i)
            base_len = base_len << 8 | src[ecc_bytes + i];
        if (base_len > n - header) {
            error = "compressed hunk's sector stream runs past its end";
            return false;
        }
        sectors.resize(size_t(frames) * kSector);
        subcode.resize(size_t(frames) * kSubcode);
        if (!stream(base, src + header, base_len, sectors.data(), sectors.size(), hunk_bytes, error))
            return false;
        if (!stream(sub, src + header + base_len, n - header - base_len, subcode.data(), subcode.size(),
                    hunk_bytes, error))
            return false;
        interleave(dst, frames);
        // Frames whose sync and parity the encoder dropped because they
        // could be rebuilt from the rest of the sector.
        for (uint32_t f = 0; f < frames; ++f) {
            if (src[f / 8] & (1u << (f % 8))) {
                uint8_t* sector = dst + f * kFrame;
                std::memcpy(sector, kCdSync, sizeof kCdSync);
                cd_ecc_generate(sector);
            }
        }
        return true;
    }

    static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                   size_t* bytes, void* client) {
        auto& r = static_cast<Impl*>(client)->run;
        if (r.pos >= r.total()) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        size_t n = size_t(std::min<uint64_t>(*bytes, r.total() - r.pos));
        for (size_t i = 0; i < n; ++i, ++r.pos)
            buffer[i] = r.pos < sizeof r.header ? r.header[r.pos] : r.data[r.pos - sizeof r.header];
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus flac_seek(const FLAC__StreamDecoder*, FLAC__uint64 to, void* client) {
        auto& r = static_cast<Impl*>(client)->run;
        if (to > r.total())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        r.pos = to;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* client) {
        *at = static_cast<Impl*>(client)->run.pos;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus flac_length(const FLAC__StreamDecoder*, FLAC__uint64* len,
                                                       void* client) {
        *len = static_cast<Impl*>(client)->run.total();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* client) {
        auto& r = static_cast<Impl*>(client)->run;
        return r.pos >= r.total();
    }
    static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* client) {
        auto& r = static_cast<Impl*>(client)->run;
        const uint32_t samples = frame->header.blocksize;
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
            size_t(samples) * 4 > r.out_len - r.out_done) {
            r.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // CD audio sits in CHD hunks big-endian.
        uint8_t* out = r.out + r.out_done;
        for (uint32_t i = 0; i < samples; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                uint16_t v = uint16_t(int16_t(buffer[ch][i]));
                *out++ = uint8_t(v >> 8);
                *out++ = uint8_t(v);
            }
        }
        r.out_done += size_t(samples) * 4;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void flac_meta(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
    static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        static_cast<Impl*>(client)->run.failed = true;
    }

    // cdfl: the sector bytes as 44.1 kHz stereo FLAC frames without a
    // stream header, then the subcode as deflate.
    bool cd_flac(const uint8_t* src, size_t n, uint8_t* dst, uint32_t hunk_bytes, std::string& error) {
        const uint32_t frames = hunk_bytes / kFrame;
        sectors.resize(size_t(frames) * kSector);
        subcode.resize(size_t(frames) * kSubcode);
        if (!flac && !(flac = FLAC__stream_decoder_new())) {
            error = "FLAC cannot start";
            return false;
        }
        uint32_t block = frames * kSector / 4;
        while (block > kSector)
            block /= 2;
        run = FlacRun{};
        uint8_t* h = run.header;
        std::memcpy(h, "fLaC", 4);
        h[4] = 0x80;  // last metadata block, STREAMINFO
        h[5] = 0;
        h[6] = 0;
        h[7] = 34;
        h[8] = uint8_t(block >> 8);
        h[9] = uint8_t(block);
        h[10] = uint8_t(block >> 8);
        h[11] = uint8_t(block);
        std::memset(h + 12, 0, 6);  // frame sizes unknown
        // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of samples (unknown).
        const uint32_t rate = 44100;
        h[18] = uint8_t(rate >> 12);
        h[19] = uint8_t(rate >> 4);
        h[20] = uint8_t((rate & 0xF) << 4 | (1 << 1) | (15 >> 4));
        h[21] = uint8_t((15 & 0xF) << 4);
        std::memset(h + 22, 0, 4 + 16);
        run.data = src;
        run.data_len = n;
        run.out = sectors.data();
        run.out_len = sectors.size();
        if (FLAC__stream_decoder_init_stream(flac, flac_read, flac_seek, flac_tell, flac_length, flac_eof,
                                             flac_write, flac_meta, flac_error, this) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            error = "FLAC cannot start";
            return false;
        }
        bool ok = true;
        // Every FLAC frame holds at least 16 samples: a bound on the work.
        for (size_t step = 0; run.out_done < run.out_len; ++step) {
            if (step > run.out_len / 64 + 4 || run.failed || !FLAC__stream_decoder_process_single(flac)) {
                ok = false;
                break;
            }
            FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(flac);
            if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) {
                ok = run.out_done == run.out_len;
                break;
            }
        }
        FLAC__uint64 end = 0;
        if (ok && !run.failed && FLAC__stream_decoder_get_decode_position(flac, &end) &&
            end >= sizeof run.header && end - sizeof run.header <= n) {
            end -= sizeof run.header;
        } else {
            ok = false;
        }
        FLAC__stream_decoder_finish(flac);
        if (!ok || run.failed) {
            error = "FLAC data does not decode";
            return false;
        }
        if (!inflate_raw(src + end, n - size_t(end), subcode.data(), subcode.size(), error))
            return false;
        interleave(dst, frames);
        return true;
    }
};

ChdCodecSet::ChdCodecSet() : impl_(std::make_unique<Impl>()) {}
ChdCodecSet::~ChdCodecSet() = default;

bool ChdCodecSet::Supported(uint32_t codec) {
    return codec == kChdCodecCdZlib || codec == kChdCodecCdLzma || codec == kChdCodecCdFlac ||
           codec == kChdCodecCdZstd;
}

bool ChdCodecSet::Decompress(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dst,
                             uint32_t hunk_bytes, std::string& error) {
    if (hunk_bytes == 0 || hunk_bytes % kFrame != 0) {
        error = "hunk size is not a whole number of CD frames";
        return false;
    }
    switch (codec) {
    case kChdCodecCdZlib:
        return impl_->cd_streams(Stream::Deflate, Stream::Deflate, src, src_len, dst, hunk_bytes, error);
    case kChdCodecCdLzma:
        return impl_->cd_streams(Stream::Lzma, Stream::Deflate, src, src_len, dst, hunk_bytes, error);
    case kChdCodecCdZstd:
        return impl_->cd_streams(Stream::Zstd, Stream::Zstd, src, src_len, dst, hunk_bytes, error);
    case kChdCodecCdFlac:
        return impl_->cd_flac(src, src_len, dst, hunk_bytes, error);
    default:
        error = "codec " + codec_name(codec) + " is not supported";
        return false;
    }
}

}  // namespace ostrel_image
