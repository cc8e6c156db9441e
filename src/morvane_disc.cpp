// Builds "Morvane - Ember Road (PT-BR).bin" and its .cue in the disc folder
// from the user's own image and assets/ptbr.ppf beside the executable. The
// two expected SHA-1 digests are settings shipped beside the patch
// (assets/ptbr.toml: original_sha1, translated_sha1). The image is written
// to "<bin>.tmp" and renamed over the target only after its digest matched;
// then "<bin>.sha1" is written with the digest, size and modification time.
// A translated .bin is trusted only with a stamp that agrees, never for its
// size alone, so a foreign file of the right size is rebuilt.
#include "morvane_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "qz_ptbr.h"
#include "toml_file.h"

namespace {

// The cue text names the image by this string without a folder, so image and cue must stay in the
// same folder. The disc hook also compares file names with it to recognise its own output.
const char* const kBinName = "Morvane - Ember Road (PT-BR).bin";
const char* const kCueName = "Morvane - Ember Road (PT-BR).cue";
constexpr size_t kPatchMax = 64u << 20;
constexpr size_t kCueMax = 64u << 10;

// The input path the disc hook last worked on and the cue it answered with. An empty last_out
// beside a set last_in means "mount unchanged", so a failed attempt is not repeated for the same
// path.
std::string last_in, last_out;
// The step prep_progress printed last. It is reset to -1 before a build, which no step from 0
// upwards equals, so the first report is printed.
int g_prep_last = -1;

// The length test comes first because s.size() - n would wrap for a shorter s. The casts matter
// too: tolower is undefined for negative char values, which accented file names can hold.
bool ends_with_ci(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != std::tolower((unsigned char)suffix[i])) return false;
    return true;
}

std::string base_of(const std::string& p)
{
    const size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? p : p.substr(k + 1);
}

// The result has no trailing slash: "a/b.cue" gives "a", "b.cue" gives "." and "/b.cue" gives an
// empty string, so adding "/" and a name still makes a valid path in all three cases.
std::string dir_of(const std::string& p)
{
    const size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? "." : p.substr(0, k);
}

// The -1 stands for a missing file and for anything that is not a regular file, which keeps both
// apart from an empty file (0).
long long file_size(const std::string& p)
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (long long)st.st_size;
}

// A regular file of at most cap bytes, whole; why says which file and why not.
bool load_file(const std::string& path, size_t cap, std::vector<uint8_t>& out, std::string* why)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type and
    // size are then taken from this descriptor, so they describe the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    auto fail = [&](const char* what) {
        if (why) *why = path + ": " + what;
        if (fd >= 0) ::close(fd);
        return false;
    };
    if (fd < 0) return fail("cannot be opened");
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("is not a regular file");
    if ((uint64_t)st.st_size > cap) return fail("is too big");
    out.resize((size_t)st.st_size);
    size_t got = 0;
    // One read may deliver less than was asked for. A return of 0 before the expected size means
    // the file shrank after fstat, and that fails rather than leaving a zero-filled tail in out.
    while (got < out.size()) {
        const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail("cannot be read");
        got += (size_t)r;
    }
    ::close(fd);
    return true;
}

std::string exe_dir()
{
    char buf[4096];
    // readlink does not terminate its text, so one byte of the buffer is held back for the zero
    // written below.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    const std::string d = dir_of(buf);
    return d + "/";
}

