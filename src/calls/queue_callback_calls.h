// The calls a queue places to numbers of its callback list: the called party
// is rung and, when it answers, enters the queue as a caller.
#pragma once

class call_originator;
class str;

// Least until the call originator places queue callbacks: the call ends at
// once with 486 "Busy Here" and false.
bool start_queue_callback(call_originator& call, const str& number, const str& queue_name, int row,
                          int timeout_seconds, const str& flag);
