// The launcher library's interface language: one process-wide code ("en",
// "pt-BR", "es", "it") from OSTREL_UI_LANGUAGE or ui_language.txt, and the
// lookup every page and the runtime menu show their texts through. Main
// thread only.
#pragma once

#include <stddef.h>

struct LauncherI18nEntry {
    const char* english;
    const char* localized;
};

void launcher_i18n_load(const char* path);
const char* launcher_i18n_language(void);
const char* launcher_i18n_normalize(const char* code);
// Chooses the language and saves the choice when a file was loaded; false
// when the save failed (told on stderr in one line).
bool launcher_i18n_set_language(const char* code);
// The text to show; the key itself (same pointer) when there is no row.
const char* launcher_i18n_text(const char* english);
const char* launcher_i18n_text_into(const char* english, char* buf, size_t size);
