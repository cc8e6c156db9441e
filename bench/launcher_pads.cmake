# Listing and polling eight virtual gamepads per launcher frame (see
# bench_launcher_pads.cpp).
add_executable(bench_launcher_pads ${CMAKE_CURRENT_LIST_DIR}/bench_launcher_pads.cpp)
target_link_libraries(bench_launcher_pads PRIVATE ostrel_ui_input SDL2::SDL2)
psx_warnings(bench_launcher_pads)
