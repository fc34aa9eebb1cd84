// A replay of one SOAP CreateAccount of an extension with ten settings as
// quilmd does it: the system calls and memory moves that strace -f counted
// in soap_bench over its 10,000 creations (per creation, rounded), done by one
// thread and nothing else:
//   the rows: 9 files made unnamed (O_TMPFILE), written whole, linked under
//     their names and closed: the account's users row (1,050 bytes), its
//     extensions row (890), its user_alias row (150) and the 6 extlog entries
//     of its extension settings (105 each), each in its table's directory;
//     6 of them get their writeback started (sync_file_range) as the save
//     log's applier does in a pass of many files;
//   the save log: the request's records (each row's name and whole text) put
//     into the log of each of the 4 directories, one write each;
//   the syncs: an fdatasync of a log every 40 creations and a syncfs every
//     500 (the applier's passes);
// every row a file of its own and its save in a log synced within its pass,
// as the tables keep them. The next-id files, the disk table's index
// journal and the parsing, cells and texts of the request are left out:
// quilmd writes the next-id files once a pass, the journal a few hundred
// times in all. Its CPU time per creation is printed for information: it
// makes the files the way quilmd's tables do, so it is no floor and never the
// line's budget.
#pragma once
#include "bench/core/stable_rounds.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace create_account_floor {

struct row_kind {
    const char* table;
    int count, bytes;
};
constexpr row_kind rows[] = {{"users", 1, 1050}, {"extensions", 1, 890}, {"user_alias", 1, 150}, {"extlog", 6, 105}};
constexpr int started_writebacks = 6, creations_per_log_sync = 40, creations_per_syncfs = 500;

inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU milliseconds per creation of the least work of that many creations,
// made in a fresh folder under /tmp (where the benchmark keeps its tables); 0
// when a file could not be made.
inline double per_creation_ms(int creations) {
    char tmpl[] = "/tmp/quilm_create_account_floor_XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "create_account_floor: no folder under /tmp: %s\n", strerror(errno));
        return 0;
    }
    std::string dir = tmpl;
    constexpr int kinds = int(sizeof rows / sizeof rows[0]);
    std::string dirs[kinds];
    int logs[kinds];
    bool ok = true;
    for (int k = 0; k < kinds; k++) {
        dirs[k] = dir + "/" + rows[k].table;
        mkdir(dirs[k].c_str(), 0755);
        logs[k] = open((dirs[k] + "/save.log").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (logs[k] < 0) ok = false;
    }
    if (!ok) fprintf(stderr, "create_account_floor: could not make its files: %s\n", strerror(errno));
    char text[2048], record[8192], self[40], name[4200];
    memset(text, 'r', sizeof text);
    double start = thread_cpu_ms();
    long row_number[kinds] = {};
    for (int c = 0; ok && c < creations; c++) {
        for (int k = 0; k < kinds; k++) {
            size_t n = size_t(rows[k].count) * size_t(rows[k].bytes + 40);
            memcpy(record, text, n < sizeof text ? n : sizeof text);
            if (write(logs[k], record, n) != ssize_t(n)) ok = false;
        }
        int started = 0;
        for (int k = 0; k < kinds; k++)
            for (int i = 0; i < rows[k].count; i++) {
                int fd = open(dirs[k].c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
                if (fd < 0 || write(fd, text, size_t(rows[k].bytes)) != ssize_t(rows[k].bytes)) ok = false;
                if (started++ < started_writebacks) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
                snprintf(name, sizeof name, "%s/%ld.xml", dirs[k].c_str(), ++row_number[k]);
                if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) ok = false;
                if (fd >= 0) close(fd);
            }
        if (c % creations_per_log_sync == 0) fdatasync(logs[(c / creations_per_log_sync) % kinds]);
        if (c % creations_per_syncfs == 0) syncfs(logs[0]);
    }
    double used = thread_cpu_ms() - start;
    for (int fd : logs)
        if (fd >= 0) close(fd);
    std::string remove = "rm -rf " + dir;
    if (system(remove.c_str()) != 0) fprintf(stderr, "create_account_floor: could not remove %s\n", dir.c_str());
    if (!ok) {
        fprintf(stderr, "create_account_floor: a row file or log record was not written\n");
        return 0;
    }
    return used / creations;
}

// The creations of a round.
inline int round_creations() { return bench::sized(2000, 100); }

// The least of three rounds.
inline double floor_ms(int creations = round_creations()) {
    return bench::least_of_rounds(3, [&] { return per_creation_ms(creations); });
}

}  // namespace create_account_floor
