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

# The stand-in storefront library, built twice as "libsteam_api.so" in
# folders of their own: whole, and without the pump and call-result entry
# points. Their paths reach the tests through support/BuildPaths.h.
foreach(variant fake_steam fake_steam_partial)
  add_library(${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/support/fake_steam/FakeSteamApi.cpp)
  target_include_directories(${variant} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(${variant} PROPERTIES OUTPUT_NAME "steam_api" NO_SONAME ON POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant})
endforeach()
target_compile_definitions(fake_steam_partial PRIVATE FAKE_STEAM_PARTIAL=1)
set_property(SOURCE support/BuildPaths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "FAKE_STEAM_LIB_PATH=\"$<TARGET_FILE:fake_steam>\""
  "FAKE_STEAM_PARTIAL_LIB_PATH=\"$<TARGET_FILE:fake_steam_partial>\"")

function(runner_fake_steam_dependencies)
  if(TARGET test_Steam)
    add_dependencies(test_Steam fake_steam fake_steam_partial)
  endif()
endfunction()
cmake_language(DEFER CALL runner_fake_steam_dependencies)
