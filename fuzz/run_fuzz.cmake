# Builds a fuzz target with clang, gathers seeds and fuzzes for SECONDS.
# -DSOURCE_DIR=fuzz/opener -DBUILD_DIR=... -DTARGET=quillmar-opener-fuzz -DMAX_LEN=4096
# -DSECONDS=60, and -DSEAL_TOOL=quillmar-test-seal to add payloads sealed now.
foreach(var SOURCE_DIR BUILD_DIR TARGET MAX_LEN SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzz.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}"
          "-DCMAKE_CXX_COMPILER=${CLANGXX}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the clang fuzz build failed:\n${log}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" -j 2
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed:\n${log}")
endif()

# A fresh working corpus: the committed seeds, plus payloads sealed now
# where a seal tool is given.
set(corpus "${BUILD_DIR}/corpus")
file(REMOVE_RECURSE "${corpus}")
file(MAKE_DIRECTORY "${corpus}" "${BUILD_DIR}/artifacts")
file(GLOB seeds "${SOURCE_DIR}/seeds/*")
file(COPY ${seeds} DESTINATION "${corpus}")
set(texts
  "{}"
  "{\"device\":{\"brand\":\"generic\",\"label\":\"Caf\\u00e9\"},\"unique\":{\"core\":\"8\"}}"
  "{\"data\":{\"device\":{}},\"appList\":[\"a\",\"b\"]}")
set(n 0)
if(NOT DEFINED SEAL_TOOL)
  set(texts)
endif()
foreach(text IN LISTS texts)
  file(WRITE "${BUILD_DIR}/text.json" "${text}")
  foreach(mode raw base64 gzip)
    set(args)
    if(mode STREQUAL "base64")
      set(args --base64)
    elseif(mode STREQUAL "gzip")
      set(args --gzip-only)
    endif()
    execute_process(COMMAND "${SEAL_TOOL}" ${args}
      INPUT_FILE "${BUILD_DIR}/text.json" OUTPUT_FILE "${corpus}/sealed-${n}-${mode}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "sealing a seed failed")
    endif()
  endforeach()
  math(EXPR n "${n} + 1")
endforeach()

execute_process(
  COMMAND "${BUILD_DIR}/${TARGET}" "${corpus}"
          -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024 -max_len=${MAX_LEN}
          -print_final_stats=1 "-artifact_prefix=${BUILD_DIR}/artifacts/"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${rc}); see ${BUILD_DIR}/artifacts")
endif()
