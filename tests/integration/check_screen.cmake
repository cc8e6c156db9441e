# The colour bars captured plainly and with PSX_SCREEN naming each screen:
# every mapped capture must equal the numpy model's mapping of the plain one.
# -D TARNWHEEL, DISC, OUT, FRAMES, REFERENCE (colour_reference.py).
include(${CMAKE_CURRENT_LIST_DIR}/run_tarnwheel.cmake)

run_tarnwheel(${OUT} "PSX_SCREEN=raw")
foreach(screen crt composite trinitron)
  run_tarnwheel(${OUT}.${screen}.png "PSX_SCREEN=${screen}")
  execute_process(COMMAND /usr/bin/python3 ${REFERENCE} capture ${OUT} ${OUT}.${screen}.png ${screen}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${screen} capture is not the model's mapping of the plain one:\n${o}${e}")
  endif()
  message(STATUS "${o}")
endforeach()
