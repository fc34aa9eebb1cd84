// The parsed rows of the disk tables kept in memory (storage/disk_row_cache.h):
// the kept rows of each table by id, one list of all of them from the most
// to the least recently used, and the bound they share.
#include "storage/disk_row_cache.h"
#include "core/pool.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "util/encoding.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// What a row file was when its text was read: a file replaced (a new inode),
// rewritten (its size or times) or removed differs. Zero inode: the text came
// from a save the log still held, or the row has no file.
struct disk_file_stamp {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const disk_file_stamp& o) const {
        return inode == o.inode && size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns;
    }
};

// How a kept row's cells came to be, and so how it is found still current.
enum class kept_source : uint8_t {
    file,      // read from the row file with the stamp kept
    no_file,   // the row had no file (a row never saved reads empty)
    log,       // from a save the log still holds, or a save through the store
};

// One kept row: its cells' bytes one after another in one text, and where
// each cell ends there; a long cell read is a share of that text.
struct disk_cached_row {
    disk_cached_row* newer;
    disk_cached_row* older;
    disk_table* table;
    int32_t id;
    int32_t cell_count;
    kept_source source;
    // The kernel told of a change of its file since it was last looked at.
    bool suspect;
    // Read while its save was still in the log: one of the few rows kept of
    // the moment they are written, dropped by newer ones (transient list).
    bool transient;
    disk_cached_row* transient_newer;
    disk_cached_row* transient_older;
    uint64_t checked_turn;
    uint64_t version;   // new whenever the cells are
    disk_file_stamp stamp;
    int64_t bytes;
    str object_id;
    str values;
    uint32_t ends[1];   // cell_count of them, by column number
};

struct disk_table::kept_rows {
    std::unordered_map<int, disk_cached_row*> by_id;
};

