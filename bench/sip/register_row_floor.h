// The floor under what a first registration costs beyond its SIP work: the
// registrar stamps the extension's last call time, which replaces that
// extension's row file (about 2.6 kB) in a folder of one file per extension
// (the binding itself is kept in memory until its expiry is due on disk;
// strace of quilmd under the register benchmark counts one replaced file per
// registration). This is the least program making the same file system
// calls the row applier makes for it behind a synced log: a temporary made
// exclusively, written and closed, the old file held by an O_PATH descriptor
// and checked to be a file, the two names exchanged, the temporary (now the
// old inode) removed, the held descriptor closed, and one syncfs per 512
// files.
#pragma once
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace register_floor {

inline double cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

inline bool write_file(const std::string& path, const std::string& text, int flags) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && ok;
}

// CPU microseconds per replaced file, measured over `files` registrations
// in a new folder below `folder`; negative when a file call failed.
inline double stamp_us(const std::string& folder, int files) {
    std::string dir = folder + "/extensions";
    if (mkdir(dir.c_str(), 0755) != 0) return -1;
    std::string text(2600, 'x');
    for (int i = 1; i <= files; i++)
        if (!write_file(dir + "/" + std::to_string(i) + ".xml", text, O_CREAT | O_TRUNC)) return -1;
    sync();
    int held_dir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held_dir < 0) return -1;
    double before = cpu_us();
    for (int i = 1; i <= files; i++) {
        std::string path = dir + "/" + std::to_string(i) + ".xml";
        std::string temporary = path + ".tmp-1-" + std::to_string(i);
        if (!write_file(temporary, text, O_CREAT | O_EXCL)) return -1;
        int held = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat old_file;
        if (held < 0 || fstat(held, &old_file) != 0 || !S_ISREG(old_file.st_mode)) return -1;
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) return -1;
        if (unlink(temporary.c_str()) != 0) return -1;
        close(held);
        if (i % 512 == 0) syncfs(held_dir);
    }
    syncfs(held_dir);
    double us = (cpu_us() - before) / files;
    close(held_dir);
    return us;
}

}  // namespace register_floor
