// Patch sites in interpreted code: a selected immediate replaces the one in
// the word, a clamp site limits its register inside the game's text only,
// and oversized or unusable tables are reported.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dynamic/patch_sites.h"
#include "interp_fixture.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kInText = 0x80020000u;  // inside the game's text window

// Runs fn with stderr captured; returns what it printed.
template <class F>
std::string captured_stderr(F fn)
{
    // Flushed before the switch so that text already buffered for the real stderr does not end up
    // in the capture file.
    std::fflush(stderr);
    char path[] = "/tmp/patch_sites_XXXXXX";
    const int fd = mkstemp(path);
    // The duplicate keeps the real stderr open while descriptor 2 points at the file; it is the
    // only way back once fn has run.
    const int saved = dup(2);
    dup2(fd, 2);
    fn();
    // Flushed again while descriptor 2 is still the file, or buffered output of fn would go to the
    // real stderr and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[512];
    // Descriptor 2 was a duplicate of fd and shared its file offset, which now stands after the
    // last byte written; without the rewind the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(fd);
    unlink(path);
    return out;
}

class PatchSites : public InterpMachine {
protected:
    // The site tables and the clamp switch are set through free functions and belong to no fixture
    // object, so a test that left them set would patch the code of the next one.
    void TearDown() override
    {
        psx_mod_immediate_reset();
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        InterpMachine::TearDown();
    }
};

}  // namespace

TEST_F(PatchSites, SelectedImmediateChangesTheAddResult)
{
    // addiu t1, t0, 10 at the site; the group offers 100 and 0xFFF0 (-16).
    Asm a(kCode);
    a.w(addiu(t0, zero, 1000)).label("site").w(addiu(t1, t0, 10)).w(sw(t1, 0, s0));
    // The first addiu sits at kCode, the site one word later and the store after it, so the site's
    // result can be checked both in t1 and in memory.
    const uint32_t site_pc = kCode + 4;
    const uint32_t site_word = addiu(t1, t0, 10);
    const uint32_t end = a.base() + 4 * (uint32_t)a.words().size();
    load(a);
    // Selector 0 leaves the word's own immediate, and selector k picks values[k - 1]: 1 gives 100,
    // 2 gives 0xFFF0.
    TarnModImmediateSite s{};
    s.address = site_pc;
    s.expected = site_word;
    s.group = 7;
    s.count = 2;
    s.values[0] = 100;
    s.values[1] = 0xFFF0;
    ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
    // With t0 at 1000: 1000 + 10, 1000 + 100, and 1000 - 16 because the 16-bit value is
    // sign-extended as addiu does. Selector 3 is past the two values offered, so the original 10
    // applies again.
    struct Case {
        uint32_t selector;
        uint32_t t1;
    } cases[] = {{0, 1010}, {1, 1100}, {2, 984}, {3, 1010}};
    for (const Case& c : cases) {
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(7, c.selector);
        psx_mod_immediate_end_activation();
        // The flag follows the selector being nonzero, not a value being found: it is also
        // expected for selector 3, which changes nothing.
        EXPECT_EQ(g_psx_mod_immediate_live, c.selector != 0);
        cpu.gpr[s0] = kData;
        ASSERT_GT(run(kCode, end), 0);
        EXPECT_EQ(cpu.gpr[t1], c.t1) << "selector " << c.selector;
        EXPECT_EQ(peek(kData), c.t1);
        EXPECT_EQ(peek(site_pc), site_word) << "the word in memory is never changed";
    }
    // Outside the activation window a selection is refused.
    EXPECT_EQ(psx_mod_set_immediate_selector(7, 1), 0);
    // The refused call leaves the selector as the last pass of the loop set it, at 3.
    EXPECT_EQ(psx_mod_immediate_select(7), 3u);
}

TEST_F(PatchSites, OnlineSelectionInvalidatesTheSession)
{
    // The group stays 0 from the zero initialisation, which is why the selector calls below name
    // group 0.
    TarnModImmediateSite s{};
    s.address = kCode;
    s.expected = addiu(t1, t0, 10);
    s.count = 1;
    psx_mod_immediate_set_sites(&s, 1);
    psx_mod_immediate_begin_session(1);
    psx_mod_immediate_begin_activation();
    // Inside a session a nonzero selector is refused even though the activation window is open;
    // selector 0, which patches nothing, is still accepted.
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 0), 1);
    psx_mod_immediate_end_activation();
    // The refused attempt is remembered: neither the accepted 0 after it nor the end of the
    // activation makes the session valid again.
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
}

