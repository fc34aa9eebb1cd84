// Phone profile subscriptions: a phone that looks for its provisioning address
// subscribes with Event "ua-profile" and its MAC in the Request-URI; the
// SUBSCRIBE is kept 30 seconds under the MAC, and once provisioning knows the
// address the phone gets its 200 and one NOTIFY of type "application/url".
#pragma once
#include "core/str.h"
#include <cstddef>

class sip_message;

// The most subscriptions kept; a new MAC beyond it drops the oldest.
constexpr size_t ua_profile_limit = 1000;

void ua_profile_subscribe(const str& mac, sip_message& request, const str& event);
// True when a NOTIFY went out. The NOTIFY goes back to where the SUBSCRIBE
// came from; the contact-address flag is accepted for the callers' sake, but a
// Contact elsewhere is never a destination.
bool ua_profile_notify(const str& mac, const str& url, bool contact_address);
void ua_profile_forget(const str& mac);
size_t ua_profile_count();
void ua_profile_clear();
void ua_profile_register_callbacks();
