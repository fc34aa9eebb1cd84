// The end of a star-code call: when its user hangs up, the calls that user
// parked from it end too; a hold on one of its legs is left to the dispatch.
#pragma once

// The leg hung up (primary: the call object's leg). A secondary leg leaving
// while the call is not "connected" changes nothing; otherwise the calls that
// a trunk caller's extension parked are hung up with 486, and this call too.
void starcode_call_hangup(int call, int leg, int primary);
// 1: the dispatch puts the other leg on hold with the domain's music.
int starcode_call_hold(int call, bool primary, bool hold);
