// The device features a CTI client reads and sets (message waiting,
// do-not-disturb, call forwarding), the notifier that turns every change of
// them, and of an account's registrations, into events for its monitors, and
// the tenant's extensions by name for the device list.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class int_set;
class web_session;

// One active forwarding of an account as GetForwarding reports it.
struct csta_forward_item {
    str type;
    str destination;
    int rings = 0;
};
// forwardImmediate from cfr or cfa alone, else forwardBusy and forwardNoAns.
std::vector<csta_forward_item> csta_forward_items(int account);
str csta_forward_list_item(const str& type, const str& status, const str& destination, int rings);
// Seconds as rings of 6 seconds: seconds / 6 + 1.
int csta_seconds_to_rings(const str& seconds);
// A ring count as seconds; counts below 0 are 0 and above 999 are 999.
int csta_rings_to_seconds(const str& rings);
// SetForwarding on the account, the activity log naming the session; false
// (nothing changed) for a type other than the three.
bool csta_apply_forwarding(int tenant, int account, const str& type, const str& activate, const str& destination,
                           const str& rings, const web_session* session);
// SetDoNotDisturb on the account, the activity log naming the session.
void csta_apply_dnd(int account, const str& value, const web_session* session);

void csta_get_mwi(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_set_mwi(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_get_dnd(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_set_dnd(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                  const web_session* session);
void csta_get_forwarding(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_set_forwarding(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                         const web_session* session);

// A feature ("dnd", "cfa", "cfb", "cfn", "cfn_timeout") or the registration
// state ("REGISTER", "true" or "false") of the account changed.
void csta_notify_setting(int tenant, int account, const str& key, const str& value);
// Adds each enabled extension of the tenant by its primary name.
void csta_extension_directory(int tenant, std::map<str, int>& out);
// Registers the notifier with the settings, do-not-disturb and registrations.
void csta_features_start();