TEST_F(PatchSites, ClampLimitsItsRegisterInTheGameTextOnly)
{
    // The limit is 1000 and the instruction adds 1, so 5000 becomes 1001. The comparison is
    // signed: -5 and 0x80000000 are below the limit and pass unchanged, where an unsigned one
    // would cut both to 1000.
    struct Case {
        uint32_t base;
        uint32_t value;
        uint32_t want;
    } cases[] = {
        {kInText, 5000, 1000 + 1},
        {kInText, (uint32_t)-5, (uint32_t)-5 + 1},
        {kInText, 0x80000000u, 0x80000001u},
        {kCode, 5000, 5001},  // outside the text: not applied
    };
    for (const Case& c : cases) {
        Asm a(c.base);
        a.w(addiu(t2, t0, 1));
        const uint32_t end = a.base() + 4 * (uint32_t)a.words().size();
        load(a);
        const PSXDrawDistanceClampSite site{c.base, addiu(t2, t0, 1), t0, 1000};
        // The table takes the site at kCode as well, so the last case shows that being listed is
        // not enough for the limit to apply.
        ASSERT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
        ASSERT_EQ(psx_mod_set_draw_distance_clamp(1), 1);
        cpu.gpr[t0] = c.value;
        ASSERT_GT(run(c.base, end), 0);
        EXPECT_EQ(cpu.gpr[t2], c.want) << std::hex << "base " << c.base << " value " << c.value;
    }
    // The right address with another word is no site.
    EXPECT_EQ(psx_draw_distance_clamp_find(kInText, addiu(t2, t0, 2)), nullptr);
}

TEST_F(PatchSites, OversizedAndUnusableTablesAreReported)
{
    // 300 consecutive sites against a table of 256: indexes 0 to 255 stay, and index 256, the
    // 257th, is the first one dropped.
    std::vector<PSXDrawDistanceClampSite> clamps(300);
    for (size_t i = 0; i < clamps.size(); ++i)
        clamps[i] = {kInText + 4 * (uint32_t)i, addiu(t2, t0, 1), t0, 1000};
    int kept = 0;
    std::string msg = captured_stderr([&] { kept = psx_draw_distance_set_clamp_sites(clamps.data(), 300); });
    EXPECT_EQ(kept, 256);
    EXPECT_NE(msg.find("[[draw_distance.clamp]] lists 300 sites; keeping the first 256"), std::string::npos) << msg;
    EXPECT_EQ(psx_draw_distance_clamp_find(kInText + 4 * 256, addiu(t2, t0, 1)), nullptr) << "site 257 is ignored";

    // One entry more than the 4096 the table holds, each usable until the three edits below.
    std::vector<TarnModImmediateSite> imm(4097);
    for (size_t i = 0; i < imm.size(); ++i)
        imm[i] = {kCode + 4 * (uint32_t)i, addiu(t1, t0, 10), 1, 1, {5}};
    // No values at all, too many values, and a group number out of range: three different reasons
    // to reject an entry.
    imm[3].count = 0;
    imm[9].count = 16;
    imm[11].group = 64;
    msg = captured_stderr([&] { kept = psx_mod_immediate_set_sites(imm.data(), (int)imm.size()); });
    // The cut to 4096 comes before the unusable entries are dropped, so the 4097th does not move
    // up to fill a gap: 4093 remain.
    EXPECT_EQ(kept, 4096 - 3);
    EXPECT_NE(msg.find("lists 4097 sites; keeping the first 4096"), std::string::npos) << msg;
    // Messages count entries from 1, so indexes 3, 9 and 11 are reported as 4, 10 and 12.
    for (int entry : {4, 10, 12})
        EXPECT_NE(msg.find("[[mod_immediate.sites]] entry " + std::to_string(entry) + " "), std::string::npos)
            << "entry " << entry << ": " << msg;
    size_t lines = 0;
    for (char ch : msg)
        lines += ch == '\n';
    EXPECT_EQ(lines, 4u) << "one line for the size, one per unusable site: " << msg;
}
