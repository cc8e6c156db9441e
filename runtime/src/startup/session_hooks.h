#pragma once
// The hooks the lower layers call up through: the session wires each to
// the layer above that answers it, once, before the devices start.
void session_register_hooks(void);
