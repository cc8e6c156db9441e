add_executable(bench_gl_hiw ${CMAKE_CURRENT_LIST_DIR}/gl_hiw.cpp)
target_link_libraries(bench_gl_hiw PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_gl_hiw)
