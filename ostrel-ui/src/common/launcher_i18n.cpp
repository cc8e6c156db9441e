// Lookups are done for every text of every frame, so each table gets a
// hash index on first use (open addressing over the key's FNV-1a hash);
// the first row of a key wins, as a scan from the top would give.
#include "launcher_i18n.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher_model_files.h"
#include "launcher_model_saves.h"

namespace {

const LauncherI18nEntry kPortugueseBR[] = {
    {"Game menu", "Menu do jogo"},
    {"Settings", "Configura\xc3\xa7\xc3\xb5" "es"},
    {"Resume", "Voltar ao jogo"},
    {"< Back", "< Voltar"},
    {"On", "Ligado"},
    {"Off", "Desligado"},
    {"Select", "Selecionar"},
    {"Back", "Voltar"},
    {"Display", "Tela"},
    {"Audio", "\xc3\x81udio"},
    {"System", "Sistema"},
    {"Saved", "Salvo"},
    {"Volume", "Volume"},
    {"Save state", "Salvar estado"},
    {"Load state", "Carregar estado"},
    {"Quit game", "Sair do jogo"},
    {"Language", "Idioma"},
    {"Cancel", "Cancelar"},
};

const LauncherI18nEntry kEnglish[] = {
    {"Tela larga: mostra mais do mapa nas laterais sem esticar personagens nem HUD.",
     "Wide screen: shows more of the map at the sides without stretching characters or the HUD."},
    {"Quadro intermedi\xc3\xa1rio real a cada quadro do jogo (de 30 para 60 fps) quando a c\xc3\xa2mera se move. A "
     "l\xc3\xb3gica do jogo continua igual.",
     "A real in-between frame for every game frame (30 to 60 fps) while the camera moves. Game logic stays the same."},
    {"HUD nas bordas", "Edge HUD"},
    {"Em tela larga, o painel de status e os menus de batalha v\xc3\xa3o para os cantos da tela e liberam o centro "
     "do mapa.",
     "In wide screen, the status panel and battle menus move to the screen corners and free the center of the map."},
    {"HUD suave", "Smooth HUD"},
    {"Suaviza as letras, n\xc3\xbameros, \xc3\xad" "cones e molduras do HUD, dos menus e dos di\xc3\xa1logos (filtro "
     "xBR), sem mexer no mapa nem nos personagens.",
     "Smooths the letters, numbers, icons and frames of the HUD, menus and dialogue (xBR filter), without touching the "
     "map or characters."},
    {"Ilumina\xc3\xa7\xc3\xa3o", "Lighting"},
    {"Luz de remaster no cen\xc3\xa1rio: relevo nas texturas, sombras de contato nos cantos, sol quente e sombras "
     "frias, cores mais vivas, brilho suave e vinheta.",
     "Remaster lighting on the scenery: texture relief, contact shadows in corners, warm sun and cool shadows, richer "
     "colors, soft glow and vignette."},
    {"Texto em HD", "HD Text"},
    {"Redesenha em alta resolu\xc3\xa7\xc3\xa3o as letras dos di\xc3\xa1logos, menus, nomes e descri\xc3\xa7\xc3\xb5"
     "es. Funciona junto com \"Texturas em HD\", no renderizador OpenGL.",
     "Redraws the letters of dialogue, menus, names and descriptions in high resolution. Works together with \"HD "
     "textures\" on the OpenGL renderer."},
    {"Texturas em HD", "HD textures"},
    {"Cen\xc3\xa1rio (ch\xc3\xa3o, pedras, madeira, \xc3\xa1rvores) ampliado 4x com IA. HUD redesenhado em alta "
     "resolu\xc3\xa7\xc3\xa3o. Precisa do renderizador OpenGL.",
     "Scenery (ground, rocks, wood, trees) upscaled 4x with AI. HUD redrawn in high resolution. Needs the OpenGL "
     "renderer."},
};

const LauncherI18nEntry kSpanishBase[] = {
    {"Game menu", "Men\xc3\xba del juego"},
    {"Settings", "Ajustes"},
    {"Resume", "Volver al juego"},
    {"< Back", "< Volver"},
    {"On", "Activado"},
    {"Off", "Desactivado"},
    {"Select", "Seleccionar"},
    {"Back", "Volver"},
    {"Display", "Pantalla"},
    {"Audio", "Audio"},
    {"System", "Sistema"},
    {"Saved", "Guardado"},
    {"Volume", "Volumen"},
    {"Save state", "Guardar estado"},
    {"Load state", "Cargar estado"},
    {"Quit game", "Salir del juego"},
    {"Language", "Idioma"},
    {"Cancel", "Cancelar"},
};

const LauncherI18nEntry kItalian[] = {
    {"Game menu", "Menu di gioco"}, {"Settings", "Impostazioni"}, {"Resume", "Riprendi"},
    {"< Back", "< Indietro"},       {"On", "Attivo"},             {"Off", "Disattivo"},
    {"Back", "Indietro"},           {"Mods", "Mod"},              {"Language", "Lingua"},
    {"Cancel", "Annulla"},
};

const char kNoteEnglish[] = " Applies with a quick restart when the menu closes; unsaved progress is lost.";
const LauncherI18nEntry kPortugueseBRSuffixes[] = {
    {kNoteEnglish, " Aplica com rein\xc3\xad" "cio r\xc3\xa1pido ao fechar o menu; o progresso n\xc3\xa3o salvo \xc3\xa9 "
                   "perdido."}};
const LauncherI18nEntry kSpanishSuffixes[] = {
    {kNoteEnglish, " Se aplica con un reinicio r\xc3\xa1pido al cerrar el men\xc3\xba; se pierde el progreso no "
                   "guardado."}};
const LauncherI18nEntry kSame[] = {{kNoteEnglish, kNoteEnglish}};

// The Spanish table: its own rows, then the Portuguese feature texts of the
// English table translated.
const LauncherI18nEntry kSpanishFeatures[] = {
    {kEnglish[0].english, "Pantalla ancha: muestra m\xc3\xa1s del mapa a los lados sin estirar personajes ni el HUD."},
    {kEnglish[2].english, "HUD en los bordes"},
    {kEnglish[4].english, "HUD suave"},
    {kEnglish[6].english, "Iluminaci\xc3\xb3n"},
    {kEnglish[8].english, "Texto en HD"},
    {kEnglish[10].english, "Texturas en HD"},
};

struct Table {
    const LauncherI18nEntry* parts[2];
    size_t counts[2];
    // Hash index: slot -> row + 1 (0 empty), built on first lookup.
    uint16_t* index;
    size_t slots;
};

Table g_pt = {{kPortugueseBR, nullptr}, {sizeof kPortugueseBR / sizeof *kPortugueseBR, 0}, nullptr, 0};
Table g_es = {{kSpanishBase, kSpanishFeatures},
              {sizeof kSpanishBase / sizeof *kSpanishBase, sizeof kSpanishFeatures / sizeof *kSpanishFeatures},
              nullptr,
              0};
Table g_it = {{kItalian, nullptr}, {sizeof kItalian / sizeof *kItalian, 0}, nullptr, 0};
Table g_en = {{kEnglish, nullptr}, {sizeof kEnglish / sizeof *kEnglish, 0}, nullptr, 0};

char g_language[8] = "pt-BR";
char g_path[1024] = "";

uint32_t fnv1a(const char* s)
{
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ (uint8_t)*s) * 16777619u;
    return h;
}

