// Each tenant's share of the control thread for its scripts: a bucket of
// script time that fills at a steady rate up to a burst, from which every
// run of the tenant's scripts takes what it used. A tenant whose bucket ran
// dry has its scripts refused for a pause, so that one tenant's looping
// scripts cannot hold the thread every other tenant's calls, registrations
// and web requests wait for. System scripts have no share: they are the
// operator's own and are never refused here.
#pragma once
#include <cstdint>

// The numbers leave an ordinary script (a few milliseconds per call event)
// far below the limit even for a busy tenant, while a tenant whose scripts do
// nothing but loop holds the thread a fifth of a second at a time, once every
// pause: the longest any other tenant's calls, registrations and web requests
// wait for it.
// Script time a tenant earns each second (a fifth of the thread).
constexpr int64_t script_share_rate_us = 200000;
// The most a tenant can save up, and so the longest it holds the thread in
// one go: a run is cut where its tenant's share ends.
constexpr int64_t script_share_burst_us = 200000;
// How long a tenant's scripts are refused once its bucket ran dry; the
// bucket refills meanwhile.
constexpr int64_t script_share_pause_us = 10000000;

// Whether the tenant's scripts may run at that time (monotonic microseconds);
// a bucket found dry starts the pause (logged once, naming the tenant).
bool script_share_admit(int tenant, int64_t now_us);
// The script time the tenant may still use from then on (0 while paused).
int64_t script_share_left(int tenant, int64_t now_us);
// Takes time the tenant's scripts used; the pause starts when the bucket
// runs dry by it.
void script_share_take(int tenant, int64_t used_us, int64_t now_us);
// A run of the tenant's scripts was ended because its share ran out: the
// share counts as used up (what it earned during the run included), and the
// pause starts unless it runs already.
void script_share_run_out(int tenant, int64_t now_us);
// Whether the tenant's scripts are refused at that time.
bool script_share_paused(int tenant, int64_t now_us);
// The tenant is gone: its bucket with it.
void script_share_forget(int tenant);
// Every bucket goes (tests).
void script_shares_clear();
