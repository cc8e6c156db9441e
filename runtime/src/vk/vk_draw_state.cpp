// The drawing state the table's setters keep and the draw units read. It
// has a unit of its own so that code drawing through the Vulkan units does
// not pull in the table and its provider.
#include "vk/vk_internal.h"

namespace vkr {

int s_texfilter, s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_pc_valid, s_pq_valid;
float s_pc_x[3], s_pc_y[3], s_pq[3];
int s_da_x1, s_da_y1, s_da_x2 = 1023, s_da_y2 = 511;

}  // namespace vkr
