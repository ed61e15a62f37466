# External calls go through libffi.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFI REQUIRED IMPORTED_TARGET libffi)
target_link_libraries(area_Code PUBLIC PkgConfig::FFI)
