# The bench reads the report template the system ships.
target_compile_definitions(${BENCH_TARGET} PRIVATE QUILM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
