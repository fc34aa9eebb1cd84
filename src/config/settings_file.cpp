#include "config/settings_file.h"
#include "config/catalogue_columns.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/cell_crypt.h"
#include "storage/row_file.h"
#include "storage/save_log.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/xml.h"
#include "util/xml_check.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

constinit str settings_file_name(str::literal_tag{}, "pbx.xml");
str legacy_record_start;
str legacy_record_end;
str legacy_mailbox_call;
bool legacy_record_times_read = false;
bool pw_pass_empty_at_load = false;

namespace {

// The Base64 writer breaks lines after this many groups; no setting gets there.
constexpr int base64_groups_per_line = 65536;
constexpr int secret_bytes = 16;

const str root_tag("pbx-config");
const str encrypted_attribute("encrypted");

[[noreturn]] void fatal(const char* message) {
    fputs(message, stderr);
    fputc('\n', stderr);
    log_end();
    exit(1);
}

const str tenant_index("domains/index.txt");
const str tenant_table("domains");

str new_secret() { return base64_encode(random_bytes_string(secret_bytes), base64_groups_per_line); }

// A new installation: the file system must hold what is written, and no
// tenant may exist already, before a new secret is made.
void first_start() {
    static const str test_file("quilmd-test.txt");
    str probe = random_base36_string(10);
    write_file(probe, test_file);
    str read_back = load_file(test_file, true);
    remove_file(test_file, true);
    if (read_back != probe) fatal("FATAL: File system access failed");
    if (!load_file(tenant_index, true).empty()) fatal("FATAL: Cannot read initialization file");
    ctrl_write_registry(setting_random, new_secret(), true);
}

// A file that stands there, readable or not: a settings file that cannot be
// read is not the missing file of a new installation.
bool settings_file_present() {
    str path = normalize_path(settings_file_name);
    struct stat st;
    return !path.empty() && stat(std::string(path.data(), size_t(path.length())).c_str(), &st) == 0;
}

// A refusal of the start that leaves the file as it is: the line goes to the
// log and to standard error, the process ends with code 1.
[[noreturn]] void refuse_start(const str& line) {
    LOG_AT(log_general, 0, 0, line);
    fwrite(line.data(), 1, size_t(line.length()), stderr);
    fputc('\n', stderr);
    log_end();
    exit(1);
}

// A damaged file is never taken for a new installation, nor read in part:
// either would draw a new secret or administrator password and write every
// setting it lacks at its default over it. The file stays as it is.
[[noreturn]] void damaged(const str& problem) {
    refuse_start(format_text("FATAL: Settings file %s %s. It is left as it is: correct it, or put a copy back, and "
                             "start again",
                             {format_arg_str(settings_file_name), format_arg_str(problem)}));
}

// The first row file of a directory that holds a cell a new secret would
// make unreadable: any row of the tenants' table (each holds the tenant's
// encrypted columns), elsewhere a non-empty encrypted cell, whose name the
// finding gives. A cell that is only its IV reads as empty under any key.
struct encrypted_finding {
    bool any_row;
    str file;
    str cell;
};

bool note_encrypted_cell(void* context, row_file_form form, const str& name, const str& value, bool encrypted) {
    encrypted_finding& f = *static_cast<encrypted_finding*>(context);
    if (!encrypted || row_file_plain_value(form, value, true).empty()) return true;
    f.cell = name;
    return false;
}

bool directory_holds_encrypted(const str& directory, encrypted_finding& f) {
    // Saves a process that ended left in the directory's log are newer than
    // its files; the table's opening would apply them just the same.
    if (!storage_root_database_mode()) save_log_recover(directory);
    std::vector<int> ids;
    list_row_file_ids(directory, ids);
    for (int id : ids) {
        str path = row_file_path(directory, id);
        str text = load_file(path, true);
        // The table's load takes any text for a row.
        if (text.empty()) continue;
        if (!f.any_row) {
            f.cell = str();
            row_file_read(text, note_encrypted_cell, &f);
            if (f.cell.empty()) continue;
        }
        f.file = path;
        return true;
    }
    return false;
}

// The part of the refusal that names what a new secret would make
// unreadable; empty when nothing encrypted is stored yet.
str encrypted_data_found() {
    encrypted_finding f{true, str(), str()};
    if (directory_holds_encrypted(tenant_table, f))
        return format_text("and tenants exist (%s), whose encrypted cells a new secret would make unreadable",
                           {format_arg_str(f.file)});
    f.any_row = false;
    for (const table_columns& t : catalogue_columns) {
        if (tenant_table.equals(t.table_name)) continue;
        bool encrypted_columns = false;
        for (int i = 0; i < t.count && !encrypted_columns; i++) encrypted_columns = t.columns[i].encrypted;
        if (encrypted_columns && directory_holds_encrypted(str(t.table_name), f))
            return format_text("and encrypted cells exist (%s in %s), which a new secret would make unreadable",
                               {format_arg_str(f.cell), format_arg_str(f.file)});
    }
    return str();
}

// A file without the secret (one written by hand before the first start, or
// one that lost the element) could never be saved: every setting written
// later would be lost at the next start, and every start would draw a new
// administrator password. It gets a secret of its own, saved at once, unless
// cells encrypted under the key of the secret the file lacks are stored (a
// tenant, or any other table's), which a new one would make unreadable; the
// next id of the tenants' table, written at every start, is no tenant. Values
// the file holds enciphered have been read under the same key and are
// written again under the new one.
void secret_missing() {
    str found = encrypted_data_found();
    if (!found.empty())
        refuse_start(format_text("FATAL: Settings file %s holds no per-installation secret (the element random), %s. "
                                 "It is left as it is: put the element back from a copy of the file, and start again",
                                 {format_arg_str(settings_file_name), format_arg_str(found)}));
    ctrl_write_registry(setting_random, new_secret(), false);
    if (!settings_save())
        refuse_start(format_text("FATAL: Settings file %s holds no per-installation secret, and the one made for it "
                                 "could not be saved. It is left as it is: make the file writable, and start again",
                                 {format_arg_str(settings_file_name)}));
    str line = format_text("Settings file %s held no per-installation secret: a new one was made and saved",
                           {format_arg_str(settings_file_name)});
    LOG_AT(log_general, 1, 0, line);
    fwrite(line.data(), 1, size_t(line.length()), stderr);
    fputc('\n', stderr);
}

// Text or comments may stand before an element; the element begins at its "<".
str element_part(const str& piece) {
    int lt = piece.find('<');
    return lt <= 0 ? piece : piece.substr(lt);
}

struct pending_value {
    int index;
    str stored;   // Base64 of the enciphered value
};

void read_settings(const xml_element& root) {
    // The key depends on the secret, which may stand anywhere in the file, so
    // the enciphered values wait until every element was read.
    std::vector<pending_value> pending;
    str rest = root.content_raw();
    while (!rest.empty()) {
        xml_element e(element_part(xml_next_element(rest)), 0);
        str name = e.tag_name();
        if (name.empty()) continue;
        str value = e.content();
        int i = setting_index_by_name(name);
        if (i == setting_count) {
            if (name == "record_start") {
                legacy_record_start = value;
                legacy_record_times_read = true;
            } else if (name == "record_end") {
                legacy_record_end = value;
                legacy_record_times_read = true;
            } else if (name == "mailbox_call") {
                legacy_mailbox_call = value;
            }
            continue;
        }
        // A later element of the same setting replaces an earlier one, and a
        // value is deciphered exactly once.
        for (size_t k = 0; k < pending.size(); k++) {
            if (pending[k].index == i) {
                pending.erase(pending.begin() + long(k));
                break;
            }
        }
        if (e.attribute(encrypted_attribute) == "true") pending.push_back(pending_value{i, value});
        else settings_store_value(i, value);
    }
    for (const pending_value& p : pending)
        settings_store_value(p.index, cell_decrypt(base64_decode(p.stored)));
}

}  // namespace

