// The snapshot registries and the "MSNP" container. Registrations last for
// the process, so every case runs in a forked child that starts with empty
// registries. The container's bytes and the layout cookie are compared with
// Python's struct and an FNV-1a written there.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_snapshot.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Runs body in a child process; its gtest failures fail the case.
void in_child(const std::function<void()>& body)
{
    // Flushing before fork() matters because the child gets a copy of the stdio buffers; text
    // still pending there would be printed once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        std::fflush(stdout);
        // _exit skips atexit handlers, static destructors and stdio's own flush, so stdout is
        // flushed by hand just before. A failed ASSERT inside body returns from body alone, so the
        // child still arrives here and turns the recorded failure into exit status 1.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal, say a crash in the code under test, makes WIFEXITED false and so
    // fails the case as a failed check does.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed (see above)";
}

// Providers whose payloads the cases set; index k is provider k.
struct Slot {
    Bytes payload;
    Bytes restored;
    int reads = 0;
    int ready = 1;
    int valid = 1;
    int bytes_calls = 0;
    int grow_on_call = 0;  // bytes() answers one more from this call on
};
// Global because the provider callbacks receive no context pointer. A case changes its child's
// copy, so payloads, counters and flags are back at their defaults for the next child.
Slot g_slot[3];

// The table holds plain function pointers, which captureless lambdas convert to. The slot
// therefore has to be found through the compile-time K, which must stay within g_slot's 0 to 2.
template <int K>
TarnModSnapshotProvider table(uint32_t version)
{
    TarnModSnapshotProvider t{};
    t.version = version;
    t.bytes = [] {
        Slot& s = g_slot[K];
        ++s.bytes_calls;
        // The count goes up before the test, so grow_on_call names the call that first lies. With
        // a 2-byte payload and grow_on_call = 2, call 1 answers 2 and calls 2 and later answer 3;
        // with 0 each call tells the truth.
        return uint32_t(s.payload.size()) + (s.grow_on_call && s.bytes_calls >= s.grow_on_call ? 1u : 0u);
    };
    t.write = [](uint8_t* dst, uint32_t len) {
        // A length other than the payload's is refused instead of truncated, so a caller that
        // passes on a changed bytes() answer gets 0 and nothing is written.
        if (len != g_slot[K].payload.size())
            return 0;
        // An empty vector may return a null data(), which memcpy must not be given even for a
        // length of 0.
        if (len)
            std::memcpy(dst, g_slot[K].payload.data(), len);
        return 1;
    };
    t.validate = [](const uint8_t*, uint32_t) { return g_slot[K].valid; };
    t.read = [](const uint8_t* src, uint32_t len) {
        g_slot[K].restored.assign(src, src + len);
        // Counted apart from the stored bytes, since restoring an empty payload leaves restored
        // looking the same as no restore at all.
        ++g_slot[K].reads;
    };
    t.ready = [] { return g_slot[K].ready; };
    return t;
}

// The caller of a capture owns the buffer and gives it back with free(). Copying it into a vector
// first lets a case fail and return early without leaking it.
Bytes capture()
{
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(psx_mod_snapshot_capture(&d, &n), 1);
    Bytes b(d, d + n);
    std::free(d);
    return b;
}

