# The room draw reaches the device's view set-up, whose ViewArea is another
# type than the event passes' ViewArea that the step uses: keep it out of the
# step's unity unit.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Room/Room_Draw.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/Room/Room_DrawElements.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
