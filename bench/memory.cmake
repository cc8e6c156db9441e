# Cost of one timed guest load (RAM, scratchpad, ROM) through the inline
# and the general entry points, and of one RAM store through the CPU's bus
# callbacks (see memory.cpp).
add_executable(bench_memory ${CMAKE_CURRENT_LIST_DIR}/memory.cpp)
target_link_libraries(bench_memory PRIVATE psx_core psx_generated_game psx_generated_bios)
target_include_directories(bench_memory PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src)
psx_warnings(bench_memory)