// Two lowercase digits per byte, high half first, which is the form Python's bytes.hex() prints,
// so the two strings can be compared directly: 0xAA 0x0B becomes "aa0b".
std::string hex(const Bytes& b)
{
    std::string s;
    for (uint8_t v : b) {
        static const char* d = "0123456789abcdef";
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// Python's answer to a program (stdout, trailing newline dropped).
std::string python(const std::string& program)
{
    const psx_test::RunResult r = psx_test::run({"python3", "-c", program});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A container as Python's struct lays it out: (version, id, payload hex).
std::string python_blob(const std::string& records, int count = -1)
{
    // The header takes 16 bytes, and each record 12 bytes plus its id and payload. (7, 'aa.first',
    // '01') takes 12 + 8 + 1 = 21 bytes and (3, 'zz.last', 'aabbcc') takes 22, so both together
    // make 59. Records are packed in the order given, unsorted, and a count of 0 or more overrides
    // the true one, which lets cases build malformed containers.
    return python("import struct\nrecs = [" + records +
                  "]\n"
                  "b = struct.pack('<4sIII', b'MSNP', 1, " +
                  (count < 0 ? std::string("len(recs)") : std::to_string(count)) +
                  ", 0)\n"
                  "for v, i, p in recs:\n"
                  "    p = bytes.fromhex(p)\n"
                  "    b += struct.pack('<III', v, len(i), len(p)) + i.encode() + p\n"
                  "print(b.hex())");
}

Bytes unhex(const std::string& s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// FNV-1a over (id, NUL, version LE) of each entry, as Python computes it;
// 0 for none, 1 for a hash of 0.
uint32_t python_cookie(const std::string& entries)
{
    // The hash depends on the order of the entries, so callers list them sorted by id, as the
    // registry is expected to hash them. The result can exceed the range of int, hence stoul.
    return uint32_t(std::stoul(python("h = 2166136261\nany_ = False\nfor i, v in [" + entries +
                                      "]:\n"
                                      "    any_ = True\n"
                                      "    for c in i.encode() + b'\\0' + v.to_bytes(4, 'little'):\n"
                                      "        h = ((h ^ c) * 16777619) & 0xFFFFFFFF\n"
                                      "print(0 if not any_ else (h or 1))")));
}

// Makes the packages the running plan's (none: no plan).
void run_plan_of(const std::vector<std::string>& ids)
{
    // Static because plan.ordered keeps pointers to these elements after the function returns.
    static std::vector<TarnwheelV4::ModPackage> packages;
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    // The vector gets its full size before any address is taken; growing it inside the loop could
    // move the elements and leave earlier pointers in the plan dangling.
    packages.assign(ids.size(), TarnwheelV4::ModPackage{});
    s.plan.ordered.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
        packages[i].id = ids[i];
        s.plan.ordered.push_back(&packages[i]);
    }
    s.initialized = !ids.empty();
    s.plan.ok = !ids.empty();
}

int ready_no() { return 0; }
int legacy_ok_calls;
int legacy_ok(const uint8_t*, uint32_t)
{
    ++legacy_ok_calls;
    return 1;
}

TEST(ModSnapshot, NothingRegisteredMeansNoSection)
{
    in_child([] {
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(1), 0);
        EXPECT_EQ(psx_mod_snapshot_ready(), 1);
        // Both outputs start with junk values, so the checks below prove that a successful empty
        // capture really stores null and 0 instead of leaving them untouched.
        uint8_t* d = reinterpret_cast<uint8_t*>(1);
        size_t n = 5;
        EXPECT_EQ(psx_mod_snapshot_capture(&d, &n), 1);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(psx_mod_snapshot_capture(nullptr, &n), 0);
    });
}

TEST(ModSnapshot, IdsAndTablesAreChecked)
{
    in_child([] {
        const TarnModSnapshotProvider good = table<0>(1);
        struct Case {
            std::string id;
            int ok;
        };
        // The pairs sit on the edges of the id rule: 96 characters pass and 97 do not, a dot may
        // stand inside but not at either end, and upper case, spaces and the empty id are refused.
        const Case ids[] = {
            {std::string(96, 'a'), 1}, {std::string(97, 'b'), 0}, {".lead", 0}, {"trail.", 0}, {"", 0},
            {"Upper", 0},              {"a-b_c.d9", 1},           {"sp ace", 0}, {"x", 1},
        };
        for (const Case& c : ids)
            EXPECT_EQ(psx_mod_register_snapshot_provider(c.id.c_str(), &good), c.ok) << "'" << c.id << "'";
        EXPECT_EQ(psx_mod_register_snapshot_provider(nullptr, &good), 0);
        EXPECT_EQ(psx_mod_register_snapshot_provider("no.table", nullptr), 0);
        TarnModSnapshotProvider t = good;
        t.version = 0;
        EXPECT_EQ(psx_mod_register_snapshot_provider("version.zero", &t), 0);
        t = good;
        t.write = nullptr;
        EXPECT_EQ(psx_mod_register_snapshot_provider("no.write", &t), 0);
        t = good;
        t.ready = nullptr;
        EXPECT_EQ(psx_mod_register_snapshot_provider("no.ready", &t), 1);
        // An id is taken once, whatever registered it first.
        EXPECT_EQ(psx_register_system_snapshot_provider("x", &good), 0);
        EXPECT_EQ(psx_mod_register_snapshot_guard("x", nullptr, 0, nullptr), 0);
        // A legacy version and a legacy check are accepted only as a pair. A version without a
        // callback and a callback with version 0 are both refused, while 0 with null is an
        // ordinary guard.
        EXPECT_EQ(psx_mod_register_snapshot_guard("half.legacy", nullptr, 2, nullptr), 0);
        EXPECT_EQ(psx_mod_register_snapshot_guard("half.legacy", nullptr, 0, legacy_ok), 0);
    });
}

TEST(ModSnapshot, TheRegistryHoldsSixtyFourAndEightLegacyGuards)
{
    in_child([] {
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(psx_mod_register_snapshot_guard(("legacy" + std::to_string(i)).c_str(), nullptr, 1, legacy_ok), 1);
        EXPECT_EQ(psx_mod_register_snapshot_guard("legacy8", nullptr, 1, legacy_ok), 0);
        // A guard without a legacy version still fits after the eighth legacy one, so the limit of
        // 8 is separate from the total of 64.
        EXPECT_EQ(psx_mod_register_snapshot_guard("plain", nullptr, 0, nullptr), 1);
        const TarnModSnapshotProvider good = table<0>(1);
        // Eight legacy guards and "plain" make 9 entries, and i from 9 to 63 adds 55 more, which
        // gives 64. The refused "legacy8" must not have used up a place, or "p63" would fail.
        for (int i = 9; i < 64; ++i)
            EXPECT_EQ(psx_mod_register_snapshot_provider(("p" + std::to_string(i)).c_str(), &good), 1) << i;
        EXPECT_EQ(psx_mod_register_snapshot_provider("p64", &good), 0);
        EXPECT_EQ(psx_mod_register_snapshot_guard("g64", nullptr, 0, nullptr), 0);
    });
}

// Two system providers registered out of order, an inactive package
// provider and a legacy guard.
void register_mixed()
{
    g_slot[0].payload = {0xAA, 0xBB, 0xCC};
    g_slot[1].payload = {0x01};
    // Slot numbers and id order are crossed on purpose: slot 0 belongs to "zz.last" and slot 1 to
    // "aa.first", so output in registration order would differ from output sorted by id.
    const TarnModSnapshotProvider a = table<0>(3), b = table<1>(7), c = table<2>(1);
    ASSERT_EQ(psx_register_system_snapshot_provider("zz.last", &a), 1);
    ASSERT_EQ(psx_register_system_snapshot_provider("aa.first", &b), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("mm.package", &c), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("old.guard", nullptr, 5, legacy_ok), 1);
}

TEST(ModSnapshot, TheContainerIsWhatPythonLaysOut)
{
    in_child([] {
        register_mixed();
        const Bytes blob = capture();
        EXPECT_EQ(hex(blob), python_blob("(7, 'aa.first', '01'), (3, 'zz.last', 'aabbcc')"));
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(), python_cookie("('aa.first', 7), ('zz.last', 3)"));
        EXPECT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 1);
        EXPECT_EQ(psx_mod_snapshot_read(blob.data(), blob.size()), 1);
        EXPECT_EQ(g_slot[0].restored, g_slot[0].payload);
        EXPECT_EQ(g_slot[1].restored, g_slot[1].payload);
        // No plan is running, so "mm.package" is inactive: it has no record in the container, and
        // its provider must not be read either.
        EXPECT_EQ(g_slot[2].reads, 0);
    });
}

