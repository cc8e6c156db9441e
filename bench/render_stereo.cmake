# A stereo pair over the render-pass transaction, CPU side (no renderer
# hosting passes): goal under 80% of a guest frame period, see
# render_stereo.cpp.
#   bench_render_stereo [pairs, default 200]
add_executable(bench_render_stereo ${CMAKE_CURRENT_LIST_DIR}/render_stereo.cpp)
target_link_libraries(bench_render_stereo PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_render_stereo)
