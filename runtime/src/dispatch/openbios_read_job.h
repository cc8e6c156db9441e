#pragma once
// The native CD sector read that stands in for the translated BIOS routine
// at 0xBFC03A78. It is reached only through a row of the translated BIOS's
// dispatch table; a build whose BIOS unit names it links psx_bios_read_job.
#include <cstdint>

struct CPUState;

extern "C" {

// One step of the read: entered with cpu->pc 0 (top) or a resume address,
// leaves with cpu->pc at the next guest address to dispatch.
void OpenBIOS_func_1FC03A78(CPUState* cpu);

// The translated routine itself, emitted under this name beside the job;
// the job hands it every case it does not take.
void psx_lle_OpenBIOS_func_1FC03A78(CPUState* cpu);

// What the translated BIOS image installs where the job looks for patched
// event machinery, defined by the BIOS unit: the three words of the B0
// call vector at 0xB0, the eight words of the B0 dispatcher at 0x2AA0 and
// the address of its event-test routine (function 0x0B).
extern const uint32_t OpenBIOS_read_job_b0_vector[3];
extern const uint32_t OpenBIOS_read_job_b0_dispatcher[8];
extern const uint32_t OpenBIOS_read_job_test_event;

// 1 while the B0 call path is the BIOS's own, so the wait may skip to the
// next device event.
int openbios_read_job_stock_event_poll(CPUState* cpu);

}  // extern "C"
