#include "integrations/rootdb/tenant_import.h"

bool tenant_import_pending_id(int) { return false; }
