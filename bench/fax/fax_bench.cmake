# libtiff's Group 3 coder is the peer of the T.4 comparisons.
target_link_libraries(${BENCH_TARGET} PRIVATE tiff)
