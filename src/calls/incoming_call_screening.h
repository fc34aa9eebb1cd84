// The entry of a new incoming call into the call logic: who calls whom, may the
// caller place calls at all, did the caller withhold the identity, which
// numbers are the called and the calling one, a made-up number for callers
// without one, and how the caller is scored (address book, SPAM provider)
// before the call is routed.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

struct incoming_call;

// The trunk's number script (the trunk's "code"): from the user parts of the
// Request-URI, To, From, P-Asserted-Identity, P-Preferred-Identity and
// Remote-Party-ID it sets the called number (did) and the calling number
// (ani). Set by the script area; without it both stay empty.
extern provider<void(int trunk, const std::vector<str>& users, str& did, str& ani)> trunk_number_script;
// A script SPAM provider looks the caller up (tenant, call attributes,
// provider, called URI, From display name, ani, To display name, did); true
// when the script took the call over. Set by the script area; without it the
// call is never taken over.
// Filled by the JavaScript hooks.
extern provider<bool(int tenant, const str& attributes, const str& provider, const str& uri, const str& from_name,
                     const str& ani, const str& to_name, const str& did)>
    caller_lookup_script;

// What a caller lookup script found for a call it took over; empty texts
// change nothing.
struct caller_lookup_result {
    int score = 0;
    str from_display, from_number;   // the caller
    str to_display, to_number;       // the called party
    str melody;
};
// The script's answer (the lookup_script_callback of the script hooks): the
// call is rebuilt from the attributes it was given, takes the names and
// numbers found and is routed with the score and melody. The answer may come
// after the caller hung up or was answered elsewhere: unless the call's port
// still exists for its dialog, unanswered and not yet routed, nothing is
// created ("Call %s ended before the lookup answered").
void route_call_after_lookup(const str& attributes, const caller_lookup_result& found);

// Screens a copy of the call, for a caller that keeps its own.
void incoming_call_from_port(const incoming_call& call);
// May change privacy, from and the three identity headers of the call; ends in
// an answer on the call port, in the routing, or with the lookup script. The
// call ports' raise_new_call (their events row: the first INVITE of a dialog): the
// port's call facts are its own to drop afterwards, so they are screened in
// place rather than copied.
void screen_incoming_call(incoming_call& call);
// The trunk's rule for calls with withheld identity (words, "[header]" names).
bool trunk_anonymous_match(const incoming_call& call, const str& rule);
// A number for an anonymous caller from the pattern: every X or x takes a
// digit of the process's anonymous-call counter (which then grows by one).
str anonymous_number(const str& pattern);
// The counter starts at 1 with the process; tests set it.
void anonymous_counter_reset(long value);
