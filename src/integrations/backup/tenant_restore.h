// The tenant restore: an uploaded backup archive merged into an existing
// tenant. The document is read and checked whole before anything is written;
// then the sections are written in steps on the control thread's timer (one
// section, one account, or up to 200 records and 5 ms a pass) and the upload is answered when
// the references have been repaired and the tenant started again.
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
// The sections of a complete document (every element closed, the root
// "domain"); false for anything else.
bool backup_document_sections(const str& document, std::vector<str>& sections);
// Whether a restore into the tenant is under way.
bool restore_running_for(int tenant);
// One pass over the restores (the timer's callback).
void restore_timer();
// Records of a cdr or recordings element written per pass at most.
constexpr int restore_rows_per_pass = 200;
