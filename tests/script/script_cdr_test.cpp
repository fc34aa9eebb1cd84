/*
 * Writes call records straight into the storage tables and checks the JavaScript object that
 * scripts receive for them. The main row and its states, legs and recordings are joined by the
 * call id alone, so each test uses an id of its own. One half of the tests reads the object as the
 * global variable record; the other half sends it through system.emit, by the hook or by
 * script_cdr_emit, and looks at what the script got or what was logged. All but the last test need
 * start_global first, since they evaluate code in the global context.
 */
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/recs.h"
#include "script/js_hooks.h"
#include "script/script_cdr.h"
#include "storage/disk_table.h"
#include "tests/script/script_test_util.h"

namespace script_cdr_test {

using script_test::count_lines;
using script_test::eval;

namespace {

class script_cdr_test : public script_engine_test {
protected:
    // An empty t1 stands for a call that was never connected; it becomes the number 0 in the
    // object, not an empty string.
    int record(const char* call_id, const char* t1) {
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::i, str(call_id), false);
        cdr::rows.set(r, cdr::d, str("3"), false);
        cdr::rows.set(r, cdr::f, str("100"), false);
        cdr::rows.set(r, cdr::t0, str("1700000000"), false);
        cdr::rows.set(r, cdr::t1, str(t1), false);
        cdr::rows.set(r, cdr::t2, str("1700000060"), false);
        return r;
    }
    // Leaves the object behind as the global variable record, so later evals can look into it. The
    // Duktape stack ends as it began: duk_put_prop_string takes the object off and duk_pop the
    // global object.
    std::string pushed(int row) {
        duk_push_global_object(js_global_context);
        js_push_cdr(js_global_context, 3, row);
        duk_put_prop_string(js_global_context, -2, "record");
        duk_pop(js_global_context);
        return eval(js_global_context, "JSON.stringify(record)");
    }
};

TEST_F(script_cdr_test, a_bare_record_has_empty_arrays_and_zero_numbers_in_order) {
    start_global();
    int row = record("c1", "");
    // JSON.stringify keeps the order in which properties were added, so comparing the text also
    // checks their order. The domain is empty although column d holds 3.
    EXPECT_EQ(pushed(row),
              "{\"domain\":\"\",\"callid\":\"c1\",\"from\":\"100\",\"to\":\"\",\"cmc\":\"\",\"comment\":\"\","
              "\"category\":\"\",\"rating\":\"\",\"abandoned\":\"\",\"available\":\"\",\"start\":1700000000,"
              "\"connect\":0,\"end\":1700000060,\"recordings\":[],\"states\":[],\"trunklegs\":[],\"extensionlegs\":[]}");
}

TEST_F(script_cdr_test, states_legs_and_recordings_in_row_order) {
    start_global();
    int row = record("c2", "1700000005");
    int s = cdri::rows.new_row(false);
    cdri::rows.set(s, cdri::cid, str("c2"), false);
    cdri::rows.set(s, cdri::y, str("acd"), false);
    // The two spaces are meant: the split must give 101 and 102 with no empty entry between them.
    cdri::rows.set(s, cdri::im, str("101  102"), false);
    cdri::rows.set(s, cdri::c, str("200"), false);
    // One leg names a user and one has an empty column; both must appear, in row order, and both
    // with an empty extension.
    for (const char* who : {"11", ""}) {
        int e = cdre::rows.new_row(false);
        cdre::rows.set(e, cdre::cid, str("c2"), false);
        cdre::rows.set(e, cdre::u, str(who), false);
        cdre::rows.set(e, cdre::i, str(who[0] ? "leg-a" : "leg-b"), false);
    }
    int t = cdrt::rows.new_row(false);
    cdrt::rows.set(t, cdrt::cid, str("c2"), false);
    cdrt::rows.set(t, cdrt::k, str("486"), false);
    int rec = recs::rows.new_row(false);
    recs::rows.set(rec, recs::c, str("c2"), false);
    recs::rows.set(rec, recs::f, str("recordings/x.wav"), false);
    // Only the global variable record is wanted here, so the returned text is dropped.
    pushed(row);
    EXPECT_EQ(eval(js_global_context, "JSON.stringify(record.states[0].missed)"), "[\"101\",\"102\"]");
    EXPECT_EQ(eval(js_global_context, "Object.keys(record.states[0]).join()"),
              "type,from,to,language,code,start,durationivr,durationring,durationtalk,durationhold,durationidle,"
              "missed,reason,account,accountuser,extension,extensionuser");
    EXPECT_EQ(eval(js_global_context, "record.states[0].code + ',' + record.connect"), "200,1700000005");
    EXPECT_EQ(eval(js_global_context, "record.extensionlegs.map(function (l) { return l.callid + '/' + l.extension; }).join()"),
              "leg-a/,leg-b/");
    EXPECT_EQ(eval(js_global_context, "record.trunklegs[0].code + ',' + Object.keys(record.trunklegs[0]).length"), "486,16");
    EXPECT_EQ(eval(js_global_context, "Object.keys(record.recordings[0]).join() + ',' + record.recordings[0].file"),
              "id,url,time,file,log,account,extension,recordings/x.wav");
    EXPECT_EQ(eval(js_global_context, "Object.keys(record.extensionlegs[0]).length"), "16");
}

TEST_F(script_cdr_test, the_hook_emits_cdr_and_survives_a_throwing_emit) {
    start_global();
    int row = record("c3", "");
    eval(js_global_context, "var got = ''; system.emit = function (n, c) { got = n + ':' + c.callid; };");
    // The hook calls system.emit with the event name cdr and the object, which gives cdr:c3.
    js_hook_cdr(3, row);
    EXPECT_EQ(eval(js_global_context, "got"), "cdr:c3");
    eval(js_global_context, "system.emit = function () { throw new Error('no'); };");
    log_clear();
    // The error thrown by the script must end inside this call as one log line; the log was
    // cleared just before, so the count is this call's alone.
    script_cdr_emit(row);
    EXPECT_EQ(count_lines("Script error CDR"), 1);
}

TEST_F(script_cdr_test, the_started_global_context_takes_a_cdr_without_a_script_error) {
    start_global();
    int row = record("c5", "");
    script_cdr_emit(row);
    EXPECT_EQ(count_lines("Script error CDR"), 0);
    EXPECT_EQ(count_lines("JavaScript threw error emit CDR"), 0);
    // A script's own emit is kept when the internals load again.
    eval(js_global_context, "var got = ''; system.emit = function (n, c) { got = n + ':' + c.callid; };");
    // Loading the internals again must not overwrite an emit that is already there, or the script
    // would lose its events.
    js_load_file(js_global_context, str("internals.js"));
    script_cdr_emit(row);
    EXPECT_EQ(eval(js_global_context, "got"), "cdr:c5");
}

TEST_F(script_cdr_test, the_record_is_built_for_a_script_emit_and_never_for_the_built_in_one) {
    start_global();
    int row = record("c6", "");
    EXPECT_TRUE(js_system_emit_is_builtin(js_global_context));
    eval(js_global_context,
         "var builtin = system.emit; var got = ''; system.emit = function (n, c) { got = n + ':' + c.callid; };");
    EXPECT_FALSE(js_system_emit_is_builtin(js_global_context));
    script_cdr_emit(row);
    EXPECT_EQ(eval(js_global_context, "got"), "cdr:c6");
    // The check goes by the function itself: putting the saved one back makes it count as built in
    // again.
    eval(js_global_context, "system.emit = builtin;");
    EXPECT_TRUE(js_system_emit_is_builtin(js_global_context));
    // A getter in its place runs once per event, in the call, never in the check.
    eval(js_global_context, "var reads = 0; Object.defineProperty(system, 'emit', "
                            "{get: function () { reads++; return builtin; }, configurable: true});");
    // The getter would return the built-in function, but the check must not run script code to
    // find out, so it answers no. The count of 1 below is the read made by the emit call.
    EXPECT_FALSE(js_system_emit_is_builtin(js_global_context));
    log_clear();
    script_cdr_emit(row);
    EXPECT_EQ(eval(js_global_context, "String(reads)"), "1");
    EXPECT_EQ(count_lines("Script error CDR"), 0);
    // Another "internals.js" makes no built-in emit, nor does the built-in
    // text where an emit is there already.
    eval(js_global_context, "delete system.emit;");
    // The file name is the built-in one but the text is not, and the text decides.
    js_load_text(js_global_context, str("internals.js"), str("system.emit = function (n, c) { got = 'own:' + n; };"));
    EXPECT_FALSE(js_system_emit_is_builtin(js_global_context));
    // This time the text is the built-in one, but the emit loaded above stays in place, so the
    // record still goes to it and got becomes own:cdr.
    js_load_file(js_global_context, str("internals.js"));
    EXPECT_FALSE(js_system_emit_is_builtin(js_global_context));
    script_cdr_emit(row);
    EXPECT_EQ(eval(js_global_context, "got"), "own:cdr");
}

// Leaves out start_global on purpose. The line counted here is the hook's own, not the Script
// error CDR line that a throwing emit gives.
TEST_F(script_cdr_test, without_a_global_context_the_hook_logs_and_returns) {
    int row = record("c4", "");
    log_clear();
    js_hook_cdr(3, row);
    EXPECT_EQ(count_lines("JavaScript threw error emit CDR"), 1);
}

}  // namespace

}  // namespace script_cdr_test
