# A stereo pair on the OpenGL renderer at 1x (llvmpipe under a private
# Xvfb): goal under 80% of a guest frame period, ratio printed, see
# gl_render_stereo.cpp.
#   bench_gl_render_stereo [pairs, default 100]
add_executable(bench_gl_render_stereo ${CMAKE_CURRENT_LIST_DIR}/gl_render_stereo.cpp)
target_link_libraries(bench_gl_render_stereo PRIVATE psx_startup psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_gl_render_stereo)