const LauncherI18nEntry& row_at(const Table& t, size_t i)
{
    return i < t.counts[0] ? t.parts[0][i] : t.parts[1][i - t.counts[0]];
}

bool build_index(Table& t)
{
    if (t.index) return true;
    const size_t rows = t.counts[0] + t.counts[1];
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
        for (size_t i = 0; i < t.counts[0] + t.counts[1]; ++i)
            if (strcmp(row_at(t, i).english, key) == 0) return row_at(t, i).localized;
        return nullptr;
    }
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
    safe_copy(g_path, sizeof g_path, path ? path : "");
    const char* env = getenv("OSTREL_UI_LANGUAGE");
    if (env && *env) {
        safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(env));
        return;
    }
    char line[1024];
    if (!path || !lm_read_first_line(path, line, sizeof line)) return;
    line[31] = 0;
    line[strcspn(line, "\r\n \t")] = 0;
    if (line[0]) safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(line));
}

const char* launcher_i18n_language(void) { return g_language; }

void launcher_i18n_set_language(const char* code)
{
    safe_copy(g_language, sizeof g_language, launcher_i18n_normalize(code));
    if (!g_path[0]) return;
    char text[16];
    const int n = snprintf(text, sizeof text, "%s\n", g_language);
    lm_write_file_atomic(g_path, text, (size_t)n, 0);
}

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
    if (!english || whole != english || !buf || size == 0) return whole;
    const char* lang = g_language;
    const LauncherI18nEntry* suffix = kSame;
    if (!strcmp(lang, "pt-BR") || !strcmp(lang, "pt"))
        suffix = kPortugueseBRSuffixes;
    else if (!strcmp(lang, "es") || !strcmp(lang, "es-ES"))
        suffix = kSpanishSuffixes;
    const size_t n = strlen(english), k = strlen(suffix->english);
    if (n <= k || strcmp(english + n - k, suffix->english) != 0) return english;
    char head[1024];
    if (n - k >= sizeof head) return english;
    memcpy(head, english, n - k);
    head[n - k] = 0;
    const char* tr = launcher_i18n_text(head);
    if (tr == head && suffix == kSame) return english;
    snprintf(buf, size, "%s%s", tr, suffix->localized);
    return buf;
}
