# Boots a disc to a frame twice, once with the devices left behind between
# the accesses that need none of them brought to now, once with every device
# access serving them (PSX_TEST_SERVICE_EVERY_ACCESS), and requires the same
# frame, console, clock, instruction counts, pc, RAM hash and GPU list walk.
# -D TARNWHEEL, DISC, OUT (stem), FRAMES, and what run_tarnwheel.cmake takes
include(${CMAKE_CURRENT_LIST_DIR}/run_tarnwheel.cmake)
run_tarnwheel(${OUT}_lazy.png "")
run_tarnwheel(${OUT}_every.png "PSX_TEST_SERVICE_EVERY_ACCESS=1")
string(FIND "${tw_stdout}" "test switch PSX_TEST_SERVICE_EVERY_ACCESS" switched)
if(switched EQUAL -1)
  message(FATAL_ERROR "the reference run did not serve at every access:\n${tw_stdout}")
endif()
file(READ ${OUT}_lazy.png.state lazy)
file(READ ${OUT}_every.png.state every)
if(NOT lazy MATCHES "instructions [1-9][0-9]*")
  message(FATAL_ERROR "no guest instructions counted:\n${lazy}")
endif()
if(NOT lazy STREQUAL every)
  message(FATAL_ERROR "served lazily and at every access, ${DISC} ends in different states:\nlazy:\n${lazy}\nevery access:\n${every}")
endif()
foreach(f .png .png.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}_lazy${f} ${OUT}_every${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "served lazily and at every access, ${OUT}_lazy${f} and ${OUT}_every${f} differ")
  endif()
endforeach()
