# The bench reads the zone fixture of the tests.
target_compile_definitions(${BENCH_TARGET} PRIVATE QUILM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
