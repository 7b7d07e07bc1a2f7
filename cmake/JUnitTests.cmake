# One CTest test per JUnit class: every *Test.java under SOURCE_DIR becomes
# PREFIX.<class>, run by tests/java/run-junit with the JVM options given.
# REAPED runs it under quillmar-reaper, for suites whose JVM loads the library
# and so starts its commands.
#
#   quillmar_add_junit_tests(PREFIX module SOURCE_DIR src TIMEOUT 120
#                            JVM_OPTIONS -cp "${classpath}")
function(quillmar_add_junit_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "REAPED" "PREFIX;SOURCE_DIR;TIMEOUT" "JVM_OPTIONS")
  set(runner "${PROJECT_SOURCE_DIR}/tests/java/run-junit" "${Java_JAVA_EXECUTABLE}")
  if(arg_REAPED)
    list(PREPEND runner $<TARGET_FILE:quillmar-reaper>)
  endif()
  file(GLOB_RECURSE files RELATIVE "${arg_SOURCE_DIR}"
       CONFIGURE_DEPENDS "${arg_SOURCE_DIR}/*Test.java")
  foreach(file ${files})
    string(REGEX REPLACE "\\.java$" "" path "${file}")
    string(REPLACE "/" "." class "${path}")
    get_filename_component(name "${path}" NAME)
    add_test(NAME ${arg_PREFIX}.${name}
      COMMAND ${runner} ${arg_JVM_OPTIONS} -- --select-class "${class}")
    set_tests_properties(${arg_PREFIX}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endforeach()
endfunction()
