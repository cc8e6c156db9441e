// Before the program entry runs, so the first committed plan finds them.
#include "morvane_remaster.h"

__attribute__((constructor)) static void morvane_register_at_start() { register_morvane_remaster(); }
