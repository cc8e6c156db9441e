#pragma once
// The mod runtime's entry points on the dispatch path, registered with the
// core's hooks (machine/psx_mod_state.h) by the session.
void mod_runtime_register_hooks(void);