// The FILE name of a cue sheet, taken in the cue's folder. A name that is
// absolute or climbs out with ".." is refused.
bool bin_of_cue(const std::string& cue, std::string& out)
{
    std::vector<uint8_t> text;
    std::string why;
    if (!load_file(cue, kCueMax, text, &why)) {
        std::fprintf(stderr, "morvane: %s\n", why.c_str());
        return false;
    }
    const std::string s(text.begin(), text.end());
    // The first quoted FILE entry counts, matched in upper case, and at + 6 steps over FILE, the
    // space and the quote. A missing closing quote or an empty name is refused without a message.
    const size_t at = s.find("FILE \"");
    if (at == std::string::npos) return false;
    const size_t from = at + 6, to = s.find('"', from);
    if (to == std::string::npos || to == from) return false;
    const std::string name = s.substr(from, to - from);
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
    size_t p = 0;
    // Whole path parts are compared, split at either kind of slash, so "a..b.bin" passes while
    // "x/../y.bin" is refused. A trailing slash leaves one empty part and then ends the loop.
    while (p <= name.size()) {
        const size_t q = name.find_first_of("/\\", p);
        const std::string part = name.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (part == "..") return false;
        if (q == std::string::npos) break;
        p = q + 1;
    }
    out = dir_of(cue) + "/" + name;
    return true;
}

// A non-empty environment variable wins over the executable's folder: "/data" and "/data/" both
// give "/data/disc". It returns false when the executable's folder cannot be found.
bool disc_dir(std::string& out)
{
    const char* env = std::getenv("OSTRELLAUNCHER_DATA");
    if (env && *env) {
        std::string v = env;
        const char last = v.back();
        out = v + ((last == '/' || last == '\\') ? "" : "/") + "disc";
    } else {
        const std::string d = exe_dir();
        if (d.empty()) {
            out.clear();
            return false;
        }
        out = d + "disc";
    }
    // The error code is dropped on purpose of the return value: true means a path was formed, not
    // that the folder exists. Callers follow up with dir_writable, which finds that out.
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    return true;
}

// Creating and removing a real file tests permissions and read-only mounts together. The unlink
// stands before ok in the last expression so that the probe is removed even when close failed.
bool dir_writable(const std::string& dir)
{
    const std::string probe = dir + "/.morvane_ptbr_test";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::close(fd) == 0;
    return ::unlink(probe.c_str()) == 0 && ok;
}

bool write_all(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // fclose runs even after a short write, and its result counts, because buffered bytes may
    // reach a full disk only at that point.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0) && ok;
}

std::string qz_ptbr_cue_text()
{
    return std::string("FILE \"") + kBinName + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
}

bool write_cue(const std::string& path) { return write_all(path, qz_ptbr_cue_text()); }

