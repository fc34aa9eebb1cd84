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
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace storage_test {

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

class storage_dir_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> work;
    std::string dir;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_storage_test");
        dir = work->path;
        settings().clear();
        standby_flag() = false;
        storage_set_setting_reader(read_setting);
        storage_set_failover_readers(standby_reader, standby_reader);
        storage_set_save_mongodb_url(str());
        replication_install(nullptr, nullptr);
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
    void TearDown() override {
        log_set_level(log_general, str("0"));
        log_end();
        replication_install(nullptr, nullptr);
        storage_set_setting_reader(nullptr);
        storage_set_failover_readers(nullptr, nullptr);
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
