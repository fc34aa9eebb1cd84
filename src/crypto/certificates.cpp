#include "crypto/certificates.h"
#include "core/str.h"
#include "crypto/certificate_cache.h"

void certificate_files_load() {}

// The default certificates live in the root directory: made once, at the
// first start, and read at every later one.
void certificate_defaults_load() { certificate_cache_init(str(".")); }
