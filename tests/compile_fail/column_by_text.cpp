// Compiled by the build's checks, never linked: with QUILM_COLUMN_BY_TEXT a
// column given by its text, as a misspelt one would be, must not compile;
// without it the same access by named column must.
#include "config/columns/acds.h"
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
