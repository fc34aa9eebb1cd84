// Registers what the integrations offer the lower areas: tenant backups and
// restores for the REST tenants resource, and the CTI interface.
#pragma once

void integrations_start();
