# libxml2 (Debian libxml2-dev) writes the same key elements for comparison.
target_include_directories(${BENCH_TARGET} PRIVATE /usr/include/libxml2)
target_link_libraries(${BENCH_TARGET} PRIVATE xml2)
