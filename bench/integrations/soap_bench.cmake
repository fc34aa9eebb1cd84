# libxml2 (Debian libxml2-dev) parses the same SOAP requests and writes their answers for comparison.
target_include_directories(${BENCH_TARGET} PRIVATE /usr/include/libxml2)
target_link_libraries(${BENCH_TARGET} PRIVATE xml2)
