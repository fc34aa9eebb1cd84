// The features behind the matched codes, one entry per family of codes, each
// in its own unit. An entry gets the code column that matched, the dial (which
// a rewriting code may change), the argument after a prefix code, and sets
// go_on when the matcher is to try the next codes; it returns the result word.
#pragma once

class starcode_call;
class str;

// Caller-ID block, anonymous block, forwarding, do-not-disturb, voicemail by
// e-mail and the message-waiting light.
str account_switch_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Hot desking and the outgoing number; the caller leg's shown remote identity
// is not updated when a destination is dialled (no entry point for it yet).
str hotdesk_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Queue agent login, logout and jump codes.
str agent_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Contact lists and call categories; the call trace is a least form ("unavail") until call records can be mailed.
str contact_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Recordings player entry, mailboxes, reading messages and recording codes.
str mailbox_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Park, transfer, conference and cell-phone hand-off of the other calls;
// intercom, retrieve, credit, call management, queue outbound list and echo
// give their states.
str handoff_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Barge in, teach, mix in and listen.
str supervision_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Room cleaned, a room's wake-up call and a room's clean-up.
str hotel_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