TEST(ModSnapshot, ContainersThatDoNotMatchAreInvalid)
{
    in_child([] {
        register_mixed();
        const std::string a = "(7, 'aa.first', '01')", z = "(3, 'zz.last', 'aabbcc')";
        struct Case {
            const char* what;
            std::string hex;
        };
        std::vector<Case> cases = {
            {"one record too few", python_blob(z)},
            {"a record of an inactive package", python_blob(a + ", (1, 'mm.package', ''), " + z)},
            {"an unknown id", python_blob(a + ", (1, 'nn.unknown', ''), " + z)},
            {"records out of order", python_blob(z + ", " + a)},
            {"a duplicated id", python_blob(a + ", " + a + ", " + z)},
            {"another schema version", python_blob("(8, 'aa.first', '01'), " + z)},
            {"a count of 0", python_blob("", 0)},
            {"a count of 65", python_blob(a + ", " + z, 65)},
            {"a guard's record with another version", python_blob(a + ", (4, 'old.guard', ''), " + z)},
            {"a guard's record twice", python_blob(a + ", (5, 'old.guard', ''), (5, 'old.guard', ''), " + z)},
        };
        std::string good = python_blob(a + ", " + z);
        cases.push_back({"a trailing byte", good + "00"});
        std::string reserved = good;
        // Two hex digits stand for one byte, so digit 24 is the high half of byte 12, where the
        // header's fourth word starts. The word changes from 0 to 16.
        reserved[24] = '1';
        cases.push_back({"a non-zero reserved word", reserved});
        std::string magic = good;
        magic[0] = '5';
        cases.push_back({"another magic", magic});
        // Dropping two digits removes one byte: the last record still announces 3 payload bytes
        // but just 2 remain.
        cases.push_back({"cut in the last payload", good.substr(0, good.size() - 2)});
        for (const Case& c : cases) {
            const Bytes b = unhex(c.hex);
            EXPECT_EQ(psx_mod_snapshot_validate(b.data(), b.size()), 0) << c.what;
            EXPECT_EQ(psx_mod_snapshot_read(b.data(), b.size()), 0) << c.what;
        }
        // Reading is all or nothing. Several of these containers begin with a perfectly good
        // record, and even that one must not reach its provider when a later part is refused.
        EXPECT_EQ(g_slot[0].reads + g_slot[1].reads + g_slot[2].reads, 0);
        EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 0), 0);
        const Bytes ok = unhex(good);
        EXPECT_EQ(psx_mod_snapshot_validate(ok.data(), ok.size()), 1);
        g_slot[0].valid = 0;
        EXPECT_EQ(psx_mod_snapshot_validate(ok.data(), ok.size()), 0) << "a provider's own refusal";
    });
}

