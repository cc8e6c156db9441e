// Interface language: where it comes from, the lookup (the key itself when
// nothing translates it) and the quick-restart note.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "launcher_i18n.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

// Drives the current interface language through its sources (remembered file, environment
// variable, explicit call) and reads the result back through the lookups. That language is shared
// by the whole process, so both tests clear the variable and load before relying on it. The
// feature key is Portuguese, so English has to translate it while pt-BR shows it as it is.
const char kFeature[] = "HUD nas bordas";
// The leading space belongs to the text: the note is appended directly to a feature's description.
const char kNote[] = " Applies with a quick restart when the menu closes; unsaved progress is lost.";

TEST(LauncherI18n, LanguageSources)
{
    unsetenv("OSTREL_UI_LANGUAGE");
    TempDir dir;
    launcher_i18n_load((dir / "missing.txt").c_str());
    EXPECT_STREQ(launcher_i18n_language(), "pt-BR");
    EXPECT_STREQ(launcher_i18n_text("Resume"), "Voltar ao jogo");
    // Row order matters: "  it" expects "es", the language loaded by the row before, not Italian.
    // "PT" gives "en" because case counts.
    struct Case {
        const char* file;
        const char* lang;
    } cases[] = {{"es-ES\r\n", "es"}, {"  it\n", "es"}, {"it extra\n", "it"}, {"PT\n", "en"}, {"pt-PT\n", "pt-BR"}};
    for (const Case& c : cases) {
        psx_test::write_text(dir / "ui_language.txt", c.file);
        launcher_i18n_load((dir / "ui_language.txt").c_str());
        EXPECT_STREQ(launcher_i18n_language(), c.lang) << c.file;
    }
    // The file still holds "pt-PT" from the last case, so "en" shows that the variable wins and
    // that an unknown code falls back to English.
    setenv("OSTREL_UI_LANGUAGE", "fr", 1);
    launcher_i18n_load((dir / "ui_language.txt").c_str());
    EXPECT_STREQ(launcher_i18n_language(), "en");
    const char* settings = "Settings";
    EXPECT_EQ(launcher_i18n_text(settings), settings);  // the same pointer: untranslated
    EXPECT_STREQ(launcher_i18n_text(kFeature), "Edge HUD");
    // Setting the language rewrites the remembered file.
    launcher_i18n_set_language("es-MX");
    // The normalized code is stored, not the "es-MX" passed in.
    EXPECT_EQ(psx_test::read_file(dir / "ui_language.txt"), (std::vector<uint8_t>{'e', 's', '\n'}));
    EXPECT_STREQ(launcher_i18n_text("On"), "Activado");
    unsetenv("OSTREL_UI_LANGUAGE");
    launcher_i18n_load(nullptr);
    launcher_i18n_set_language("it");
    EXPECT_STREQ(launcher_i18n_text("Settings"), "Impostazioni");
    EXPECT_STREQ(launcher_i18n_text(kFeature), kFeature);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_normalize(nullptr), "en");
}

TEST(LauncherI18n, QuickRestartNote)
{
    unsetenv("OSTREL_UI_LANGUAGE");
    launcher_i18n_load(nullptr);
    const std::string text = std::string(kFeature) + kNote;
    char buf[256];
    // Feature and note are translated separately: Spanish changes both, English the feature, pt-BR
    // the note, Italian neither. The pt-BR literal is split after \xad because the "c" that
    // follows would be read as another hex digit.
    struct Case {
        const char* lang;
        std::string shown;
    } cases[] = {
        {"es", "HUD en los bordes Se aplica con un reinicio r\xc3\xa1pido al cerrar el men\xc3\xba; se pierde el "
               "progreso no guardado."},
        {"en", std::string("Edge HUD") + kNote},
        {"pt-BR", std::string(kFeature) + " Aplica com rein\xc3\xad" "cio r\xc3\xa1pido ao fechar o menu; o progresso "
                                          "n\xc3\xa3o salvo \xc3\xa9 perdido."},
        {"it", text},
    };
    for (const Case& c : cases) {
        launcher_i18n_set_language(c.lang);
        EXPECT_EQ(std::string(launcher_i18n_text_into(text.c_str(), buf, sizeof buf)), c.shown) << c.lang;
    }
    launcher_i18n_set_language("es");
    // With no feature text before the note, the input pointer itself comes back, not buf.
    EXPECT_EQ(launcher_i18n_text_into(kNote, buf, sizeof buf), kNote);
    launcher_i18n_set_language("pt-BR");
}

}  // namespace
