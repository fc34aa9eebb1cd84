// The certificates of the table "certificates" as the TLS layer uses them: the
// system's own certificates, the authorities trusted for servers that the
// system connects to ("server") and for clients that present certificates
// ("client"). The loader removes broken rows, seeds the table with the
// built-in authorities and starts the TLS key log when one is configured.
#pragma once

class str;

// Caches every row (force: adds the vendor "client" rows and the intermediate
// "server" row again first).
void certificates_load(bool force);
// Adds one built-in authority as a "server" row unless a row has its subject,
// and caches it.
void builtin_ca_add(const str& pem);
void builtin_cas_add_all();
// The same for the maker's root, under the subject "Quilm Root CA".
void maker_root_ca_add();
// The key log file's path when the setting names a relative path inside the
// root directory (no "..", no absolute path); empty otherwise.
str key_log_path(const str& setting_text);
// The files of the vendor authorities, below the root directory; each is read
// when present.
extern const char* const vendor_authority_files[3];
extern const char* const vendor_authority_subjects[3];
extern const char* const intermediate_authority_file;
