# What one outgoing-evidence capture holds the emulation thread for, and
# what an idle autocapture check costs per frame (see overlay_capture.cpp).
add_executable(bench_overlay_capture ${CMAKE_CURRENT_LIST_DIR}/overlay_capture.cpp)
target_include_directories(bench_overlay_capture PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src ${CMAKE_SOURCE_DIR}/runtime/src/dynamic)
target_link_libraries(bench_overlay_capture PRIVATE psx_core psx_generated_game psx_generated_bios Threads::Threads)
psx_warnings(bench_overlay_capture)
