// The feature codes, service-flag schedules and scheduled calls registered
// with the rest of the system.
#pragma once

void codes_start();
