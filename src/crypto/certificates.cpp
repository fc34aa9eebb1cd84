#include "crypto/certificates.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include <algorithm>
#include <vector>

namespace {

const str certs_folder("certs");

void cannot_read(const str& text) { LOG_AT(log_webserver, 4, 0, text); }

// Whether the decoded bytes hold one whole DER element; a short one is logged.
bool whole_element(const str& der) {
    if (der.length() < 2) {
        cannot_read(str("Certificate: Cannot read certificate"));
        return false;
    }
    int first = der.at(1), header = 2;
    int64_t length = first;
    if (first & 0x80) {
        int bytes = first & 0x7F;
        if (bytes == 0 || bytes > 3 || der.length() < 2 + bytes) {
            cannot_read(str("Certificate: Cannot read certificate"));
            return false;
        }
        length = 0;
        for (int i = 0; i < bytes; i++) length = length << 8 | der.at(2 + i);
        header += bytes;
    }
    if (der.length() < header + length) {
        cannot_read(format_text("Certificate: Cannot read %d bytes of certificate", {format_arg_int(int(length))}));
        return false;
    }
    return true;
}

// Every certificate of one file's text joins the authorities trusted for
// servers, under its subject's common names as the chain check looks them up.
// The number trusted.
int trust_file_text(const str& text) {
    std::vector<str> blocks = pem_extract_blocks(text, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    if (blocks.empty()) {
        cannot_read(str("Certificate: Cannot read certificate"));
        return 0;
    }
    int trusted = 0;
    for (const str& der : blocks) {
        if (!whole_element(der)) continue;
        x509_certificate x = x509_parse(der);
        str names = x.tbs.empty() ? str() : x509_name_common_names(x.subject);
        if (names.empty()) {
            cannot_read(str("Certificate: Cannot read certificate"));
            continue;
        }
        certificate_cache_add_pem(str("server"), names, pem_encode(der, "CERTIFICATE"), str());
        trusted++;
    }
    return trusted;
}

}  // namespace

void certificate_files_load() {
    std::vector<dir_entry> entries;
    list_directory(entries, certs_folder);
    // Name order: of two files with the same authority the later name counts,
    // whatever order the directory lists them in.
    std::sort(entries.begin(), entries.end(), [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    for (const dir_entry& e : entries) {
        if (e.is_directory || !e.name.to_lower().ends_with(".cer")) continue;
        str path = certs_folder + "/" + e.name;
        // The lines above name no file: the operator learns here which one to mend.
        if (trust_file_text(load_file(path, true)) == 0)
            cannot_read(format_text("Certificate: Nothing trusted from %s", {format_arg_str(path)}));
    }
}

// The default certificates live in the root directory: made once, at the
// first start, and read at every later one.
void certificate_defaults_load() { certificate_cache_init(str(".")); }
