// Shared by the benchmark programs that work on tables: a fresh folder under
// /tmp as the working directory, so no run sees another run's rows. The
// folder goes on every way out of the program (a return from main, exit, or
// SIGTERM, SIGINT or SIGHUP, as a bounded run is stopped with), since some
// hold hundreds of megabytes.
#pragma once
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

inline str no_setting(const str&) { return str(); }

struct scratch_folder {
    char path[256] = {};
    pid_t owner = 0;   // a forked child leaves the folder to its parent
};

inline scratch_folder& current_scratch_folder() {
    static scratch_folder f;
    return f;
}

// Only calls that are safe in a signal handler: rm runs in a child.
inline void remove_scratch_folder() {
    scratch_folder& f = current_scratch_folder();
    if (f.path[0] == 0 || f.owner != getpid()) return;
    if (chdir("/tmp") != 0) return;
    pid_t child = fork();
    if (child == 0) {
        char rm[] = "rm", flags[] = "-rf";
        char* argv[] = {rm, flags, f.path, nullptr};
        execv("/bin/rm", argv);
        _exit(127);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    f.path[0] = 0;
}

inline void scratch_folder_signal(int signal) {
    remove_scratch_folder();
    _exit(128 + signal);
}

// Enters a new folder /tmp/<prefix>XXXXXX and answers its path; empty when
// it cannot be made.
inline std::string enter_scratch_folder(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(name.data()) || chdir(name.c_str()) != 0) return std::string();
    scratch_folder& f = current_scratch_folder();
    if (f.path[0] == 0 && name.size() < sizeof f.path) {
        memcpy(f.path, name.c_str(), name.size() + 1);
        f.owner = getpid();
        atexit(remove_scratch_folder);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, scratch_folder_signal);
    }
    return name;
}

// The catalogue's tables in a new folder, every storage setting empty and no
// progress lines on standard output.
inline std::string scratch_tables(const char* prefix) {
    std::string folder = enter_scratch_folder(prefix);
    if (folder.empty()) return folder;
    storage_setting.provide(no_setting);
    set_server_start_time(usec_time(1));
    load_tables();
    return folder;
}

// The same as the daemon has them: a settings file read, the log started and
// silenced, then the tables.
inline std::string scratch_installation(const char* prefix) {
    std::string folder = enter_scratch_folder(prefix);
    if (folder.empty()) return folder;
    settings_file_name = str("pbx.xml");
    log_start();
    log_set_stderr(false);
    settings_clear();
    settings_load();
    load_tables();
    for (int c = 0; c < log_category_count; c++) log_set_level(c, str("0"));
    return folder;
}

}  // namespace bench
