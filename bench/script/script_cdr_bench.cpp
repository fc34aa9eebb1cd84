// The hand-over of a finished call's record to scripts: system.emit("cdr")
// in the global context and oncdr of two integrations of the tenant, for a
// record with two extension legs, one trunk leg and one recording.
// Microseconds per finished call against a budget.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/integrations.h"
#include "config/columns/recs.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/time_policy.h"
#include "core/str.h"
#include "script/integrations.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <duktape.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Every built-in file the engine asks for comes back empty, so this run doesn't depend on a source
// tree.
str bench_file(const str&) { return str(); }

// The two counters are globals of the script's context, so they outlive each call and main can
// read them after the timing.
const char oncdr_script[] = "var n = 0, legs = 0; function oncdr(c) { n++; legs += c.extensionlegs.length; }";

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_cdr_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_clear();
    settings_load();
    schema_load_tables();
    system_file_read.provide(bench_file);
    js_init_global();
    if (!js_global_context) bench::fail("the script engine did not start");
    // The real emit is replaced by a bare counter, so the cost measured is that of reaching it
    // with the record. This has to follow js_init_global, which sets up the context it changes.
    duk_peval_string(js_global_context, "var emitted = 0; system.emit = function (name, c) { emitted++; };");
    duk_pop(js_global_context);
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.test"), false, false);
    // The keys crm1 and crm2 must match the identifiers of the integration rows made below.
    domains::rows.set(tenant, domains::intpub, str("{\"crm1\":{\"group\":\"all\"},\"crm2\":{\"group\":\"all\"}}"), false,
                      false);
    for (const char* id : {"crm1", "crm2"}) {
        int r = integrations::rows.new_row(false);
        integrations::rows.set(r, integrations::identifier, str(id), false, false);
        integrations::rows.set(r, integrations::version, str("1"), false, false);
        integrations::rows.set(r, integrations::code, str(oncdr_script), false, false);
    }
    // The text bench-call set in this row is repeated in the two extension leg rows, the trunk leg
    // row and the recording row. It is what they have in common, so change it in all of them or in
    // none.
    int row = cdr::rows.new_row(false);
    cdr::rows.set(row, cdr::i, str("bench-call"), false);
    cdr::rows.set(row, cdr::d, str(tenant), false);
    cdr::rows.set(row, cdr::f, str("\"Ann\" <sip:100@bench.test>"), false);
    cdr::rows.set(row, cdr::t, str("<sip:101@bench.test>"), false);
    cdr::rows.set(row, cdr::t0, str("1700000000"), false);
    cdr::rows.set(row, cdr::t1, str("1700000004"), false);
    cdr::rows.set(row, cdr::t2, str("1700000090"), false);
    // Two rows, hence the 2 that legs_per_call is compared with further down.
    for (const char* user : {"10", "11"}) {
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::cid, str("bench-call"), false);
        cdre::rows.set(e, cdre::u, str(user), false);
        cdre::rows.set(e, cdre::s, str("1700000001"), false);
    }
    int t = cdrt::rows.new_row(false);
    cdrt::rows.set(t, cdrt::cid, str("bench-call"), false);
    cdrt::rows.set(t, cdrt::k, str("200"), false);
    int rec = recs::rows.new_row(false);
    recs::rows.set(rec, recs::c, str("bench-call"), false);
    recs::rows.set(rec, recs::f, str("recordings/bench.wav"), false);
    // One hand-over before the timing, so that work done only on the first call isn't counted.
    js_hook_cdr(tenant, row);
    double per_second = bench::ops_per_second([&](long n) {
        // The same record is handed over again and again. After this and the first call, 1000
        // rounds would leave n at 1001 and legs at 2002, a ratio of 2 whatever n the harness
        // picks.
        for (long i = 0; i < n; i++) js_hook_cdr(tenant, row);
    });
    // Shows that the timed work really reached a script. Had oncdr not run in this context, 0 / 0
    // would give NaN, which duk_get_int returns as 0, and the run would end with the error below.
    duk_context* crm = integration_context(tenant, str("crm2"));
    duk_peval_string(crm, "legs / n");
    int legs_per_call = duk_get_int(crm, -1);
    duk_pop(crm);
    if (legs_per_call != 2) {
        fprintf(stderr, "script_cdr_handover: oncdr saw %d extension legs per call\n", legs_per_call);
        return 1;
    }
    // Calls per second turned into microseconds per call: 20,000 per second are 50 us. The budget
    // of 200 us corresponds to 5,000 calls per second.
    bench::print_budget("script_cdr_handover", 1e6 / per_second, 200, "us/call");
    // Comes after the last use of crm, which belongs to this tenant's contexts.
    integration_contexts_drop_domain(tenant);
    bench::remove_folder(dir);
    return 0;
}
