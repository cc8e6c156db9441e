// A sibling game's password: twelve digits 1..8 held either as a 22-byte
// record inside that game's save file or as a line in a plain text file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher_model.h"

#define LM_QVXPASS_DIGITS 12
#define LM_QVXPASS_MIN_SIZE 2048

struct LmQvxPassRecord {
    char magic[8];
    uint8_t version;
    uint8_t digits[LM_QVXPASS_DIGITS];
    uint8_t checksum;
};
static_assert(sizeof(LmQvxPassRecord) == 22, "the record is 22 bytes in the save file");

extern const char kLmQvxPassMagic[8];

int lm_qvxpass_parse_text(const char* text, uint8_t digits[LM_QVXPASS_DIGITS]);
void lm_qvxpass_format_text(const uint8_t digits[LM_QVXPASS_DIGITS], char* out, size_t cap);
uint8_t lm_qvxpass_checksum(const uint8_t digits[LM_QVXPASS_DIGITS]);
int lm_qvxpass_valid(const LmQvxPassRecord* r);

// Writes the password and reloads the shown text; false when nothing was
// written (text that does not parse, an unusable file or offset).
bool launcher_model_password_commit(LauncherModel* m, const char* text);
void launcher_model_password_reload(LauncherModel* m);
