# The image decoders: libpng, libjpeg(-turbo) and giflib.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
target_link_libraries(area_Graphics_API PUBLIC PNG::PNG JPEG::JPEG GIF::GIF)

find_package(PkgConfig REQUIRED)
pkg_check_modules(GLAPI_EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(area_Graphics_API PUBLIC PkgConfig::GLAPI_EPOXY)
