// Shared by the storage benchmarks: running a statement on the SQLite peer,
// where any failure ends the benchmark, and the end of a timed run of bare
// file writes.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

inline void sqlite_exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        exit(1);
    }
}

// A run of `count` writes into the directory that began at t0, ended by one
// sync of the directory's file system: writes per second including that sync.
// The directory goes afterwards.
inline double synced_rate_and_remove(const std::string& directory, long count,
                                     std::chrono::steady_clock::time_point t0) {
    int d = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (d >= 0) {
        syncfs(d);
        close(d);
    }
    double rate = double(count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string remove = "rm -rf " + directory;
    if (system(remove.c_str()) != 0) {}
    return rate;
}
