// Shared by the benchmark programs that work on tables: a fresh folder under
// /tmp as the working directory, so no run sees another run's rows.
#pragma once
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace bench {

inline str no_setting(const str&) { return str(); }

// Enters a new folder /tmp/<prefix>XXXXXX and answers its path; empty when
// it cannot be made.
inline std::string enter_scratch_folder(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(name.data()) || chdir(name.c_str()) != 0) return std::string();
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
