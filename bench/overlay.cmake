# Native overlay dispatch against the interpreter (see overlay.cpp); uses
# the overlay tests' guest loop and fixture library.
if(TARGET overlay_fixtures)
  add_executable(bench_overlay ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp)
  target_link_libraries(bench_overlay PRIVATE psx_core psx_generated_game psx_generated_bios)
  target_include_directories(bench_overlay PRIVATE ${PROJECT_SOURCE_DIR}/runtime/src/dynamic)
  target_compile_definitions(bench_overlay PRIVATE PSX_OVL_DIR="${CMAKE_BINARY_DIR}/tests/dynamic/overlay/ovl")
  add_dependencies(bench_overlay overlay_fixtures)
  psx_warnings(bench_overlay)
endif()
