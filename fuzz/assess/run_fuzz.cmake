# Builds the fuzz target with clang and fuzzes for SECONDS from the seeds.
# -DSOURCE_DIR=fuzz/assess -DBUILD_DIR=... -DSECONDS=60
foreach(var SOURCE_DIR BUILD_DIR SECONDS)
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

# A fresh working corpus from the committed seeds.
set(corpus "${BUILD_DIR}/corpus")
file(REMOVE_RECURSE "${corpus}")
file(MAKE_DIRECTORY "${corpus}" "${BUILD_DIR}/artifacts")
file(GLOB seeds "${SOURCE_DIR}/seeds/*")
file(COPY ${seeds} DESTINATION "${corpus}")

execute_process(
  COMMAND "${BUILD_DIR}/quillmar-assess-fuzz" "${corpus}"
          -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024 -max_len=8192
          -print_final_stats=1 "-artifact_prefix=${BUILD_DIR}/artifacts/"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (exit ${rc}); see ${BUILD_DIR}/artifacts")
endif()
