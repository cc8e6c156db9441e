# A render pass's checkpoint and restore of the guest (RAM, VRAM, devices;
# goal: under 2 ms for the pair), see render_pass.cpp.
#   bench_render_pass [rounds, default 200]
add_executable(bench_render_pass ${CMAKE_CURRENT_LIST_DIR}/render_pass.cpp)
target_link_libraries(bench_render_pass PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_render_pass)
