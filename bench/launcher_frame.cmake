# A launcher dashboard frame at 1100x880 on the machine's GL (llvmpipe under
# a private Xvfb when no DISPLAY is set): UI build, render and finish; with
# the game pages, and optionally the built-in browser on a large folder.
add_executable(bench_launcher_frame ${CMAKE_CURRENT_LIST_DIR}/launcher_frame.cpp)
target_link_libraries(bench_launcher_frame PRIVATE ostrel_ui_pages ostrel_ui_script ostrel_ui_platform psx_host)
target_include_directories(bench_launcher_frame PRIVATE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(bench_launcher_frame PRIVATE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_COMPILE_DEFINITIONS>)
psx_warnings(bench_launcher_frame)
