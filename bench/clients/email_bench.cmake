# The bench reads the template the system ships and starts the SMTP sink of the tests.
target_compile_definitions(${BENCH_TARGET} PRIVATE QUILM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
