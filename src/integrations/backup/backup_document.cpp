#include "integrations/backup/backup_document.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/mohs.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include <vector>

const str backup_declaration("<?xml version=\"1.0\"?>");

namespace {

constexpr int backup_key_bytes = 16;
constexpr int backup_iv_bytes = 16;

str backup_key(const str& password) { return sha256_digest(password).left(backup_key_bytes); }

// Every table the writer fixes, hidden ones too: a lookup that missed one
// would leave undecryptable credentials in the document.
table& table_for_fix(const str& name) {
    table* t = memory_table_for_copy(name);
    return t ? *t : table_by_name(name);
}

// The name of the row of that table the value names as an id; empty when none.
str row_name(table& t, const str& value, const str& column) {
    int id = value.to_int();
    if (id <= 0 || !t.exists(id)) return str();
    return t.get(id, column_named(t, column));
}

}  // namespace

int tar_member_size(int size) {
    int blocks = (size + 511) / 512;
    return 512 + blocks * 512;
}

str backup_row_xml(const column_map& row, const str& wrapper, const str& what, int row_id) {
    str out;
    if (!wrapper.empty()) out += format_text("<%s>", {format_arg_str(wrapper)});
    for (const auto& [name, value] : row) {
        if (value.empty()) continue;
        if (!is_valid_utf8(value)) {
            LOG_AT(log_general, 3, 0,
                   format_text("Backup: %s of %s row %d is not UTF-8, left out",
                               {format_arg_str(name), format_arg_str(what.empty() ? wrapper : what),
                                format_arg_int(row_id)}));
            continue;
        }
        out += format_text("<%s>%m</%s>", {format_arg_str(name), format_arg_str(value), format_arg_str(name)});
    }
    if (!wrapper.empty()) out += format_text("</%s>", {format_arg_str(wrapper)});
    return out;
}

void backup_fix_encrypted(column_map& row, const str& table_name) {
    table& t = table_for_fix(table_name);
    for (auto& [name, value] : row) {
        if (value.empty() || is_valid_utf8(value) || !t.is_encrypted(column_named(t, name))) continue;
        if (name.starts_with("acturl_") || name == "connect") value.clear();
        else value = random_base36_string(16);
    }
}

str backup_encrypt(const str& document, const str& password) {
    if (password.empty()) return document;
    str iv = random_bytes_string(backup_iv_bytes);
    aes_context aes;
    aes.init(128, aes_mode_cfb);
    aes.set_encrypt_key(backup_key(password), iv);
    return iv + aes.encrypt(document, str(), str());
}

str backup_decrypt(const str& member, const str& password, backup_open* why) {
    backup_open ignored;
    backup_open& result = why ? *why : ignored;
    result = backup_open::ok;
    if (member.starts_with(backup_declaration)) return member;
    if (password.empty()) {
        LOG_AT(log_general, 3, 0, str("Need the password to decrypt the backup file"));
        result = backup_open::password_needed;
        return str();
    }
    if (member.length() < backup_iv_bytes) {
        LOG_AT(log_general, 3, 0, str("Corrupted backup file"));
        result = backup_open::damaged;
        return str();
    }
    aes_context aes;
    aes.init(128, aes_mode_cfb);
    aes.set_decrypt_key(backup_key(password), member.left(backup_iv_bytes));
    str plain = aes.decrypt(member.substr(backup_iv_bytes), str(), str());
    if (!plain.starts_with(backup_declaration)) {
        LOG_AT(log_general, 3, 0, str("Decryption of backup file failed, check password"));
        result = backup_open::wrong_password;
        return str();
    }
    return plain;
}

bool backup_reference_kept(int tenant, const str& path) {
    if (path.starts_with("$s/")) return true;
    int colon = path.find(':');
    return colon > 0 && is_cloud_location(tenant, path);
}

void backup_account_to_name(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int id = it->second.to_int();
    if (id > 0 && users::rows.exists(id)) it->second = account_name(id);
    else row.erase(it);
}

void backup_accounts_to_names(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    std::vector<str> names;
    for (const str& part : str_split(it->second, ' ', -1)) {
        int id = part.to_int();
        if (id > 0 && users::rows.exists(id)) names.push_back(account_name(id));
    }
    if (names.empty()) row.erase(it);
    else it->second = str_join(names, ' ');
}

void backup_trunks_to_names(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    std::vector<str> names;
    for (const str& part : str_split(it->second, ' ', -1)) {
        str name = row_name(trunks::rows, part, str("name"));
        if (!name.empty()) names.push_back(name);
    }
    if (names.empty()) row.erase(it);
    else it->second = str_join(names, ' ');
}

void backup_moh_to_name(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    str name = row_name(mohs::rows, it->second, str("name"));
    if (name.empty()) row.erase(it);
    else it->second = name;
}

void backup_name_to_account(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int id = account_find_by_alias(tenant, it->second);
    if (id > 0 && users::rows.exists(id)) it->second = str(id);
    else row.erase(it);
}

void backup_names_to_accounts(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int_set ids;
    for (const str& part : str_split(it->second, ' ', -1)) {
        int id = part.empty() ? 0 : account_find_by_alias(tenant, part);
        if (id > 0 && users::rows.exists(id)) ids.insert(id);
    }
    if (ids.empty()) row.erase(it);
    else it->second = ids.to_text();
}

void backup_names_to_trunks(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int_set ids;
    for (const str& part : str_split(it->second, ' ', -1)) {
        if (part.empty()) continue;
        int id = trunks::rows.find(trunks::name, part, trunks::domain, str(tenant));
        if (id <= 0) id = trunks::rows.find(trunks::name, part);
        if (id > 0) ids.insert(id);
    }
    if (ids.empty()) row.erase(it);
    else it->second = ids.to_text();
}
