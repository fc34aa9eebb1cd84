// The features behind the matched codes, one entry per family of codes, each
// in its own unit. An entry gets the code column that matched, the dial (which
// a rewriting code may change), the argument after a prefix code, and sets
// go_on when the matcher is to try the next codes; it returns the phase the
// code leads to (other when it handed the call away or goes on).
#pragma once

class starcode_call;
class str;
enum class starcode_phase;

// Caller-ID block, anonymous block, forwarding, do-not-disturb, voicemail by
// e-mail and the message-waiting light.
starcode_phase account_switch_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Hot desking and the outgoing number (with a destination: the caller's phone
// is shown the destination, and the destination is dialled).
starcode_phase hotdesk_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Queue agent login, logout and jump codes.
starcode_phase agent_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Contact lists, call categories and the call trace (the caller's last call record mailed).
starcode_phase contact_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Recordings player entry, mailboxes, reading messages and recording codes.
starcode_phase mailbox_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Park, transfer, conference and cell-phone hand-off of the other calls;
// intercom, retrieve, credit, call management, queue outbound list and echo
// give their states.
starcode_phase handoff_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Barge in, teach, mix in and listen.
starcode_phase supervision_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Room cleaned, a room's wake-up call and a room's clean-up.
starcode_phase hotel_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
