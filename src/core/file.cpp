#include "core/file.h"
#include "core/file_flusher.h"
#include "core/log.h"
#include "core/pool.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int write_piece = 262144;       // writes go out in pieces of 256 KiB
constexpr int chunk_piece = 65280;        // 255 * 256: one pool buffer for builder reads
constexpr int unsized_piece = 2048;       // files whose size the system does not report
constexpr int unsized_range_pieces = 100;

bool want_log() { return log_enabled(log_general, 1); }

void log_line(const char* before, const str& path, const char* after = nullptr) {
    str line(before);
    line += path;
    if (after) line += after;
    log_message(log_general, 1, 0, line, empty_str);
}

// A copy with the terminating zero the operating system wants.
str c_path(const str& path) {
    str z(path);
    z += zero_byte_str;
    return z;
}

// The normalised path, or empty (with a log line unless quiet) when the path is
// empty or leaves the root directory.
str checked_path(const str& path, bool quiet) {
    if (path.empty()) return str();
    str p = normalize_path(path);
    if (p.empty() && !quiet && want_log()) log_line("Refusing path outside the root directory: ", path);
    return p;
}

bool write_fully(int fd, const char* data, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        int64_t piece = count - done < write_piece ? count - done : write_piece;
        ssize_t w = write(fd, data + done, size_t(piece));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
    }
    return true;
}

