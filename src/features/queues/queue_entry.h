// A caller entering a queue: the black list and SPAM test, the queue's limit
// of calls, its redirect rules (night service and overflow), the address book
// and client matter code, the entry time and the entry announcement; and the
// two ways any queue step sends a call elsewhere.
#pragma once

class acd_call;
class str;

void acd_incoming_call(acd_call& view);
// The destination of the first rule of the queue's flag and night lists that
// matches, normalised; empty when none does. The overflow walk of a stage
// knows only "#l", "#o", "#r" and "#u".
str acd_rule_destination(acd_call& view, bool overflow);
