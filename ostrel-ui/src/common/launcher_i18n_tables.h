// The compiled-in text tables of the interface languages. A row's key is
// the text exactly as the caller shows it (ImGui identifier suffixes such
// as "##cc" included); the first row of a key wins.
#pragma once

#include <stddef.h>

#include "launcher_i18n.h"

extern const LauncherI18nEntry kPortugueseBR[];
extern const size_t kPortugueseBRCount;
// The Portuguese table's keys, then the game's Portuguese feature texts.
extern const LauncherI18nEntry kSpanish[];
extern const size_t kSpanishCount;
extern const LauncherI18nEntry kItalian[];
extern const size_t kItalianCount;
// Only the game's Portuguese feature texts: English needs no other row.
extern const LauncherI18nEntry kEnglish[];
extern const size_t kEnglishCount;
// The quick-restart note, one row each.
extern const LauncherI18nEntry kPortugueseBRSuffixes[];
extern const size_t kPortugueseBRSuffixesCount;
extern const LauncherI18nEntry kSpanishSuffixes[];
extern const size_t kSpanishSuffixesCount;
extern const LauncherI18nEntry kSame[];
extern const size_t kSameCount;
