// The features behind the matched codes, one entry per family of codes, each
// in its own unit. An entry gets the code column that matched, the dial (which
// a rewriting code may change), the argument after a prefix code, and sets
// go_on when the matcher is to try the next codes; it returns the result word.
#pragma once

class starcode_call;
class str;

// Least form until account feature switches exist: "unavail".
str account_switch_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form until hot desking and outgoing numbers exist: "unavail".
str hotdesk_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form until queue agent codes exist: "unavail".
str agent_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form until contact lists, categories and call trace exist: "unavail".
str contact_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form but code_govm without argument ("mailbox") until mailbox codes exist: "unavail".
str mailbox_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Intercom, retrieve, credit, call management and echo give their states; the
// others are a least form until park, transfer, conference and cell hand-off codes exist: "unavail".
str handoff_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form until call supervision codes exist: "unavail".
str supervision_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
// Least form until hotel room codes exist: "unavail".
str hotel_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on);
