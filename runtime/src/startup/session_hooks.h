#pragma once
// The hooks the lower layers call up through: the session wires each to
// the layer above that answers it, once, before the devices start.
void session_register_hooks(void);
// Plug-ins learn the mounted disc from the drive's roster (roster true) or
// read the committed disc (false: a single-disc game).
void session_mounted_disc_resolver_install(bool roster);
