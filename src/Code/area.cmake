# External calls go through libffi.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFI REQUIRED IMPORTED_TARGET libffi)
target_link_libraries(area_Code PUBLIC PkgConfig::FFI)

# The interpreter's hot loops slow down by a fifth or more when a branch lands
# across a 32-byte window, and where they land moves with any edit of the
# unit; padding such branches keeps timings steady.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag("-mbranches-within-32B-boundaries" RUNNER_CXX_BRANCH_WINDOWS)
check_cxx_compiler_flag("-Wa,-mbranches-within-32B-boundaries" RUNNER_AS_BRANCH_WINDOWS)
if(RUNNER_CXX_BRANCH_WINDOWS)
    target_compile_options(area_Code PRIVATE -mbranches-within-32B-boundaries)
elseif(RUNNER_AS_BRANCH_WINDOWS)
    target_compile_options(area_Code PRIVATE -Wa,-mbranches-within-32B-boundaries)
endif()

# Clang's undefined-behaviour checks turn the interpreter's dispatch into a
# unit that takes minutes to optimise and held the fuzz build's critical path;
# the fuzz build keeps AddressSanitizer here, and the test build (g++) keeps
# both sanitizers on this area.
if(RUNNER_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(area_Code PRIVATE -fno-sanitize=undefined)
endif()

# The entries from native code compile on their own so that the unity batches
# of the other units, the interpreter loop's among them, stay as they were.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Code/VM_Entry.cpp TARGET_DIRECTORY area_Code
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
