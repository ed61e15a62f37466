find_package(GIF REQUIRED)
target_link_libraries(area_Buffer PUBLIC GIF::GIF)
