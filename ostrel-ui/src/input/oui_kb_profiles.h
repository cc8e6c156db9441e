// Keyboard profiles: one player's keys saved under a name, as a file in a
// per-console folder ($XDG_CONFIG_HOME/ostrel-ui/keyboard-profiles/<id>
// unless a variable names another). "Default" is no file: it stands for
// the console's default keys. A console plugs its own key table in
// through an OuiKbAdapter.
#pragma once

#include <stdint.h>

struct OuiKbAdapter;
typedef int32_t (*OuiKbGet)(const OuiKbAdapter* a, const char* keys_path, int player, int input, int slot);
typedef int32_t (*OuiKbDefault)(const OuiKbAdapter* a, int player, int input, int slot);
typedef void (*OuiKbApply)(const OuiKbAdapter* a, const char* keys_path, int player, const int32_t* keys);
typedef void (*OuiKbReset)(const OuiKbAdapter* a, const char* keys_path, int player);
typedef int (*OuiKbFile)(const OuiKbAdapter* a, const char* keys_path, int player, const char* file);
typedef int (*OuiKbIsDefault)(const OuiKbAdapter* a, const char* keys_path, int player);

struct OuiKbAdapter {
    const char* id;
    const char* env_alias;
    const char* legacy_subdir;
    void* ctx;
    int players;
    int buttons;
    int slots;
    const char* const* button_ids;
    OuiKbGet get;
    OuiKbDefault default_key;
    OuiKbApply apply;
    OuiKbReset reset;
    OuiKbFile save_file;
    OuiKbFile load_file;
    OuiKbFile matches_file;
    OuiKbIsDefault is_default;
};

enum OuiKbpResult {
    OUI_KBP_OK = 0,
    OUI_KBP_BAD_NAME = 1,
    OUI_KBP_PROTECTED = 2,
    OUI_KBP_EXISTS = 3,
    OUI_KBP_NOT_FOUND = 4,
    OUI_KBP_NOT_A_PROFILE = 5,
    OUI_KBP_IO = 6,
};

enum { OUI_KBP_NAME_MAX = 32, OUI_KBP_MAX_FILES = 128, OUI_MOUSE_BIND_BASE = 512, OUI_MOUSE_BIND_COUNT = 5 };

int oui_kbp_dir(const OuiKbAdapter* a, char* out, int cap);
OuiKbpResult oui_kbp_check_name(const char* name);
// names: max entries of OUI_KBP_NAME_MAX + 1 bytes; entry 0 is "Default".
int oui_kbp_list(const char* dir, char (*names)[OUI_KBP_NAME_MAX + 1], int max);
OuiKbpResult oui_kbp_save_as(const OuiKbAdapter* a, const char* dir, const char* name, const char* keys_path,
                             int player, int replace);
OuiKbpResult oui_kbp_load(const OuiKbAdapter* a, const char* dir, const char* name, const char* keys_path, int player);
int oui_kbp_load_file(const OuiKbAdapter* a, const char* keys_path, int player, const char* src);
OuiKbpResult oui_kbp_rename(const char* dir, const char* from, const char* to);
OuiKbpResult oui_kbp_delete(const char* dir, const char* name);
void oui_kbp_invalidate(void);
int oui_kbp_in_use(const OuiKbAdapter* a, const char* dir, const char* keys_path, int player, char* out, int cap);
const char* oui_mouse_bind_name(int32_t code);
int32_t oui_mouse_bind_parse(const char* lower_name);
const OuiKbAdapter* oui_psx_kb_adapter(const char* console_id);
// FNV-1a over the player's keys, inputs outer and slots inner.
uint32_t oui_kbp_fingerprint(const OuiKbAdapter* a, const char* keys_path, int player);
