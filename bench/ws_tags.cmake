add_executable(bench_ws_tags ${CMAKE_CURRENT_LIST_DIR}/ws_tags.cpp)
target_link_libraries(bench_ws_tags PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_ws_tags)
