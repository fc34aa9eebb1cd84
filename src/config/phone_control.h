// Telling an extension's phones to restart or to fetch their configuration
// again (through their own registrations, marking provisioned phones that are
// not registered), and switching an account off and on.
#pragma once

void account_reboot_phones(int account);
void account_resync_phones(int account);
void domain_resync_phones(int tenant);
void system_resync_phones();
void account_disable(int account);
void account_enable(int account);
