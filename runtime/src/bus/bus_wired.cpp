// Built into each program that links the core (an interface source of
// psx_core): the hooks are filled before main, ahead of any test fixture,
// benchmark or tool that sets the machine up without a session.
#include "bus/bus_hooks.h"

namespace {
const bool s_wired = (bus_register_hooks(), true);
}
