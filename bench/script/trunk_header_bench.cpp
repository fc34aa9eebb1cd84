// The trunk header hook on a call with three legs against the same header
// function called straight through the engine API with the same argument
// object built in place (peer "duktape-direct"). Also prints the calls per
// second and the bytes a new context takes.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/time_policy.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "script/trunk_scripts.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <duktape.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// From is returned as an object with name and uri, the others as plain strings. With clip true and
// three live legs, Privacy is 'none' and X-Legs is '3'.
const char header_script[] =
    "function header(a) { return { 'From': { name: a.cnam, uri: 'sip:' + a.ani + '@example.com' },"
    " 'P-Asserted-Identity': 'sip:' + a.ani + '@example.com', 'Privacy': a.clip ? 'none' : 'id',"
    " 'X-Legs': '' + a.legs.length }; }";

// Serves the hook's side only; the peer heap gets the same text through js_load_text, so both run
// the same function.
str bench_file(const str& name) {
    if (name == "trunk-bench.js") return str(header_script);
    return str();
}

// Leaves one new object on top of the stack for the caller to store: the row number as _id, and
// each column get_row returns as a property of its own name.
template <class R>
void push_row(duk_context* ctx, record_store<R>& store, int id) {
    duk_push_object(ctx);
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, "_id");
    std::map<str, str> row;
    store.get_row(id, row);
    for (const auto& [name, value] : row) js_set_prop_str_named(ctx, -1, name, value);
}

// Carries the arguments through the single void pointer of js_protected. out points to main's map
// and isn't owned here.
struct direct_args {
    int trunk, call;
    std::map<str, str>* out;
};

// The same work as the hook's inner step: argument object, call, result read.
void direct_body(duk_context* ctx, void* udata) {
    direct_args& a = *static_cast<direct_args*>(udata);
    // The function is fetched before the argument object is built, because duk_pcall expects it
    // directly below its arguments.
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "header");
    duk_push_object(ctx);
    push_row(ctx, cobjs, a.call);
    duk_put_prop_string(ctx, -2, "cobj");
    duk_push_array(ctx);
    // i moves on only when a leg is stored, so the array has no holes: connected, terminated,
    // connected would fill indexes 0 and 1.
    duk_uarridx_t i = 0;
    for (int leg : legs.find_all(leg_col::call, a.call)) {
        if (legs.get(leg, leg_col::state) == "terminated") continue;
        push_row(ctx, legs, leg);
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_put_prop_string(ctx, -2, "legs");
    duk_push_object(ctx);
    std::map<str, str> row;
    trunks::rows.get_row(a.trunk, row);
    // The settings object leaves out the domain column and the encrypted ones, so the script
    // doesn't see them.
    for (const auto& [name, value] : row)
        if (name != "domain" && !trunks::rows.is_encrypted(column_named(trunks::rows, name))) js_set_prop_str_named(ctx, -1, name, value);
    duk_put_prop_string(ctx, -2, "settings");
    js_set_prop_str(ctx, -1, "uri", str("sip:123@example.com"));
    js_set_prop_str(ctx, -1, "ani", str("4930123"));
    js_set_prop_str(ctx, -1, "cnam", str("Sales"));
    js_set_prop_str(ctx, -1, "number", str("123"));
    js_set_prop_bool(ctx, -1, "clip", true);
    js_set_prop_str(ctx, -1, "user", str());
    // Takes the function and its argument off the stack and leaves one value, which the
    // enumeration below reads.
    duk_pcall(ctx, 1);
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    // Each duk_next pushes a key and its value above the enumerator; both must be popped again so
    // that the enumerator is on top for the next round.
    while (duk_next(ctx, -1, 1)) {
        (*a.out)[js_get_str(ctx, -2)] = js_get_str(ctx, -1);
        duk_pop_2(ctx);
    }
}

}  // namespace

int main() {
    char dir[] = "/tmp/quilm_trunk_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_clear();
    settings_load();
    schema_load_tables();
    system_file_read.provide(bench_file);
    // The code bench goes with the file name trunk-bench.js that bench_file answers to; any other
    // name would get an empty script.
    int trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::name, str("Bench"), false, false);
    trunks::rows.set(trunk, trunks::code, str("bench"), false, false);
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::from, str("sip:100@example.com"));
    // The legs are tied to the call by the call column, which direct_body searches. All three are
    // connected, so none is passed over as terminated.
    for (int i = 0; i < 3; i++) {
        int leg = legs.new_row();
        legs.set(leg, leg_col::call, call);
        legs.set(leg, leg_col::state, str("connected"));
    }
    std::map<str, str> out;
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            out.clear();
            // The texts for uri, ani, cnam and number are the ones direct_body sets; keep them
            // equal, or the two sides no longer do the same work.
            js_trunk_headers(trunk, 0, call, true, str("sip:123@example.com"), str("4930123"), str("Sales"),
                             str("123"), out);
        }
    });
    // The peer has a heap of its own, with the script loaded once before the timing, so its loop
    // covers building the argument, the call and reading the result.
    duk_context* peer = js_new_heap();
    js_load_text(peer, str("trunk-bench.js"), str(header_script));
    direct_args a{trunk, call, &out};
    double theirs = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            out.clear();
            js_protected(peer, direct_body, &a);
        }
    });
    bench::print_ratio("trunk_header_hook", ours, "duktape-direct", theirs, "calls/s", 0.8);
    // Read straight before and after js_new_context, so that the difference is what this one
    // context adds. The context is released only once the figure is taken.
    int64_t before = js_memory_bytes;
    duk_context* fresh = js_new_context();
    int64_t bytes = js_memory_bytes - before;
    js_context_unref(fresh, "Context");
    printf("trunk_header_hook: %.0f calls/s, %lld bytes per new context\n", ours, (long long)bytes);
    bench::remove_folder(dir);
    return 0;
}
