# The kind predicates, the method values and the sequence built-ins compile
# on their own so that the unity batches of the other units stay as they were.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/src/Function/Kind_Builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/Function/Method_Builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/Function/Sequence_Builtins.cpp
  TARGET_DIRECTORY area_Function
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