// Upper case is refused because built_and_verified compares digests as plain text, where "AB" and
// "ab" differ.
bool is_hex40(const std::string& s)
{
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The patch and its two digests; false when either is missing or unusable.
bool load_ppf(std::vector<uint8_t>& data, QzDigests& d)
{
    const std::string base = exe_dir();
    if (base.empty()) return false;
    std::string why;
    if (!load_file(base + "assets/ptbr.ppf", kPatchMax, data, &why)) {
        std::fprintf(stderr, "morvane: %s\n", why.c_str());
        return false;
    }
    toml::value doc;
    if (TarnwheelV4::toml_file_read(base + "assets/ptbr.toml", doc, why, 4096) != TarnwheelV4::TomlRead::Ok) {
        std::fprintf(stderr, "morvane: %s\n", why.c_str());
        return false;
    }
    // A missing or non-string key leaves its string empty, which is_hex40 refuses, so the one
    // message below covers missing, mistyped and malformed values.
    std::string o, t;
    if (doc.is_table() && doc.contains("original_sha1") && doc.at("original_sha1").is_string())
        o = doc.at("original_sha1").as_string();
    if (doc.is_table() && doc.contains("translated_sha1") && doc.at("translated_sha1").is_string())
        t = doc.at("translated_sha1").as_string();
    if (!is_hex40(o) || !is_hex40(t)) {
        std::fprintf(stderr, "morvane: %sassets/ptbr.toml: original_sha1 and translated_sha1 must be 40 "
                             "lower-case hexadecimal digits\n", base.c_str());
        return false;
    }
    // The 41 bytes are the 40 digits and their terminating zero; is_hex40 has already fixed the
    // length.
    std::memcpy(d.original, o.c_str(), 41);
    std::memcpy(d.translated, t.c_str(), 41);
    return true;
}

// The stamp of a verified build: digest, size and modification time.
std::string stamp_text(const std::string& bin, const char* digest)
{
    struct stat st;
    if (::stat(bin.c_str(), &st) != 0) return {};
    char buf[160];
    // The nanoseconds are padded to nine digits, so 5 ns is written as ".000000005". Stamps are
    // compared as whole text, so a change to this format makes existing stamps disagree and their
    // images get rebuilt.
    std::snprintf(buf, sizeof buf, "%s %lld %lld.%09ld\n", digest, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  (long)st.st_mtim.tv_nsec);
    return buf;
}

// A translated .bin already built and verified here.
bool built_and_verified(const std::string& bin, const QzDigests* d)
{
    // This test also rules out a missing image, for which stamp_text returns an empty string that
    // would equal an empty stamp file.
    if (file_size(bin) != (long long)kQzImageSize) return false;
    std::vector<uint8_t> got;
    if (!load_file(bin + ".sha1", 256, got, nullptr)) return false;
    const std::string s(got.begin(), got.end());
    // With d null the digest is not compared, and the size and time in the stamp decide.
    if (d && s.compare(0, 40, d->translated) != 0) return false;
    // The expected stamp is built from the image's present size and time and must match to the
    // last byte, so a cut-off stamp fails. The image itself is not hashed again here.
    return s == stamp_text(bin, s.substr(0, 40).c_str());
}

// A cue that already has content is kept as it is; a missing or empty one is written anew.
bool cue_ready(const std::string& cue) { return file_size(cue) > 0 || write_cue(cue); }

// Passes on read's own result: 0 at the end of the file, negative on an error. An interrupted call
// is repeated and not reported.
long long io_read(void* ctx, uint8_t* buf, size_t size)
{
    for (;;) {
        const ssize_t r = ::read(*static_cast<int*>(ctx), buf, size);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Returns 0 once the whole buffer is written and 1 on failure. Short writes are continued, and a
// write of 0 bytes counts as a failure so that the loop cannot spin.
int io_write(void* ctx, const uint8_t* buf, size_t size)
{
    while (size) {
        const ssize_t r = ::write(*static_cast<int*>(ctx), buf, size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 1;
        buf += r, size -= (size_t)r;
    }
    return 0;
}

int io_progress(void*, int) { return 0; }

int prep_fail(int code, const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
    return code;
}

// The flush is needed because stdout is block buffered on a pipe, and a program following the
// lines would otherwise receive them late and in one lump.
void prep_say(double fraction, const char* text)
{
    std::printf("progress %.2f %s\n", fraction, text);
    std::fflush(stdout);
}

int prep_progress(void*, int per_mille)
{
    // Reports are thinned to one line per 20 thousandths. At 500 the step is 25 and the printed
    // fraction 0.05 + 0.5 * 0.9 = 0.50; the range 0 to 1000 maps to 0.05 to 0.95, which leaves
    // room for the lines before and after the build.
    const int step = per_mille / 20;
    if (step != g_prep_last) {
        g_prep_last = step;
        prep_say(0.05 + per_mille / 1000.0 * 0.9, "Aplicando a tradução PT-BR");
    }
    return 0;
}

// Streams bin through the patch into out + ".tmp"; on QZ_OK renames it
// over out and stamps it. The temporary file never survives a failure.
QzResult build(const std::string& bin, const std::string& out, const std::vector<uint8_t>& ppf, const QzDigests& d,
               int (*progress)(void*, int), bool* opened_in, bool* opened_out)
{
    // The temporary file lies beside its target, so the rename stays inside one folder and
    // replaces the old image in a single step.
    const std::string tmp = out + ".tmp";
    ::unlink(tmp.c_str());
    int in = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    *opened_in = in >= 0;
    // The output is not created when the input could not be opened. Both failures return
    // QZ_READ_ERROR, so callers must look at the two flags before the result.
    int of = in >= 0 ? ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    *opened_out = of >= 0;
    if (in < 0 || of < 0) {
        if (in >= 0) ::close(in);
        return QZ_READ_ERROR;
    }
    QzIo io{io_read, io_write, progress, &in, &of, nullptr};
    QzResult r = qz_ptbr_apply(ppf.data(), ppf.size(), (uint64_t)file_size(bin), &io, &d);
    ::close(in);
    if ((::fsync(of) != 0 || ::close(of) != 0) && (r == QZ_OK || r == QZ_ALREADY_PTBR)) r = QZ_WRITE_ERROR;
    if (r != QZ_OK && r != QZ_ALREADY_PTBR) {
        ::unlink(tmp.c_str());
        return r;
    }
    // The old stamp goes before the rename. If the process stops in between, an image without a
    // stamp is left, which built_and_verified refuses.
    const std::string stamp = out + ".sha1";
    ::unlink(stamp.c_str());
    if (::rename(tmp.c_str(), out.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return QZ_WRITE_ERROR;
    }
    // The stamp is read from the final path, after the last write to the image; a time taken
    // earlier could disagree with the file. If the stamp cannot be written, the image stays but
    // does not count as verified.
    if (!write_all(stamp, stamp_text(out, d.translated))) return QZ_WRITE_ERROR;
    return r;
}

}  // namespace

// Exit codes: 0 for a finished or already present disc, 2 when no disc was named, 3 for an
// unsuitable input, 4 for trouble with folders, files or the patch. When --disc is repeated, the
// last one counts.
int psx_title_command(int argc, char** argv)
{
    bool want = false;
    std::string disc;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--prepare-disc") == 0) want = true;
        else if (std::strncmp(a, "--disc=", 7) == 0) disc = a + 7;
        else if (std::strcmp(a, "--disc") == 0 && i + 1 < argc) disc = argv[++i];
    }
    if (!want) return -1;
    std::string dir;
    if (!disc_dir(dir) || !dir_writable(dir)) return prep_fail(4, "Não foi possível gravar na pasta do jogo.");
    const std::string out_bin = dir + "/" + kBinName, out_cue = dir + "/" + kCueName;
    // This comes before the check for a chosen disc, so a second run succeeds without --disc.
    if (built_and_verified(out_bin, nullptr)) {
        if (!cue_ready(out_cue)) return prep_fail(4, "Não foi possível gravar o .cue do disco traduzido.");
        std::printf("progress 1 Already built\n");
        std::fflush(stdout);
        return 0;
    }
    if (disc.empty()) return prep_fail(2, "Escolha o seu disco de Morvane: Ember Road (USA).");
    std::string bin = disc;
    // bin_of_cue fills bin only on success; any name without the .cue ending is taken as the image
    // itself.
    if (ends_with_ci(disc, ".cue") && !bin_of_cue(disc, bin))
        return prep_fail(3, "wrong-input game Este .cue não aponta para um .bin. Escolha o .bin do jogo.");
    if (file_size(bin) != (long long)kQzImageSize)
        return prep_fail(3, "wrong-input game Não é o .bin de Morvane: Ember Road (USA): o tamanho não bate. "
                            "Escolha o disco de 498 MB.");
    std::vector<uint8_t> ppf;
    QzDigests d;
    if (!load_ppf(ppf, d))
        return prep_fail(4, "O arquivo da tradução (assets/ptbr.ppf) não está na pasta do jogo. Instale o jogo de novo.");
    prep_say(0.02, "Conferindo o disco");
    bool oin = false, oout = false;
    g_prep_last = -1;
    const QzResult r = build(bin, out_bin, ppf, d, prep_progress, &oin, &oout);
    // The open flags are tested before the result because a failed open of either file reports
    // QZ_READ_ERROR, which would blame the input for an output problem.
    if (!oin) return prep_fail(4, "Não foi possível abrir o disco escolhido.");
    if (!oout) return prep_fail(4, "Não foi possível gravar o disco traduzido. Veja se há 500 MB livres.");
    switch (r) {
    case QZ_OK:
    case QZ_ALREADY_PTBR: break;
    case QZ_WRONG_DISC:
        return prep_fail(3, "wrong-input game Este disco não é o Morvane: Ember Road (USA) original (SLUS-09173) ou "
                            "está danificado.");
    case QZ_READ_ERROR: return prep_fail(4, "Não foi possível ler o disco escolhido.");
    case QZ_WRITE_ERROR: return prep_fail(4, "Não foi possível gravar o disco traduzido. Veja se há 500 MB livres.");
    default:
        std::printf("A tradução não foi aplicada (código %d).\n", (int)r);
        std::fflush(stdout);
        return 4;
    }
    // Without its cue the build is withdrawn, image and stamp together, so the next run starts
    // afresh.
    if (!write_cue(out_cue)) {
        ::unlink(out_bin.c_str());
        ::unlink((out_bin + ".sha1").c_str());
        return prep_fail(4, "Não foi possível gravar o disco traduzido.");
    }
    prep_say(1, "Disco traduzido para PT-BR");
    return 0;
}

// Each return of 0 leaves out untouched, so the caller goes on with in. Work is done once per
// input path in a row: the first call may build the whole image, and a repeat answers from
// last_out.
int psx_title_prepare_disc(const char* in, char* out, int cap)
{
    if (!in || !*in || !out || cap <= 0) return 0;
    auto answer = [&](const std::string& cue) {
        // The text must fit with its terminating zero; a cue path of 20 characters needs cap to be
        // at least 21. A path that does not fit is refused, not cut.
        if (cue.empty() || cue.size() + 1 > (size_t)cap) return 0;
        std::memcpy(out, cue.c_str(), cue.size() + 1);
        return 1;
    };
    if (!last_in.empty() && last_in == in) return answer(last_out);
    std::string bin;
    const std::string path = in;
    if (ends_with_ci(path, ".cue")) {
        if (!bin_of_cue(path, bin)) return 0;
    } else if (ends_with_ci(path, ".bin")) {
        bin = path;
    } else {
        return 0;
    }
    std::string lower = base_of(bin), name = kBinName;
    for (auto& c : lower) c = (char)std::tolower((unsigned char)c);
    for (auto& c : name) c = (char)std::tolower((unsigned char)c);
    // A file with the translated image's own name is left alone, whatever its folder or letter
    // case, so the output is not taken as input for another build.
    if (lower == name || file_size(bin) != (long long)kQzImageSize) return 0;
    std::string dir;
    // When the usual folder cannot be used, the image is built beside the user's own.
    if (!disc_dir(dir) || !dir_writable(dir)) dir = dir_of(bin);
    // The path is remembered before the work starts and last_out is emptied, so the failure
    // returns below are remembered as well.
    last_in = in;
    last_out.clear();
    const std::string out_bin = dir + "/" + kBinName, out_cue = dir + "/" + kCueName;
    std::vector<uint8_t> ppf;
    QzDigests d;
    const bool have_patch = load_ppf(ppf, d);
    if (built_and_verified(out_bin, have_patch ? &d : nullptr)) {
        if (!cue_ready(out_cue)) return 0;
        last_out = out_cue;
        return answer(last_out);
    }
    if (!have_patch) {
        std::fprintf(stderr, "morvane: assets/ptbr.ppf não encontrado; disco sem traduzir\n");
        return 0;
    }
    std::fprintf(stderr, "morvane: aplicando a tradução PT-BR em %s\n", bin.c_str());
    bool oin = false, oout = false;
    const QzResult r = build(bin, out_bin, ppf, d, io_progress, &oin, &oout);
    if (oin && oout && r == QZ_OK && write_cue(out_cue)) {
        std::fprintf(stderr, "morvane: disco traduzido em %s\n", out_bin.c_str());
        last_out = out_cue;
        return answer(last_out);
    }
    // The input was translated already, so the copy just made is removed and the user's own file
    // gets mounted.
    if (r == QZ_ALREADY_PTBR) {
        ::unlink(out_bin.c_str());
        ::unlink((out_bin + ".sha1").c_str());
    }
    std::fprintf(stderr, "morvane: tradução não aplicada (código %d)\n", (int)r);
    return 0;
}
