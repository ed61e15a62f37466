find_package(OpenSSL REQUIRED)
target_link_libraries(area_Support PRIVATE OpenSSL::Crypto)
