#include "crypto/certificates.h"

void certificate_files_load() {}

void certificate_defaults_load() {}
