# A short run of one fuzz target, as a test: every seed of its corpus once
# (committed reproducers among them), then SECONDS of fuzzing from there.
# New inputs and any crash go to SCRATCH, never into the corpus.
#   cmake -DTARGET=... -DSEEDS=dir [-DDICT=file] -DSCRATCH=dir -DSECONDS=n -P smoke.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/corpus)
set(ENV{PLANEFX_FUZZ_HISTORY} ${SCRATCH}/history)
set(dict "")
if(EXISTS ${DICT})
  set(dict -dict=${DICT})
endif()
execute_process(
  COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 ${dict}
    -artifact_prefix=${SCRATCH}/ ${SCRATCH}/corpus ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${status}); its findings are in ${SCRATCH}")
endif()
