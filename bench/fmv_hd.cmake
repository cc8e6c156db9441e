add_executable(bench_fmv_hd ${CMAKE_CURRENT_LIST_DIR}/fmv_hd.cpp)
target_link_libraries(bench_fmv_hd PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_fmv_hd)
