// The certificates that the start-up loads: the trusted certificates of the
// folder "certs" and the built-in defaults. The stored certificates load
// through app/trusted_certificates.
#pragma once

// The certificates of the "*.cer" files (PEM, any case of the ending) of the
// folder "certs" become authorities trusted for servers; a file or block that
// does not read is logged and skipped.
void certificate_files_load();
// The built-in default certificates into the certificate cache (made in the
// root directory at the first start).
void certificate_defaults_load();
