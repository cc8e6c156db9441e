// Key names of the other consoles' binding files: SDL's scancode names,
// "None" for 0; reading tries SDL, then the common aliases.
#pragma once

#include <string>

std::string oui_key_name(int code);
int oui_key_code(const std::string& name, bool alt_aliases);
