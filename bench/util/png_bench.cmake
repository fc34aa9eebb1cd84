# libpng (Debian libpng-dev) writes the same chart for comparison.
target_link_libraries(${BENCH_TARGET} PRIVATE png z)
