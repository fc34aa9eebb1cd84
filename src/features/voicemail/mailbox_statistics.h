// The mailbox unit's share of the memory statistics.
#pragma once
#include "core/str.h"

// "mail_counters" (event types with an hourly notification counter) and
// "email_extension" (tenants in the e-mail index), each only when not 0;
// "{}" when all are 0. The running cell-phone and supervisor deliveries join
// here as "mailbox_callbacks" and "supervisor_callbacks" with those deliveries.
str mailbox_memory_statistics();
