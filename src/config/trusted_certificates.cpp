/*
 * Fills the certificate cache from the certificate table and makes sure that table and cache also
 * hold the vendor and built-in authorities. Control enters at certificates_load, which walks the
 * rows, deletes unusable ones, sets the TLS key log and then either seeds the table from files and
 * walks it once more, or goes on to the built-in roots. The subject serves as the key for the
 * built-in authorities: one that is already in the table is not added again. The issuers of the
 * client certificates are gathered during the walk and handed over at the end.
 */
#include "config/trusted_certificates.h"
#include "config/columns/certificates.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls_key_log.h"
#include "storage/table.h"
#include <vector>

// Read with the same index as vendor_authority_subjects, so an entry added to one array needs its
// partner in the other and a new bound in the loop of load_rows.
const char* const vendor_authority_files[3] = {"vendor_ca/treq.pem", "vendor_ca/polycom.pem",
                                               "vendor_ca/yealink.pem"};
const char* const vendor_authority_subjects[3] = {"Treq Root CA", "Polycom Root CA", "Yealink Equipment Issuing CA"};
const char* const intermediate_authority_file = "vendor_ca/microsoft_it_tls_ca_4.pem";

namespace {

const str maker_subject("Quilm Root CA");

void log_line(int level, const str& text) { LOG_AT(log_general, level, 0, text); }

// Gives the empty string when the PEM does not load; callers take that as "do not add".
str subject_text(const str& pem) {
    certificate c;
    if (!certificate_load_pem(c, str("default"), pem, str()) || c.is_empty()) return str();
    return x509_name_common_names(c.get_subject());
}

// Writes to the table only and does not look for duplicates. Callers check the subject where it
// matters and feed the cache themselves or by another walk.
void add_row(const str& type, const str& subject, const str& pem) {
    int id = certificates::rows.new_row(false);
    certificates::rows.set(id, certificates::subject, subject, false, false);
    certificates::rows.set(id, certificates::public_, pem, false, false);
    certificates::rows.set(id, certificates::type, type, true, true);
}

// A data file of a vendor authority; absent files are skipped with a line.
str vendor_pem(const char* file) {
    str text = load_file(str(file), true);
    if (text.empty()) log_line(6, format_text("Certificate file %s not found, not added", {format_arg_cstr(file)}));
    return text;
}

// The cache is filled here as well because load_rows calls this after its walk, when a new row
// would no longer be picked up.
void add_server_row(const str& subject, const str& pem) {
    if (subject.empty() || certificates::rows.count(certificates::subject, subject) > 0) return;
    add_row(str("server"), subject, pem);
    certificate_cache_add_pem(str("server"), subject, pem, str());
}

}  // namespace

// Accepts a relative path without a ".." component and returns it trimmed; the empty string means
// rejected. For "a/../b" the loop passes "a", then meets ".." and rejects, while "logs/..x" is
// accepted because only a whole component counts.
str key_log_path(const str& setting_text) {
    str path = setting_text.trim(str(" \t\r\n"));
    if (path.empty() || path.starts_with("/") || path.contains('\\') || path.contains('\0')) return str();
    str rest = path;
    for (;;) {
        int slash = rest.find('/');
        str component = slash < 0 ? rest : rest.left(slash);
        if (component == "..") return str();
        if (slash < 0) break;
        rest = rest.substr(slash + 1);
    }
    return path;
}

void builtin_ca_add(const str& pem) { add_server_row(subject_text(pem), pem); }

void builtin_cas_add_all() {
    for (int i = 0; i < builtin_root_count(); i++) builtin_ca_add(str(builtin_root_pem(i)));
}

// Looks up the fixed subject rather than one read from the PEM, so a repeated load ends here
// without parsing anything.
void maker_root_ca_add() {
    if (certificates::rows.count(certificates::subject, maker_subject) > 0) return;
    str pem(maker_root_pem());
    add_row(str("server"), maker_subject, pem);
    certificate_cache_add_pem(str("server"), maker_subject, pem, str());
}

namespace {

// seeded: the rows of a table without certificates were just added; they are
// not added again even when none of their files was there.
void load_rows(bool force, bool seeded) {
    const str trim_set(" \t\r\n");
    // Rows to delete are only noted during the walk, because next(id) continues from the current
    // row.
    std::vector<int> broken;
    std::vector<str> client_issuers;
    bool has_certificates = false;
    for (int id = certificates::rows.first(); id > 0; id = certificates::rows.next(id)) {
        str subject = certificates::rows.get(id, certificates::subject).trim(trim_set);
        str type = certificates::rows.get(id, certificates::type);
        if (subject.empty() || type.empty()) {
            broken.push_back(id);
            continue;
        }
        str pub = certificates::rows.get(id, certificates::public_);
        // A row with a subject and type but no public part stays in the table, yet it does not
        // count as a certificate for the seeding decision.
        if (pub.empty()) continue;
        str priv = certificates::rows.get(id, certificates::private_);
        certificate c = certificate_cache_add_pem(type, subject, pub, priv);
        // Once the cache call has been given the private key, the local text is wiped and c gives
        // up its key; after this only the issuer is read from c.
        secure_wipe(priv);
        c.wipe_private_key();
        has_certificates = true;
        if (type == "client" && !c.is_empty()) client_issuers.push_back(c.get_issuer());
    }
    for (int id : broken) {
        log_line(5, format_text("Deleting certificate row %d without subject or type", {format_arg_int(id)}));
        certificates::rows.delete_row(id);
    }
    str key_log = setting_value(setting_key_log_file);
    if (!key_log.empty()) {
        str path = key_log_path(key_log);
        // The log holds every session's secrets: only inside the root, and
        // readable by the owner alone.
        if (path.empty())
            log_line(1, format_text("The TLS key log file %s is not a relative path inside the root directory, "
                                    "no key log is written",
                                    {format_arg_str(key_log)}));
        else
            write_secret_file(str("#Automatically generated SSL/TLS log file\n"), path);
        // After a rejected setting the path is empty, the same value that is passed when there is
        // no setting.
        tls_key_log_set_file(path);
    } else {
        tls_key_log_set_file(str());
    }
    if (!seeded && (!has_certificates || force)) {
        for (int i = 0; i < 3; i++) {
            str pem = vendor_pem(vendor_authority_files[i]);
            if (!pem.empty()) add_row(str("client"), str(vendor_authority_subjects[i]), pem);
        }
        str pem = vendor_pem(intermediate_authority_file);
        str subject = pem.empty() ? str() : subject_text(pem);
        if (!subject.empty()) add_row(str("server"), subject, pem);
        // The new rows are in the table but not in the cache, so the table is walked again.
        // Passing seeded as true limits this to one extra pass, which also rebuilds the issuer
        // list and does the remaining steps; hence the return.
        load_rows(false, true);
        return;
    }
    // Comes after the walk and the seeding, so that a row already stored under the same subject
    // takes precedence over the built-in certificate.
    builtin_cas_add_all();
    maker_root_ca_add();
    certificate_client_authorities_set(client_issuers);
}

}  // namespace

void certificates_load(bool force) { load_rows(force, false); }
