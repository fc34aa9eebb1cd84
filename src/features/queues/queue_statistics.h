// The queue statistics of a tenant as the statistics feed keeps them.
#pragma once

// Drops the tenant's cached statistics documents. Least form until the
// statistics feed exists: nothing is cached yet, so nothing is dropped.
void acd_statistics_cache_clear(int tenant);
