# bcg729's encoder and decoder are the peers.
target_link_libraries(${BENCH_TARGET} PRIVATE bcg729)
