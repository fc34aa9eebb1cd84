// The tenant backup archive: the document "domain.xml" (a tenant's rows with
// references between rows written as names), its optional encryption under a
// password, and the conversions between row ids and names that the writer and
// the restore share.
#pragma once
#include "core/str.h"
#include <map>

using column_map = std::map<str, str>;

// The declaration every document begins with; an encrypted member does not.
extern const str backup_declaration;

// One tar member of that many bytes: header block and padded content.
int tar_member_size(int size);
// The row's non-empty UTF-8 columns in column-name order as elements, inside
// the wrapper element unless it is empty. Values that are not UTF-8 are left
// out; the loss is logged with the table and row named by what.
str backup_row_xml(const column_map& row, const str& wrapper, const str& what = str(), int row_id = 0);

// Encrypted columns that failed to decrypt: "acturl_" columns and "connect"
// emptied, other credentials 16 random base-36 characters nobody knows.
void backup_fix_encrypted(column_map& row, const str& table_name);

// The document member to store: plain without a password, else 16 random IV
// bytes followed by AES-128-CFB128 under the first 16 bytes of SHA-256 of the
// password.
str backup_encrypt(const str& document, const str& password);
// Why a document member gave no plain document.
enum class backup_open { ok, password_needed, damaged, wrong_password };
// The plain document, or empty when it cannot be had (logged; why, when
// asked, says which).
str backup_decrypt(const str& member, const str& password, backup_open* why = nullptr);

// A file reference kept as written: a "$s/" path of the system's folders or a
// cloud provider's name before the first ":".
bool backup_reference_kept(int tenant, const str& path);

// Writer side: ids become names; an id that names no row removes the column.
void backup_account_to_name(column_map& row, const str& column);
void backup_accounts_to_names(column_map& row, const str& column);
void backup_trunks_to_names(column_map& row, const str& column);
void backup_moh_to_name(column_map& row, const str& column);
// Reader side: names become ids; nothing found removes the column.
void backup_name_to_account(int tenant, column_map& row, const str& column);
void backup_names_to_accounts(int tenant, column_map& row, const str& column);
void backup_names_to_trunks(int tenant, column_map& row, const str& column);
