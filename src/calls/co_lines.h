// CO lines: a trunk divided into lines that phones show as line keys, that a
// user may seize before dialling and that carry one call at a time. A call over
// a trunk with lines needs a free line; a seizure that no call follows is
// undone after seize_timeout seconds, tested on every keep-alive pass.
#pragma once

class str;

// The leg now occupies the line; a user's seizure of it gives way.
void coline_bind_leg(int line, int leg);
// Frees every line the leg occupies; lines seized by users stay.
void coline_release_leg(int leg);

// A line for a new call on the trunk, of a type other than the excluded one
// ("i" for outgoing calls, "o" for incoming ones): true with line 0 when the
// trunk has no CO lines; true with the line the account seized, else with the
// first free line whose in/iv/ih selection the request URI, To or Contact
// carries, else with the first free line; false when every line is busy (the
// trunk's administrators are told when its send_email is "true").
bool coline_allocate(int trunk, const str& excluded_type, int account, const str& request_uri, const str& to,
                     const str& contact, int& line);
// Frees the line when its seizure is older than seize_timeout seconds; true
// when it did.
bool coline_expire_seizure(int line);
// The user's seizure of the line ends.
void coline_release(int line);
// The keep-alive step: every seizure that has expired is undone.
void process_co_lines();
