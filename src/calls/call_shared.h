// Small call-object operations the call applications share: private calls,
// the ring melody, packet capture, destination templates, trunk credentials
// for a leg and the CDR of a queue agent's login or logout.
#pragma once
#include "core/registry.h"
#include "sip/digest_auth.h"

class str;

void cobj_mark_private(int call_object, int account);
void cobj_choose_ring_melody(int tenant, bool internal, int account, int call_object);
bool cobj_capture_wanted(int call_object, int account);
// "$$", "$a", "$u", "$1".."$3" and "$f" (the From user alone) in the template.
str account_template_expand(const str& template_text, int account, const str& from);
void trunk_credentials(int trunk, credential_pairs& list);
void port_set_trunk_credentials(const str& port_key, const str& trunk_text);
void agent_login_cdr(int agent, int queue, bool login);

// ---- what the areas above take over ----
// The default ring melody of the provisioning ring tones ("internal" or "external").
// Filled by the ring tones of phone provisioning.
extern provider<str(bool internal)> default_ring_melody;

// The name of the ring tone of that type ("intercom", "internal") in the ring
// tone definitions; empty when none is defined.
// Filled by the ring tones of phone provisioning.
extern provider<str(const str& type)> ringtone_name_by_type;
