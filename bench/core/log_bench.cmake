# The peer logger: spdlog as Debian ships it (libspdlog-dev, with libfmt-dev).
find_package(spdlog REQUIRED)
target_link_libraries(${BENCH_TARGET} PRIVATE spdlog::spdlog)
