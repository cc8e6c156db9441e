# How long a live internal-scale step takes on the machine's GL.
add_executable(bench_gl_dynres ${CMAKE_CURRENT_LIST_DIR}/gl_dynres.cpp)
target_link_libraries(bench_gl_dynres PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_gl_dynres)
