/* Nine functions, one per word of the routine at 0x80100100 of
 * guest/loop.S: a library whose manifest needs nine candidate slots. They
 * are never called. */
#include <stdint.h>

#include "overlay_callbacks.h"

struct CPUState;

int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
void overlay_init(const OverlayCallbacks* table) { (void)table; }
void overlay_flush_cycles(void) {}

#define FN(a) \
    void func_##a(struct CPUState* cpu) { (void)cpu; }
FN(80100100)
FN(80100104)
FN(80100108)
FN(8010010C)
FN(80100110)
FN(80100114)
FN(80100118)
FN(8010011C)
FN(80100120)
#ifdef FIXTURE_TWIN
/* Built a second time exporting 8010010C also in lower case: two exports
 * for one manifest function, so registering takes one slot more. */
void func_8010010c(struct CPUState* cpu) __attribute__((alias("func_8010010C")));
#endif
