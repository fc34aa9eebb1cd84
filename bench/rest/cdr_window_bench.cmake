# The peer of the call record windows: SQLite in-process.
target_link_libraries(${BENCH_TARGET} PRIVATE sqlite3)
