// Intro ordering-table hints (see nd_intro_ot.h). The slots keep their last
// accepted value for the process.
#include "nd_intro_ot.h"

namespace {
// Remembers the latest plausible table address for each kind of batch and answers with the
// preferred one; addresses that fail the range and alignment check are ignored, leaving the
// earlier value.
constexpr uint32_t kTagCode = 0x45444F43;  // "CODE"
constexpr uint32_t kTagGlow = 0x574F4C47;  // "GLOW"
constexpr uint32_t kTagBox = 0x5F584F42;   // "BOX_"

uint32_t s_wood_batch_ot;
uint32_t s_wood_batch_ot_code;
uint32_t s_wood_batch_ot_glow;
uint32_t s_wood_batch_ot_box;
uint32_t s_sibling_ot_hint;
}  // namespace

int looks_like_ot_base(uint32_t base)
{
    return base >= 0x800F0000u && base < 0x800F8000u && (base & 3u) == 0;
}

void psx_nd_note_wood_batch_ot(uint32_t base)
{
    if (looks_like_ot_base(base)) s_wood_batch_ot = base;
}

// The untagged slot is updated too, so an address with an unknown tag is still kept.
void psx_nd_note_wood_batch_ot_tagged(uint32_t base, uint32_t tag)
{
    if (!looks_like_ot_base(base)) return;
    s_wood_batch_ot = base;
    if (tag == kTagCode) s_wood_batch_ot_code = base;
    else if (tag == kTagGlow) s_wood_batch_ot_glow = base;
    else if (tag == kTagBox) s_wood_batch_ot_box = base;
}

// Preference goes by tag, not by age: a CODE address wins over a GLOW or untagged one noted later.
uint32_t psx_nd_wood_batch_ot(void)
{
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_nd_note_sibling_ot_hint(uint32_t base)
{
    if (looks_like_ot_base(base)) s_sibling_ot_hint = base;
}

uint32_t psx_nd_sibling_ot_hint(void) { return s_sibling_ot_hint; }
