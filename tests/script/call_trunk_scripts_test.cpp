/*
 * Checks script contexts that belong to a call, script heaps that belong to a trunk, and the
 * statistics that count both. A call context ends in two steps: js_call_context_remove marks the
 * call as gone, and js_call_contexts_reap later releases the context and dials a transfer noted on
 * the record. A trunk test stores a script in files(), adds a trunk row whose code names it, and
 * reads the headers or the caller id that the script returns. Trunk heaps outlast a test, so trunk
 * ids are not used twice and heap counts are compared with the count at the start.
 */
#include "config/columns/trunks.h"
#include "storage/table.h"
#include "script/script_statistics.h"
#include "script/trunk_scripts.h"
#include "tests/script/script_test_util.h"
#include "calls/call_records.h"

namespace call_trunk_scripts_test {

using script_test::count_lines;
using script_test::eval;
using script_test::files;

namespace {

// ---- per-call contexts ----

struct dial {
    int account, plan, call;
    str number;
};
std::vector<dial>& dials() {
    static std::vector<dial> v;
    return v;
}
// Stands in for the dialler and keeps the order of each dial with its arguments.
void fake_dial(int account, int plan, int call, const str& number) { dials().push_back({account, plan, call, number}); }

TEST_F(script_engine_test, a_second_run_uses_the_same_context) {
    int call = cobjs.new_row();
    js_call_context_run(1, 2, call, str("var first = 1;"), str("ivrnode.js"));
    // Taken after the first run, so the difference covers the two later ones, of which one repeats
    // the same text.
    int64_t before = js_compile_count();
    js_call_context_run(1, 2, call, str("var first = 1;"), str("ivrnode.js"));
    js_call_context_run(1, 2, call, str("var second = first + 1;"), str("ivrnode.js"));
    // Every run compiles: the loaded-text record is not asked.
    EXPECT_EQ(js_compile_count() - before, 2);
    duk_context* ctx = js_call_context(call);
    ASSERT_NE(ctx, nullptr);
    // The third script can read first, a global of the first run: 1 + 1 gives 2.
    EXPECT_EQ(eval(ctx, "second"), "2");
    EXPECT_EQ(eval(ctx, "call.callid"), std::to_string(call));
    // The length of a native function is the number of arguments it was declared with.
    EXPECT_EQ(eval(ctx, "call.transfer.length + ',' + call.transcription.length"), "1,2");
    EXPECT_EQ(eval(ctx, "typeof call.hangup + ',' + typeof call.stream"), "function,function");
}

TEST_F(script_engine_test, the_reap_releases_in_order_and_dials_the_transfer_after) {
    script_dial_number.provide(fake_dial);
    dials().clear();
    int a = cobjs.new_row(), b = cobjs.new_row();
    js_call_context_run(1, 2, a, str("var x = 1;"), str("ivrnode.js"));
    js_call_context_run(1, 3, b, str("var x = 1;"), str("ivrnode.js"));
    cobjs.set(b, cobj_col::js_transfer_user, str("3"));
    cobjs.set(b, cobj_col::js_transfer_number, str("123"));
    // Call b is removed twice and must still be dialled once. Call a has no transfer number and is
    // not dialled at all.
    js_call_context_remove(b);
    js_call_context_remove(a);
    js_call_context_remove(b);
    EXPECT_FALSE(js_call_alive(a));
    // Between removal and reap the call counts as dead while its context can still be fetched.
    // Code that runs inside the context can thus finish, and the dial waits as well.
    EXPECT_NE(js_call_context(a), nullptr);
    EXPECT_TRUE(dials().empty());
    js_call_contexts_reap();
    EXPECT_EQ(js_call_context(a), nullptr);
    EXPECT_EQ(js_call_context(b), nullptr);
    ASSERT_EQ(dials().size(), 1u);
    // The account comes from js_transfer_user, which holds it as text: "3" becomes 3.
    EXPECT_EQ(dials()[0].account, 3);
    EXPECT_EQ(dials()[0].call, b);
    EXPECT_EQ(dials()[0].number, str("123"));
    // The hook is global, so it is given back for the tests that follow.
    script_dial_number.provide(nullptr);
}

// The pending callback lives in the heap of the call. The reap therefore leaves the context count
// one higher, and it falls back when the timer has fired.
TEST_F(script_engine_test, an_armed_timeout_keeps_the_heap_after_the_reap) {
    int call = cobjs.new_row();
    int contexts = js_context_count();
    js_call_context_run(1, 2, call, str("system.setTimeout(function () { fired = 1; }, 10);"), str("ivrnode.js"));
    EXPECT_EQ(js_context_count(), contexts + 1);
    js_call_context_remove(call);
    js_call_contexts_reap();
    EXPECT_EQ(js_context_count(), contexts + 1);
    script_test::fire_timers();
    EXPECT_EQ(js_context_count(), contexts);
}

// A call that ran no script can be removed too: neither the removal nor the reap logs a line.
TEST_F(script_engine_test, removal_of_a_call_without_context_does_nothing) {
    log_clear();
    js_call_context_remove(55);
    js_call_contexts_reap();
    EXPECT_TRUE(test_log::texts().empty());
}

// ---- trunk header scripts ----

class trunk_script_test : public script_engine_test {
protected:
    int trunk(const char* name, const char* code) {
        // Trunk heaps live as long as the process: every test gets trunk ids
        // no earlier test used.
        static int last = 0;
        int id;
        // Rows are drawn until the id is above the last one used. If last is 3 and the table
        // starts again at 1, the rows 1, 2 and 3 are drawn and passed over, and 4 is returned.
        do id = trunks::rows.new_row(false);
        while (id <= last);
        last = id;
        trunks::rows.set(id, trunks::name, str(name), false, false);
        // The code is the middle part of the file name: "carrier1" stands for "trunk-carrier1.js".
        trunks::rows.set(id, trunks::code, str(code), false, false);
        trunks::rows.set(id, trunks::domain, str("4"), false, false);
        // The settings test needs a password and a domain in the row, or their absence in the
        // script would prove nothing.
        trunks::rows.set(id, trunks::reg_pass, str("secret"), false, false);
        return id;
    }
    std::map<str, str> headers(int id) {
        std::map<str, str> out;
        int call = cobjs.new_row();
        // True is expected here even if no header comes out; false is the answer for a trunk
        // without code.
        EXPECT_TRUE(js_trunk_headers(id, 0, call, true, str("sip:1@x"), str("ani"), str("cnam"), str("1"), out));
        return out;
    }
};

TEST_F(trunk_script_test, header_values_by_type) {
    // An object with name and uri becomes a quoted name and an address in angle brackets, and a
    // string is taken as it is. The number 1 is not turned into text. A line break inside a value
    // would begin a header line of its own, so such an entry is left out, as is one with a zero
    // byte.
    files()[str("trunk-carrier1.js")] = str(
        "function header(a) { return { 'P-Asserted-Identity': { name: 'Sales', uri: 'sip:100@example.com' },"
        " 'From': 'plain', 'Privacy': 1, 'Bad': 'x\\r\\nInjected: 1', 'Nul': 'a\\u0000b' }; }");
    int id = trunk("T1", "carrier1");
    std::map<str, str> h = headers(id);
    EXPECT_EQ(h[str("P-Asserted-Identity")], str("\"Sales\" <sip:100@example.com>"));
    EXPECT_EQ(h[str("From")], str("plain"));
    EXPECT_EQ(h[str("Privacy")], str());
    // count() asks without inserting, whereas the index operator would create the missing entry.
    EXPECT_EQ(h.count(str("Bad")), 0u);
    EXPECT_EQ(h.count(str("Nul")), 0u);
}

TEST_F(trunk_script_test, settings_hold_no_secret_and_no_domain_and_heaps_are_separate) {
    // The var line keeps an n that is already there, so the count goes on even if the text is
    // evaluated again in the same heap. Numbers and booleans are joined to '' because a header
    // value has to be a string.
    files()[str("trunk-ca.js")] = str(
        "var n = (typeof n === 'number' ? n : 0); function header(a) { n++; return { n: '' + n,"
        " pass: typeof a.settings.reg_pass, dom: typeof a.settings.domain, name: a.settings.name,"
        " legs: '' + a.legs.length, clip: '' + a.clip }; }");
    files()[str("trunk-cb.js")] = str("function header(a) { return { n: typeof n }; }");
    int a = trunk("A", "ca"), b = trunk("B", "cb");
    headers(a);
    // The second call on the same heap raises n to 2. The script of trunk B finds no n at all,
    // since it runs in another heap.
    std::map<str, str> h = headers(a);
    EXPECT_EQ(h[str("n")], str("2"));
    EXPECT_EQ(h[str("pass")], str("undefined"));
    EXPECT_EQ(h[str("dom")], str("undefined"));
    EXPECT_EQ(h[str("name")], str("A"));
    EXPECT_EQ(h[str("legs")], str("0"));
    EXPECT_EQ(h[str("clip")], str("true"));
    EXPECT_EQ(headers(b)[str("n")], str("undefined"));
}

TEST_F(trunk_script_test, no_code_no_function_and_bad_codes) {
    int none = trunk("N", "");
    std::map<str, str> out;
    EXPECT_FALSE(js_trunk_headers(none, 0, 0, false, str(), str(), str(), str(), out));
    // The trunk names a script, but no such file is in files(). The call still returns true, with
    // an empty set of headers.
    int nofn = trunk("F", "nofunction");
    EXPECT_TRUE(headers(nofn).empty());
    // A file is stored under exactly this name, so the empty result comes from the check of the
    // code and not from a missing file. Asking twice logs one line.
    files()[str("trunk-../../x.js")] = str("function header() { return { x: 'y' }; }");
    int bad = trunk("B", "../../x");
    EXPECT_TRUE(headers(bad).empty());
    headers(bad);
    EXPECT_EQ(count_lines("Trunk script code ../../x is not a file name"), 1);
}

TEST_F(trunk_script_test, caller_id_reads_did_and_ani) {
    files()[str("trunk-in.js")] = str("function number(a) { return a.to == 'only' ? { did: 'd' } : { did: a.uri, ani: a.from }; }");
    int id = trunk("I", "in");
    str did, ani;
    EXPECT_TRUE(js_trunk_caller_id(id, str("100"), str("to"), str("200"), str(), str(), str(), did, ani));
    EXPECT_EQ(did, str("100"));
    EXPECT_EQ(ani, str("200"));
    // Both are emptied so that the 200 of the first answer cannot pass for one of the second,
    // which returns no ani.
    did = ani = str();
    EXPECT_TRUE(js_trunk_caller_id(id, str("100"), str("only"), str("200"), str(), str(), str(), did, ani));
    EXPECT_EQ(did, str("d"));
    EXPECT_TRUE(ani.empty());
}

TEST_F(trunk_script_test, a_throwing_header_is_logged_under_the_trunk_name) {
    // The thrown object takes the place of the returned one: the error is logged, and its member x
    // still comes out as a header.
    files()[str("trunk-thr.js")] = str("function header() { throw { x: 'thrown' }; }");
    int id = trunk("Thrower", "thr");
    std::map<str, str> h = headers(id);
    EXPECT_EQ(count_lines("Script error Trunk headers Thrower"), 1);
    EXPECT_EQ(h[str("x")], str("thrown"));
}

// ---- statistics ----

str statistics_of(int timeouts, int trunk_heaps, int call_contexts) {
    str members;
    auto add = [&](const char* name, int n) {
        // A count of zero leaves its member out, as the real statistics do: 1, 2 and 0 give
        // {"jsTimeouts":1,"trunkContexts":2}, and three zeros give {}.
        if (n == 0) return;
        if (!members.empty()) members += ',';
        members += str("\"") + str(name) + str("\":") + str(n);
    };
    add("jsTimeouts", timeouts);
    add("trunkContexts", trunk_heaps);
    add("accountContexts", call_contexts);
    return str("{") + members + str("}");
}

// The members of the statistics that this test counts, in the order given:
// other tables (fonts, images of earlier tests) live on in the process.
str counted_statistics() {
    std::string all = test_log::text(js_statistics_json());
    std::string kept;
    if (all.size() >= 2) {
        std::string inner = all.substr(1, all.size() - 2);
        size_t start = 0;
        while (start < inner.size()) {
            // Splitting at commas is enough for the three wanted members, whose values are plain
            // numbers. Other pieces are dropped because they do not start with one of the names.
            size_t end = inner.find(',', start);
            if (end == std::string::npos) end = inner.size();
            std::string member = inner.substr(start, end - start);
            for (const char* name : {"\"jsTimeouts\":", "\"trunkContexts\":", "\"accountContexts\":"})
                if (member.rfind(name, 0) == 0) kept += (kept.empty() ? "" : ",") + member;
            start = end + 1;
        }
    }
    return str(("{" + kept + "}").c_str());
}

TEST_F(trunk_script_test, statistics_count_the_live_tables_in_order) {
    // Trunk heaps live as long as the process: earlier tests in it may have
    // left some (run alone, the idle statistics are "{}").
    int heaps = js_trunk_heap_count();
    // True when the statistics hold no members besides the three. The exact text can be compared
    // just in that case, and with no trunk heaps left over.
    bool alone = counted_statistics() == js_statistics_json();
    if (heaps == 0 && alone) { EXPECT_EQ(js_statistics_json(), str("{}")); }
    EXPECT_EQ(counted_statistics(), statistics_of(0, heaps, 0));
    int call = cobjs.new_row();
    js_call_context_run(1, 2, call, str("var x = 1;"), str("ivrnode.js"));
    if (heaps == 0 && alone) { EXPECT_EQ(js_statistics_json(), str("{\"accountContexts\":1}")); }
    EXPECT_EQ(counted_statistics(), statistics_of(0, heaps, 1));
    // The second run reuses the context of the call: the timeouts rise to 1 and the contexts stay
    // at 1.
    js_call_context_run(1, 2, call, str("system.setTimeout(function () {}, 10);"), str("ivrnode.js"));
    EXPECT_EQ(counted_statistics(), statistics_of(1, heaps, 1));
    files()[str("trunk-stats.js")] = str("function header(a) { return {}; }");
    // The first request for headers creates the heap of the trunk, which adds one to the count.
    headers(trunk("S", "stats"));
    EXPECT_EQ(counted_statistics(), statistics_of(1, heaps + 1, 1));
    js_call_context_remove(call);
    js_call_contexts_reap();
    // The call no longer counts after the reap, though its timeout is still pending. Firing the
    // timer clears that too, and the heap of the trunk remains.
    EXPECT_EQ(counted_statistics(), statistics_of(1, heaps + 1, 0));
    script_test::fire_timers();
    EXPECT_EQ(counted_statistics(), statistics_of(0, heaps + 1, 0));
}

}  // namespace

}  // namespace call_trunk_scripts_test
