// Named-replacement pack creation: the root and its replacements directory,
// the scan that indexes every replacement image by its name's key, the
// notes, and the information record.
//
// Paths are added in sorted order, so when two files share a stem (names
// that differ only in hash-digit case or extension) the one that sorts
// first wins on every run. Links are followed only when their target stays
// inside the replacements directory: a pack never reads outside itself.
#include "texture/duck_texture_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "texture/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Cuts text to capacity - 1 characters plus the terminator. A null buffer or zero capacity drops
// the message, so callers may pass neither.
void error_text(char* error, size_t capacity, const std::string& text)
{
    if (error && capacity > 0)
        std::snprintf(error, capacity, "%s", text.c_str());
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Prints the key back instead of cutting the file name, so spellings that decode alike share a
// stem: an offset written "007" yields the same stem as "7". Throws when the key is invalid.
std::string stem_of(const DuckTextureKey& key)
{
    char name[DUCK_TEXTURE_NAME_MAX + 1];
    if (!duck_texture_format_name(&key, name, sizeof name))
        throw std::runtime_error("invalid or unsupported replacement filename");
    return name;
}

// Collects candidate paths in the iterator's unspecified order, which is why build sorts them. A
// missing directory leaves kept empty and is no error.
void scan(DuckTexturePack* p, std::vector<fs::path>& kept)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p->replacements, ec);
    if (!fs::is_directory(st)) {
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
        return;
    }
    fs::recursive_directory_iterator it(p->replacements, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    size_t visited = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        // Counts whatever the walk meets, directories and unrelated files included, so the limit
        // bounds the walk itself and not just the files kept.
        if (++visited > duck_pack::kMaxScanned)
            throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& e = *it;
        std::error_code sec;
        const bool link = e.is_symlink(sec);
        // Direct children have depth 0. An entry at the limit is still examined below; only the
        // descent into it is stopped, which must be requested before the next increment. Linked
        // directories need no stop because the iterator was not asked to follow them.
        if (it.depth() >= duck_pack::kMaxDepth) {
            duck_pack::note(p, "replacement nesting exceeds 16 levels");
            if (e.is_directory(sec) && !link)
                it.disable_recursion_pending();
        }
        // Follows links, so a link to a file passes while a link to a directory or a broken link
        // does not.
        if (!e.is_regular_file(sec))
            continue;
        const std::string name = e.path().filename().string();
        // Filtering by prefix before any note keeps unrelated files out of the ignored count. The
        // parser rejects "vram-write-" names, so letting them through here makes build report them
        // instead of passing over them in silence.
        if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
            continue;
        if (link && !duck_pack::inside_replacements(p, e.path()))
            continue;
        if (!duck_pack::image_extension(e.path())) {
            duck_pack::note(p, "unsupported replacement image format");
            continue;
        }
        if (kept.size() >= duck_pack::kMaxFiles)
            throw std::runtime_error("texture replacement file limit (262144) exceeded");
        kept.push_back(e.path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished. This check tells a walk that broke off from a complete one.
    if (ec)
        throw std::runtime_error("cannot scan replacement directory: " + ec.message());
}

// Fills the pack in dependent steps: paths, scan, entries, configuration, page groups. Failures
// are thrown, and duck_texture_pack_create then deletes the half-built pack.
void build(DuckTexturePack* p, const char* root)
{
    std::error_code ec;
    fs::path given = fs::absolute(fs::path(root), ec);
    if (ec)
        throw std::runtime_error("texture pack root is not a directory");
    given = given.lexically_normal();
    // A trailing separator leaves an empty last component: "a/replacements/" would not be
    // recognised below, and its parent would be "a/replacements" rather than "a". The root path is
    // exempt because it has no name to recover.
    if (given.filename().empty() && given.has_parent_path() && given != given.root_path())
        given = given.parent_path();
    const fs::file_status st = fs::status(given, ec);
    // A root that does not exist passes; scan then finds no directory and adds no entries.
    if (fs::exists(st) && !fs::is_directory(st))
        throw std::runtime_error("texture pack root is not a directory");
    fs::path base = given;
    // The caller may name the replacements directory itself. For "/a/Replacements" the base
    // becomes "/a", so dumps go to "/a/dumps" beside it.
    if (duck_pack::is_replacements_name(given.filename().string())) {
        p->replacements = given;
        base = given.parent_path();
    } else {
        p->replacements = duck_pack::find_replacements(given);
    }
    p->root = base.string();
    p->dumps = base / "dumps";

    std::vector<fs::path> kept;
    scan(p, kept);
    std::sort(kept.begin(), kept.end());
    for (const fs::path& path : kept) {
        DuckTextureKey key;
        if (duck_texture_parse_name(path.filename().string().c_str(), &key))
            duck_pack::add_entry(p, key, path, true);
        else
            duck_pack::note(p, "invalid or unsupported replacement filename");
    }
    duck_pack::load_config(p, base);
    duck_pack::index_page_groups(p);
}

// Values are positional and must follow the field order of DuckTextureConfig. The two ones fall on
// dump_vram_write_force_alpha_channel and reduce_palette_range.
constexpr DuckTextureConfig kDefaults = {0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};

}  // namespace

