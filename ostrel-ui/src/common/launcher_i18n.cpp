// Lookups are done for every text of every frame, so each table gets a
// hash index on first use (open addressing over the key's FNV-1a hash);
// the first row of a key wins, as a scan from the top would give.
#include "launcher_i18n.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher_i18n_tables.h"
#include "launcher_model_files.h"
#include "launcher_model_saves.h"

namespace {

// One language's rows with their lookup index. index and slots are set together by build_index,
// and the index is then kept for the life of the program.
struct Table {
    const LauncherI18nEntry* rows;
    const size_t* count;
    // Hash index: slot -> row + 1 (0 empty), built on first lookup.
    uint16_t* index;
    // A power of two, so that "& (slots - 1)" can wrap a position.
    size_t slots;
};

Table g_pt = {kPortugueseBR, &kPortugueseBRCount, nullptr, 0};
Table g_es = {kSpanish, &kSpanishCount, nullptr, 0};
Table g_it = {kItalian, &kItalianCount, nullptr, 0};
Table g_en = {kEnglish, &kEnglishCount, nullptr, 0};

char g_language[8] = "pt-BR";
// Empty means there is no file to save the choice to.
char g_path[1024] = "";

uint32_t fnv1a(const char* s)
{
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
    return h;
}

const LauncherI18nEntry& row_at(const Table& t, size_t i) { return t.rows[i]; }

bool build_index(Table& t)
{
    if (t.index) return true;
    const size_t rows = *t.count;
    // At least twice as many slots as rows leaves empty ones, and these end every probe. 100 rows
    // give 256 slots.
    size_t slots = 16;
    while (slots < rows * 2) slots <<= 1;
    auto* index = static_cast<uint16_t*>(calloc(slots, sizeof(uint16_t)));
    if (!index) return false;
    for (size_t i = 0; i < rows; ++i) {
        const char* key = row_at(t, i).english;
        size_t s = fnv1a(key) & (slots - 1);
        bool dup = false;
        while (index[s]) {
            if (strcmp(row_at(t, index[s] - 1).english, key) == 0) {
                dup = true;  // the earlier row stays
                break;
            }
            s = (s + 1) & (slots - 1);
        }
        // Stored as row + 1 because 0 marks an empty slot; the sum must fit in 16 bits, so a table
        // can hold at most 65535 rows.
        if (!dup) index[s] = (uint16_t)(i + 1);
    }
    t.index = index;
    t.slots = slots;
    return true;
}

const char* find(Table& t, const char* key)
{
    if (!build_index(t)) {
        // No memory for the index: the plain scan gives the same answer.
        for (size_t i = 0; i < *t.count; ++i)
            if (strcmp(row_at(t, i).english, key) == 0) return row_at(t, i).localized;
        return nullptr;
    }
    // Probes the same sequence as build_index, so reaching an empty slot proves the key is absent.
    for (size_t s = fnv1a(key) & (t.slots - 1); t.index[s]; s = (s + 1) & (t.slots - 1)) {
        const LauncherI18nEntry& e = row_at(t, t.index[s] - 1);
        if (strcmp(e.english, key) == 0) return e.localized;
    }
    return nullptr;
}

Table* table_for(const char* lang)
{
    if (!strcmp(lang, "it") || !strcmp(lang, "it-IT")) return &g_it;
    if (!strcmp(lang, "pt-BR") || !strcmp(lang, "pt")) return &g_pt;
    if (!strcmp(lang, "es") || !strcmp(lang, "es-ES")) return &g_es;
    if (!strcmp(lang, "en") || !strcmp(lang, "en-US")) return &g_en;
    return nullptr;
}

}  // namespace

// Looks only at the first two letters, in lower case: "pt-PT" gives "pt-BR", while "PT" falls
// through to "en".
const char* launcher_i18n_normalize(const char* code)
{
    if (!code || !*code) return "en";
    if (code[0] == 'p' && code[1] == 't') return "pt-BR";
    if (code[0] == 'e' && code[1] == 's') return "es";
    if (code[0] == 'i' && code[1] == 't') return "it";
    return "en";
}

void launcher_i18n_load(const char* path)
{
    // Kept even when the environment decides the language, so a later launcher_i18n_set_language
    // still saves to this file.
    safe_copy(g_path, sizeof g_path, path ? path : "");
    const char* env = getenv("OSTREL_UI_LANGUAGE");
    if (env && *env) {
        safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(env));
        return;
    }
    char line[1024];
    if (!path || !lm_read_first_line(path, line, sizeof line)) return;
    // Bounds the code to 31 characters before it is cut at the first blank or line end. An empty
    // result leaves the current language as it was.
    line[31] = 0;
    line[strcspn(line, "\r\n \t")] = 0;
    if (line[0]) safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(line));
}

const char* launcher_i18n_language(void) { return g_language; }

// The language changes at once; false means only that saving it failed.
bool launcher_i18n_set_language(const char* code)
{
    safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(code));
    if (!g_path[0]) return true;
    char text[16];
    const int n = snprintf(text, sizeof text, "%s\n", g_language);
    return lm_save_file(g_path, text, (size_t)n);
}

// On a miss it returns the very pointer it was given, which launcher_i18n_text_into relies on to
// detect one.
const char* launcher_i18n_text(const char* english)
{
    if (!english) return "";
    Table* t = table_for(g_language);
    const char* hit = t ? find(*t, english) : nullptr;
    return hit ? hit : english;
}

const char* launcher_i18n_text_into(const char* english, char* buf, size_t size)
{
    const char* whole = launcher_i18n_text(english);
    // The same pointer back means no whole-text translation was found; only then is the suffix
    // tried.
    if (!english || whole != english || !buf || size == 0) return whole;
    const char* lang = g_language;
    const LauncherI18nEntry* suffix = kSame;
    if (!strcmp(lang, "pt-BR") || !strcmp(lang, "pt"))
        suffix = kPortugueseBRSuffixes;
    else if (!strcmp(lang, "es") || !strcmp(lang, "es-ES"))
        suffix = kSpanishSuffixes;
    const size_t n = strlen(english), k = strlen(suffix->english);
    // The text must be longer than the suffix, so the head is never empty.
    if (n <= k || strcmp(english + n - k, suffix->english) != 0) return english;
    char head[1024];
    if (n - k >= sizeof head) return english;
    memcpy(head, english, n - k);
    head[n - k] = 0;
    const char* tr = launcher_i18n_text(head);
    // With kSame and an untranslated head there is nothing to gain. In Portuguese and Spanish the
    // suffix is still translated after an untranslated head.
    if (tr == head && suffix == kSame) return english;
    // tr may point at the local head, so the joined text goes into buf, cut to its size, and stays
    // valid only as long as the caller's buffer does.
    snprintf(buf, size, "%s%s", tr, suffix->localized);
    return buf;
}
