# Short runs of the crash trials and of the load soak against the real
# program (bench/crash_trials.py, bench/soak.py): every test run checks that
# writes acknowledged before a SIGKILL survive it and that concurrent clients
# get no errors. The full runs are bench/crash_trials.sh and bench/soak.sh.
# Each run picks a new random seed and prints it, so a failure can be replayed
# with --seed.
if(TAMRISK_TESTS)
  find_program(TAMRISK_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TAMRISK_PYTHON)
    add_test(NAME crash_trials_short
             COMMAND ${TAMRISK_PYTHON} ${CMAKE_SOURCE_DIR}/bench/crash_trials.py
                     --program $<TARGET_FILE:tamrisk> --trials 10)
    add_test(NAME soak_short
             COMMAND ${TAMRISK_PYTHON} ${CMAKE_SOURCE_DIR}/bench/soak.py
                     --program $<TARGET_FILE:tamrisk> --clients 8 --seconds 5 --seed-tasks 100)
    set_tests_properties(crash_trials_short soak_short PROPERTIES TIMEOUT 300 LABELS reliability)
  else()
    message(STATUS "reliability runs: no /usr/bin/python3; the crash trials and the soak are not run")
  endif()
endif()
