# The peer of the call-summary page: SQLite in-process.
target_link_libraries(${BENCH_TARGET} PRIVATE sqlite3)
