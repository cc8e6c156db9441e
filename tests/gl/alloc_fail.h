#pragma once
// The program's own calls of malloc pass through here (the linker wraps
// them): the next request of exactly the armed size fails once.
#include <cstddef>

void alloc_fail_arm(size_t size);
// 1 when the armed request came and was refused.
int alloc_fail_fired();
