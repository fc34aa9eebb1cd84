// Shared by the storage tests: a fresh working directory per test (the tables'
// root), settings the tests can set, and captured log lines.
#pragma once
#include "tests/common/work_dir.h"
#include <memory>
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/replication.h"
#include "storage/storage_config.h"
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace storage_test {

// Runs body in a forked child that ends with the body's result as its exit
// status: "exit N", or "signal N" when a signal ended the child.
inline std::string in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "no wait";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// In a child: no file may grow past bytes, and a write past that fails
// (EFBIG), as on a full disk, instead of ending the process.
inline bool limit_file_size(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit most{bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &most) == 0;
}

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
inline str t(const std::string& v) { return str(v.data(), int(v.size())); }

inline std::map<std::string, std::string>& settings() {
    static std::map<std::string, std::string> values;
    return values;
}

inline str read_setting(const str& name) {
    auto it = settings().find(s(name));
    return it == settings().end() ? str() : t(it->second);
}

inline bool& standby_flag() {
    static bool on = false;
    return on;
}

inline bool standby_reader() { return standby_flag(); }

// The root database client's two handlers at once, with the client "@"
// present; nullptr takes both back and the client with them.
inline void replication_provide(void (*row)(const str&, int, const std::map<str, str>&, const str&),
                                void (*row_delete)(const str&, int, const str&)) {
    replicate_row.provide(row);
    replicate_row_delete.provide(row_delete);
    root_database_client_set_present(row != nullptr);
}

class storage_dir_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> work;
    std::string dir;
    // What the area start functions registered, given back after the test.
    str (*previous_setting)(const str&) = nullptr;
    bool (*previous_checking)() = nullptr;
    bool (*previous_waiting)() = nullptr;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_storage_test");
        dir = work->path;
        settings().clear();
        standby_flag() = false;
        previous_setting = storage_setting.current();
        previous_checking = storage_failover_checking.current();
        previous_waiting = storage_failover_waiting.current();
        storage_setting.provide(read_setting);
        storage_failover_checking.provide(standby_reader);
        storage_failover_waiting.provide(standby_reader);
        storage_set_save_mongodb_url(str());
        replication_provide(nullptr, nullptr);
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
    void TearDown() override {
        log_set_level(log_general, str("0"));
        log_end();
        replication_provide(nullptr, nullptr);
        storage_setting.provide(previous_setting);
        storage_failover_checking.provide(previous_checking);
        storage_failover_waiting.provide(previous_waiting);
        work.reset();
    }

    static std::string file(const std::string& path) { return s(load_file(t(path), true)); }
    static bool file_exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    static std::vector<std::string> log_texts() {
        std::vector<std::string> out;
        for (const auto& r : log_buffer_global().records) out.push_back(s(r.text));
        return out;
    }
    static bool logged(const std::string& needle) {
        for (const auto& line : log_texts())
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }
};

}  // namespace storage_test
