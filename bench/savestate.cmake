# Save-state speed on a 3D guest program: a compressed slot file's save and
# load and a raw snapshot into a reused buffer, each beside its goal (see
# bench_savestate.cpp).
#   bench_savestate <bios> <disc> [frames, default 300]
add_executable(bench_savestate ${CMAKE_CURRENT_LIST_DIR}/bench_savestate.cpp)
target_link_libraries(bench_savestate PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
target_include_directories(bench_savestate PRIVATE ${CMAKE_SOURCE_DIR}/tests/states)
psx_warnings(bench_savestate)
