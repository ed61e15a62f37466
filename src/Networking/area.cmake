find_package(CURL REQUIRED)
target_link_libraries(area_Networking PUBLIC CURL::libcurl)