TEST(ModSnapshot, ALegacyGuardsRecordIsCheckedNotRestored)
{
    in_child([] {
        register_mixed();
        // The guard's record has the version it was registered with, 5, and stands in id order
        // between the two providers. The payload for 'zz.last' is 1 byte where the slot holds 3,
        // so a restore has to go by the record's length.
        const Bytes b = unhex(python_blob("(7, 'aa.first', '01'), (5, 'old.guard', 'beef'), (3, 'zz.last', '00')"));
        legacy_ok_calls = 0;
        EXPECT_EQ(psx_mod_snapshot_validate(b.data(), b.size()), 1);
        EXPECT_EQ(legacy_ok_calls, 1);
        EXPECT_EQ(psx_mod_snapshot_read(b.data(), b.size()), 1);
        EXPECT_EQ(g_slot[0].restored, Bytes{0});
        // The count stays at 1 after the read: the guard's check runs in validate and is not
        // repeated by read.
        EXPECT_EQ(legacy_ok_calls, 1);
    });
}

TEST(ModSnapshot, CookiesWithEitherLegacyGuardAreAccepted)
{
    in_child([] {
        const TarnModSnapshotProvider p = table<0>(2);
        ASSERT_EQ(psx_register_system_snapshot_provider("live", &p), 1);
        ASSERT_EQ(psx_mod_register_snapshot_guard("gone.b", nullptr, 4, legacy_ok), 1);
        ASSERT_EQ(psx_mod_register_snapshot_guard("gone.a", nullptr, 9, legacy_ok), 1);
        ASSERT_EQ(psx_mod_register_snapshot_guard("quiet", nullptr, 0, nullptr), 1);
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(), python_cookie("('live', 2)"));
        // Two legacy guards give four combinations, each with the live provider in it. The guards
        // were registered as b then a, but their entries are hashed by id. "quiet" has no legacy
        // version and so adds no combination.
        for (const char* set : {"('live', 2)", "('gone.a', 9), ('live', 2)", "('gone.b', 4), ('live', 2)",
                                "('gone.a', 9), ('gone.b', 4), ('live', 2)"})
            EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(python_cookie(set)), 1) << set;
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(python_cookie("('live', 3)")), 0);
        // A legacy guard can be present or absent, but the live provider's entry must be there;
        // without it the cookie is refused, and so is 0, which stands for no entries.
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(python_cookie("('gone.a', 9)")), 0);
        EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);
    });
}

TEST(ModSnapshot, CaptureFailsWholeAndHandsNothingOut)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a provider not ready", [] { g_slot[1].ready = 0; }},
        {"bytes() answers differently when writing", [] { g_slot[0].grow_on_call = 2; }},
        {"bytes() answers differently after writing", [] { g_slot[0].grow_on_call = 3; }},
        {"the provider refuses its own payload", [] { g_slot[1].valid = 0; }},
        {"more than 64 MiB in all", [] { g_slot[0].payload.assign((64u << 20) - 40, 0); }},
    };
    for (const Case& c : cases) {
        in_child([&] {
            g_slot[0].payload = {1, 2};
            g_slot[1].payload = {3};
            const TarnModSnapshotProvider a = table<0>(1), b = table<1>(1);
            ASSERT_EQ(psx_register_system_snapshot_provider("a", &a), 1);
            ASSERT_EQ(psx_register_system_snapshot_provider("b", &b), 1);
            // Run after registration, so that the registrations succeed and capture is what meets
            // the fault; being inside the child, the change is gone for the next case.
            c.arrange();
            uint8_t* d = nullptr;
            size_t n = 9;
            EXPECT_EQ(psx_mod_snapshot_capture(&d, &n), 0) << c.what;
            EXPECT_EQ(d, nullptr) << c.what;
            EXPECT_EQ(n, 0u) << c.what;
        });
    }
}

