// A call application's event handling on the call record: a hunt group's
// stage step (read the call's state, its stage and its account, move to the
// next stage, change three fields) over 1,000 live calls, once through the
// typed record and its fields and once through the by-name table, as a
// script or template reaches the same cells by text. The figure is events
// per CPU-second, the by-name form in the same run as the peer.
#include "bench/core/bench_ratio.h"
#include "calls/call_records.h"
#include "core/format.h"
#include <cstdio>
#include <vector>

namespace {

constexpr int live_calls = 1000;

std::vector<int> make_calls() {
    std::vector<int> ids;
    for (int i = 0; i < live_calls; i++) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::app_name, str("hunt"));
        cobjs.set(call, cobj_col::domain, 1);
        cobjs.set(call, cobj_col::app_account, 100 + i % 20);
        cobjs.set(call, cobj_col::primary_leg, 2 * call);
        cobjs.set(call, cobj_col::app_phase, str("ringing"));
        cobjs.set(call, cobj_col::app_cell1, str("1"));
        cobjs.set(call, cobj_col::from, str("\"Caller\" <sip:100@alpha.net>"));
        ids.push_back(call);
    }
    return ids;
}

const str ringing("ringing"), next_stage("next");

// The stage after this one: three stages, then the final destination.
int stage_after(int stage) { return stage >= 3 ? 0 : stage + 1; }

long typed_events(const std::vector<int>& ids, long n) {
    long seen = 0;
    for (long i = 0; i < n; i++) {
        call_object* r = cobjs.record(ids[size_t(i % live_calls)]);
        if (!r || !r->app_name.equals("hunt")) continue;
        int account = r->app_account;
        bool ring = r->app_phase.equals(ringing);
        int stage = stage_after(r->app_cell1.to_int());
        cobjs.set(*r, cobj_col::app_phase, ring ? next_stage : ringing);
        cobjs.set(*r, cobj_col::app_cell1, str(stage));
        cobjs.set(*r, cobj_col::accounting_start, usec_time::from_seconds(uint64_t(i)));
        seen += account;
    }
    return seen;
}

long by_name_events(const std::vector<int>& ids, long n) {
    long seen = 0;
    for (long i = 0; i < n; i++) {
        int call = ids[size_t(i % live_calls)];
        if (!cobjs.get_named(call, str("type")).equals("hunt")) continue;
        int account = cobjs.get_named(call, str("iu")).to_int();
        bool ring = cobjs.get_named(call, str("is")).equals(ringing);
        int stage = stage_after(cobjs.get_named(call, str("i1")).to_int());
        cobjs.set_named(call, str("is"), ring ? next_stage : ringing);
        cobjs.set_named(call, str("i1"), str(stage));
        cobjs.set_named(call, str("ss"), str(long(i)));
        seen += account;
    }
    return seen;
}

}  // namespace

int main() {
    std::vector<int> ids = make_calls();
    volatile long sink = 0;
    double typed = bench::ops_per_cpu_second([&](long n) { sink = sink + typed_events(ids, n); });
    double named = bench::ops_per_cpu_second([&](long n) { sink = sink + by_name_events(ids, n); });
    bench::print_ratio("call_state_access", typed, "by-name", named, "events/cpu-s", 2);
    return 0;
}
