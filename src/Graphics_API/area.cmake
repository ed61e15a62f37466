find_package(PkgConfig REQUIRED)
pkg_check_modules(GLAPI_EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(area_Graphics_API PUBLIC PkgConfig::GLAPI_EPOXY)
