find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(area_Graphics PUBLIC PkgConfig::EPOXY PNG::PNG)
# Camera, matrix, display and screen units compile on their own so the unity batches of the other units stay as they were.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_Camera.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_CameraManager.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_CameraCache.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Matrix_Builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_MatrixStack.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Display_Builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_DisplaySettings.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/DisplayGui_Builtins.cpp
  ${CMAKE_SOURCE_DIR}/src/Graphics/Graphics_Screen.cpp
  TARGET_DIRECTORY area_Graphics
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
