// Registers what the integrations offer the lower areas: tenant backups and
// restores for the REST tenants resource, the CTI interface and the LDAP
// directory server.
#pragma once

void integrations_start();
