// Registers what the integrations offer the lower areas: tenant backups and
// restores for the REST tenants resource.
#pragma once

void integrations_start();
