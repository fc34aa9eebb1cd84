// Tells the redirection script ("rps.js") which devices belong to which tenant
// and on which HTTP and HTTPS ports the system answers. Each notification is one
// call of rps_hook with six arguments: operation ("add", "sub", "reset"), MAC
// address, tenant name, HTTP port, HTTPS port, vendor.
#pragma once

class str;

// Adds (add true) or removes the blank-separated MAC addresses for a tenant.
void rps_notify_macs(int tenant, const str& macs_text, bool add);
// "reset", then "add" for every device, of a tenant, or of a tenant's account.
void rps_sync_all();
void rps_sync_domain(int tenant);
void rps_sync_account(int tenant, int account);
// The system's web ports from the settings (80 and 443 by default).
int http_port_number();
int https_port_number();
// The hook the notifications go to: rps_hook unless a test replaced it
// (nullptr restores it).
using rps_hook_function = void (*)(const str& operation, const str& mac, const str& tenant_name, int http_port,
                                   int https_port, const str& vendor);
void rps_hook_replace(rps_hook_function hook);
