# The largest SIO ring replies over full rings, timed on the main thread
# against three 60 Hz frames (debug_sio_rings.cpp).
add_executable(bench_debug_sio_rings ${CMAKE_CURRENT_LIST_DIR}/debug_sio_rings.cpp)
target_include_directories(bench_debug_sio_rings PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src)
target_link_libraries(bench_debug_sio_rings PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_debug_sio_rings)
