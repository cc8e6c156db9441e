#pragma once
// The two files of an HD video pack that say what is in it, read without
// trusting a byte: "liste.txt" (the movie folders, in order) and a movie's
// "index.bin" (header, brightness signatures of the source frames and, in
// version 3, the CD sector at which each source frame begins). Pure
// functions over bytes in memory; the caller reads the files with the
// capped user-file reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// index.bin's header, all little-endian 32-bit fields after the magic.
struct FmvHdIndexHeader {
    char magic[8];
    uint32_t frames, sig_w, sig_h, sub, fps_num, fps_den, src_w, src_h, disp_w, disp_h;
    int32_t off_x, off_y, stream_lba_lo, stream_lba_hi;
};
}

constexpr uint64_t kFmvHdIndexMax = 64ull << 20;  // one file, and all tables together
constexpr int kFmvHdMaxDim = 8192;
constexpr uint64_t kFmvHdMaxSubFrames = 0x7FFFFFDFull;  // frames * sub

// A parsed index: the header and where its tables lie in the bytes given.
struct FmvHdIndexView {
    FmvHdIndexHeader h;
    int version;            // 2 or 3
    const uint8_t* sigs;    // frames * sig_w * sig_h bytes
    const uint8_t* lbas;    // version 3: frames little-endian int32, else null
    uint64_t table_bytes;   // signatures plus sector table
};

// Checks every field against its rule, one at a time, before any table is
// addressed. Returns null and fills out when the index is usable, else a
// short reason ("bad magic", "frames is 0", ...). `legacy` admits version 2.
const char* fmv_hd_index_parse(const uint8_t* data, size_t size, int legacy, FmvHdIndexView* out);

// The movie folder names of a liste.txt, in order: lines split at CR and
// LF, empty lines and "#" comments skipped, and names holding "/", "\" or
// ":" (or a NUL) and the names "." and ".." ignored; at most `max` names.
std::vector<std::string> fmv_hd_list_names(const std::string& text, size_t max);
