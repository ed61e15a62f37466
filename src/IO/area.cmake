# Zip archives are read through libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(area_IO PUBLIC PkgConfig::LIBZIP)