namespace duck_pack {

// Folds ASCII letters only, so the result does not depend on the locale. The length test comes
// first and keeps word[i] in range.
bool is_replacements_name(const std::string& name)
{
    static const char word[] = "replacements";
    if (name.size() != sizeof word - 1)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c) != word[i])
            return false;
    }
    return true;
}

// Prefers the exact spelling and falls back to it when nothing matches or the listing fails, so
// the caller gets a usable path even if no such directory exists.
fs::path find_replacements(const fs::path& root)
{
    const fs::path exact = root / "replacements";
    std::error_code ec;
    if (fs::is_directory(exact, ec) || !fs::is_directory(root, ec))
        return exact;
    // A pack made on a case-blind file system may spell it "Replacements".
    fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    size_t seen = 0;
    for (const fs::directory_iterator end; !ec && it != end && ++seen <= kMaxScanned; it.increment(ec)) {
        std::error_code dec;
        if (is_replacements_name(it->path().filename().string()) && it->is_directory(dec))
            return it->path();
    }
    return exact;
}

bool image_extension(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Resolves links and ".." on both sides, then compares whole components, so "/a/replacements2/x"
// is not taken to lie in "/a/replacements" as a string prefix test would have it. A path that
// cannot be resolved counts as outside.
bool inside_replacements(const DuckTexturePack* p, const fs::path& target)
{
    std::error_code ec;
    const fs::path base = fs::canonical(p->replacements, ec);
    if (ec)
        return false;
    const fs::path real = fs::canonical(target, ec);
    if (ec)
        return false;
    auto b = base.begin(), r = real.begin();
    for (; b != base.end(); ++b, ++r)
        if (r == real.end() || *r != *b)
            return false;
    // Something must remain after the base: the directory itself is not inside itself.
    return r != real.end();
}

// The count rises even once the text is full. Length is tested before appending, so the text may
// pass kMaxDiagnostic by one separator and one note.
void note(DuckTexturePack* p, const std::string& text)
{
    ++p->ignored;
    if (p->diagnostic.size() >= kMaxDiagnostic)
        return;
    if (!p->diagnostic.empty())
        p->diagnostic += "; ";
    p->diagnostic += text;
}

// The first entry to claim a stem stays; a later one returns false and changes at most the
// ambiguity mark.
bool add_entry(DuckTexturePack* p, const DuckTextureKey& key, const fs::path& path, bool mark_ambiguous)
{
    std::string stem = stem_of(key);
    auto found = p->by_name.find(stem);
    if (found != p->by_name.end()) {
        Entry& earlier = p->entries[found->second];
        // Counts stems, not files: three files with one stem raise the counter by 1.
        if (mark_ambiguous && !earlier.ambiguous) {
            earlier.ambiguous = true;
            ++p->ambiguous;
        }
        return false;
    }
    if (p->entries.size() >= kMaxEntries)
        throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // The indexes below store this position before the entry exists, so the push_back at the end
    // must be the next append to entries.
    const size_t index = p->entries.size();
    p->by_name.emplace(std::move(stem), index);
    const unsigned depth = key.depth < 3 ? key.depth : 2;
    if (key.kind == DUCK_TEXTURE_KIND_UPLOAD) {
        p->uploads_by_hash[depth][key.source_hash].push_back(index);
    } else {
        PageGroup& g = p->page_groups[depth][page_key(key)];
        g.texels = Rect{key.offset_x, key.offset_y, key.width, key.height};
        g.hashes[key.source_hash].push_back(index);
    }
    p->entries.push_back(Entry{key, path.string(), false});
    return true;
}

}  // namespace duck_pack

