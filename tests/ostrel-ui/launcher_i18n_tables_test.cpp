// The language tables as data: their extents, which keys each must carry,
// that a translation keeps its key's printf conversions and ImGui id, and
// that the hashed lookup answers exactly what a scan from the top gives for
// every key of every table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "launcher_i18n.h"
#include "launcher_i18n_tables.h"

namespace {

// Checks the language tables twice: first as plain arrays, then through the lookup built on them.
// tables() pairs each array with the code that launcher_i18n_set_language takes, so the tests can
// walk the four languages in one loop and name the failing one. Key sets compare text rather than
// pointers. The lookup test changes the current language, which later tests in the same process
// would inherit, so it ends by putting pt-BR back.
struct Named {
    const char* lang;
    const LauncherI18nEntry* rows;
    size_t count;
};

std::vector<Named> tables()
{
    return {{"pt-BR", kPortugueseBR, kPortugueseBRCount},
            {"es", kSpanish, kSpanishCount},
            {"it", kItalian, kItalianCount},
            {"en", kEnglish, kEnglishCount}};
}

std::set<std::string> keys_of(const LauncherI18nEntry* rows, size_t n)
{
    std::set<std::string> out;
    for (size_t i = 0; i < n; ++i) out.insert(rows[i].english);
    return out;
}

TEST(LauncherI18nTables, ExtentsAndKeySets)
{
    EXPECT_EQ(kPortugueseBRCount, 386u);
    EXPECT_EQ(kSpanishCount, 398u);
    EXPECT_EQ(kItalianCount, 195u);
    EXPECT_EQ(kEnglishCount, 12u);
    EXPECT_EQ(kPortugueseBRSuffixesCount, 1u);
    EXPECT_EQ(kSpanishSuffixesCount, 1u);
    EXPECT_EQ(kSameCount, 1u);
    // The set collapses equal keys, so a repeated key makes its size smaller than the row count.
    for (const Named& t : tables()) EXPECT_EQ(keys_of(t.rows, t.count).size(), t.count) << t.lang << ": a key twice";
    const auto pt = keys_of(kPortugueseBR, kPortugueseBRCount);
    const auto es = keys_of(kSpanish, kSpanishCount);
    // These three loops prove nesting: Italian keys lie within the Portuguese ones, and both
    // Portuguese and English keys lie within the Spanish ones. A key new to Italian therefore has
    // to be added to Portuguese and Spanish too.
    for (const std::string& k : keys_of(kItalian, kItalianCount)) EXPECT_TRUE(pt.count(k)) << k;
    for (const std::string& k : pt) EXPECT_TRUE(es.count(k)) << k;
    for (const std::string& k : keys_of(kEnglish, kEnglishCount)) EXPECT_TRUE(es.count(k)) << k;
    // The Spanish table is the Portuguese keys in order, then the features.
    for (size_t i = 0; i < kPortugueseBRCount; ++i) EXPECT_STREQ(kSpanish[i].english, kPortugueseBR[i].english);
    // The feature rows start right after the Portuguese keys: 386 + 12 = 398, so the two loops
    // together cover the whole Spanish table, and rows 386 to 397 must follow the English table's
    // order.
    for (size_t i = 0; i < kEnglishCount; ++i) EXPECT_STREQ(kSpanish[kPortugueseBRCount + i].english, kEnglish[i].english);
}

TEST(LauncherI18nTables, TranslationsKeepConversionsAndIds)
{
    // Flags, width, optional precision, then one letter: "%-5.2f" is taken whole.
    const std::regex conv("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z]");
    for (const Named& t : tables())
        for (size_t i = 0; i < t.count; ++i) {
            const std::string k = t.rows[i].english, v = t.rows[i].localized;
            // ASSERT leaves the whole test at an empty key, while the EXPECT checks below let the
            // remaining rows run.
            ASSERT_FALSE(k.empty()) << t.lang << " row " << i;
            EXPECT_FALSE(v.empty()) << t.lang << ": " << k;
            std::vector<std::string> a, b;
            for (auto it = std::sregex_iterator(k.begin(), k.end(), conv); it != std::sregex_iterator(); ++it)
                a.push_back(it->str());
            for (auto it = std::sregex_iterator(v.begin(), v.end(), conv); it != std::sregex_iterator(); ++it)
                b.push_back(it->str());
            // Order counts as well as content, because printf takes its arguments by position: a
            // translation that swaps "%s" and "%d" fails.
            EXPECT_EQ(a, b) << t.lang << ": " << k << " -> " << v;
            const size_t id = k.find("##");
            if (id != std::string::npos) {
                EXPECT_GE(v.size(), k.size() - id);
                // Compares the tail from "##" on. For "Edit##cc" the id starts at 4 and the tail
                // is 4 long; "Editar##cc" has 10 characters, so its substring from 6 is "##cc" and
                // matches.
                EXPECT_EQ(v.substr(v.size() - (k.size() - id)), k.substr(id)) << t.lang << ": " << k;
            }
        }
    EXPECT_STREQ(kSame[0].english, kSame[0].localized);
    EXPECT_STREQ(kPortugueseBRSuffixes[0].english, kSame[0].english);
    EXPECT_STREQ(kSpanishSuffixes[0].english, kSame[0].english);
}

TEST(LauncherI18nTables, LookupEqualsAScanForEveryKey)
{
    // The environment variable wins over the remembered file, so it is cleared before loading.
    unsetenv("OSTREL_UI_LANGUAGE");
    launcher_i18n_load(nullptr);
    for (const Named& t : tables()) {
        launcher_i18n_set_language(t.lang);
        for (size_t i = 0; i < t.count; ++i) {
            // A copy: the lookup compares text, never pointers.
            const std::string key = t.rows[i].english;
            const char* want = t.rows[i].localized;
            // The first row with the same text decides, as in a scan from the top. With unique
            // keys, want stays row i's own text.
            for (size_t j = 0; j < i; ++j)
                if (strcmp(t.rows[j].english, t.rows[i].english) == 0) want = t.rows[j].localized;
            EXPECT_STREQ(launcher_i18n_text(key.c_str()), want) << t.lang << ": " << key;
        }
        const std::string missing = "No such text anywhere";
        // EXPECT_EQ on two char pointers compares addresses, unlike EXPECT_STREQ.
        EXPECT_EQ(launcher_i18n_text(missing.c_str()), missing.c_str()) << "the key itself, same pointer";
    }
    struct Row {
        const char *lang, *key, *shown;
    };
    // Fixed samples, independent of the tables' own text. The last one shows that English rows are
    // keyed by Portuguese text, despite the field's name.
    const Row rows[] = {
        {"pt-BR", "Game menu", "Menu do jogo"},     {"pt-BR", "< Back", "< Voltar"},
        {"pt-BR", "On", "Ligado"},                  {"es", "Game menu", "Men\xc3\xba del juego"},
        {"es", "Resume", "Volver al juego"},        {"es", "< Back", "< Volver"},
        {"it", "Settings", "Impostazioni"},         {"it", "Mods", "Mod"},
        {"es", "Edit##cc", "Editar##cc"},           {"en", "HUD suave", "Smooth HUD"},
    };
    for (const Row& r : rows) {
        launcher_i18n_set_language(r.lang);
        EXPECT_STREQ(launcher_i18n_text(r.key), r.shown) << r.lang << " " << r.key;
    }
    launcher_i18n_set_language("pt-BR");
}

}  // namespace
