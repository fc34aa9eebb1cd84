/*
 * Defines the table; the count is simply its size.
 */
#include "sip/publish_state.h"

std::map<str, publish_entry> publish_table;

int publish_count() { return int(publish_table.size()); }
