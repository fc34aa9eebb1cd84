// The import of a tenant that the local tables lack from the root database:
// a references pass gives every stored document a local row with its object
// id, then an import pass fills the rows; the tenant's aliases come from the
// tenant directory and the tenant starts. One import runs at a time; names
// asked for meanwhile wait in order.
#pragma once
#include "core/callback.h"
#include "core/str.h"

// Runs the callback when the import of that name (the database name or the
// tenant's name) has ended; a name under way or waiting only adds it.
void tenant_import_start(const str& name, const callback_argument& done);
// Whether callbacks wait under the name.
bool tenant_import_pending(const str& name);
// Whether the tenant's rows are being imported (and so must not be written
// back); by id, since the import changes the tenant's name on the way.
bool tenant_import_pending_id(int tenant);
// True while the import stores rows: whatever it saves came from the root
// database and goes back to none.
bool tenant_import_storing();
// The reply callbacks of the two passes' finds and getMores.
void tenant_import_on_references(const str& context, const str& array_name, const str& document);
void tenant_import_on_table(const str& context, const str& array_name, const str& document);
// Registers the import as the registrar's tenant load.
void tenant_import_register();
// Tests: queues and waiters emptied.
void tenant_import_clear();
