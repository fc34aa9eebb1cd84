// The tenant backup archive: the document "domain.xml" (a tenant's rows with
// references between rows written as names), its optional encryption under a
// password, the checks the archive carries of it and of every member, and the
// conversions between row ids and names that the writer and the restore share.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class xml_element;
struct sent_member;
using column_map = std::map<str, str>;

// The declaration every document begins with; an encrypted member does not.
extern const str backup_declaration;

// One tar member of that many bytes: header block and padded content.
int tar_member_size(int size);
// The row's non-empty columns in column-name order as elements
// (backup_value_xml), inside the wrapper element unless it is empty. A value
// kept in Base64 is logged (level 5) with the table and row named by what.
str backup_row_xml(const column_map& row, const str& wrapper, const str& what = str(), int row_id = 0);
// One value as the element of that name: its escaped text, or, when the value
// is not UTF-8 or holds a control byte no XML text may hold (a SIP trace
// keeps the bytes a peer sent), its Base64 form marked encoding="base64", so
// that the restore reads back the bytes unchanged.
str backup_value_xml(const str& name, const str& value);
// The value an element of the document stands for: its text with entities
// resolved, or the bytes of its marked Base64 form.
str backup_element_value(const xml_element& e);
// A column of a table or record element in words for log lines ("call log"
// for "l" of "cdr" or "obj"); the column name itself where none is known.
str backup_column_words(const str& table, const str& column);

// Encrypted columns that failed to decrypt: "acturl_" columns and "connect"
// emptied, other credentials 16 random base-36 characters nobody knows.
void backup_fix_encrypted(column_map& row, const str& table_name);

// The document member to store: plain without a password, else 16 random IV
// bytes followed by AES-128-CFB128 under the first 16 bytes of SHA-256 of the
// password.
str backup_encrypt(const str& document, const str& password);
// Why a document member gave no plain document.
// With a check: changed when the password deciphers the document but its
// HMAC does not hold (changed after it was written, its digests written
// again), wrong_password_or_changed when neither holds (the two cannot be
// told apart then).
enum class backup_open { ok, password_needed, damaged, wrong_password, changed, wrong_password_or_changed };
// The plain document, or empty when it cannot be had (logged; why, when
// asked, says which). Reads the member alone, as archives without a check
// are read.
str backup_decrypt(const str& member, const str& password, backup_open* why = nullptr);

// The member after "domain.xml" that holds the check of its bytes.
extern const str backup_check_member;
// The most bytes such a check can have: far more than backup_check writes
// (under 400), so that a larger one is refused unread.
constexpr int64_t backup_check_most = 4096;
// The check of a document member as backup_encrypt made it with the password:
// the SHA-256 digest of the member; with a password also an HMAC-SHA-256 of
// the member under a key drawn from the password and a random salt (HKDF,
// apart from the cipher's key); last the SHA-256 digest of the lines before.
str backup_check(const str& member, const str& password);
// What reading the document member gave.
struct backup_opened {
    str document;                            // the plain document; empty when refused
    backup_open result = backup_open::ok;
    str why;                                 // the refusal's reason, for its log line
    bool checked = false;                    // the archive had a check and it held
};
// The member's plain document, against its check when the archive has one
// (check null: an archive written before backups carried one, read by
// backup_decrypt). Damage anywhere in the member or the check gives damaged;
// an HMAC that does not hold gives changed or wrong_password_or_changed.
backup_opened backup_open_member(const str& member, const str* check, const str& password);
// The last member, after the files: the check of every member before it (the
// document and its check too) as the writer sent them: each one's size and
// SHA-256; with a password also an HMAC-SHA-256 of those lines under a key
// drawn from the password and a salt of its own (HKDF, labelled apart from
// the document's check); last the SHA-256 digest of the lines before. The
// document's root names it (backup_members_mark), so that a backup without
// it is told from one written before backups carried it.
extern const str backup_members_member;
// The root element's attribute and value that say the archive ends with it.
extern const char backup_members_mark[];
// The most bytes that check can have in an archive of so many members whose
// longest name has that many bytes: more than backup_members_check writes for
// them, so that a larger one is refused unread.
int64_t backup_members_check_most(int64_t members, int64_t longest_name);
// What the writer hands the streamer to make the member with: a fresh salt
// and the key drawn from it and the password; empty without a password.
str backup_members_seal(const str& password);
// The member's text from the seal and the members sent before it; a member
// whose file shrank while it was sent is marked as not whole.
str backup_members_check(const str& seal, const std::vector<sent_member>& sent);
// What the restore found of the archive's members against that check.
struct backup_members_result {
    bool checked = false;            // the archive has the check and it held
    str why;                         // a refusal's reason; empty when taken
    std::vector<str> not_whole;      // members the writer could not send whole
};
// The archive's members (its document and the check among them) against the
// check. A member changed, missing, added or of another size is refused, as
// is a check that is damaged, keyed when the document is plain or the other
// way round, or whose HMAC the password does not make; no check is refused
// when the document announces one, else taken unchecked.
backup_members_result backup_check_members(const std::map<str, str>& members, const str& password, bool announced);
// The same from each member's size and SHA-256 (sent_member, found as the
// archive's file is read, never held whole), the text of the member check
// when the archive has one, and whether the document is enciphered.
backup_members_result backup_check_member_sums(const std::map<str, sent_member>& sums, const str* members_check,
                                               bool enciphered, const str& password, bool announced);
// Why the document cannot be read back as it was written: an element that
// does not close or closes another, markup outside the grammar the writer
// uses, an unknown entity, text that is not UTF-8 or holds a control byte, a
// marked value that is not Base64. The reason names the record ("the SIP
// trace of extension leg record 2 is not UTF-8"); empty when it reads whole.
str backup_document_problem(const str& document);
// One reading of the document: its problem as above, and whether its root
// element announces the member check (a domain root whose check attribute
// names that member).
struct backup_document_read {
    str problem;
    bool announces_members = false;
};
backup_document_read backup_read_document(const str& document);
// Whether the document's root element announces the member check.
bool backup_document_announces_members(const str& document);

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
