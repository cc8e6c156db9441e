add_executable(bench_image ${CMAKE_CURRENT_LIST_DIR}/image.cpp)
target_link_libraries(bench_image PRIVATE ostrel_image_core)
psx_warnings(bench_image)
