add_executable(bench_mdec ${CMAKE_CURRENT_LIST_DIR}/mdec.cpp)
target_link_libraries(bench_mdec PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_mdec)
