#pragma once
// Guest addresses of GPU ordering tables seen during the intro: the wood
// batch's table (optionally tagged "CODE", "GLOW" or "BOX_") and a sibling
// batch's. Finders note them, users ask for the best one known; 0 means
// none. Guest thread only; not called by the running game yet.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when base lies in 0x800F0000..0x800F7FFC and is word aligned.
int looks_like_ot_base(uint32_t base);
void psx_nd_note_wood_batch_ot(uint32_t base);
// tag: four ASCII characters, little-endian ("CODE" is 0x45444F43).
void psx_nd_note_wood_batch_ot_tagged(uint32_t base, uint32_t tag);
uint32_t psx_nd_wood_batch_ot(void);
void psx_nd_note_sibling_ot_hint(uint32_t base);
uint32_t psx_nd_sibling_ot_hint(void);

#ifdef __cplusplus
}
#endif
