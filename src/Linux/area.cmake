find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LINUX_EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(area_Linux PUBLIC X11::X11 X11::Xrandr X11::Xxf86vm PkgConfig::LINUX_EPOXY)
