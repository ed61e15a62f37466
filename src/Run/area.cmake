# The built-in image block is assembled into the program from its file.
set(RUNNER_BUILTIN_IMAGES ${CMAKE_SOURCE_DIR}/src/Run/BuiltinImages.bin)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Run/Run_BuiltinImages.cpp PROPERTIES
  OBJECT_DEPENDS ${RUNNER_BUILTIN_IMAGES}
  COMPILE_DEFINITIONS "RUNNER_BUILTIN_IMAGES=\"${RUNNER_BUILTIN_IMAGES}\"")