int open_created(const str& normalised, int flags) {
    str z = c_path(normalised);
    int fd;
    do fd = open(z.data(), flags | O_CLOEXEC, file_create_mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool make_directory(const str& normalised) {
    str z = c_path(normalised);
    return mkdir(z.data(), directory_create_mode) == 0;
}

void note_directory_change(const str& dir);

// A directory made here is a new entry in its parent, which must reach stable
// storage like any file the write puts there.
void make_parents(const str& p) {
    for (int i = 1; i < p.length(); i++) {
        if (p.at(i) != '/' || !make_directory(p.left(i))) continue;
        int slash = -1;
        for (int k = i - 1; k >= 0; k--)
            if (p.at(k) == '/') { slash = k; break; }
        str parent = slash < 0 ? str(".") : slash == 0 ? str("/") : p.left(slash);
        note_directory_change(parent);
    }
}

bool stat_path(const str& path, struct stat& st) {
    str p = checked_path(path, true);
    if (p.empty()) return false;
    str z = c_path(p);
    return stat(z.data(), &st) == 0;
}

str directory_of(const str& p) {
    int slash = -1;
    for (int i = p.length() - 1; i >= 0; i--)
        if (p.at(i) == '/') { slash = i; break; }
    return slash < 0 ? str(".") : slash == 0 ? str("/") : p.left(slash);
}

void sync_directory_now(const str& dir) {
    str z = c_path(dir);
    int fd = open(z.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    file_sync().sync_directory(fd);
    close(fd);
}

// The changed entries of a directory reach stable storage: at once in the
// synchronous mode, else in the flusher's next pass.
void note_directory_change(const str& dir) {
    if (file_flusher_synchronous()) {
        sync_directory_now(dir);
        return;
    }
    str z = c_path(dir);
    file_flusher_hand_over_directory(z.data());
}

// Holds the inode that a rename or removal is about to let go: freeing its
// blocks can take milliseconds, which a helper thread spends instead of the
// caller. -1 when there is nothing to hold.
int hold_inode(const str& normalised) {
    str z = c_path(normalised);
    return open(z.data(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Puts the temporary file under the target's name. An existing target is
// swapped with it rather than renamed over: ext4 (auto_da_alloc) allocates and
// starts writing the new file's blocks inside a rename that replaces a file,
// which stalls the caller for milliseconds, while an exchange does not. After
// the swap the temporary name holds the old contents (a leftover the clean-up
// removes, should we die before the unlink). Only a regular file is swapped:
// anything else must refuse the replacement as rename does. held is the
// target's descriptor (-1: no target). False with errno as rename's.
bool replace_by_temp(const char* tmp, const char* target, int held) {
    struct stat st;
    if (held >= 0 && fstat(held, &st) == 0 && S_ISREG(st.st_mode)) {
        if (renameat2(AT_FDCWD, tmp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
            unlink(tmp);
            return true;
        }
        // A file system without exchange, or the target went away meanwhile.
        if (errno != EINVAL && errno != ENOENT && errno != ENOSYS) return false;
    }
    return rename(tmp, target) == 0;
}

// "<target>.tmp-<pid>-<n>": the one naming rule of the atomic write's
// temporary files, which the leftover clean-up recognises.
const char temp_marker[] = ".tmp-";
constexpr int temp_marker_length = 5;

// The process's id, asked for once (and again in a forked child).
int cached_pid = 0;

int process_id() {
    static bool hooked = [] {
        pthread_atfork(nullptr, nullptr, [] { cached_pid = 0; });
        return true;
    }();
    (void)hooked;
    int pid = __atomic_load_n(&cached_pid, __ATOMIC_RELAXED);
    if (pid == 0) {
        pid = int(getpid());
        __atomic_store_n(&cached_pid, pid, __ATOMIC_RELAXED);
    }
    return pid;
}

str temp_name_for(const str& p) {
    static unsigned counter = 0;   // both threads may write files
    char suffix[48];
    int n = snprintf(suffix, sizeof suffix, "%s%d-%u", temp_marker, process_id(),
                     __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED));
    str tmp = p;
    tmp.append(suffix, n);
    return tmp;
}

}  // namespace

int64_t read_fully(int fd, char* buf, int64_t count, int64_t offset) {
    int64_t got = 0;
    while (got < count) {
        ssize_t r = offset >= 0 ? pread(fd, buf + got, size_t(count - got), off_t(offset + got))
                                : read(fd, buf + got, size_t(count - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

str normalize_path(const str& path) {
    int n = path.length();
    if (n == 0) return str();
    const char* s = path.data();
    bool absolute = s[0] == '/' || s[0] == '\\';
    // segments as (start, length) of the cleaned text
    str clean;
    char* out = clean.writable(n);
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] == 0) continue;
        out[m++] = s[i] == '\\' ? '/' : s[i];
    }
    clean = clean.left(m);
    const char* c = clean.data();

    str result;
    char* r = result.writable(m + 1);
    int len = 0;
    if (absolute) r[len++] = '/';
    int base = len;   // the part before base ("/" or nothing) cannot be taken back
    int i = 0;
    while (i < m) {
        while (i < m && c[i] == '/') i++;
        int start = i;
        while (i < m && c[i] != '/') i++;
        int seg = i - start;
        if (seg == 0 || (seg == 1 && c[start] == '.')) continue;
        if (seg == 2 && c[start] == '.' && c[start + 1] == '.') {
            if (len == base) {
                if (!absolute) return str();   // would leave the root directory
                continue;                      // "/.." is "/"
            }
            while (len > base && r[len - 1] != '/') len--;
            if (len > base) len--;   // the separator before the dropped segment
            continue;
        }
        if (len > base) r[len++] = '/';
        for (int k = 0; k < seg; k++) r[len++] = c[start + k];
    }
    if (len == 0) return str(".");
    return result.left(len);
}

str load_file(const str& path, bool quiet) {
    str p = checked_path(path, quiet);
    if (p.empty()) return str();
    str z = c_path(p);
    int fd = open(z.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str();   // a missing file is normal
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (!quiet && want_log()) log_line("Could not fstat ", p);
        close(fd);
        return str();
    }
    str result;
    int64_t size = st.st_size;
    if (size > str_pool_largest_block) {
        if (!quiet && want_log()) log_line("Could not load ", p, ": too large");
    } else if (size > 0) {
        char* buf = result.writable(int(size));
        int64_t got = read_fully(fd, buf, size, -1);
        result = got > 0 ? result.left(int(got)) : str();
    } else {
        char buf[unsized_piece];
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            if (int64_t(result.length()) + r > str_pool_largest_block) break;
            result.append(buf, int(r));
        }
    }
    close(fd);
    return result;
}

bool load_file_range(const str& path, int64_t offset, int64_t most, int64_t& total, int64_t& mtime, str& text) {
    text.clear();
    if (most <= 0 || offset < 0) return false;
    str p = checked_path(path, false);
    if (p.empty()) return false;
    str z = c_path(p);
    int fd = open(z.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    if (most > str_pool_largest_block) most = str_pool_largest_block;
    mtime = int64_t(st.st_mtime);
    if (st.st_size > 0) {
        total = st.st_size;
        int64_t count = most < total - offset ? most : total - offset;
        if (count > 0) {
            char* buf = text.writable(int(count));
            int64_t got = read_fully(fd, buf, count, offset);
            if (got < count) text.clear();
        }
    } else {
        str buffer;
        char piece[unsized_piece];
        for (int k = 0; k < unsized_range_pieces; k++) {
            ssize_t r = read(fd, piece, sizeof piece);
            if (r < 0 && errno == EINTR) { k--; continue; }
            if (r <= 0) break;
            buffer.append(piece, int(r));
        }
        total = buffer.length();
        int64_t count = most < total - offset ? most : total - offset;
        if (count > 0) text = buffer.substr(int(offset), int(count));
    }
    close(fd);
    return true;
}

bool read_file_pieces(const str& path, void (*sink)(void* context, const str& piece), void* context, bool quiet) {
    str p = checked_path(path, quiet);
    if (p.empty()) return false;
    str z = c_path(p);
    int fd = open(z.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet && want_log()) log_line("Could not open file ", p);
        return false;
    }
    char* buf = static_cast<char*>(str_pool_malloc(chunk_piece));
    // A short read is not taken as the end: only a read that returns nothing is.
    for (;;) {
        ssize_t r = read(fd, buf, chunk_piece);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        sink(context, str(buf, int(r)));
    }
    str_pool_free(buf);
    close(fd);
    return true;
}

bool file_not_empty(const str& path) {
    struct stat st;
    return stat_path(path, st) && st.st_size != 0;
}

int64_t file_size(const str& path) {
    struct stat st;
    return stat_path(path, st) ? int64_t(st.st_size) : 0;
}

int64_t file_mtime(const str& path) {
    struct stat st;
    return stat_path(path, st) ? int64_t(st.st_mtime) : 0;
}

bool is_directory(const str& path) {
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

void make_parent_directories(const str& path) {
    str p = checked_path(path, true);
    if (!p.empty()) make_parents(p);
}

namespace {

bool put_in_place(int fd, const str& text, const str& p, const str& tmp, const struct stat& st, bool sync,
                  bool now);

// The target's directory as an absolute path, with its terminating zero.
str absolute_directory_of(const str& p) {
    str dir = directory_of(p);
    if (dir.at(0) == '/') return c_path(dir);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return str();
    str z(cwd);
    if (!(dir.length() == 1 && dir.at(0) == '.')) {
        z += "/";
        z += dir;
    }
    return c_path(z);
}

// A new temporary file for the target, open for writing, its name in tmp;
// -1 when none could be made (logged). The temporary name lies in the
// target's directory, so the rename never crosses a file system, and does
// not look like a row file ("<n>.xml"). Missing directories are made only
// when the first open says so.
int open_temporary(const str& p, str& tmp, bool logged = true) {
    int fd = -1;
    bool parents_made = false;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        tmp = temp_name_for(p);
        fd = open_created(tmp, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC);
        if (fd < 0 && errno == ENOENT && !parents_made) {
            make_parents(p);
            parents_made = true;
            attempt--;
            continue;
        }
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0 && logged && want_log()) log_line("Could not open ", p, " for writing");
    return fd;
}

// What a failed step of a new file's making says of its cause, from errno.
new_file_result failure_of(int error) {
    if (error == ENAMETOOLONG || error == EILSEQ || error == EINVAL) return new_file_result::name_refused;
    if (error == ENOSPC || error == EDQUOT) return new_file_result::no_room;
    return new_file_result::failed;
}

// Writes the text into a spare unnamed file of the target's directory and
// gives it the temporary name, complete; -1 when no spare was ready or it
// failed (the caller then creates the file itself, as without spares).
int write_spare(const str& text, const str& p, bool owner_only, str& tmp, struct stat& st) {
    str dir = absolute_directory_of(p);
    if (dir.empty()) return -1;
    int fd = file_flusher_take_spare(dir.data());
    if (fd < 0) return -1;
    bool ok = !owner_only || fchmod(fd, 0600) == 0;
    ok = ok && write_fully(fd, text.data(), text.length()) && fstat(fd, &st) == 0;
    if (ok) {
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        tmp = temp_name_for(p);
        str tz = c_path(tmp);
        ok = linkat(AT_FDCWD, self, AT_FDCWD, tz.data(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!ok) {
        file_flusher_release(fd);
        return -1;
    }
    return fd;
}

bool write_atomic(const str& text, const str& path, bool sync, bool owner_only) {
    file_flusher_log_failures();
    str p = checked_path(path, false);
    if (p.empty()) return false;
    bool now = sync && file_flusher_synchronous();
    struct stat st;
    str tmp;
    int fd = write_spare(text, p, owner_only, tmp, st);
    if (fd >= 0) return put_in_place(fd, text, p, tmp, st, sync, now);

    fd = open_temporary(p, tmp);
    if (fd < 0) return false;
    // Narrowed before the first byte is written, so no reader ever sees the secret.
    bool ok = !owner_only || fchmod(fd, 0600) == 0;
    ok = ok && write_fully(fd, text.data(), text.length());
    if (ok && fstat(fd, &st) != 0) ok = false;
    if (!ok) {
        if (want_log()) log_line("Could not write ", p);
        close(fd);
        str tz = c_path(tmp);
        unlink(tz.data());
        return false;
    }
    return put_in_place(fd, text, p, tmp, st, sync, now);
}

// The temporary file (open as fd, written whole) replaces the target.
bool put_in_place(int fd, const str& text, const str& p, const str& tmp, const struct stat& st, bool sync,
                  bool now) {
    // The synchronous form keeps the descriptor for its sync after the rename.
    bool ok = true;
    if (!now && close(fd) != 0) ok = false;
    str tz = c_path(tmp);
    if (!ok) {
        if (want_log()) log_line("Could not write ", p);
        unlink(tz.data());
        return false;
    }
    int held = hold_inode(p);
    str pz = c_path(p);
    if (!replace_by_temp(tz.data(), pz.data(), held)) {
        if (want_log()) {
            str line("Cannot rename file ");
            line += tmp;
            line += " to ";
            line += p;
            log_message(log_general, 1, 0, line, empty_str);
        }
        if (now) close(fd);
        unlink(tz.data());
        if (held >= 0) close(held);   // the old file is still there: nothing to free
        return false;
    }
    file_flusher_release(held);
    if (now) {
        // The file is whole under its name already; one sync of its data and
        // then of its directory (which then finds the rename committed with it)
        // puts both on stable storage before the caller goes on.
        ok = file_sync().sync_file(fd) == 0;
        if (close(fd) != 0) ok = false;
        sync_directory_now(directory_of(p));
        if (!ok) {
            if (want_log()) log_line("Could not sync ", p);
            // The flusher writes it again from memory until a sync succeeds.
            file_flusher_hand_over_whole(pz.data(), text.data(), text.length(), uint64_t(st.st_dev),
                                         uint64_t(st.st_ino));
        }
        return ok;
    }
    if (sync) file_flusher_hand_over_whole(pz.data(), text.data(), text.length(), uint64_t(st.st_dev),
                                           uint64_t(st.st_ino));
    return true;
}

}  // namespace

new_file_result rename_no_replace(const str& from, const str& to) {
    str f = checked_path(from, false), t = checked_path(to, false);
    if (f.empty() || t.empty()) return new_file_result::failed;
    str fz = c_path(f), tz = c_path(t);
    auto refused = [] { return errno == EEXIST ? new_file_result::exists : failure_of(errno); };
    if (renameat2(AT_FDCWD, fz.data(), AT_FDCWD, tz.data(), RENAME_NOREPLACE) == 0) return new_file_result::written;
    // A file system without the no-replace rename links the name instead,
    // which refuses an existing one as well.
    if (errno != EINVAL && errno != ENOSYS) return refused();
    if (link(fz.data(), tz.data()) != 0) return refused();
    unlink(fz.data());
    return new_file_result::written;
}

namespace {

new_file_result place_new_file(const str* text, int from, int64_t offset, int64_t count, const str& path) {
    file_flusher_log_failures();
    str p = checked_path(path, false);
    if (p.empty()) return new_file_result::failed;
    if (path_exists(p)) return new_file_result::exists;
    str tmp;
    int fd = open_temporary(p, tmp, false);
    if (fd < 0) {
        new_file_result why = failure_of(errno);
        if (why != new_file_result::name_refused && want_log()) log_line("Could not open ", p, " for writing");
        return why;
    }
    // The first failure's cause; a write that takes nothing sets no errno:
    // the disk is full.
    new_file_result why = new_file_result::written;
    auto failed = [&why](int error) {
        if (why == new_file_result::written) why = error == 0 ? new_file_result::no_room : failure_of(error);
    };
    if (text) {
        errno = 0;
        if (!write_fully(fd, text->data(), text->length())) failed(errno);
    } else {
        char piece[copy_piece_bytes];
        for (int64_t done = 0; why == new_file_result::written && done < count;) {
            int64_t want = count - done < int64_t(sizeof piece) ? count - done : int64_t(sizeof piece);
            int64_t got = read_fully(from, piece, want, offset + done);
            // A source that ends or fails early is no cause of the target's.
            if (got != want) why = new_file_result::failed;
            errno = 0;
            if (why == new_file_result::written && !write_fully(fd, piece, got)) failed(errno);
            done += got;
        }
    }
    // A copy is not held in memory for the flusher to write again: it is on
    // stable storage before it has its name.
    bool now = !text || file_flusher_synchronous();
    if (why == new_file_result::written && now && file_sync().sync_file(fd) != 0) failed(errno);
    struct stat st;
    if (why == new_file_result::written && fstat(fd, &st) != 0) failed(errno);
    if (close(fd) != 0) failed(errno);
    str tz = c_path(tmp), pz = c_path(p);
    new_file_result taken = why == new_file_result::written ? rename_no_replace(tmp, p) : why;
    if (taken != new_file_result::written) {
        unlink(tz.data());
        if (taken != new_file_result::exists && taken != new_file_result::name_refused && want_log())
            log_line("Could not write ", p);
        return taken;
    }
    note_directory_change(directory_of(p));
    if (!now) file_flusher_hand_over_whole(pz.data(), text->data(), text->length(), uint64_t(st.st_dev),
                                           uint64_t(st.st_ino));
    return new_file_result::written;
}

}  // namespace

new_file_result write_new_file(const str& text, const str& path) { return place_new_file(&text, -1, 0, 0, path); }

new_file_result copy_to_new_file(int fd, int64_t offset, int64_t count, const str& path) {
    return place_new_file(nullptr, fd, offset, count, path);
}

bool path_exists(const str& path) {
    str p = checked_path(path, true);
    if (p.empty()) return false;
    str z = c_path(p);
    struct stat st;
    return lstat(z.data(), &st) == 0;
}

bool write_file_atomic(const str& text, const str& path, bool sync) { return write_atomic(text, path, sync, false); }

bool write_secret_file(const str& text, const str& path) { return write_atomic(text, path, true, true); }

bool write_file(const str& text, const str& path) { return write_file_atomic(text, path, true); }

bool append_file(const str& text, const str& path, bool sync) {
    file_flusher_log_failures();
    str p = checked_path(path, false);
    if (p.empty()) return false;
    int fd = open_created(p, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0 && errno == ENOENT) {
        make_parents(p);
        fd = open_created(p, O_WRONLY | O_CREAT | O_APPEND);
    }
    if (fd < 0) {
        if (want_log()) log_line("Could not open ", p, " for writing");
        return false;
    }
    bool ok = write_fully(fd, text.data(), text.length());
    if (ok && sync && !text.empty()) {
        file_status st;
        off_t end = lseek(fd, 0, SEEK_CUR);
        if (file_flusher_synchronous()) {
            if (file_sync().sync_file(fd) != 0) ok = false;
            // A file the append made is a new entry of its directory.
            if (ok && end == off_t(text.length())) sync_directory_now(directory_of(p));
        } else if (end >= 0 && file_status_of(fd, st)) {
            str pz = c_path(p);
            file_flusher_hand_over_append(pz.data(), text.data(), text.length(), int64_t(end) - text.length(),
                                          st.device, st.inode);
        }
    }
    if (close(fd) != 0) ok = false;
    if (!ok && want_log()) log_line("Could not write ", p);
    return ok;
}

bool is_atomic_write_leftover(const str& name) {
    // Backwards over "<n>", "-", "<pid>" and ".tmp-", with a target name before.
    int i = name.length() - 1;
    int digits = 0;
    while (i >= 0 && name.at(i) >= '0' && name.at(i) <= '9') { i--; digits++; }
    if (digits == 0 || i < 0 || name.at(i) != '-') return false;
    i--;
    digits = 0;
    while (i >= 0 && name.at(i) >= '0' && name.at(i) <= '9') { i--; digits++; }
    if (digits == 0) return false;
    int start = i - temp_marker_length + 1;
    if (start < 1) return false;   // a target name must come first
    return memcmp(name.data() + start, temp_marker, temp_marker_length) == 0;
}

int remove_atomic_write_leftovers(const str& directory) {
    // Names only: a table directory may hold many thousands of files, and
    // none of them needs a stat to be judged.
    str p = checked_path(directory, true);
    if (p.empty()) return 0;
    str z = c_path(p);
    DIR* dir = opendir(z.data());
    if (!dir) return 0;
    std::vector<str> found;
    while (dirent* e = readdir(dir)) {
        if (e->d_type == DT_DIR) continue;
        str name(e->d_name);
        if (is_atomic_write_leftover(name)) found.push_back(name);
    }
    closedir(dir);
    int removed = 0;
    for (const str& name : found) {
        str full = p;
        full += slash_str;
        full += name;
        if (remove_file(full, true)) removed++;
    }
    return removed;
}

void list_directory(std::vector<dir_entry>& list, const str& path) {
    str p = checked_path(path, true);
    if (p.empty()) return;
    str z = c_path(p);
    DIR* dir = opendir(z.data());
    if (!dir) return;
    str prefix = p;
    if (!p.equals("/")) prefix += slash_str;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        dir_entry entry;
        entry.name = str(name);
        str full = prefix + entry.name;
        str fz = c_path(full);
        struct stat st;
        if (lstat(fz.data(), &st) == 0) {
            entry.is_directory = S_ISDIR(st.st_mode);
            entry.is_link = S_ISLNK(st.st_mode);
            entry.size = st.st_size;
            entry.mode = st.st_mode;
            entry.owner = st.st_uid;
            // A link shows what it points to; a dangling link keeps its own values.
            // The target is resolved from the listed directory, as the link means.
            struct stat target;
            if (S_ISLNK(st.st_mode) && stat(fz.data(), &target) == 0) {
                entry.is_directory = S_ISDIR(target.st_mode);
                entry.size = target.st_size;
                entry.mode = target.st_mode;
                entry.owner = target.st_uid;
            }
        }
        list.push_back(static_cast<dir_entry&&>(entry));
    }
    closedir(dir);
}

bool remove_file(const str& path, bool quiet) {
    file_flusher_log_failures();
    str p = checked_path(path, quiet);
    if (p.empty()) return false;
    str z = c_path(p);
    int held = hold_inode(p);
    if (unlink(z.data()) == 0) {
        file_flusher_release(held);
        note_directory_change(directory_of(p));
        return true;
    }
    if (held >= 0) close(held);
    if (!quiet && want_log()) log_line("Cannot remove file ", p);
    return false;
}

bool rename_file(const str& from, const str& to) {
    str f = checked_path(from, false), t = checked_path(to, false);
    bool ok = false;
    if (!f.empty() && !t.empty()) {
        str fz = c_path(f), tz = c_path(t);
        ok = rename(fz.data(), tz.data()) == 0;
    }
    if (!ok && want_log()) {
        str line("Cannot rename file ");
        line += from;
        line += " to ";
        line += to;
        log_message(log_general, 1, 0, line, empty_str);
    }
    return ok;
}

int open_file_read(const str& path) {
    str p = checked_path(path, false);
    if (p.empty()) return -1;
    str z = c_path(p);
    int fd;
    do fd = open(z.data(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_file_create(const str& path, int flags) {
    str p = checked_path(path, false);
    if (p.empty()) return -1;
    return open_created(p, flags | O_CREAT);
}

bool create_directory(const str& path) {
    str p = checked_path(path, false);
    return !p.empty() && make_directory(p);
}

bool file_status_of(int fd, file_status& status) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE, &sx) != 0)
        return false;
    status.device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    status.inode = sx.stx_ino;
    status.size = int64_t(sx.stx_size);
    status.links = sx.stx_nlink;
    status.mode = sx.stx_mode;
    return true;
}

bool file_overwrites_in_place(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC;
}

bool file_append_map_cover(file_append_map& map, int fd, int64_t end, int64_t least, int64_t most) {
    if (end <= map.mapped) return true;
    if (map.refused) return false;
    int64_t want = map.mapped > least ? map.mapped : least;
    while (want < end) want *= 2;
    if (want > most) return false;
    if ((!map.base && !file_overwrites_in_place(fd)) || fallocate(fd, 0, 0, off_t(want)) != 0) {
        map.refused = true;
        return false;
    }
    map.allocated = true;
    void* m = map.base ? mremap(map.base, size_t(map.mapped), size_t(want), MREMAP_MAYMOVE)
                       : mmap(nullptr, size_t(want), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        map.refused = true;
        return false;
    }
    map.base = static_cast<char*>(m);
    map.mapped = want;
    return true;
}

void file_append_map_release(file_append_map& map, int64_t from, int64_t to) {
    if (map.base && to > from) madvise(map.base + from, size_t(to - from), MADV_DONTNEED);
}

void file_append_map_drop(file_append_map& map) {
    if (map.base) munmap(map.base, size_t(map.mapped));
    map = file_append_map();
}
