#include "web/config_archive.h"
#include "config/catalogue.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/save_log.h"
#include "util/tar.h"
#include "util/xml.h"
#include "util/xml_check.h"
#include "net/chunk_buffer.h"
#include "sip/trunks.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const config_import_staging = "config-import.staging";
const char* const config_archive_required_tables[4] = {"domains", "users", "user_alias", "extensions"};
provider<void()> config_import_reload("config_import_reload", provider_need::required);
provider<void(const str& text)> config_restore_notice("config_restore_notice", provider_need::optional);

namespace {

// The directories of the archive as it has long been written, in its order;
// every other table's directory follows them.
const char* const export_order[] = {
    "accesslist", "blocklist", "connections", "acds", "admins", "adrbook", "attendants", "audiofiles",
    "callingcards", "certificates", "cdre", "cdri", "gstatm", "astatm", "gstatw", "astatw", "gstatd",
    "astatd", "gstath", "astath", "cdrt", "cdr", "colines", "conferences", "dial_plan", "dial_plan_entry",
    "domain_alias", "domains", "extensions", "hoots", "hunts", "ivrnodes", "doors", "login", "weblogin",
    "extlog", "emails", "macs", "messages", "mohs", "orbits", "pnp_parms", "recordings", "recs",
    "registrations", "schedules", "srvflags", "trunks", "user_alias", "users", "webpages", "wipers",
};

// An archive taken is an administrator's action that succeeded: a notice,
// shown at the default level; a failure to write its files is an error.
void log_text(const char* text, int level) { LOG_AT(log_general, level, 0, str(text)); }

// An upload the import refuses is the administrator's wrong file, not a
// failure of the daemon: a warning.
void log_refused(const char* text) { LOG_AT(log_general, 4, 0, str(text)); }

void log_refused(const str& line) { LOG_AT(log_general, 4, 0, line); }

void log_refused(const char* text, const str& arg) {
    LOG_AT(log_general, 4, 0, format_text(text, {format_arg_str(arg)}));
}

void log_with(const char* text, const str& arg) {
    LOG_AT(log_general, 0, 0, format_text(text, {format_arg_str(arg)}));
}

str join(const str& dir, const str& name) {
    str p = dir;
    p += '/';
    p += name;
    return p;
}

str c_text(const str& s) {
    str z = s;
    z += '\0';
    return z;
}

// The settings file as it is named inside an archive: its path when that lies
// below the root, else its last component.
str settings_entry_name() {
    str n = normalize_path(settings_file_name);
    if (n.empty() || n.starts_with("/")) {
        int slash = settings_file_name.rfind('/');
        n = slash < 0 ? settings_file_name : settings_file_name.substr(slash + 1);
    }
    return n;
}

bool export_order_has(const str& name) {
    for (const char* d : export_order)
        if (name == d) return true;
    return false;
}

// The directories an archive may write below: the tables' and the recordings'.
bool directory_allowed(const str& first) {
    if (export_order_has(first)) return true;
    for (int i = 0; i < persistent_table_count(); i++)
        if (persistent_table_name(i) == first) return true;
    return false;
}

void rmdir_quiet(const str& path) {
    str p = normalize_path(path);
    if (p.empty() || p == ".") return;
    rmdir(c_text(p).data());
}

bool is_link(const str& path) {
    struct stat st;
    str p = normalize_path(path);
    return !p.empty() && lstat(c_text(p).data(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The entry name made relative: "." components go, ".." or a leading "/" or a
// backslash refuse it (empty result). "./" alone gives ".".
str checked_entry_name(const str& raw, bool& is_dir) {
    is_dir = raw.ends_with("/");
    if (raw.starts_with("/") || raw.contains('\\')) return str();
    str out;
    int i = 0, n = raw.length();
    while (i < n) {
        int start = i;
        while (i < n && raw.at(i) != '/') i++;
        str part = raw.substr(start, i - start);
        i++;
        if (part.empty() || part == ".") continue;
        if (part == "..") return str();
        if (!out.empty()) out += '/';
        out += part;
    }
    return out.empty() ? str(".") : out;
}

bool write_plain(const str& path, const char* data, int64_t length) {
    int fd = open_file_create(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        make_parent_directories(path);
        fd = open_file_create(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) return false;
    int64_t done = 0;
    bool ok = true;
    while (done < length) {
        ssize_t w = write(fd, data + done, size_t(length - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += w;
    }
    return close(fd) == 0 && ok;
}

bool move_into_place(const str& from, const str& to) {
    str f = normalize_path(from), t = normalize_path(to);
    if (f.empty() || t.empty()) return false;
    str fz = c_text(f), tz = c_text(t);
    if (rename(fz.data(), tz.data()) == 0) return true;
    if (errno == ENOENT) {
        make_parent_directories(t);
        if (rename(fz.data(), tz.data()) == 0) return true;
    }
    if (errno == EXDEV) {
        // The settings file may live outside the root's file system.
        str text = load_file(from);
        return write_file(text, to);
    }
    return rename_file(from, to);
}

void remove_staging(const str& staging) {
    if (!is_directory(staging)) return;
    remove_tree(staging);
    rmdir_quiet(staging);
}

// The settings file of an archive is read by the restart the import ends
// with, which stops the process on a damaged one: it must be whole first.
bool settings_text_parses(const str& text) {
    xml_fault fault;
    if (settings_text_check(text, fault)) return true;
    LOG_AT(log_general, 4, 0,
           format_text("Configuration: The settings file of the archive is damaged at line %d, column %d: %s",
                       {format_arg_int(fault.line), format_arg_int(fault.column), format_arg_str(fault.problem)}));
    return false;
}

// Flushes the root's file system: the new configuration is on disk before the
// process reads it back.
void sync_root() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

// A file whose newest save only the log holds goes into the archive as that
// save's text; false when the log holds nothing of it.
bool export_pending(chunk_buffer& out, const str& directory, const str& name) {
    str text;
    save_log_pending kind = save_log_pending_text(directory, c_text(name).data(), text);
    if (kind == save_log_nothing_pending) return false;
    // The import takes no empty entries, and a removed file is no entry.
    if (kind == save_log_pending_write && !text.empty()) out.push_named(join(directory, name), text);
    return true;
}

void add_name(void* names, const char* name) { static_cast<std::vector<str>*>(names)->push_back(str(name)); }

// The export's fault: the file and why it cannot go into the archive.
bool export_fault(const str& path, const str& why, str& fault) {
    fault = path + ": " + why;
    return false;
}

// Whether the import takes the path as an entry's name; else the fault.
bool name_exported(const str& path, str& fault) {
    str why = tar_name_fault(path);
    return why.empty() || export_fault(path, "its name " + why, fault);
}

// Why the listed file cannot go into the archive (the system's words for a
// file that cannot be read, or that it is no regular file); empty when it
// can. Asked before the first byte of the archive goes out, so that the
// answer is an error: found while the archive streams, it could only cut the
// archive off. The listing's look at the file tells its kind, owner and
// mode: root reads every file, and the owner by the owner's bits alone (no
// access list applies to a file's owner); only another's file, or one the
// listing could not look at, needs the kernel's answer (a call for every
// file would cost a tenth of the export's speed).
str file_fault(const str& path, const dir_entry& e) {
    str p = normalize_path(path);
    if (p.empty()) return str("its path leads outside the root directory");
    const uid_t self = geteuid();
    bool readable = e.mode != 0 && (self == 0 || (e.owner == self && (e.mode & S_IRUSR)));
    if (!readable && faccessat(AT_FDCWD, c_text(p).data(), R_OK, AT_EACCESS) != 0) return str(strerror(errno));
    if (!S_ISREG(e.mode)) return str("it is not a regular file");
    return str();
}

// The settings file, first in every archive.
bool export_settings(chunk_buffer& out, str& fault) {
    str settings = settings_entry_name();
    if (!name_exported(settings, fault)) return false;
    if (settings == normalize_path(settings_file_name)) {
        dir_entry e;
        struct stat st;
        if (stat(c_text(settings).data(), &st) == 0) {
            e.size = st.st_size;
            e.mode = st.st_mode;
            e.owner = st.st_uid;
        }
        str why = file_fault(settings, e);
        if (why.empty() && e.size <= 0) why = "it is empty";
        if (!why.empty()) return export_fault(settings, why, fault);
        out.push_whole_member(settings);
        return true;
    }
    str text = load_file(settings_file_name);
    if (text.empty()) return export_fault(settings_file_name, str("it cannot be read or is empty"), fault);
    out.tar_mtime = uint32_t(file_mtime(settings_file_name));
    out.push_named(settings, text);
    return true;
}

}  // namespace

bool export_directory(chunk_buffer& out, const str& directory, str& fault) {
    std::vector<dir_entry> list;
    list_directory(list, directory);
    std::set<str> listed;
    for (const dir_entry& e : list) {
        // A save log holds records of rows that are in their files by now (or
        // in the pending texts below): copied raw, an import would replay
        // them or put them in the place of a running system's own logs.
        if (e.is_link || is_atomic_write_leftover(e.name) || save_log_is_log_file(e.name)) continue;
        str path = join(directory, e.name);
        if (e.is_directory) {
            if (!export_directory(out, path, fault)) return false;
            continue;
        }
        listed.insert(e.name);
        if (!name_exported(path, fault)) return false;
        // After the settling of the export only a save that waits for a retry
        // of its file is still in the log: its text is the row's newest.
        if (export_pending(out, directory, e.name)) continue;
        str why = file_fault(path, e);
        if (!why.empty()) return export_fault(path, why, fault);
        // The import takes no empty entries.
        if (e.size > 0) out.push_whole_member(path);
    }
    // A new file whose write waits for its retry is not on the disk yet.
    std::vector<str> pending;
    save_log_pending_names(directory, add_name, &pending);
    for (const str& name : pending) {
        if (listed.count(name)) continue;
        if (!name_exported(join(directory, name), fault)) return false;
        export_pending(out, directory, name);
    }
    return true;
}

bool config_archive_export_files(chunk_buffer& out, str* fault) {
    // Every save that returned is in its file before the files are listed:
    // the archive holds what the storage has confirmed, not the logs.
    save_log_settle();
    const int before = out.count();
    str why;
    bool ok = export_settings(out, why);
    for (int i = 0; ok && i < int(sizeof export_order / sizeof export_order[0]); i++)
        ok = export_directory(out, str(export_order[i]), why);
    for (int i = 0; ok && i < persistent_table_count(); i++) {
        const str& name = persistent_table_name(i);
        if (!export_order_has(name)) ok = export_directory(out, name, why);
    }
    if (!ok) {
        // An archive without one of its files would look whole: none goes.
        while (out.count() > before) out.chunks.pop_back();
        LOG_AT(log_general, 0, 0, "Configuration: Cannot export " + why);
        if (fault) *fault = why;
        return false;
    }
    // Only the end blocks tell the import that the archive was not cut.
    out.push(tar_end_blocks());
    return true;
}

namespace {

// One reading of an archive into the staging directory: what it has met so
// far and, once a check refuses it, why. Each check refuses with one call.
struct archive_read {
    const str& data;
    const str& staging;
    config_archive_staged& staged;
    const str settings = settings_entry_name();
    str last_entry;
    std::set<str> seen, tables;
    bool without_secret = false;

    archive_read(const str& archive, const str& staging_directory, config_archive_staged& result)
        : data(archive), staging(staging_directory), staged(result) {}

    // The code of the refusal, whose line was written where it was found.
    bool refuse(const char* code) {
        staged.refusal = code;
        return false;
    }
    bool refuse(const char* code, const str& line) {
        log_refused(line);
        return refuse(code);
    }
    bool refuse(const char* code, const char* text, const str& arg) {
        log_refused(text, arg);
        return refuse(code);
    }

    // The entry before the one at fault: a damaged header's name is not to be
    // trusted, and a name the reader refuses may hold any bytes.
    str after_last(const char* before_any) const {
        return last_entry.empty() ? str(before_any) : "the entry after " + last_entry;
    }

    // The reader's step: false when it refuses the archive there.
    bool step_taken(tar_step step, const tar_entry& e) {
        // An archive that simply stops after an entry reads like a whole one:
        // every table after the cut would be emptied.
        if (step == tar_step::no_end && !last_entry.empty())
            return refuse("no_end_blocks",
                          "Configuration: The archive ends after %s without its end blocks: it is cut short or was "
                          "not written whole",
                          last_entry);
        if (step == tar_step::cut && e.name.empty())
            return refuse("damaged_archive", "Configuration: The archive is cut short in the header after %s",
                          last_entry);
        if (step == tar_step::cut)
            return refuse("damaged_archive", "Configuration: The archive is cut short in the header of %s", e.name);
        if ((step == tar_step::not_tar || step == tar_step::no_end) && last_entry.empty())
            return refuse("not_an_archive", str("Configuration: The upload is not a tar archive"));
        if (step == tar_step::bad_name)
            return refuse("refused_entry", "Configuration: The name of " + after_last("the first entry of the archive") +
                                               " " + tar_name_fault(e.name));
        if (step != tar_step::entry) {
            str where = last_entry.empty() ? str("at its start") : "after " + last_entry;
            return refuse("damaged_archive",
                          "Configuration: The archive is damaged: " + tar_problem_text(step, "entry", where, true));
        }
        last_entry = e.name;
        if (e.truncated)
            return refuse("damaged_archive", "Configuration: The archive is cut short in the entry %s", e.name);
        return true;
    }

    // Whether the entry's name and kind are taken: false when refused; skip
    // set for one taken without a file of its own (a directory to empty, a
    // save log left out).
    bool entry_allowed(const tar_entry& e, str& name, str& first, bool& skip) {
        bool dir_form = false;
        name = checked_entry_name(e.name, dir_form);
        int slash = name.find('/');
        first = slash < 0 ? name : name.left(slash);
        bool allowed = !name.empty() && (name == "." || name == settings || directory_allowed(first));
        skip = true;
        if (allowed && e.type == '5' && e.size == 0 && dir_form) {
            // The root itself ("./" of tar -C dir .) is never emptied.
            if (name != ".") {
                staged.directories.push_back(name);
                tables.insert(first);
            }
            return true;
        }
        // The save logs of a table directory are the running writer's, open
        // while it appends: an archive of an older export that holds some is
        // taken without them.
        int last = name.rfind('/');
        if (allowed && last > 0 && tar_is_file_type(e.type) && save_log_is_log_file(name.substr(last + 1))) {
            log_refused("Configuration: Left out %s: the save logs of the running system stay as they are", e.name);
            return true;
        }
        skip = false;
        if (!allowed || name == ".")
            return refuse("refused_entry", "Configuration: The entry %s lies outside the configuration's directories",
                          e.name);
        if (!tar_is_file_type(e.type))
            return refuse("refused_entry",
                          "Configuration: The entry %s is no file (a link, a directory with content or another kind)",
                          e.name);
        if (e.size <= 0) return refuse("refused_entry", "Configuration: The entry %s is an empty file", e.name);
        return true;
    }

    // The entry's file into the staging directory.
    bool stage_file(const tar_entry& e, const str& name, const str& first) {
        const char* content = data.data() + e.content_offset;
        if (name == settings) {
            str text(content, int(e.size));
            // Its line names the fault.
            if (!settings_text_parses(text)) return refuse("damaged_settings_file");
            without_secret = settings_text_secret(text).empty();
        }
        if (!write_plain(join(staging, name), content, e.size)) {
            // The daemon's own failure: an error.
            log_with("Configuration: Cannot write %s", e.name + ": " + strerror(errno));
            return refuse("write_failed");
        }
        if (name == settings) staged.has_settings = true;
        else tables.insert(first);
        // A later entry of the same name has replaced the staged file.
        if (seen.insert(name).second) staged.files.push_back(name);
        return true;
    }

    // Every entry, in order, until the end blocks or a refusal.
    bool entries() {
        int offset = 0;
        tar_entry e;
        for (;;) {
            tar_step step = tar_next_entry(data, offset, e);
            if (step == tar_step::end) return true;
            str name, first;
            bool skip = false;
            if (!step_taken(step, e) || !entry_allowed(e, name, first, skip)) return false;
            if (!skip && !stage_file(e, name, first)) return false;
        }
    }

    // What a whole configuration holds, beyond whole entries.
    bool whole() {
        // Without its settings file the restart would meet tables and no
        // secret, and stop the process.
        if (!staged.has_settings)
            return refuse("no_settings_file", "Configuration: The archive holds no settings file %s", settings);
        // Whole by its end blocks, yet without the tenants or their accounts:
        // taken, it would empty them.
        for (const char* table : config_archive_required_tables)
            if (!tables.count(str(table)))
                return refuse("missing_table",
                              "Configuration: The archive holds nothing of the table %s, which every export holds",
                              str(table));
        // The restart would refuse to run on it: its tenants' encrypted cells
        // were written under a secret the archive does not hold.
        if (without_secret && !load_file(join(staging, str("domains/index.txt")), true).empty())
            return refuse("settings_without_secret",
                          "Configuration: The settings file %s of the archive holds no per-installation secret, and "
                          "the archive holds tenants",
                          settings);
        return true;
    }
};

}  // namespace

bool config_archive_stage(const str& data, const str& staging, config_archive_staged& staged) {
    staged = config_archive_staged();
    remove_staging(staging);
    archive_read read(data, staging, staged);
    if (read.entries() && read.whole()) return true;
    remove_staging(staging);
    str refusal = staged.refusal;
    staged = config_archive_staged();
    staged.refusal = refusal;
    return false;
}

bool config_archive_install(const str& staging, const config_archive_staged& staged) {
    const str settings = settings_entry_name();
    for (const str& d : staged.directories) remove_tree(d);
    // A staged directory whose target is missing or empty goes into place
    // whole; one whose target still holds files goes file by file.
    std::set<str> moved_whole;
    for (const str& name : staged.files) {
        int slash = name.find('/');
        if (slash < 0) continue;
        str top = name.left(slash);
        if (moved_whole.count(top)) continue;
        rmdir_quiet(top);
        str from = c_text(normalize_path(join(staging, top))), to = c_text(normalize_path(top));
        if (rename(from.data(), to.data()) == 0) moved_whole.insert(top);
    }
    bool ok = true;
    for (const str& name : staged.files) {
        int slash = name.find('/');
        if (slash >= 0 && moved_whole.count(name.left(slash))) continue;
        str target = name == settings ? settings_file_name : name;
        if (!move_into_place(join(staging, name), target)) ok = false;
    }
    remove_staging(staging);
    sync_root();
    return ok;
}

bool config_archive_import(const str& data, str* refusal) {
    if (data.empty()) {
        log_refused("Configuration: No tar file specified");
        if (refusal) *refusal = str("no_archive");
        return false;
    }
    str staging(config_import_staging);
    config_archive_staged staged;
    if (!config_archive_stage(data, staging, staged)) {
        if (refusal) *refusal = staged.refusal;
        return false;
    }
    if (refusal) refusal->clear();
    // The trunks go with their rows and come back with the archive's.
    trunk_reload_begin();
    tables_delete_all();
    // The deletions reach their files through the save log: before the files
    // are removed and written here, every one of them is in its file and out
    // of the log, so that neither the applier nor, after a power loss, the
    // next opening replays one over a file of the archive.
    save_log_settle();
    for (int i = 0; i < persistent_table_count(); i++) save_log_recover(persistent_table_name(i));
    remove_data_files(str("."), staging);
    bool installed = config_archive_install(staging, staged);
    if (installed) log_text("Configuration: Successfully loaded configuration", 1);
    else log_text("Configuration: Some files of the archive could not be written; the configuration is replaced in part", 0);
    // Also when not every file went into place: the tables are read again
    // from what is there, so that the running system is what a restart finds.
    settings_load();
    config_import_reload();
    trunk_reload_end();
    if (!installed && refusal) *refusal = str("install_failed");
    return installed;
}

void remove_data_files(const str& directory, const str& keep) {
    std::vector<dir_entry> list;
    list_directory(list, directory);
    for (const dir_entry& e : list) {
        str path = directory == "." ? e.name : join(directory, e.name);
        if (e.is_directory && !e.is_link) {
            if (e.name.starts_with("audio_") || (!keep.empty() && normalize_path(path) == normalize_path(keep)))
                continue;
            remove_data_files(path, keep);
            continue;
        }
        if (e.name.ends_with(".xml") || e.name.ends_with(".wav") || e.name == "index.txt") remove_file(path, true);
    }
}

void remove_tree(const str& directory) {
    str d = normalize_path(directory);
    if (d.empty() || d == "." || d == "/" || is_link(d)) return;
    std::vector<dir_entry> list;
    list_directory(list, d);
    for (const dir_entry& e : list) {
        str path = join(d, e.name);
        if (e.is_directory && !e.is_link) {
            remove_tree(path);
            rmdir_quiet(path);
            continue;
        }
        // The running writer appends to its save logs through descriptors it
        // keeps: removed, the saves would go to files nobody opens again.
        if (save_log_is_log_file(e.name)) continue;
        remove_file(path, false);
    }
}
