// The native-text UTF-8 check against Python's strict decoder on fuzzed
// bytes, and its messages for the forms it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "xlate/native_text.h"

using TarnwheelV4::native_text_utf8;

TEST(NativeTextUtf8, AgreesWithPythonStrictDecoder)
{
    std::mt19937 rng(11);
    std::vector<std::string> cases;
    const uint8_t interesting[] = {0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                   0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 'a'};
    for (int i = 0; i < 4000; ++i) {
        std::string s(1 + rng() % 8, '\0');
        for (auto& c : s) c = (char)(rng() % 2 ? interesting[rng() % sizeof interesting] : 1 + rng() % 255);
        cases.push_back(s);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("nt_utf8_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream in(dir / "in.txt");
        for (const auto& s : cases) {
            for (unsigned char c : s) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", c);
                in << b;
            }
            in << "\n";
        }
        std::ofstream(dir / "s.py") << "import sys\n"
                                       "for l in open(sys.argv[1]).read().split():\n"
                                       "    b=bytes.fromhex(l)\n"
                                       "    try: t=b.decode('utf-8','strict'); print(' '.join('%x'%ord(c) for c in t))\n"
                                       "    except UnicodeDecodeError: print('x')\n";
    }
    std::string py;
    const std::string cmd = std::string(PSX_PYTHON) + " " + (dir / "s.py").string() + " " + (dir / "in.txt").string();
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) py.append(buf, n);
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    std::string ours;
    int valid = 0;
    for (const auto& s : cases) {
        std::vector<uint32_t> cps;
        std::string err;
        if (native_text_utf8(s, cps, err)) {
            ++valid;
            for (size_t i = 0; i < cps.size(); ++i) {
                char b[16];
                std::snprintf(b, sizeof b, "%s%x", i ? " " : "", cps[i]);
                ours += b;
            }
            ours += "\n";
        } else {
            ours += "x\n";
        }
    }
    EXPECT_EQ(ours, py);
    EXPECT_GT(valid, 100);  // the fuzz reaches both answers
}

TEST(NativeTextUtf8, Messages)
{
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {std::string("a\0b", 3), "Invalid UTF-8 text"},
        {"\xC0\x80", "Invalid UTF-8 text"},
        {"\xC1\xBF", "Invalid UTF-8 text"},
        {"\xE3\x81", "Truncated UTF-8 text"},
        {"\xE3\x41\x41", "Invalid UTF-8 continuation"},
        {"\xE0\x80\x80", "Invalid Unicode scalar"},
        {"\xED\xA0\x80", "Invalid Unicode scalar"},
        {"\xF4\x90\x80\x80", "Invalid Unicode scalar"},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> cps = {1};
        std::string err;
        EXPECT_FALSE(native_text_utf8(c.text, cps, err));
        EXPECT_EQ(err, c.error);
        EXPECT_TRUE(cps.empty());
    }
}
