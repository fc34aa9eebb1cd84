// The tenant restore: an uploaded backup archive merged into an existing
// tenant. The archive is read where it lies (a file), the document and the
// checks of every member read and checked whole before anything is written;
// then the sections are written in steps on the control thread's timer (one
// section, one account, or up to 200 records and 5 ms a pass) and the upload is answered when
// the references have been repaired and the tenant started again: true, or
// 507 "disk_full" when a full disk ended it (what was written stays).
#pragma once
#include "core/str.h"
#include <vector>

struct rest_body_error;

// 0 when the restore took the archive and will answer the connection; else
// the status to answer now: 409 while another restore or a backup of the
// tenant runs; 400 when nothing could be read, with the refusal's code and
// member filled ("not_an_archive", "damaged_archive" (a header or a member
// damaged or cut short; a member that does not match the archive's check of
// its members, is missing from it or not in it; that check damaged),
// "no_end_blocks" (the archive stops after a member), "no_backup_document",
// "damaged_document" (the document does not match the archive's check of it,
// or does not read back whole), "changed_document" (the password deciphers
// it but its check's HMAC does not hold); "password_needed",
// "wrong_password" (no check) and "wrong_password_or_changed" (the HMAC does
// not hold and the password does not decipher it) of "password").
int tenant_restore_start(int tenant, int connection, const str& archive, const str& password,
                         rest_body_error& refusal);
// The same for an archive in a file (an upload as it arrived): read where it
// lies, its members copied from it in pieces, never held whole; the file is
// kept open by the restore, its name may go once this returns. 500 when the
// file cannot be read.
int tenant_restore_start_file(int tenant, int connection, const str& path, const str& password,
                              rest_body_error& refusal);
// The REST resource's restore: the upload's file when its body went to one,
// else its bytes.
int tenant_restore_upload(int tenant, int connection, const str& archive, const str& archive_file,
                          const str& password, rest_body_error& refusal);
// The folder below the root directory of the restores' own files: the
// marker of each restore under way ("<tenant id>.running", made before its
// first row, removed after its last) and an archive handed over in memory
// while it is read.
constexpr char restore_folder[] = "restores";
// At the start: each marker left names a restore a stop cut short, in a
// level-1 line that says what the tenant holds and to restore the backup
// again; the markers and leftover archives go.
void restore_cut_report();
// The sections of a complete document (every element closed, the root
// "domain"); false for anything else.
bool backup_document_sections(const str& document, std::vector<str>& sections);
// Whether a restore into the tenant is under way.
bool restore_running_for(int tenant);
// One pass over the restores (the timer's callback).
void restore_timer();
// Every restore under way goes as a stop would end it: its marker stays
// (tests).
void restores_drop();
// Records of a cdr or recordings element written per pass at most.
constexpr int restore_rows_per_pass = 200;
