add_executable(bench_ws_gp0 ${CMAKE_CURRENT_LIST_DIR}/ws_gp0.cpp)
target_link_libraries(bench_ws_gp0 PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_ws_gp0)
