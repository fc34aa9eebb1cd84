// A tenant's own settings page over REST: its domains row as one flat object,
// hidden and system-administrator-only columns kept back, and every changed
// cell logged and followed by the work it needs elsewhere.
#pragma once
#include "core/registry.h"

struct rest_call;
class rest_reply;
class str;

// ---- follow-ups that live in other areas ----
// Sends the queue report e-mail now (queues "*" or empty: all of the tenant).
// Filled by the queue reports.
extern provider<void(int tenant, const str& queues, const str& email, int days, const str& period,
                     const str& format)>
    acd_report_email_send;
// Connects the tenant's hotel link to the address, or drops it.
// Filled by the hotel link.
extern provider<void(int tenant, const str& address, const str& dmm, const str& type)> pms_connect;
// Filled by the hotel link.
extern provider<void(int tenant)> pms_disconnect;
// Rebuilds the tenant's pickup watch lists.
// Filled by the dialog subscriptions.
extern provider<void(int tenant)> domain_pickup_lists_refresh;

// /rest/domain/{tenant}/settings: GET the row (or "test=acdstat": the queue
// report e-mail at once), POST or PUT cells.
void rest_domain_settings(const rest_call& request, rest_reply& reply);
