// Compiled by the build's checks, never linked: with QUILM_COLUMN_BY_TEXT a
// column given by its text, as a misspelt one would be, must not compile;
// without it the same access by named column must.
#include "calls/call_recording.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/queue_settings.h"
#include "storage/table.h"

int named_column_read(int id) {
#ifdef QUILM_COLUMN_BY_TEXT
    return users::rows.get(id, str("domian")).length();
#else
    return users::rows.get(id, users::domain).length();
#endif
}

// Nor through a helper that takes a column: a queue's setting by its text.
int queue_setting_read(int queue) {
#ifdef QUILM_HELPER_BY_TEXT
    return acd_setting(queue, str("dispaly")).length();
#else
    return acd_setting(queue, acds::display).length();
#endif
}

// Nor a recording decision: the account's and the tenant's columns by text.
bool recording_setting_read(int account, int tenant) {
#ifdef QUILM_RECORDING_BY_TEXT
    return recording_enabled(account, str("rec_extnesion"), tenant, domains::rec_extension);
#else
    return recording_enabled(account, extensions::rec_extension, tenant, domains::rec_extension);
#endif
}
