#pragma once
// The core reaches the wiring and the devices through hook tables in its
// own headers; this fills them. The session calls it before the devices
// start, and every program that links the core has it called before main
// (bus_wired.cpp), so tests and tools find the machine wired as well.
void bus_register_hooks(void);
