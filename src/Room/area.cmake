# The room draw compiles apart from the step's unity unit, so that the
# batches of the other units stay as they were.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Room/Room_Draw.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Room/Room_DrawElements.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
