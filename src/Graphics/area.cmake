find_package(PkgConfig REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(area_Graphics PUBLIC PkgConfig::EPOXY PNG::PNG)
