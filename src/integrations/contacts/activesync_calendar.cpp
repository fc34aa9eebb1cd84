#include "integrations/contacts/activesync_calendar.h"

void activesync_read_calendar(activesync_account&, const str&) {}
