/*
 * Runs a software update in steps driven by the web client's answers. The first answer is a
 * program data file, a single page, or a list whose elements are checked and queued. The queue is
 * worked from the front: a deletion is done on the spot, while a file's request ends the step and
 * its answer installs the file and resumes the work. Status and queue are shared by these steps. A
 * failed item marks the list as failed, yet the remaining items still run, and the result is
 * recorded when the queue runs empty.
 */
#include "web/software_update.h"
#include "clients/webclient.h"
#include "config/columns/webpages.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "script/script_hooks.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/xml.h"
#include "web/program_data_file.h"
#include "web/web_files.h"
#include "web/web_services.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// program_start_name accepts this name beside the present one, so a program started under it is
// replaced under the same name.
const char* const former_program_name = "quilmpbx";

namespace {

// These two apply to the files of a list: 15 seconds to connect and 10 minutes to read. The list
// itself is fetched with the client's own time-outs.
constexpr int connect_timeout_ms = 15000;
constexpr int read_timeout_ms = 600000;
constexpr int sha256_hex_length = 64;
constexpr int md5_hex_length = 32;
// A new data file is written under the staging name, the running one moves to the old name, and
// only then does the staging file take the running name.
const char* const data_file = "quilmd.dat";
const char* const data_file_old = "quilmd-old.dat";
const char* const data_file_staging = "quilmd-new.dat";

software_update_status status;
std::deque<software_update_item> queue;

int real_change_mode(const char* path, unsigned mode) { return chmod(path, mode_t(mode)); }

bool real_free_space(uint64_t& bytes) {
    struct statvfs fs;
    if (statvfs(".", &fs) != 0) return false;
    // The product is formed in 128 bits because block size times block count could wrap in 64; the
    // next line caps it at the largest 64-bit value.
    unsigned __int128 b = (unsigned __int128)fs.f_bsize * fs.f_bavail;
    bytes = b > UINT64_MAX ? UINT64_MAX : uint64_t(b);
    return true;
}

// The URL is also the request's argument. Time-outs of 0: the client's own.
bool real_get(const str& url, webclient_callback response, int connect_ms, int read_ms) {
    webclient_options defaults;
    return webclient_get_url_timeouts(0, url, url, response, connect_ms > 0 ? uint32_t(connect_ms) : defaults.connect_timeout,
                                      read_ms > 0 ? uint32_t(read_ms) : defaults.read_timeout);
}

// Mode changes, the free space query and downloads go through this table, so
// software_update_install_ops can replace each of them.
software_update_ops ops = {real_change_mode, real_free_space, real_get};

void log_web(int level, const char* text) { LOG_AT(log_webclient, level, 0, str(text)); }

void log_web1(int level, const char* format, const str& a) {
    LOG_AT(log_webclient, level, 0, format_text(format, {format_arg_str(a)}));
}

void log_web2(int level, const char* format, const str& a, const str& b) {
    LOG_AT(log_webclient, level, 0, format_text(format, {format_arg_str(a), format_arg_str(b)}));
}

bool is_2xx(int code) { return code >= 200 && code <= 299; }

bool is_https(const str& url) { return url.left(8).to_lower() == "https://"; }

// Capital digits are refused: a 64-digit fingerprint written with "A" to "F" is treated as if
// there were none.
bool is_lower_hex(const str& text, int length) {
    if (text.length() != length) return false;
    for (int i = 0; i < length; i++) {
        int c = text.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// An element without an "os" attribute is meant for every system. One for another system is
// skipped without failing the update.
bool os_accepted(const xml_element& e) {
    str os = e.attribute(str("os"));
    return os.empty() || os == "Linux64" || os == "Server";
}

// lstat and chmod take no length, so the text needs a zero byte at its end.
str c_text(const str& s) {
    str z = s;
    z += '\0';
    return z;
}

// An item whose path or fingerprint cannot be trusted fails, and with it the
// update; nothing is written for it.
void item_refused(const char* why, const str& path) {
    log_web2(1, "Software update error: %s %s", str(why), path);
    status.list_success = false;
}

// Decimal digits as an unsigned 64-bit number, saturating; leading blanks skipped.
uint64_t decimal_u64(const str& text) {
    uint64_t v = 0;
    int i = 0;
    while (text.at(i) == ' ') i++;
    for (; text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        unsigned d = unsigned(text.at(i) - '0');
        // Tested before multiplying, so v never wraps. With v at 1844674407370955161 a next digit
        // 5 still fits and gives exactly the maximum; a 6 saturates.
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

str program_start_name() {
    // Only a bare name is the program's own file in the root directory.
    const str& p = program_file_name;
    if (p == "quilmd" || p == former_program_name) return p;
    return str();
}

bool queue_has_name(const str& name) {
    for (const software_update_item& i : queue)
        if (i.name == name) return true;
    return false;
}

// Returns false when the list must stop (not enough space).
bool list_element(const xml_element& e, bool& file_applied) {
    str tag = e.tag_name();
    if (!os_accepted(e)) return true;
    if (tag == "file") {
        str condition = e.attribute(str("condition"));
        if (!condition.empty()) {
            if (!software_update_path_safe(condition)) {
                item_refused("condition outside the root:", condition);
                return true;
            }
            // A file tied to a directory that does not exist here is left out, and that is no
            // error.
            if (!is_directory(condition)) return true;
        }
        // Set before the checks below, so a list whose files are all refused still counts as meant
        // for this system and ends through software_update_next as failed.
        file_applied = true;
        software_update_item item;
        item.tag = tag;
        item.link = e.attribute(str("link"));
        item.name = e.attribute(str("name"));
        item.hash = e.attribute(str("hash"));
        item.rename = e.attribute(str("rename"));
        item.type = e.attribute(str("type"));
        str start = program_start_name();
        if (!start.empty()) item.name = start;
        // The first item with a name wins; a later file of that name is skipped without failing
        // the update. Queued deletions count in this comparison too.
        if (queue_has_name(item.name)) return true;
        if (!software_update_path_safe(item.name)) {
            item_refused("file name outside the root:", item.name);
            return true;
        }
        if (!item.rename.empty() && !software_update_path_safe(item.rename)) {
            item_refused("rename outside the root:", item.rename);
            return true;
        }
        if (!is_https(item.link)) {
            item_refused("only https links are fetched, refusing", item.link);
            return true;
        }
        // A 32-digit value would also fail the length test below; testing it here gives the log
        // the more exact reason.
        if (is_lower_hex(item.hash, md5_hex_length)) {
            item_refused("an MD5 fingerprint does not verify a file, refusing", item.name);
            return true;
        }
        if (!is_lower_hex(item.hash, sha256_hex_length)) {
            item_refused("no SHA-256 fingerprint for", item.name);
            return true;
        }
        queue.push_back(item);
        status.total++;
        return true;
    }
    if (tag == "delete") {
        software_update_item item;
        item.tag = tag;
        item.name = e.attribute(str("name"));
        if (!software_update_path_safe(item.name)) {
            item_refused("delete outside the root:", item.name);
            return true;
        }
        // Deletions go to the front and so run before the downloads, the last one listed first:
        // file A, delete B, delete C is worked as C, B, A.
        queue.push_front(item);
        status.total++;
        return true;
    }
    if (tag == "need") {
        uint64_t needed = decimal_u64(e.attribute(str("space")));
        uint64_t available = 0;
        // When the free space cannot be determined, the update goes on without this check.
        if (!ops.free_space(available)) return true;
        // The space must be strictly greater than needed; an equal amount stops the update.
        if (needed < available) {
            log_web(7, "Enough disk space available for a software upgrade");
            return true;
        }
        LOG_AT(log_webclient, 1, 0,
               format_text("Not enough disk space available for a software upgrade (needed: %d, available: %d)",
                           {format_arg_uint64(needed), format_arg_uint64(available)}));
        // No request has gone out yet, since the queue is worked only after the whole list is
        // read. Emptying it therefore leaves the disk untouched.
        queue.clear();
        status.total = status.done = 0;
        software_update_failed();
        return false;
    }
    // Only remembered here; software_update_succeeded passes it on, so a failed update triggers no
    // reboot event. Tags not known here are ignored.
    if (tag == "reboot") status.reboot_text = e.content();
    return true;
}

void update_list(const xml_element& root) {
    str rest = root.content_raw();
    bool file_applied = false;
    // Must be set before the elements are read, because a refused element turns it to false and
    // nothing later turns it back.
    status.list_success = true;
    while (!rest.empty()) {
        str text = xml_next_element(rest);
        xml_element child(text, 1);
        if (child.tag_name().empty()) break;
        // list_element has already emptied the queue and recorded the failure.
        if (!list_element(child, file_applied)) return;
    }
    // Only a file element counts as applying, so a list made of deletions alone ends here and its
    // queued deletions are dropped.
    if (!file_applied) {
        // Nothing of the list is meant for this system: nothing is touched.
        log_web(1, "Software update error: your OS Linux64 is not part of swupdate process");
        queue.clear();
        status.total = status.done = 0;
        software_update_failed();
        return;
    }
    software_update_next();
}

void update_page(const xml_element& root) {
    str name = root.attribute(str("name"));
    str text = root.content();
    if (!software_update_path_safe(name)) {
        log_web1(1, "Software update error: page name %s refused", name);
        software_update_failed();
        return;
    }
    int row = 0;
    // Only the row with neither domain nor user is the system-wide page; rows of the same name
    // that belong to a tenant or a user stay as they are.
    for (int id : webpages::rows.find_all(webpages::name, name))
        if (webpages::rows.get(id, webpages::domain).empty() && webpages::rows.get(id, webpages::user).empty()) {
            row = id;
            break;
        }
    if (row == 0) {
        row = webpages::rows.new_row(false);
        webpages::rows.set(row, webpages::name, name, false, false);
        // A new row also keeps the text the page had before the update; an existing row keeps the
        // original it already holds.
        webpages::rows.set(row, webpages::original, get_file_for_domain(name, 0), false, false);
    }
    webpages::rows.set(row, webpages::timestamp, format_time_gmt_month_first(int64_t(usec_time::now().seconds())), false, false);
    webpages::rows.set(row, webpages::content, text, true, true);
    // Called once the row holds the new content, so that the reload can pick it up.
    reload_after_file_change(0, name);
    LOG_AT(log_webclient, 1, 0,
           format_text("Updated page %s (%d bytes)", {format_arg_str(name), format_arg_int(text.length())}));
    status.list_success = true;
    status.reboot_text = str();
    software_update_succeeded();
}

void update_data_file(const str& key, const str& body) {
    status.done = status.total = 1;
    str ending = format_text("/quilmd-%s.dat", {format_arg_str(version_string())});
    // The address must end in the running version: for version "X" that is "/quilmd-X.dat". A file
    // for another version is refused before anything is written.
    if (key.length() < ending.length() || key.right(ending.length()) != ending) {
        log_web2(1, "Unable to update quilmd.dat on version %s from %s", version_string(), key);
        software_update_failed();
        return;
    }
    log_web1(3, "Updating quilmd.dat from %s", key);
    // The running file is replaced only by one that has loaded.
    str staging(data_file_staging);
    // The bytes are read back from disk for the check, so a damaged write is caught as well as a
    // bad download.
    if (!write_file(body, staging) || !data_file_bytes_valid(load_file(staging))) {
        log_web1(1, "Software update error: the program data file from %s does not load", key);
        remove_file(staging, true);
        software_update_failed();
        return;
    }
    if (path_exists(str(data_file))) rename_file(str(data_file), str(data_file_old));
    if (!rename_file(staging, str(data_file))) {
        // The running file has already moved to the old name; without this step there would be
        // none at the next start.
        rename_file(str(data_file_old), str(data_file));
        software_update_failed();
        return;
    }
    // The new data is loaded first, so that the reloads further down work with it and not with the
    // previous file.
    load_data_file(false);
    software_update_succeeded();
    dictionary_load();
    script_text_cache_clear();
    integrations_load();
    reload_after_file_change(0, setting_value(setting_pnp_description));
    reload_after_file_change(0, setting_value(setting_ring_description));
    reload_after_file_change(0, setting_value(setting_dialplan_description));
    reload_after_file_change(0, str("areacodes.xml"));
}

// Shortens a fingerprint for the log to its first and last four digits, as in "12ab..90ef".
str ends_of(const str& hex) {
    return format_text("%s..%s", {format_arg_str(hex.left(4)), format_arg_str(hex.right(4))});
}

void move_back(const str& from, const str& to) {
    if (path_exists(from)) rename_file(from, to);
}

// The new file at temp never replaced the target; the old one goes back.
void revert(const software_update_item& item, const str& temp) {
    str aside = item.name;
    aside += ".new";
    log_web2(1, "Renaming %s to %s", item.name, aside);
    move_back(temp, aside);
    // Without a rename the target was never moved, so there is nothing to put back.
    if (!item.rename.empty()) {
        log_web2(1, "Reverting back %s to %s", item.rename, item.name);
        move_back(item.rename, item.name);
    }
    status.list_success = false;
}

// Returns true only when every byte is written, synced and closed without error. An empty body
// gives an empty file and counts as success.
bool write_synced(const str& path, const str& body) {
    int fd = open_file_create(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    // A missing parent directory is created and the open tried once more; other errors are final.
    if (fd < 0 && errno == ENOENT) {
        make_parent_directories(path);
        fd = open_file_create(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) return false;
    const char* d = body.data();
    int64_t done = 0, n = body.length();
    bool ok = true;
    while (ok && done < n) {
        ssize_t w = write(fd, d + done, size_t(n - done));
        // An interrupted write is repeated from the same position; a short write moves the
        // position on by what was taken.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += w;
    }
    // The data must reach the disk before the caller renames the file over its target, or a power
    // loss could leave the new name with incomplete contents.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    return ok;
}

void install_file(const software_update_item& item, const str& body, const str& computed) {
    // Checked again because time has passed since the list was read, and the file system may have
    // changed during the download.
    if (!software_update_path_safe(item.name) || (!item.rename.empty() && !software_update_path_safe(item.rename))) {
        item_refused("file name outside the root:", item.name);
        return;
    }
    // From here until the final rename no file exists under the target name, so each failure below
    // has to move the old one back.
    if (!item.rename.empty() && path_exists(item.name)) {
        LOG_AT(log_general, 7, 0,
               format_text("Renaming %s to %s", {format_arg_str(item.name), format_arg_str(item.rename)}));
        rename_file(item.name, item.rename);
    }
    LOG_AT(log_general, 3, 0,
           format_text("Writing file %s with hash %s", {format_arg_str(item.name), format_arg_str(ends_of(computed))}));
    // Written whole beside its target, so the target is either the old file or
    // the complete new one.
    str temp = item.name;
    temp += ".update";
    if (!write_synced(temp, body)) {
        log_web1(1, "Software update error: Could not write file %s", item.name);
        remove_file(temp, true);
        if (!item.rename.empty()) move_back(item.rename, item.name);
        status.list_success = false;
        return;
    }
    if (item.type == "executable") {
        struct stat st;
        str tz = c_text(normalize_path(temp));
        if (lstat(tz.data(), &st) != 0) {
            log_web1(1, "Software update error: Could not check & change the permission for file %s", item.name);
            revert(item, temp);
            return;
        }
        // Adds the execute bits for owner, group and others: 0644 becomes 0755. This is done on
        // the temporary file, so the target never appears without them.
        if (ops.change_mode(tz.data(), unsigned(st.st_mode & 07777) | 0111) != 0) {
            log_web1(1, "Software update error: Could not change the permission for file %s", item.name);
            revert(item, temp);
            return;
        }
        log_web1(5, "Succesfully changed the permission for file %s", item.name);
    }
    if (!rename_file(temp, item.name)) revert(item, temp);
}

}  // namespace

software_update_status& software_update_state() { return status; }

const std::deque<software_update_item>& software_update_queue() { return queue; }

// Accepts relative paths with no backslash and no ".." component: "a/../b" is refused, while
// "a..b/c" passes because the dots are only part of a name.
bool software_update_path_safe(const str& path) {
    if (path.empty() || path.starts_with("/") || path.contains('\\')) return false;
    int i = 0, n = path.length();
    // Running up to and including n lets the last component be tested too, as no slash follows it.
    while (i <= n) {
        int start = i;
        while (i < n && path.at(i) != '/') i++;
        if (i - start == 2 && path.at(start) == '.' && path.at(start + 1) == '.') return false;
        i++;
    }
    str p = normalize_path(path);
    // A path that comes down to the root directory itself names no file.
    if (p.empty() || p == ".") return false;
    struct stat st;
    // lstat looks at the last component itself instead of following it. A path that does not exist
    // yet passes, as new files need that.
    return !(lstat(c_text(p).data(), &st) == 0 && S_ISLNK(st.st_mode));
}

void software_update_start(const str& url) {
    log_web1(1, "Performing software upgrade based on %s", url);
    status.total = status.done = 0;
    status.finished = false;
    if (!is_https(url)) {
        log_web1(1, "Software update error: only https addresses are fetched, refusing %s", url);
        software_update_failed();
        return;
    }
    // Returns as soon as the request is under way; the result shows up later in the status. If no
    // request could be made, no answer will come, so the failure is recorded here.
    if (!ops.get(url, software_update_list_received, 0, 0)) software_update_failed();
}

void software_update_list_received(const str& key, const str&, const str&, int code, const str& body,
                                   const http_headers&) {
    if (!is_2xx(code)) {
        LOG_AT(log_webclient, 1, 0, format_text("Software update error: received code %d.", {format_arg_int(code)}));
        software_update_failed();
        return;
    }
    if (!queue.empty()) {
        LOG_AT(log_webclient, 1, 0,
               format_text("There are still %d download links pending, removing them.",
                           {format_arg_int(int(queue.size()))}));
        status.done = status.total = 0;
        queue.clear();
    }
    status.reboot_text = str();
    // A data file is recognised by its first four bytes, before the body is parsed as XML.
    if (body.starts_with("QXD2")) {
        update_data_file(key, body);
        return;
    }
    xml_element root(body, 1);
    if (root.tag_name() == "update-list") {
        update_list(root);
        return;
    }
    if (root.tag_name() == "update-page") {
        update_page(root);
        return;
    }
    log_web1(1, "Software update error: the answer from %s is no update list, data file or page", key);
    software_update_failed();
}

void software_update_next() {
    while (!queue.empty()) {
        software_update_item& front = queue.front();
        if (front.tag == "file") {
            log_web1(3, "Software update: Sending request for file %s", front.link);
            // The item stays in the queue while its request is out; software_update_file_received
            // finds it there by its link and removes it.
            if (ops.get(front.link, software_update_file_received, connect_timeout_ms, read_timeout_ms)) return;
            log_web1(1, "Software update error: Could not request file %s", front.link);
            status.done++;
            status.list_success = false;
            queue.pop_front();
            continue;
        }
        // Copied before the pop, which would leave the reference dangling.
        software_update_item item = front;
        queue.pop_front();
        status.done++;
        if (item.tag == "delete") {
            // Checked again: a link may have been put there since the list came.
            if (!software_update_path_safe(item.name)) {
                item_refused("delete outside the root:", item.name);
                continue;
            }
            if (file_not_empty(item.name)) {
                log_web1(3, "Software update: Removing file %s", item.name);
                remove_file(item.name, false);
            }
            continue;
        }
        log_web1(3, "Software update: Unknown tag %s", item.tag);
    }
    log_web(1, "Software update finished. If there were no errors, changes will be completed after the PBX restart");
    // A failure does not undo the items that worked: files already installed stay, although the
    // update as a whole is reported as failed.
    if (status.list_success) software_update_succeeded();
    else software_update_failed();
}

void software_update_file_received(const str& key, const str&, const str&, int code, const str& body,
                                   const http_headers&) {
    // The key is the address that was requested, so it identifies the item even if the queue has
    // changed since. If two items share a link, the first is taken.
    auto it = queue.begin();
    while (it != queue.end() && it->link != key) ++it;
    // The answer belongs to no queued item, for example because a newer list replaced the queue;
    // its body is dropped.
    if (it == queue.end()) {
        software_update_next();
        return;
    }
    software_update_item item = *it;
    queue.erase(it);
    // Counts finished items whether they worked or not, so done can reach total in a failed update
    // too.
    status.done++;
    if (is_2xx(code) && !item.name.empty()) {
        // The fingerprint is computed over the received body and compared before anything is
        // written to disk.
        str computed = hex_encode(sha256_digest(body), false);
        if (item.hash == computed) {
            install_file(item, body, computed);
        } else {
            LOG_AT(log_webclient, 1, 0,
                   format_text("Software update error: SHA-256 fingerprint did not match for file %s. Calculated %s, "
                               "Received %s",
                               {format_arg_str(item.link), format_arg_str(ends_of(computed)),
                                format_arg_str(ends_of(item.hash))}));
            status.list_success = false;
        }
    } else {
        LOG_AT(log_webclient, 1, 0,
               format_text("Software update error: Received error code %d for file %s",
                           {format_arg_int(code), format_arg_str(item.link)}));
        status.list_success = false;
    }
    software_update_next();
}

void software_update_succeeded() {
    status.finished = true;
    status.success = true;
    // Without a reboot text the update succeeds and no event is written.
    if (!status.reboot_text.empty()) ctrl_write_registry(setting_reboot_event, status.reboot_text, true);
}

void software_update_failed() {
    status.finished = true;
    status.success = false;
}

// A null member selects the real function, so a caller may replace just one of the three.
void software_update_install_ops(const software_update_ops& o) {
    ops.change_mode = o.change_mode ? o.change_mode : real_change_mode;
    ops.free_space = o.free_space ? o.free_space : real_free_space;
    ops.get = o.get ? o.get : real_get;
}

// Puts the status, the queue and the function table back to their values at program start.
void software_update_reset() {
    status = software_update_status();
    queue.clear();
    ops = {real_change_mode, real_free_space, real_get};
}
