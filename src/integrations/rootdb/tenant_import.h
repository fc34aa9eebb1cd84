// The import of a tenant that the local tables lack from the root database.
#pragma once

// Whether the tenant's rows are being imported (and so must not be written
// back). Least form until the import exists: no import is ever under way.
bool tenant_import_pending_id(int tenant);