bool settings_text_check(const str& text, xml_fault& fault) { return xml_document_check(text, root_tag, fault); }

str settings_text_secret(const str& text) {
    xml_element root(text, 1);
    if (root.tag_name() != root_tag) return str();
    str secret, rest = root.content_raw();
    while (!rest.empty()) {
        xml_element e(element_part(xml_next_element(rest)), 0);
        str name = e.tag_name();
        // The last element of the setting is the one a load keeps.
        if (!name.empty() && setting_index_by_name(name) == setting_random) secret = e.content();
    }
    return secret;
}

str settings_value_for_storage(const str& name) {
    // The tables ask for rootdb_url on every save; a search of the whole
    // catalogue by name for it cost more than the rest of a save's checks.
    if (name.equals("rootdb_url")) return setting_raw_value(setting_rootdb_url);
    return setting_raw_value(setting_index_by_name(name));
}

void settings_load() {
    settings_apply_defaults();
    // Temporary files that writes of a dying process left in the file's directory.
    int slash = settings_file_name.rfind('/');
    remove_atomic_write_leftovers(slash < 0 ? str(".") : slash == 0 ? str("/") : settings_file_name.left(slash));
    bool present = settings_file_present();
    str text = present ? load_file(settings_file_name, false) : str();
    if (!present) {
        first_start();
    } else {
        if (text.empty() && file_size(settings_file_name) > 0) damaged(str("cannot be read"));
        xml_fault fault;
        if (!settings_text_check(text, fault))
            damaged(format_text("is damaged at line %d, column %d: %s",
                                {format_arg_int(fault.line), format_arg_int(fault.column), format_arg_str(fault.problem)}));
        read_settings(xml_element(text, 1));
        // A standby saves nothing: the secret is made once it has taken over
        // and loads the settings again.
        if (setting_raw_value(setting_random).empty() && !storage_is_standby()) secret_missing();
    }
    pw_pass_empty_at_load = setting_raw_value(setting_pw_pass).empty();
}

bool settings_save() {
    if (storage_is_standby()) return false;
    if (setting_raw_value(setting_random).empty()) {
        LOG_AT(log_general, 0, 0,
               format_text("Settings: %s is not saved: there is no per-installation secret yet",
                           {format_arg_str(settings_file_name)}));
        return false;
    }
    xml_element root(false);
    root.set_tag_name(root_tag);
    for (int i = 0; i < setting_count; i++) {
        str name = setting_name(i);
        if (name.empty()) continue;
        if (setting_is_encrypted(i)) {
            xml_element child(name, base64_encode(cell_encrypt(setting_raw_value(i)), base64_groups_per_line));
            child.add_attribute(encrypted_attribute, true_str);
            root.add_child(child);
        } else {
            root.add_child(xml_element(name, setting_raw_value(i)));
        }
    }
    if (write_file(root.to_text(true), settings_file_name)) return true;
    LOG_AT(log_general, 0, 0, format_text("Settings: Could not save %s", {format_arg_str(settings_file_name)}));
    return false;
}
