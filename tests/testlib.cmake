# A small shared library for the native-library loading tests; its path
# reaches the test programs as RUNNER_TEST_NATIVE_LIB (support/BuildPaths.h).
add_library(runner_test_native SHARED ${CMAKE_CURRENT_LIST_DIR}/support/native_testlib.c)
set_target_properties(runner_test_native PROPERTIES PREFIX "" OUTPUT_NAME "native_testlib")
set_property(SOURCE support/BuildPaths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "NATIVE_TEST_LIB_PATH=\"$<TARGET_FILE:runner_test_native>\"")

function(runner_test_native_dependencies)
  foreach(program test_Support test_Code test_Extension test_Function)
    if(TARGET ${program})
      add_dependencies(${program} runner_test_native)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL runner_test_native_dependencies)