TEST(ModSnapshot, ReadinessAsksActiveRegistrationsOnly)
{
    in_child([] {
        const TarnModSnapshotProvider p = table<0>(1);
        // ready_no always answers 0, so had this guard been asked at all, the first check below
        // would fail.
        ASSERT_EQ(psx_mod_register_snapshot_guard("inactive.pkg", ready_no, 0, nullptr), 1);
        ASSERT_EQ(psx_register_system_snapshot_provider("sys", &p), 1);
        EXPECT_EQ(psx_mod_snapshot_ready(), 1) << "a guard of a package not in the plan";
        g_slot[0].ready = 0;
        EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    });
}

int g_observed, g_other_observed;
uint32_t g_observed_len;
void observer(const uint8_t*, uint32_t len)
{
    ++g_observed;
    g_observed_len = len;
}
void other_observer(const uint8_t*, uint32_t) { ++g_other_observed; }

TEST(ModSnapshot, APackageProviderTakesPartWhileItsPackageRuns)
{
    in_child([] {
        register_mixed();
        g_slot[2].payload = {0x5E};
        const uint32_t without = psx_mod_snapshot_layout_cookie();
        run_plan_of({"mm.package"});
        const Bytes blob = capture();
        EXPECT_EQ(hex(blob), python_blob("(7, 'aa.first', '01'), (1, 'mm.package', '5e'), (3, 'zz.last', 'aabbcc')"));
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(),
                  python_cookie("('aa.first', 7), ('mm.package', 1), ('zz.last', 3)"));
        EXPECT_EQ(psx_mod_snapshot_read(blob.data(), blob.size()), 1);
        EXPECT_EQ(g_slot[2].restored, Bytes{0x5E});
        // A view plan during netplay runs no package's state.
        TarnwheelV4::mod_runtime_state().netplay_view_plan = true;
        // The plan still lists the package while the flag is set, so the cookie has to drop back
        // because of the flag alone. The container captured earlier then holds a record of an
        // inactive package and is refused.
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(), without);
        EXPECT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 0);
        TarnwheelV4::mod_runtime_state().netplay_view_plan = false;
        run_plan_of({});
        EXPECT_EQ(psx_mod_snapshot_layout_cookie(), without);
        EXPECT_EQ(psx_mod_snapshot_validate(blob.data(), blob.size()), 0);
    });
}

TEST(ModSnapshot, ObserversSharingACallbackRunOncePerLoad)
{
    in_child([] {
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.one", observer), 1);
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.two", observer), 1);
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.three", other_observer), 1);
        run_plan_of({"pkg.one", "pkg.two"});
        const uint8_t file[6] = {1, 2, 3, 4, 5, 6};
        psx_mod_snapshot_notify_loaded(file, sizeof file);
        EXPECT_EQ(g_observed, 1);
        EXPECT_EQ(g_observed_len, 6u);
        EXPECT_EQ(g_other_observed, 0) << "its package is not in the plan";
        // A second load calls the observer again: sharing is settled within one notification and
        // not remembered for the next.
        psx_mod_snapshot_notify_loaded(file, sizeof file);
        EXPECT_EQ(g_observed, 2);
        psx_mod_snapshot_notify_loaded(nullptr, 0);
        EXPECT_EQ(g_observed, 2);
    });
}

TEST(ModSnapshot, ObserversOfInactivePackagesAreNotCalled)
{
    in_child([] {
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.one", observer), 1);
        // Refused because this id already has this callback; the same callback under another id is
        // accepted, as the case above shows.
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.one", observer), 0);
        EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("pkg.two", nullptr), 0);
        const uint8_t file[4] = {1, 2, 3, 4};
        psx_mod_snapshot_notify_loaded(file, sizeof file);
        EXPECT_EQ(g_observed, 0);
    });
}

}  // namespace
