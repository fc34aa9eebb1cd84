// The certificates that the start-up loads: the trusted certificates of the
// folder "certs", the built-in defaults and the stored certificates.
#pragma once

// Does nothing until the certificate store exists.
void certificate_files_load();
// The built-in default certificates into the certificate cache (made in the
// root directory at the first start).
void certificate_defaults_load();
// Does nothing until the certificate store exists.
void certificates_load(bool force);
