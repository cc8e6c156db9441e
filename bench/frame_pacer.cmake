# How close the frame pacer's waits end to their deadlines.
add_executable(bench_frame_pacer ${CMAKE_CURRENT_LIST_DIR}/frame_pacer.cpp)
target_link_libraries(bench_frame_pacer PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_frame_pacer)
