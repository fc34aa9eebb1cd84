// The fixed page names of the older pages and desk-top tools outside rest/:
// "ajax.htm" answers the small queries of the older pages, "call_state.htm" sets an extension's outside call state for a system that
// knows its web password or the shared token, "playpage.wav" plays a message
// on a paging account.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

class http_request;
struct request_view;

// Stages 31 to 33 for the page (the empty page read as "welcome.htm"); true
// when the request was answered.
bool route_legacy_pages(http_request& connection, const request_view& view, const str& page);

// What the older queue pages keep, for the memory statistics: the call list
// answers (one per queue asked about) and the agent lists, which no page
// keeps (always 0).
int ajax_acd_call_count();
int ajax_acd_agent_count();
// The kept answers go (tests).
void ajax_acd_answers_clear();

// The outside call state's expiry stamp: the scheduler clock plus the
// seconds, as 16 lower-case hexadecimal digits, least significant byte first.
str call_state_stamp(uint64_t now_usec, int64_t seconds);

// Stage 37 for a connection with a session: the media and file downloads of
// the older pages ("audio.wav", "message.wav", "playback.wav", "playrec.wav",
// "certificate.cert", "pbx.tar"); true when answered. Filled by the REST area,
// where the byte-range replies live.
extern provider<bool(http_request& connection, const request_view& view, const str& page)> session_download_stage;

// "user:password" of a Basic Authorization value; with a single tenant a
// bare name equal to the user's extension is taken as that user.
str basic_credentials_for_user(const str& authorization, const str& user);
