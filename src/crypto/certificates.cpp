#include "crypto/certificates.h"

void certificate_files_load() {}

void certificate_defaults_load() {}

void certificates_load(bool) {}
