// Keeps the SIP layer's runtime trunks in step with the rows of trunks (built at
// start, rebuilt whenever a row is saved, removed with the row), and the row
// builders of trunk provisioning: the one completion of a trunk row, cells
// from submitted values, a tenant's first dial plan, and the deletion of dial
// plans.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "storage/column.h"
#include <map>

// What the SIP layer builds a runtime trunk from: the cells of a trunks row as
// stored, except the registration account (empty unless the type is
// "register" or "options") and the two values read as numbers or flags.
struct trunk_row_values {
    str name, reg_display, type, reg_account, reg_registrar, reg_user, reg_pass, outbound_proxy, aadr, reg_keep,
        rfcrtp, behind_nat, rtcpxr, analog, allow_ssrc_change, prack, reinvite, ice, ignore_18x_sdp, dtmf, use_uuid,
        reregister_dns, use_history, request_timeout, uuid, require, other_headers, expires, dir, dis;
    bool concurrent_registration = false;   // the cell is "true"
    str cid_update, fraction, minimum, rtp_begin, rtp_end;
    int sip_port = 0;                       // 0 when the cell is no number
    str contact_hdr;
};

// ---- what trunk activation reaches in the SIP layer ----
// Creates the runtime trunk under its id (decimal text) or refreshes it, and
// restarts its registration or discovery.
extern provider<void(int tenant, const str& trunk, const trunk_row_values& values)> trunk_load;
// Drops the runtime trunk with its registration bindings; nothing when there
// is none.
extern provider<void(const str& trunk)> trunk_remove;

// Builds or refreshes the trunk's runtime object from its row. A trunk whose
// tenant does not exist is logged and not touched: an object it has stays.
void trunk_activate(int trunk);
// The change callback of trunks: a saved row is activated again, a deleted one
// removed.
void trunk_row_changed(const str& table_name, int row);
// Once at start, before the listening ports open: every trunk activated with
// its registration state cleared in memory, then the change callback installed.
void trunks_activate_all();

// 36 characters of a random version-4 UUID in lower-case hex.
str uuid_v4_random();
// Whether a trunk row is being made or was there before: a UUID is given
// once, when the trunk is made; a stored row without one (an older file)
// keeps its identity, which its carrier knows, as it is.
enum class trunk_row_use { made, stored };
// Makes a trunk row whole, whichever way it was made or changed (the API,
// form, SOAP and trunk-text saves, a tenant's restore, the start's pass), so
// that a trunk calls out at once as it does after a restart: a new row a
// UUID when it has none, and while its From template is empty, the templates
// of the request URI, From and To that are empty ("{request-uri}",
// "{from}", "{to}"). A template the row holds is kept. The row is not saved;
// true when a cell changed.
bool trunk_row_complete(int trunk, trunk_row_use use);
// Writes the submitted value of key into the trunk's column (an empty value
// too); without the key nothing. The row is not saved: the caller saves it
// once all cells are filled.
void trunk_set_from_map(int trunk, column field, const std::map<str, str>& values, const str& key);

// Adds an entry to a dial plan (saved with notification).
void dial_plan_entry_add(int plan, int preference, int trunk, const str& pattern, const str& replacement);
// A tenant without any dial plan gets "Default" as its default plan, routing
// everything to the trunk (North American numbering for country code 1).
void dial_plan_create_default(int tenant, int trunk);
// A dial plan with its entries, and a single entry; the tenant's default_dialplan
// cell is left as it is.
void dial_plan_delete(int plan);
void dial_plan_entry_delete(int entry);
