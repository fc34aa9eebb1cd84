# libxml2's push parser (Debian libxml2-dev) parses the same document in the same chunks.
target_include_directories(${BENCH_TARGET} PRIVATE /usr/include/libxml2)
target_link_libraries(${BENCH_TARGET} PRIVATE xml2)
