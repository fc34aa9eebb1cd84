// Shared by the storage benchmarks: running a statement on the SQLite peer,
// where any failure ends the benchmark.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

inline void sqlite_exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        exit(1);
    }
}
