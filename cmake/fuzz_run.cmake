# One bounded fuzzer run (cmake -P): FUZZER, SEEDS (the corpus in the source
# tree), WORK (a folder of the build that the run may grow) and SECONDS.
# Fails when the fuzzer finds a crash, a leak or a hang.
file(MAKE_DIRECTORY ${WORK})
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK})
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -max_len=65536 -print_final_stats=1 -artifact_prefix=${WORK}/../ ${WORK}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); its input is beside ${WORK}")
endif()
