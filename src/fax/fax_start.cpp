#include "fax/fax_start.h"

// The T.38 entry points are called directly by the layers above; nothing to
// register yet.
void fax_area_start() {}
