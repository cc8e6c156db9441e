# Rewind's cost on a 3D guest program (host time of the same run with and
# without rewind at its default interval) and the save-state menu's redraw
# with twelve thumbnails (see bench_rewind.cpp).
#   bench_rewind <bios> <disc> [frames, default 600] [off|on|whole|""] [runs of each, default 5]
add_executable(bench_rewind ${CMAKE_CURRENT_LIST_DIR}/bench_rewind.cpp)
target_link_libraries(bench_rewind PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
target_include_directories(bench_rewind PRIVATE ${CMAKE_SOURCE_DIR}/tests/states)
psx_warnings(bench_rewind)
