// A made-up machine for the freeze heartbeat's tests: the sources it reads
// between ticks, a fresh working directory per test, the dumps found there
// and Python's json answers about them.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/freeze_hb_ring.h"

namespace {

// What the made-up machine shows; the tests move it between ticks.
struct Fake {
    uint64_t cycles = 1000;
    uint64_t insns = 0;
    const char* fatal = nullptr;
    bool cpu = true;
    uint8_t ram[0x1000];
    uint8_t scratch[1024];
} s_fake;

void fake_sample(FreezeHbSample* s)
{
    s->cycles = s_fake.cycles;
    s->dirty_ram_insns = s_fake.insns;
    s->i_stat = 0x1;
    s->i_mask = 0x7FF;
}

int fake_cpu(FreezeCpuRegs* r)
{
    if (!s_fake.cpu)
        return 0;
    r->pc = 0x80010010;
    r->sr = 0x401;
    r->gpr[31] = 0x80000108;  // ra: the JAL at 0x100 is its call
    r->gpr[16] = 0x80000040;
    return 1;
}

const uint8_t* fake_scratch() { return s_fake.scratch; }

const uint8_t* fake_ram(uint32_t phys, uint32_t* avail)
{
    if (phys >= sizeof s_fake.ram)
        return nullptr;
    *avail = (uint32_t)sizeof s_fake.ram - phys;
    return s_fake.ram + phys;
}

const char* fake_fatal() { return s_fake.fatal; }

void install_sources()
{
    std::memset(s_fake.ram, 0, sizeof s_fake.ram);
    for (int i = 0; i < 1024; ++i)
        s_fake.scratch[i] = (uint8_t)i;
    const uint32_t jal = (3u << 26) | (0x80000800u >> 2 & 0x03FFFFFFu);
    std::memcpy(s_fake.ram + 0x100, &jal, 4);
    FreezeHbSources s{};
    s.sample = fake_sample;
    s.cpu = fake_cpu;
    s.scratchpad = fake_scratch;
    s.ram_at = fake_ram;
    s.fatal_reason = fake_fatal;
    freeze_hb_set_sources(&s);
}

std::string s_dir;

// Each test runs in a process of its own; the folder (up to the dump budget,
// 96 MiB) goes with it.
struct FreshDirCleanup {
    ~FreshDirCleanup()
    {
        if (s_dir.empty())
            return;
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(s_dir, ec);
    }
} s_fresh_dir_cleanup;

// A fresh working directory per test; the files land there.
void enter_fresh_dir(const char* name)
{
    char tmpl[256];
    std::snprintf(tmpl, sizeof tmpl, "/tmp/freeze_hb_%s_XXXXXX", name);
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    s_dir = tmpl;
    ASSERT_EQ(chdir(tmpl), 0);
}

std::vector<std::string> dumps()
{
    std::vector<std::string> out;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "psx_freeze_dump_", 16) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Python's answer to a question about a JSON file: the expression's value,
// printed, with `d` the parsed document; "ERROR ..." when it does not parse.
std::string py(const std::string& file, const std::string& expr)
{
    const std::string cmd = "python3 -c 'import json,sys\ntry:\n d=json.load(open(sys.argv[1]))\nexcept Exception as e:\n"
                            " print(\"ERROR\", e); sys.exit(0)\nprint(" +
                            expr + ")' " + file + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace
