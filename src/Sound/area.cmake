# Ogg Vorbis streams are decoded with the system's vorbisfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOUND_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(area_Sound PUBLIC PkgConfig::SOUND_VORBISFILE)
