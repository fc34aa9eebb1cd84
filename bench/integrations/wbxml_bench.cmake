# libwbxml2 (Debian libwbxml2-dev) turns the same WBXML answers into XML for comparison.
target_include_directories(${BENCH_TARGET} PRIVATE /usr/include/libwbxml-1.0)
target_link_libraries(${BENCH_TARGET} PRIVATE wbxml2)
