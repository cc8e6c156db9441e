# Runs a disc for FRAMES frames twice, once with the interpreter's fast
# paths and once with every instruction through the exact step
# (PSX_TEST_PLAIN_STEP), and requires every frame's clock, instruction
# count and RAM and VRAM hashes (PSX_TEST_FRAME_HASHES) and the final state
# to be the same; a difference names the first frame it shows in.
# -D TARNWHEEL, DISC, OUT (stem), FRAMES, and what run_tarnwheel.cmake takes
include(${CMAKE_CURRENT_LIST_DIR}/run_tarnwheel.cmake)
run_tarnwheel(${OUT}_fast.png "PSX_TEST_FRAME_HASHES=hashes.txt")
run_tarnwheel(${OUT}_plain.png "PSX_TEST_PLAIN_STEP=1;PSX_TEST_FRAME_HASHES=hashes.txt")
string(FIND "${tw_stdout}" "test switch PSX_TEST_PLAIN_STEP" switched)
if(switched EQUAL -1)
  message(FATAL_ERROR "the plain run did not take the exact step:\n${tw_stdout}")
endif()
file(STRINGS ${OUT}_fast.png.run/hashes.txt fast)
file(STRINGS ${OUT}_plain.png.run/hashes.txt plain)
list(LENGTH fast n_fast)
list(LENGTH plain n_plain)
# The run ends in the VBlank of frame FRAMES - 1, after its line.
math(EXPR want "${FRAMES} - 1")
if(n_fast LESS want OR NOT n_fast EQUAL n_plain)
  message(FATAL_ERROR "${n_fast} frames hashed by the fast run and ${n_plain} by the exact step, "
    "${want} wanted, on ${DISC}")
endif()
math(EXPR last "${n_fast} - 1")
foreach(i RANGE ${last})
  list(GET fast ${i} a)
  list(GET plain ${i} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "fast path and exact step part at a frame of ${DISC}:\nfast:  ${a}\nplain: ${b}")
  endif()
endforeach()
file(READ ${OUT}_fast.png.state fast_state)
file(READ ${OUT}_plain.png.state plain_state)
if(NOT fast_state STREQUAL plain_state)
  message(FATAL_ERROR "fast path and exact step end in different states on ${DISC}:\n"
    "fast:\n${fast_state}\nplain:\n${plain_state}")
endif()
list(GET fast ${last} final)
message(STATUS "${n_fast} frames alike; the last: ${final}")
