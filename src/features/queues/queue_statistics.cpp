#include "features/queues/queue_statistics.h"

void acd_statistics_cache_clear(int) {}
