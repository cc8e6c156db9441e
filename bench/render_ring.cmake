# Hand-off of one frame of renderer operations through the render-thread ring.
add_executable(bench_render_ring ${CMAKE_CURRENT_LIST_DIR}/render_ring.cpp)
target_link_libraries(bench_render_ring PRIVATE psx_core psx_generated_game psx_generated_bios)
psx_warnings(bench_render_ring)
