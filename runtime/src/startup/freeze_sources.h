#pragma once
// What the freeze heartbeat reads of the machine, the devices and the
// host: registered once by the session hooks.
void freeze_sources_register(void);
