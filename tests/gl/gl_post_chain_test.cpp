// Chain files of the GL post-processing: every parser message with its
// line, the limits, the loaders (a chain's shader files stay inside its
// folder) and the live uniform table. No GL context is needed; leak
// checking stays on, so every failed parse must free what it loaded.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "alloc_fail.h"
#include "gl/gl_post_chain.h"
#include "gl/gl_post_stages.h"
#include "test_support.h"

namespace {

std::string passes(int n)
{
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i)
        t += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
    return t;
}

std::string lines_of(const char* directive, int n)
{
    std::string t = "pfx 1\npass a\nshader builtin:blur\n";
    // An input line needs a sampler and a source, while the other directive used here, uniform,
    // needs a name and a number; hence the two endings.
    for (int i = 0; i < n; ++i)
        t += std::string(directive) + std::to_string(i) + (std::strncmp(directive, "input", 5) == 0 ? " source\n" : " 1\n");
    return t;
}

// One refused input and the message it must give. text is a whole chain in the parser test and
// only the shader argument in the folder test; a null message there means that the text is
// compared elsewhere.
struct Fault {
    std::string text;
    const char* message;
};

TEST(PfxParse, EveryFaultGivesItsMessageAndLine)
{
    const Fault faults[] = {
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"# note\n\n  pfx 2\n", "line 3: expected 'pfx 1' first"},
        {"pfx\n", "line 1: expected 'pfx 1' first"},
        {passes(17), "line 34: more than 16 passes"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass a\nshader builtin:blur\npass a\n", "line 4: duplicate pass 'a'"},
        {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {"pfx 1\npass a\nshader   # nothing\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\nshader x.glsl\n", "line 3: built-in presets take built-in shaders only: 'x.glsl'"},
        {"pfx 1\npass a\nshader builtin:blur\ninput u_tex\n", "line 4: input <sampler> <source>"},
        {lines_of("input t", 5), "line 8: more than 4 inputs"},
        {"pfx 1\npass a\nshader builtin:blur\ninput t previous\n", "line 4: the first pass has no previous"},
        {"pfx 1\npass a\nshader builtin:blur\ninput t a\n",
         "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\nshader builtin:blur\ninput t b\npass b\nshader builtin:blur\n",
         "line 4: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\nshader builtin:blur\nscale 0\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\npass a\nshader builtin:blur\nscale 4.5\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\npass a\nshader builtin:blur\nscale\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\npass a\nshader builtin:blur\nformat rgb8\n", "line 4: format must be rgba8 or rgba16f"},
        {"pfx 1\npass a\nshader builtin:blur\nfilter\n", "line 4: filter must be linear or nearest"},
        {"pfx 1\npass a\nshader builtin:blur\nblend add\n", "line 4: blend must be replace or screen"},
        {"pfx 1\npass a\nshader builtin:blur\ngenerated skip\n", "line 4: generated must be reuse or run"},
        {lines_of("uniform u", 9), "line 12: more than 8 uniforms"},
        {"pfx 1\npass a\nshader builtin:blur\nuniform\n", "line 4: uniform needs a name"},
        {"pfx 1\npass a\nshader builtin:blur\nuniform u 1 1e\n", "line 4: bad number '1e'"},
        {"pfx 1\npass a\nshader builtin:blur\nuniform u_k\n", "line 4: uniform 'u_k' needs 1..4 values"},
        {"pfx 1\npass a\nshader builtin:blur\nbogus 1\n", "line 4: unknown directive 'bogus'"},
        {"# only\n\n# comments\n", "line 3: empty preset"},
        {"", "line 1: empty preset"},
        {"pfx 1\n# nothing else\n\n", "line 3: no passes"},
        {"pfx 1\npass a\nscale 2\npass b\nshader builtin:blur\n", "pass 'a' has no shader"},
        {"pfx 1\npass a\nshader builtin:blur\nblend screen\npass b\nshader builtin:blur\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const Fault& f : faults) {
        PfxChain c;
        char err[256];
        // The buffer starts without a terminator, so the string comparison holds only if the
        // parser writes a complete, terminated message itself.
        std::memset(err, 'x', sizeof err);
        EXPECT_EQ(pfx_chain_parse(f.text.c_str(), "t", nullptr, nullptr, &c, err, sizeof err), 0) << f.text;
        EXPECT_STREQ(err, f.message) << f.text;
        // After a failed parse the chain must be empty with null shader pointers. No
        // pfx_chain_free follows here, so anything still held would be reported as a leak.
        EXPECT_EQ(c.npasses, 0);
        for (const PfxPass& p : c.pass)
            EXPECT_EQ(p.shader, nullptr);
    }
}

TEST(PfxParse, DirectivesFillThePassesAndTheLastPassIsForced)
{
    // The lines end in CRLF, so a carriage return must not become part of a word. The text also
    // covers words after the header's version, a comment behind a directive, a second shader line
    // in one pass and a uniform with more numbers than fit.
    const char* text =
        "# a chain\r\n"
        "pfx 1 trailing words\r\n"
        "pass first   # comment\r\n"
        "shader builtin:blur\r\n"
        "shader builtin:bloom_bright\r\n"
        "input u_a source_down\r\n"
        "input u_m mask\r\n"
        "scale 4\r\n"
        "format rgba16f\r\n"
        "filter nearest\r\n"
        "generated reuse\r\n"
        "uniform u_v 1 2.5 -3 4e1 99\r\n"
        "pass second\r\n"
        "shader builtin:blur\r\n"
        "input u_p previous\r\n"
        "input u_f first\r\n"
        "input u_h history\r\n"
        "input u_d depth\r\n"
        "scale 0.5\r\n"
        "generated reuse\r\n"
        "blend screen\r\n";
    PfxChain c;
    char err[256] = {0};
    // The two null arguments are what a built-in preset uses: parsed this way, a chain may name
    // built-in shaders only, as the x.glsl row of the fault table shows.
    ASSERT_EQ(pfx_chain_parse(text, "a-name-that-is-longer-than-thirty-one", nullptr, nullptr, &c, err, sizeof err), 1)
        << err;
    // A chain name keeps its first 31 characters; the rest is cut without an error.
    EXPECT_STREQ(c.name, "a-name-that-is-longer-than-thir");
    ASSERT_EQ(c.npasses, 2);
    EXPECT_EQ(c.uses_mask, 1);
    EXPECT_EQ(c.uses_depth, 1);
    const PfxPass& a = c.pass[0];
    EXPECT_STREQ(a.name, "first");
    // The first pass names two shaders and the later one wins. The text of the replaced one must
    // be released, or the leak check reports it.
    EXPECT_STREQ(a.shader, pfx_builtin_shader("bloom_bright"));
    EXPECT_FLOAT_EQ(a.scale, 4.0f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.nearest, 1);
    EXPECT_EQ(a.reuse_generated, 1);
    ASSERT_EQ(a.ninputs, 2);
    EXPECT_EQ(a.in[0].from, PFX_FROM_SOURCE_DOWN);
    EXPECT_EQ(a.in[1].from, PFX_FROM_MASK);
    ASSERT_EQ(a.nuniforms, 1);
    // Five numbers were given and four are kept, so 99 is dropped without a fault. Exponents are
    // read too: 4e1 is stored as 40.
    EXPECT_EQ(a.u[0].count, 4);
    EXPECT_FLOAT_EQ(a.u[0].v[1], 2.5f);
    EXPECT_FLOAT_EQ(a.u[0].v[3], 40.0f);
    const PfxPass& b = c.pass[1];
    ASSERT_EQ(b.ninputs, 4);
    // For an input taken from another pass, from is that pass's index. In the second pass
    // "previous" and the name "first" both mean pass 0, so both inputs hold 0.
    EXPECT_EQ(b.in[0].from, 0);
    EXPECT_EQ(b.in[1].from, 0);
    EXPECT_EQ(b.in[2].from, PFX_FROM_HISTORY);
    EXPECT_EQ(b.in[3].from, PFX_FROM_DEPTH);
    EXPECT_STREQ(b.in[3].sampler, "u_d");
    // The text asks for scale 0.5 and reuse in the last pass, but the parser sets 1.0 and 0 there.
    // The first pass keeps its scale of 4 and its reuse flag, so the override touches the last
    // pass only.
    EXPECT_FLOAT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.reuse_generated, 0);
    EXPECT_EQ(b.blend, 1);
    const float v[4] = {7.0f, 8.0f, 9.0f, 10.0f};
    // A count above four is cut to four, which also keeps the copy inside the four floats of v.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_v", 9, v), 1);
    EXPECT_EQ(c.pass[0].u[0].count, 4);
    EXPECT_FLOAT_EQ(c.pass[0].u[0].v[3], 10.0f);
    // A later call may shrink the count: the uniform goes from four values to one.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_v", 1, v), 1);
    EXPECT_EQ(c.pass[0].u[0].count, 1);
    // A name that no pass declares changes nothing and returns 0; uniforms are not created after
    // parsing.
    EXPECT_EQ(pfx_chain_set_uniform(&c, "u_none", 1, v), 0);
    // Freeing also resets the pass count and the shader pointers, so the chain holds no stale
    // pointers afterwards. A null chain is accepted.
    pfx_chain_free(&c);
    EXPECT_EQ(c.npasses, 0);
    EXPECT_EQ(c.pass[0].shader, nullptr);
    pfx_chain_free(nullptr);
}

TEST(PfxParse, WordsAreCutToTheirFields)
{
    // Forty characters go into fields that keep 31. Pass and uniform names are cut like the chain
    // name, and a null chain name becomes an empty one.
    const std::string longname(40, 'n');
    const std::string text = "pfx 1\npass " + longname + "\nshader builtin:blur\nuniform " + longname + " 1\n";
    PfxChain c;
    char err[256] = {0};
    ASSERT_EQ(pfx_chain_parse(text.c_str(), nullptr, nullptr, nullptr, &c, err, sizeof err), 1) << err;
    EXPECT_EQ(std::string(c.pass[0].name), longname.substr(0, 31));
    EXPECT_EQ(std::string(c.pass[0].u[0].name), longname.substr(0, 31));
    EXPECT_STREQ(c.name, "");
    pfx_chain_free(&c);
    // A word is cut to its buffer but consumed whole. With three bytes, "abc" is stored as "ab"
    // while p moves on to "#def"; stopping after "ab" would hand out "c" as the next word.
    const char* p = "  abc#def";
    char w[3];
    EXPECT_EQ(pfx_word(&p, w, sizeof w), 1);
    EXPECT_STREQ(w, "ab");
    EXPECT_STREQ(p, "#def");
    // A '#' ends a word even without a space before it, and from there on the line is a comment,
    // so no further word is found.
    EXPECT_EQ(pfx_word(&p, w, sizeof w), 0);
}

TEST(PfxPresets, BuiltInPresetsParseAsDescribed)
{
    PfxChain c;
    char err[256] = {0};
    for (const char* name : {"fxaa", "fxaa_hq"}) {
        ASSERT_EQ(pfx_chain_builtin(name, &c, err, sizeof err), 1) << err;
        ASSERT_EQ(c.npasses, 1);
        EXPECT_STREQ(c.pass[0].in[0].sampler, "u_tex");
        EXPECT_EQ(c.pass[0].in[0].from, PFX_FROM_SOURCE);
        // Both presets are a single pass reading the source; the first uniform tells them apart, 0
        // for fxaa and 1 for fxaa_hq.
        EXPECT_FLOAT_EQ(c.pass[0].u[0].v[0], std::strcmp(name, "fxaa") == 0 ? 0.0f : 1.0f);
        pfx_chain_free(&c);
    }
    ASSERT_EQ(pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
    ASSERT_EQ(c.npasses, 8);
    EXPECT_EQ(c.uses_mask, 1);
    // The first seven passes work at quarter scale in format 1, the value that "format rgba16f"
    // gives, and may be reused for generated frames. Only the eighth runs at full scale, and it
    // blends its result over the picture.
    for (int i = 0; i < 8; ++i) {
        const PfxPass& p = c.pass[i];
        for (int k = 0; k < p.ninputs; ++k)
            EXPECT_NE(p.in[k].from, PFX_FROM_SOURCE) << "the bloom never copies the full window";
        if (i < 7) {
            EXPECT_FLOAT_EQ(p.scale, 0.25f);
            EXPECT_EQ(p.format, 1);
            EXPECT_EQ(p.reuse_generated, 1);
        }
    }
    EXPECT_EQ(c.pass[7].blend, 1);
    EXPECT_FLOAT_EQ(c.pass[7].scale, 1.0f);
    pfx_chain_free(&c);
    // An unknown preset name is an ordinary failure with a message of its own, and an unknown
    // built-in shader is a null pointer.
    EXPECT_EQ(pfx_chain_builtin("sepia", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
    EXPECT_EQ(pfx_builtin_shader("missing"), nullptr);
    EXPECT_NE(pfx_builtin_shader("bloom_composite"), nullptr);
}

// A chain folder with a shader at its top and one in a subfolder, beside a second folder that
// chains must not read from. tmp has to stay the first member, because the initialisers of dir and
// outside use it and members are initialised in order of declaration.
struct ChainDir {
    psx_test::TempDir tmp;
    std::string dir = tmp / "chain";
    std::string outside = tmp / "outside";
    ChainDir()
    {
        std::filesystem::create_directories(dir + "/sub");
        std::filesystem::create_directories(outside);
        psx_test::write_text(dir + "/s.glsl", "void main() { o = vec4(1.0); }\n");
        psx_test::write_text(dir + "/sub/t.glsl", "void main() { o = vec4(0.5); }\n");
        psx_test::write_text(outside + "/secret.glsl", "secret words\n");
    }
    std::string chain(const std::string& name, const std::string& shader)
    {
        const std::string path = dir + "/" + name;
        psx_test::write_text(path, "pfx 1\npass a\nshader " + shader + "\n");
        return path;
    }
};

TEST(PfxFiles, ShadersComeFromTheChainsOwnFolderOnly)
{
    ChainDir d;
    PfxChain c;
    char err[256] = {0};
    ASSERT_EQ(pfx_chain_load_file(d.chain("ok.pfx", "s.glsl").c_str(), &c, err, sizeof err), 1) << err;
    EXPECT_STREQ(c.pass[0].shader, "void main() { o = vec4(1.0); }\n");
    pfx_chain_free(&c);
    ASSERT_EQ(pfx_chain_load_file(d.chain("sub.pfx", "sub/t.glsl").c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);
    ASSERT_EQ(pfx_chain_load_file(d.chain("bi.pfx", "builtin:fxaa").c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);

    // The folder rule applies to the resolved path, not to links as such: inside.glsl leads back
    // to s.glsl and loads, while a link to an outside file and a path through a linked folder are
    // refused.
    std::filesystem::create_symlink(d.outside + "/secret.glsl", d.dir + "/link.glsl");
    std::filesystem::create_symlink(d.outside, d.dir + "/linkdir");
    std::filesystem::create_symlink(d.dir + "/s.glsl", d.dir + "/inside.glsl");
    ASSERT_EQ(pfx_chain_load_file(d.chain("in.pfx", "inside.glsl").c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);

    const std::string abs = d.outside + "/secret.glsl";
    // Any ".." part is refused, even in sub/../s.glsl, which would end inside the folder.
    // Backslashes count as separators and a drive letter as an absolute path. The two rows with a
    // null message contain the temporary folder's path in their text and are compared after the
    // loop.
    const Fault refused[] = {
        {"../outside/secret.glsl", "line 3: shader '../outside/secret.glsl' refused: '..' leads out of the chain's folder"},
        {"sub/../s.glsl", "line 3: shader 'sub/../s.glsl' refused: '..' leads out of the chain's folder"},
        {"sub\\..\\s.glsl", "line 3: shader 'sub\\..\\s.glsl' refused: '..' leads out of the chain's folder"},
        {abs, nullptr},
        {"C:\\x.glsl", "line 3: shader 'C:\\x.glsl' refused: absolute paths are not taken"},
        {"link.glsl", "line 3: shader 'link.glsl' refused: it resolves outside the chain's folder"},
        {"linkdir/secret.glsl", "line 3: shader 'linkdir/secret.glsl' refused: it resolves outside the chain's folder"},
        {"nothere.glsl", nullptr},
    };
    for (const Fault& f : refused) {
        const std::string path = d.chain("bad.pfx", f.text);
        EXPECT_EQ(pfx_chain_load_file(path.c_str(), &c, err, sizeof err), 0) << f.text;
        if (f.message) {
            EXPECT_STREQ(err, f.message);
        }
        // The message may name the refused path, but must never quote the contents of the file
        // outside.
        EXPECT_EQ(std::string(err).find("secret words"), std::string::npos);
        EXPECT_EQ(c.npasses, 0);
    }
    // This reads the message left by the loop's last round, so the nothere.glsl row has to stay
    // last in the table.
    EXPECT_STREQ(err, ("line 3: cannot open '" + d.dir + "/nothere.glsl'").c_str());
    const std::string abs_msg = "line 3: shader '" + abs + "' refused: absolute paths are not taken";
    EXPECT_EQ(pfx_chain_load_file(d.chain("abs.pfx", abs).c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(err, abs_msg);

    // The chain path itself may not climb either.
    const std::string climb = d.dir + "/sub/../ok.pfx";
    // The path leads to the same ok.pfx that loaded at the start of the test; only the way it is
    // written gets it refused. The message has no line number, since the fault is not in the
    // chain's text.
    EXPECT_EQ(pfx_chain_load_file(climb.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "'" + climb + "' refused: '..' in a chain path");
}

TEST(PfxFiles, ABareChainNameReadsItsShadersFromTheWorkingFolder)
{
    ChainDir d;
    d.chain("bare.pfx", "sub/t.glsl");
    // With a null buffer getcwd allocates the result itself, so it is released with free below.
    char* old = getcwd(nullptr, 0);
    // The working folder belongs to the whole process. It is set back before the test ends, or
    // later tests would run inside this chain's folder.
    ASSERT_EQ(chdir(d.dir.c_str()), 0);
    PfxChain c;
    char err[256] = {0};
    const int ok = pfx_chain_load_file("bare.pfx", &c, err, sizeof err);
    EXPECT_STREQ(c.name, "bare.pfx");
    pfx_chain_free(&c);
    // A chain path without a folder part gives no freedom to climb: ".." is refused here as well.
    d.chain("bare2.pfx", "../outside/secret.glsl");
    EXPECT_EQ(pfx_chain_load_file("bare2.pfx", &c, err, sizeof err), 0);
    EXPECT_EQ(chdir(old), 0);
    std::free(old);
    EXPECT_EQ(ok, 1);
}

TEST(PfxFiles, TheReaderCapsTheSizeAndRefusesWhatIsNotAFile)
{
    ChainDir d;
    // The text ends in an open comment, so the padding adds size without adding a directive. The
    // outcome then depends on the length alone.
    std::string text = "pfx 1\npass a\nshader builtin:blur\n#";
    // The limit is inclusive: exactly kPfxMaxText bytes load, and one byte more is "too large".
    text.resize(kPfxMaxText, 'x');
    psx_test::write_text(d.dir + "/big.pfx", text);
    PfxChain c;
    char err[256] = {0};
    EXPECT_EQ(pfx_chain_load_file((d.dir + "/big.pfx").c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);
    text += "x";
    psx_test::write_text(d.dir + "/big.pfx", text);
    EXPECT_EQ(pfx_chain_load_file((d.dir + "/big.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "'" + d.dir + "/big.pfx' too large");
    EXPECT_EQ(pfx_read_file((d.dir + "/none").c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "cannot open '" + d.dir + "/none'");
    EXPECT_EQ(pfx_read_file(d.dir.c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("directory"), std::string::npos) << err;
    // Opening a FIFO for reading normally waits until a writer appears. The reader has to refuse
    // it without waiting, or this test would hang.
    ASSERT_EQ(mkfifo((d.dir + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(pfx_read_file((d.dir + "/fifo").c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("FIFO"), std::string::npos) << err;
}

TEST(PfxFiles, AChainOrShaderHoldingANulIsRefused)
{
    ChainDir d;
    const char shader[] = "void main() { o = vec4(1.0); }\n\0junk\n";
    // The explicit length keeps the NUL and the text after it; sizeof less one drops only the
    // literal's own terminator. Built from the pointer alone, the string would end at the NUL.
    psx_test::write_text(d.dir + "/nul.glsl", std::string(shader, sizeof shader - 1));
    // The message names the shader by its resolved path, so the expected text needs the canonical
    // form in case the temporary folder is itself reached through a link.
    const std::string real_shader = std::filesystem::canonical(d.dir + "/nul.glsl").string();
    const struct {
        std::string chain, shader, message;
    } rows[] = {
        // Cut at the NUL, the name would be s.glsl's.
        {"name.pfx", std::string("s.glsl\0.x", 9), "'" + d.dir + "/name.pfx' holds a NUL byte"},
        {"body.pfx", "nul.glsl", "line 3: '" + real_shader + "' holds a NUL byte"},
    };
    for (const auto& r : rows) {
        PfxChain c;
        char err[256] = {0};
        EXPECT_EQ(pfx_chain_load_file(d.chain(r.chain, r.shader).c_str(), &c, err, sizeof err), 0) << r.chain;
        EXPECT_EQ(std::string(err), r.message);
        EXPECT_EQ(c.npasses, 0);
    }
}

// The copy handed out is the one allocation of the file's size plus its
// terminator; refused, it is said as the reader's own message, for the
// chain file itself and (with its line) for a shader file it names.
TEST(PfxFiles, ARefusedCopyIsOutOfMemory)
{
    ChainDir d;
    // The two files differ in size so that an armed size picks out one copy: 777778 bytes for the
    // chain and 654322 for the shader, each with its terminator. Comments pad both, so their
    // meaning does not change.
    std::string text = "pfx 1\npass a\nshader big.glsl\n#";
    text.resize(777777, 'x');
    psx_test::write_text(d.dir + "/big.pfx", text);
    std::string shader = "void main() { o = vec4(1.0); }\n//";
    shader.resize(654321, 'y');
    psx_test::write_text(d.dir + "/big.glsl", shader);
    char err[256] = {0};
    PfxChain c;

    alloc_fail_arm(text.size() + 1);
    EXPECT_EQ(pfx_read_file((d.dir + "/big.pfx").c_str(), err, sizeof err), nullptr);
    // The fired count shows that the failure came from the armed allocation and not from some
    // other fault on the way.
    EXPECT_EQ(alloc_fail_fired(), 1);
    EXPECT_EQ(std::string(err), "out of memory");

    alloc_fail_arm(text.size() + 1);
    EXPECT_EQ(pfx_chain_load_file((d.dir + "/big.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(alloc_fail_fired(), 1);
    EXPECT_EQ(std::string(err), "out of memory");
    EXPECT_EQ(c.npasses, 0);

    // With the shader's size armed, the chain file is read and parsed normally and the failure
    // comes at its third line. The chain must again end up empty.
    alloc_fail_arm(shader.size() + 1);
    EXPECT_EQ(pfx_chain_load_file((d.dir + "/big.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(alloc_fail_fired(), 1);
    EXPECT_EQ(std::string(err), "line 3: out of memory");
    EXPECT_EQ(c.npasses, 0);

    // Unarmed, the same files load.
    alloc_fail_arm(0);
    ASSERT_EQ(pfx_chain_load_file((d.dir + "/big.pfx").c_str(), &c, err, sizeof err), 1) << err;
    EXPECT_EQ(std::string(c.pass[0].shader), shader);
    pfx_chain_free(&c);
}

TEST(PfxLive, TheTableHoldsSixteenNamesAndRefusesBadValues)
{
    float v[4];
    // The live table is shared by the whole process and is not cleared here. Names set by an
    // earlier test would take up slots and upset the counts below.
    EXPECT_EQ(pfx_live_get("u_live0", v), 0);
    // Seventeen names are offered to sixteen slots. The last, u_live16, is dropped, and no older
    // entry is pushed out for it.
    for (int i = 0; i < 17; ++i)
        psx_host_set_post_uniform(("u_live" + std::to_string(i)).c_str(), (float)i, 1, 2, 3);
    EXPECT_EQ(pfx_live_get("u_live16", v), 0);
    ASSERT_EQ(pfx_live_get("u_live15", v), 1);
    EXPECT_FLOAT_EQ(v[0], 15.0f);
    // A name already in the table is updated in place, so this works although the table is full.
    psx_host_set_post_uniform("u_live3", 9, 8, 7, 6);
    ASSERT_EQ(pfx_live_get("u_live3", v), 1);
    EXPECT_FLOAT_EQ(v[3], 6.0f);
    // One value that is not finite refuses the whole call. The second call has 0 as its first
    // value and NaN as its second, so a partial write would leave 0 where the test still expects
    // 9.
    psx_host_set_post_uniform("u_live3", INFINITY, 0, 0, 0);
    psx_host_set_post_uniform("u_live3", 0, NAN, 0, 0);
    ASSERT_EQ(pfx_live_get("u_live3", v), 1);
    EXPECT_FLOAT_EQ(v[0], 9.0f);
    psx_host_set_post_uniform("", 1, 1, 1, 1);
    psx_host_set_post_uniform(nullptr, 1, 1, 1, 1);
    psx_host_set_post_uniform(std::string(32, 'n').c_str(), 1, 1, 1, 1);
    PfxDebugLive all[kPfxMaxLive];
    EXPECT_EQ(pfx_live_copy(all, kPfxMaxLive), 16);

    char json[2048];
    const int n = pfx_debug_json(json, sizeof json, "a\"b\\c", "st\x01", all, 1);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(json, "\"path\":\"a\\\"b\\\\c\",\"status\":\"st\\u0001\",\"uniforms\":{\"u_live0\":[0,1,2,3]}");
    // When the buffer is too short the function returns 0 and leaves an empty string, so a caller
    // never sees half a fragment.
    EXPECT_EQ(pfx_debug_json(json, 20, "p", "s", all, 1), 0);
    EXPECT_STREQ(json, "");
    // JSON has no form for NaN, so a single bad value fails the whole fragment.
    PfxDebugLive bad = all[0];
    bad.v[2] = NAN;
    EXPECT_EQ(pfx_debug_json(json, sizeof json, "p", "s", &bad, 1), 0);
    EXPECT_EQ(pfx_debug_json(nullptr, 10, "p", "s", all, 0), 0);
    // The return value is the length without the terminator. With no uniforms the fragment still
    // holds an empty object.
    EXPECT_EQ(pfx_debug_json(json, sizeof json, "", "", all, 0),
              (int)std::strlen("\"path\":\"\",\"status\":\"\",\"uniforms\":{}"));
}

// A chain path is only bytes: quotes, control bytes, UTF-8 and bytes that
// are not UTF-8 all leave a fragment Python's json module reads back as the
// path (each stray byte as its own code point).
TEST(PfxLive, TheDebugFragmentStaysJsonForAnyPathBytes)
{
    const char* path = "shaders/\"q\"\\\x01caf\xc3\xa9 \xe2\x82\xac\xff\xc3(\xed\xa0\x80\xf0\x9f\x8e\xae.pfx";
    char json[1024];
    const int n = pfx_debug_json(json, sizeof json, path, "ok", nullptr, 0);
    ASSERT_GT(n, 0);
    // The process id in the name keeps test processes running at the same time from sharing the
    // file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("pfx_json_" + std::to_string(getpid()) + ".json");
    psx_test::write_text(file, std::string("{") + json + "}");
    // The script rebuilds the expected path from the argument's raw bytes, which surrogateescape
    // restores. At each position it tries slices of four bytes down to one; a byte that does not
    // decode even alone becomes the code point of its own value. On a mismatch it prints both
    // strings, so the failure shows them.
    const psx_test::RunResult r = psx_test::run(
        {"python3", "-c",
         "import json,sys\n"
         "d=json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
         "want=sys.argv[2].encode('utf-8','surrogateescape')\n"
         "exp=''\n"
         "i=0\n"
         "while i<len(want):\n"
         "  for k in (4,3,2,1):\n"
         "    try:\n"
         "      exp+=want[i:i+k].decode('utf-8'); i+=k; break\n"
         "    except UnicodeDecodeError:\n"
         "      if k==1: exp+=chr(want[i]); i+=1\n"
         "print('same' if d['path']==exp and d['status']=='ok' else repr((d['path'],exp)))\n",
         file.string(), path});
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "same\n") << json;
}

// The environment's chain, once taken, survives every later choice; run in
// a child because the choice is taken once per process.
TEST(PfxUserChain, TheEnvironmentChainWinsOverEveryLaterPath)
{
    ChainDir d;
    const std::string env = d.chain("env.pfx", "builtin:blur");
    const std::string other = d.chain("other.pfx", "s.glsl");
    // The variable is set only in the child, before its first call, because that call takes the
    // choice. The empty path there already has to load the environment's chain. This test stands
    // before the next one, which makes the choice in the parent; a forked child would inherit it.
    EXPECT_EXIT(
        {
            setenv("PSX_POST_SHADER", env.c_str(), 1);
            gl_renderer_set_post_shader("");
            int ok = gl_renderer_post_shader_loaded() == 1 && env == pfx_user_path();
            gl_renderer_set_post_shader(other.c_str());
            ok = ok && env == pfx_user_path() && gl_renderer_post_shader_loaded() == 1;
            gl_renderer_set_post_shader("");
            ok = ok && env == pfx_user_path() && gl_renderer_post_shader_loaded() == 1;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PfxUserChain, AnEmptyPathSwitchesTheChainOffAndAFailureIsReported)
{
    ChainDir d;
    const std::string good = d.chain("good.pfx", "s.glsl");
    const std::string bad = d.chain("bad.pfx", "../x.glsl");
    // Capturing covers all three calls, so the comparison at the end also proves that switching
    // off prints nothing. The test expects PSX_POST_SHADER to be unset, since a chain from the
    // environment would win over these paths.
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(good.c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_STREQ(pfx_user_status(), "parsed: 1 passes");
    // A chain that fails to load does not leave the previous one running: loaded drops to 0, and
    // the status gives the parser's message behind "not loaded: ".
    gl_renderer_set_post_shader(bad.c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_STREQ(pfx_user_status(),
                 "not loaded: line 3: shader '../x.glsl' refused: '..' leads out of the chain's folder");
    gl_renderer_set_post_shader("");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_STREQ(pfx_user_path(), "");
    EXPECT_EQ(said, "tarnwheel: post shader '" + good + "' (1 passes)\n" + "tarnwheel: post effect '" + bad +
                        "' not loaded: line 3: shader '../x.glsl' refused: '..' leads out of the chain's folder\n");
}

}  // namespace
