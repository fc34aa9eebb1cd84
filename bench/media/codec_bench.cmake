# spandsp's G.722 and G.726 coders are the peers.
find_path(_spandsp_include spandsp.h PATHS /usr/include/x86_64-linux-gnu)
target_include_directories(${BENCH_TARGET} PRIVATE ${_spandsp_include})
target_link_libraries(${BENCH_TARGET} PRIVATE spandsp)
