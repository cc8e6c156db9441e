# The resident size of the real program over a long headless run (see
# resident.cpp); it runs build/.../tarnwheel, so it builds after it.
add_executable(bench_resident ${CMAKE_CURRENT_LIST_DIR}/resident.cpp)
psx_warnings(bench_resident)
if(TARGET tarnwheel)
  add_dependencies(bench_resident tarnwheel)
endif()
