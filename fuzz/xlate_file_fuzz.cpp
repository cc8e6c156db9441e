// A translation file (translations/*.toml): the bytes are the file. What
// the one-pass reader takes, the TOML library takes too and reads to the
// same document; the file's reader gives that document whether entries go
// to a sink or stay in it; a refusal is one line naming the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "toml_file.h"
#include "xlate/text_xlate_file.h"

namespace fs = std::filesystem;
using namespace text_xlate;

namespace {

const fs::path& file()
{
    static const fs::path path = [] {
        char t[] = "/tmp/xlate_file_fuzz_XXXXXX";
        if (!mkdtemp(t))
            std::abort();
        return fs::path(t) / "menu.toml";
    }();
    return path;
}

[[noreturn]] void fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// A table's items by key (the library keeps no order).
using Flat = std::map<std::string, std::string>;

Flat flat(const XTable& t)
{
    Flat f;
    for (const XItem& it : t.items) {
        std::string v = it.kind == XKind::String ? "s" + it.str
                        : it.kind == XKind::Integer ? "i" + std::to_string(it.num)
                                                    : std::string("o");
        if (!f.emplace(it.key, v).second)
            fault("a key twice in one table", it.key);
    }
    return f;
}

std::vector<std::vector<Flat>> flat(const XFile& x)
{
    std::vector<std::vector<Flat>> out(4);
    const std::vector<XTable>* arrays[4] = {&x.entry, &x.glyph_label, &x.vram_patch, &x.msg_sep};
    for (int a = 0; a < 4; ++a)
        for (const XTable& t : *arrays[a])
            out[a].push_back(flat(t));
    return out;
}

void sink(const XTable* e, void* ctx)
{
    auto* got = static_cast<std::vector<Flat>*>(ctx);
    if (e)
        got->push_back(flat(*e));
    else
        got->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    XFile plain;
    if (xfile_parse_plain(text, plain)) {
        toml::value doc;
        std::string why;
        if (TarnwheelV4::toml_text_read(text, "menu.toml", doc, why) != TarnwheelV4::TomlRead::Ok)
            fault("the plain form took what the library refuses", why);
        XFile lib;
        xfile_from_toml(doc, lib);
        if (flat(plain) != flat(lib))
            fault("the plain form and the library read differently", text.substr(0, 200));
    }
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), (std::streamsize)text.size());
        if (!out)
            std::abort();
    }
    XFile whole, rest;
    std::string why_whole, why_rest;
    const bool ok_whole = xfile_read(file(), whole, nullptr, nullptr, &why_whole);
    std::vector<Flat> sunk;
    const bool ok_rest = xfile_read(file(), rest, sink, &sunk, &why_rest);
    if (ok_whole != ok_rest)
        fault("a sink changed whether the file reads", why_whole + why_rest);
    if (!ok_whole) {
        if (why_whole.rfind(file().string(), 0) != 0 || why_whole.find_first_of("\r\n") != std::string::npos)
            fault("a refusal that is not one line naming the file", why_whole);
        if (why_whole != why_rest)
            fault("two refusals of one file", why_whole + " / " + why_rest);
        return 0;
    }
    std::vector<std::vector<Flat>> a = flat(whole), b = flat(rest);
    b[0].insert(b[0].begin(), sunk.begin(), sunk.end());
    if (a != b)
        fault("entries handed on differ from those kept", text.substr(0, 200));
    return 0;
}