extern "C" {

// Clears *out first so that each failure leaves it null, and catches everything so that no
// exception crosses the C interface.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t capacity)
{
    if (out)
        *out = nullptr;
    if (!out || !root || !*root) {
        error_text(error, capacity, "texture pack root is unset");
        return 0;
    }
    DuckTexturePack* p = nullptr;
    try {
        p = new DuckTexturePack();
        p->config = kDefaults;
        build(p, root);
    } catch (const std::exception& e) {
        delete p;
        const char* what = e.what();
        // The library's own bad_alloc text is replaced by a readable message, as is an empty one.
        error_text(error, capacity,
                   what && *what && !dynamic_cast<const std::bad_alloc*>(&e) ? what : "texture pack allocation failed");
        return 0;
    } catch (...) {
        delete p;
        error_text(error, capacity, "texture pack allocation failed");
        return 0;
    }
    *out = p;
    return 1;
}

// Flushing needs a live pack, so it precedes the delete. Its result is dropped, as there is no way
// to return it.
void duck_texture_pack_destroy(DuckTexturePack* p)
{
    if (!p)
        return;
    (void)duck_texture_pack_flush_dumps(p, nullptr, 0);
    delete p;
}

void duck_texture_pack_get_info(const DuckTexturePack* cp, DuckTexturePackInfo* out)
{
    if (!out)
        return;
    *out = DuckTexturePackInfo{};
    if (!cp)
        return;
    // The reported text is the pack's own; handing it out is not a change.
    DuckTexturePack* p = const_cast<DuckTexturePack*>(cp);
    // Building the text can allocate and throw; the counts are still reported then, with an empty
    // diagnostic.
    try {
        p->reported_diagnostic = p->diagnostic;
        if (!p->lifecycle_error.empty()) {
            if (!p->reported_diagnostic.empty())
                p->reported_diagnostic += "; ";
            p->reported_diagnostic += p->lifecycle_error;
        }
        // Covers the worker's dump_error. The guard ends with the try block, as it must: the mutex
        // is locked again below and std::mutex is not recursive.
        std::lock_guard<std::mutex> g(p->worker.mutex);
        if (!p->worker.dump_error.empty()) {
            if (!p->reported_diagnostic.empty())
                p->reported_diagnostic += "; ";
            p->reported_diagnostic += p->worker.dump_error;
        }
    } catch (...) {
        p->reported_diagnostic.clear();
    }
    out->root = p->root.c_str();
    out->diagnostic = p->reported_diagnostic.c_str();
    out->replacement_count = p->entries.size();
    out->ambiguous_count = p->ambiguous;
    out->ignored_count = p->ignored;
    out->queued_dump_count = p->queued_dumps;
    out->snapshot_bytes = p->snapshot_bytes;
    {
        std::lock_guard<std::mutex> g(p->worker.mutex);
        out->decoded_images = p->worker.decoded_images;
        out->decode_evictions = p->worker.decode_evictions;
        out->decoded_bytes = p->worker.used;
    }
    // Only dirty sources owned by this pack and holding records count: two with 3 and 5 records
    // give 2 pending sources and 8 palette records.
    for (const std::shared_ptr<duck_pack::Source>& s : p->sources)
        if (s->dump_owner == p && s->dump_dirty && !s->records.empty()) {
            ++out->pending_dump_sources;
            out->pending_palette_records += s->records.size();
        }
}

// A null pack yields all zeros, not kDefaults: the texture dump thresholds read 0 instead of 16.
void duck_texture_pack_get_config(const DuckTexturePack* p, DuckTextureConfig* out)
{
    if (!out)
        return;
    *out = p ? p->config : DuckTextureConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* p)
{
    return p && p->config.replacement_scale_linear_filter ? 1 : 0;
}

uint64_t duck_texture_pack_revision(const DuckTexturePack* p)
{
    return p ? p->revision : 0;
}

}  // extern "C"