namespace {

uint64_t turn = 1;
uint64_t last_version = 0;
int64_t bound = disk_row_cache_default_bound;
// Most recently used at the head.
disk_cached_row* newest = nullptr;
disk_cached_row* oldest = nullptr;
disk_row_cache_counts counts;

size_t entry_size(int cells) { return offsetof(disk_cached_row, ends) + sizeof(uint32_t) * size_t(cells < 1 ? 1 : cells); }

// What a kept row costs: its block, the block of its cells' text and its
// place in its table's map.
int64_t entry_bytes(const disk_cached_row* e) {
    int64_t b = str_pool_capacity_for(int64_t(entry_size(e->cell_count))) + 48;
    if (e->values.is_long()) b += str_pool_capacity_for(e->values.length()) + 16;
    if (e->object_id.is_long()) b += str_pool_capacity_for(e->object_id.length()) + 16;
    return b;
}

// The cells (n of them, by column number) into the kept row's one text.
void fill_values(disk_cached_row* e, const str* cells, int n) {
    int64_t total = 0;
    for (int i = 0; i < n && i < e->cell_count; i++) total += cells[i].length();
    e->values.clear();
    if (total > 0 && total < str_pool_largest_block) e->values.reserve(int(total));
    uint32_t at = 0;
    for (int i = 0; i < e->cell_count; i++) {
        if (i < n && total < str_pool_largest_block && !cells[i].empty()) {
            e->values.append(cells[i].data(), cells[i].length());
            at += uint32_t(cells[i].length());
        }
        e->ends[i] = at;
    }
    e->bytes = entry_bytes(e);
}

void unlink_entry(disk_cached_row* e) {
    if (e->newer) e->newer->older = e->older;
    else newest = e->older;
    if (e->older) e->older->newer = e->newer;
    else oldest = e->newer;
    e->newer = e->older = nullptr;
}

// Rows read back while their saves are still in the log (a call's records
// read by its own hang-up): mostly never read again, so only the newest few
// are kept; a row read again after its save reached its file is kept as any.
constexpr int transient_most = 64;
disk_cached_row* transient_newest = nullptr;
disk_cached_row* transient_oldest = nullptr;
int transient_count = 0;

void transient_unlink(disk_cached_row* e) {
    if (!e->transient) return;
    if (e->transient_newer) e->transient_newer->transient_older = e->transient_older;
    else transient_newest = e->transient_older;
    if (e->transient_older) e->transient_older->transient_newer = e->transient_newer;
    else transient_oldest = e->transient_newer;
    e->transient_newer = e->transient_older = nullptr;
    e->transient = false;
    transient_count--;
}

void transient_link(disk_cached_row* e) {
    e->transient = true;
    e->transient_older = transient_newest;
    e->transient_newer = nullptr;
    if (transient_newest) transient_newest->transient_newer = e;
    transient_newest = e;
    if (!transient_oldest) transient_oldest = e;
    transient_count++;
}

void link_newest(disk_cached_row* e) {
    e->older = newest;
    e->newer = nullptr;
    if (newest) newest->newer = e;
    newest = e;
    if (!oldest) oldest = e;
}

disk_cached_row* make_entry(disk_table* table, int id, int cells) {
    void* room = str_pool_malloc(entry_size(cells));
    auto* e = static_cast<disk_cached_row*>(room);
    e->newer = e->older = nullptr;
    e->table = table;
    e->id = id;
    e->cell_count = cells;
    e->source = kept_source::no_file;
    e->suspect = false;
    e->transient = false;
    e->transient_newer = e->transient_older = nullptr;
    e->checked_turn = 0;
    e->version = ++last_version;
    new (&e->stamp) disk_file_stamp();
    e->bytes = 0;
    new (&e->object_id) str();
    new (&e->values) str();
    for (int i = 0; i < (cells < 1 ? 1 : cells); i++) e->ends[i] = 0;
    return e;
}

void free_entry(disk_cached_row* e) {
    transient_unlink(e);
    e->values.~str();
    e->object_id.~str();
    str_pool_free(e);
}

// The path of a row file, terminated, in room; false when it does not fit.
bool row_path(const str& directory, int id, char* room, size_t size) {
    row_file_name name(id);
    size_t d = size_t(directory.length()), n = strlen(name);
    if (d + 1 + n + 1 > size) return false;
    memcpy(room, directory.data(), d);
    room[d] = '/';
    memcpy(room + d + 1, static_cast<const char*>(name), n + 1);
    return true;
}

disk_file_stamp stamp_of(const struct stat& st) {
    disk_file_stamp s;
    s.inode = uint64_t(st.st_ino) ? uint64_t(st.st_ino) : 1;
    s.size = int64_t(st.st_size);
    s.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// The row file's stamp now; the zero stamp when it is missing.
disk_file_stamp stamp_now(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return disk_file_stamp();
    return stamp_of(st);
}

// The whole file and its stamp as it was opened; an empty text and the zero
// stamp when it is missing (an unreadable file reads as empty, as load_file).
str read_stamped(const char* path, disk_file_stamp& stamp) {
    stamp = disk_file_stamp();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return str();
    struct stat st;
    str text;
    if (fstat(fd, &st) == 0) {
        stamp = stamp_of(st);
        int64_t size = int64_t(st.st_size);
        if (size > 0 && size < str_pool_largest_block) {
            char* to = text.writable(int(size));
            int64_t got = 0;
            while (got < size) {
                ssize_t r = read(fd, to + got, size_t(size - got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += r;
            }
            if (got < size) text = got > 0 ? text.left(int(got)) : str();
        }
    }
    close(fd);
    return text;
}

// ---- changes of the row files, told by the kernel ----
// Each table's directory is watched for files written, replaced, made or
// removed in it: a kept row whose file no change named is current without a
// look at its file, so that a wallboard's ten thousand records cost no
// system call a turn. Where a directory cannot be watched, each kept row's
// file is looked at once a turn instead. Our own saves are told too; they
// cost a kept row one look at its file.
int notify_fd = -2;   // -2: not yet opened; -1: cannot be
bool watching_on = true;
std::unordered_map<int, disk_table*>& watched() {
    static auto* tables = new std::unordered_map<int, disk_table*>;
    return *tables;
}
uint64_t drained_turn = 0;

int notifier() {
    if (notify_fd == -2) {
        notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_fd < 0) notify_fd = -1;
    }
    return notify_fd;
}

// "<id>.xml" gives the id; anything else 0.
int row_id_of_name(const char* name) {
    int64_t id = 0;
    const char* p = name;
    if (*p < '1' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        id = id * 10 + (*p - '0');
        if (id > INT_MAX) return 0;
    }
    return strcmp(p, ".xml") == 0 ? int(id) : 0;
}

void drain_changes() {
    if (drained_turn == turn) return;
    drained_turn = turn;
    if (notify_fd < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(notify_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            auto* ev = reinterpret_cast<inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Changes went untold: every watched table's rows are looked at again.
                for (auto& [wd, table] : watched()) table->kept_changes_untold();
                continue;
            }
            auto it = watched().find(ev->wd);
            if (it == watched().end()) continue;
            if (ev->mask & IN_IGNORED) {
                disk_table* table = it->second;
                watched().erase(it);
                table->kept_unwatched();
                continue;
            }
            int id = ev->len ? row_id_of_name(ev->name) : 0;
            if (id > 0) it->second->kept_file_changed(id);
        }
    }
}

void drop_to(int64_t most) {
    while (oldest && counts.bytes > most) {
        disk_cached_row* e = oldest;
        counts.dropped++;
        e->table->forget_kept(e->id);
    }
}

}  // namespace

void disk_row_cache_next_turn() { turn++; }

void disk_row_cache_watch_directories(bool on) { watching_on = on; }

void disk_row_cache_set_bound(int64_t bytes) {
    bound = bytes < 0 ? 0 : bytes;
    drop_to(bound);
}

int64_t disk_row_cache_bound() { return bound; }

disk_row_cache_counts disk_row_cache_counts_now() { return counts; }

// ---- the table's side ----

void disk_table::forget_kept(int id) {
    if (!kept) return;
    auto it = kept->by_id.find(id);
    if (it == kept->by_id.end()) return;
    disk_cached_row* e = it->second;
    kept->by_id.erase(it);
    unlink_entry(e);
    counts.rows--;
    counts.bytes -= e->bytes;
    free_entry(e);
}

void disk_table::forget_all_kept() {
    if (!kept) return;
    for (auto& [id, e] : kept->by_id) {
        unlink_entry(e);
        counts.rows--;
        counts.bytes -= e->bytes;
        free_entry(e);
    }
    kept->by_id.clear();
}

void disk_table::watch_files() {
    unwatch_files();
    if (dir.empty() || !watching_on || notifier() < 0) return;
    char path[4096];
    size_t n = size_t(files_dir.length());
    if (n + 1 > sizeof path) return;
    memcpy(path, files_dir.data(), n);
    path[n] = 0;
    int wd = inotify_add_watch(notify_fd, path,
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MODIFY |
                                   IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return;
    // A directory watched twice (another table object on it) keeps one
    // descriptor: the later table takes the telling over, the earlier looks.
    auto it = watched().find(wd);
    if (it != watched().end() && it->second != this) it->second->watch = -1;
    watched()[wd] = this;
    watch = wd;
}

void disk_table::unwatch_files() {
    if (watch < 0) return;
    auto it = watched().find(watch);
    if (it != watched().end() && it->second == this) {
        watched().erase(it);
        inotify_rm_watch(notify_fd, watch);
    }
    watch = -1;
}

void disk_table::kept_file_changed(int id) {
    if (!kept) return;
    auto it = kept->by_id.find(id);
    if (it != kept->by_id.end()) {
        it->second->suspect = true;
        it->second->checked_turn = 0;
    }
}

void disk_table::kept_changes_untold() {
    if (!kept) return;
    for (auto& [id, e] : kept->by_id) {
        e->suspect = true;
        e->checked_turn = 0;
    }
}

void disk_table::kept_unwatched() {
    watch = -1;
    kept_changes_untold();
}

int disk_table::kept_row_count() const { return kept ? int(kept->by_id.size()) : 0; }

void disk_table::free_kept() {
    unwatch_files();
    forget_all_kept();
    delete kept;
    kept = nullptr;
}

// Whether the kept row still holds what its file (or the log) holds; looked at
// once a turn.
bool disk_table::kept_current(disk_cached_row* e) {
    if (e->checked_turn == turn) return true;
    if (e->cell_count != int(columns.size())) return false;
    drain_changes();
    if (watch >= 0 && !e->suspect && e->source != kept_source::log) {
        e->checked_turn = turn;
        return true;
    }
    e->suspect = false;
    row_file_name name(e->id);
    save_log_pending in_log = save_log_pending_kind(files_dir, name);
    bool current;
    if (e->source == kept_source::log) {
        // Current while the log holds a save of its text; once that save is in
        // its file, the file is read back once for its stamp.
        current = in_log == save_log_pending_write;
    } else if (in_log != save_log_nothing_pending) {
        current = false;
    } else if (dir.empty()) {
        // A table without a directory has no row files.
        current = true;
    } else {
        char path[4096];
        if (!row_path(files_dir, e->id, path, sizeof path)) return false;
        counts.looks++;
        disk_file_stamp now = stamp_now(path);
        current = e->source == kept_source::file ? now == e->stamp : now.inode == 0;
    }
    if (current) e->checked_turn = turn;
    return current;
}

// The kept row of a row of the table, current; read and kept when missing or
// stale. Valid until the next read of the table.
disk_cached_row* disk_table::row_for_reading(int id) {
    if (!kept) kept = new kept_rows;
    auto it = kept->by_id.find(id);
    disk_cached_row* e = it == kept->by_id.end() ? nullptr : it->second;
    if (e && kept_current(e)) {
        counts.hits++;
        if (newest != e) {
            unlink_entry(e);
            link_newest(e);
        }
        return e;
    }
    // Kept until the new reading is made, to tell whether the row changed.
    disk_cached_row* before = nullptr;
    if (e) {
        counts.stale++;
        kept->by_id.erase(it);
        unlink_entry(e);
        counts.rows--;
        counts.bytes -= e->bytes;
        before = e;
    }
    counts.misses++;
    // A directory made after the opening (by the table's first save) is
    // watched from its first read on.
    if (watch < 0 && !dir.empty() && watch_tried != turn) {
        watch_tried = turn;
        watch_files();
    }
    int n = int(columns.size());
    e = make_entry(this, id, n);
    row_file_name name(id);
    str text;
    save_log_pending in_log = save_log_pending_text(files_dir, name, text);
    if (in_log != save_log_nothing_pending) {
        e->source = kept_source::log;
        // A removal the log holds leaves no file: the row reads empty.
        if (in_log == save_log_pending_removal) e->source = kept_source::no_file;
    } else {
        char path[4096];
        if (!dir.empty() && row_path(files_dir, id, path, sizeof path)) text = read_stamped(path, e->stamp);
        e->source = e->stamp.inode ? kept_source::file : kept_source::no_file;
    }
    parse_row_text(text, e);
    e->checked_turn = turn;
    // A row whose file changed behind the store: what watches the rows hears
    // it (a save of the store's own that reached its file reads back the same).
    if (before) {
        bool same = before->values.equals(e->values) && before->object_id.equals(e->object_id) &&
                    before->cell_count == e->cell_count &&
                    memcmp(before->ends, e->ends, sizeof(uint32_t) * size_t(e->cell_count)) == 0;
        free_entry(before);
        if (!same) rows_changed(id);
    }
    if (bound <= 0 || e->bytes > bound) {
        // Too large to keep: answered once, from a row kept for this read only.
        uncached.reset(e);
        return e;
    }
    kept->by_id[id] = e;
    link_newest(e);
    counts.rows++;
    counts.bytes += e->bytes;
    if (e->source == kept_source::log) {
        transient_link(e);
        while (transient_count > transient_most && transient_oldest != e)
            transient_oldest->table->forget_kept(transient_oldest->id);
    }
    drop_to(bound);
    return e;
}

// After a save through the store: a kept row takes the saved cells. A row not
// kept is not read for it: the call records are written far more often than
// they are read, and each would otherwise take its room for nothing.
void disk_table::keep_saved_row(int id, bool in_file) {
    if (!kept) return;
    auto it = kept->by_id.find(id);
    if (it == kept->by_id.end()) return;
    disk_cached_row* e = it->second;
    int n = int(columns.size());
    if (e->cell_count != n || cached_id != id) {
        forget_kept(id);
        return;
    }
    counts.bytes -= e->bytes;
    e->object_id = cached_object_id;
    fill_values(e, cached_cells.data(), int(cached_cells.size()));
    e->version = ++last_version;
    e->source = kept_source::log;
    e->checked_turn = turn;
    if (in_file) {
        // Written by the caller itself: the file's stamp is this save's.
        char path[4096];
        if (row_path(files_dir, id, path, sizeof path)) {
            e->stamp = stamp_now(path);
            e->source = e->stamp.inode ? kept_source::file : kept_source::no_file;
        }
    }
    counts.bytes += e->bytes;
    drop_to(bound);
}

void disk_table::parse_row_text(const str& text, disk_cached_row* e) const {
    struct reading {
        const disk_table* table;
        disk_cached_row* e;
        std::vector<str>* cells;
    };
    std::vector<str>& cells = parsed_cells;
    cells.assign(size_t(e->cell_count), str());
    reading r{this, e, &cells};
    row_file_read(
        text,
        [](void* context, row_file_form form, const str& name, const str& value, bool) {
            auto& r = *static_cast<reading*>(context);
            // The stored bytes are the value: a disk table has no encrypted
            // columns, so the encrypted mark of a cell is not consulted.
            if (name.length() == 3 && memcmp(name.data(), "_id", 3) == 0) {
                r.e->object_id = form == row_file_xml ? base64_decode(value) : value;
                return true;
            }
            int c = r.table->column_number(name);
            if (c >= 0 && c < r.e->cell_count) (*r.cells)[size_t(c)] = value;
            return true;
        },
        &r);
    own_text_in_place(e->object_id);
    fill_values(e, cells.data(), int(cells.size()));
    cells.clear();
}

void disk_table::uncached_row::reset(disk_cached_row* e) {
    if (row) free_entry(row);
    row = e;
}

disk_table::uncached_row::~uncached_row() {
    if (row) free_entry(row);
}

str disk_table::kept_cell(const disk_cached_row* e, int column) {
    if (column < 0 || column >= e->cell_count) return str();
    uint32_t start = column ? e->ends[column - 1] : 0, end = e->ends[column];
    if (end <= start) return str();
    if (end - start <= 15) return str(e->values.data() + start, int(end - start));
    str cell;
    cell.linkto(e->values, int(start), int(end));
    return cell;
}

const str& disk_table::kept_object_id(const disk_cached_row* e) { return e->object_id; }

uint64_t disk_table::row_version(int id) {
    if (!exists(id) || working_row(id)) return 0;
    save_changed_row();
    return row_for_reading(id)->version;
}
