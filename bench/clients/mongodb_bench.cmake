# The peers: OpenSSL's libcrypto (PBKDF2) and libbson (Debian libbson-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBBSON REQUIRED IMPORTED_TARGET libbson-1.0)
target_link_libraries(${BENCH_TARGET} PRIVATE crypto PkgConfig::LIBBSON)
