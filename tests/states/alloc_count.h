// Counts every allocation call of the test program (malloc, calloc,
// realloc and free through the linker's --wrap, which the program links
// with; operator new and delete replaced) while armed, so gtest's own
// bookkeeping stays out.
#pragma once

extern bool g_count_allocs;
extern int g_allocs;
