/*
 * Runs small JavaScript texts in real engine contexts and checks what the C++ side gets back:
 * loading, run limits, hooks, reply callbacks and the billing call. Most tests put script texts
 * into the map behind files(), start the global context, then call a hook or evaluate an
 * expression and compare the value or the log. HTTP answers go to fakes, which record them in the
 * static vectors behind replies() and answers(); a test that reads those clears them first and
 * takes the fakes out again at its end. A test that swaps a script to start afresh releases
 * js_global_context before it starts the next one.
 */
#include "config/columns/domains.h"
#include "net/dhcp_monitor.h"
#include "script/js_hooks.h"
#include "script/js_natives.h"
#include "script/script_hooks.h"
#include "script/script_run.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"

namespace js_engine_test {

using script_test::count_lines;
using script_test::eval;
using script_test::files;
using test_log::logged;

namespace {

// ---- natives ----

TEST_F(script_engine_test, every_system_native_has_its_name_and_argument_count) {
    start_global();
    // The number of rows is pinned, so adding or removing a system native means changing it here
    // too.
    ASSERT_EQ(js_system_native_count(), 128);
    for (int row = 0; row < js_system_native_count(); row++) {
        std::string name = js_system_native_name(row);
        std::string expr = "typeof system." + name;
        EXPECT_EQ(eval(js_global_context, expr.c_str()), "function") << name;
        int args = js_system_native_args(row);
        // A negative count leaves the length property of that native unchecked; the name must
        // still be a function.
        if (args >= 0) {
            std::string length = "system." + name + ".length";
            EXPECT_EQ(eval(js_global_context, length.c_str()), std::to_string(args)) << name;
        }
    }
    // ECMAScript gives JSON.stringify a length of 3 and JSON.parse a length of 2, so a length of 1
    // shows that the engine's own functions have been replaced. The calls below check that the
    // replacements still encode and decode.
    EXPECT_EQ(eval(js_global_context, "JSON.stringify.length"), "1");
    EXPECT_EQ(eval(js_global_context, "JSON.parse.length"), "1");
    EXPECT_EQ(eval(js_global_context, "JSON.stringify({a:[1,'x']})"), "{\"a\":[1,\"x\"]}");
    EXPECT_EQ(eval(js_global_context, "JSON.parse('{\"b\":2}').b"), "2");
    EXPECT_EQ(eval(js_global_context, "typeof system.version()"), "string");
}

TEST_F(script_engine_test, natives_not_built_raise_not_available) {
    start_global();
    // A native that is not built is still present as a function, so a script gets an error it can
    // catch, with the native's name in it. Had the call returned, the expression would give 'no'.
    EXPECT_EQ(eval(js_global_context, "try { system.httpRepresentation('a'); 'no' } catch (e) { e.message }"),
              "system.httpRepresentation is not available");
    EXPECT_EQ(eval(js_global_context, "try { system.websocket('a', 'b', 'c'); 'no' } catch (e) { e.message }"),
              "system.websocket is not available");
    // Pins how many rows have no implementation; building one of them changes this count.
    int left_out = 0;
    for (int row = 0; row < js_system_native_count(); row++)
        if (!js_system_native_built(row)) left_out++;
    EXPECT_EQ(left_out, 3);
}

// ---- loading ----

TEST_F(script_engine_test, a_text_is_compiled_once_per_context_and_again_in_another) {
    start_global();
    // The script counts its own runs. A var that names an existing global keeps its value, so a
    // second run in the same context would make runs 2.
    files()[str("a.js")] = str("var runs = (typeof runs === 'number' ? runs : 0) + 1;");
    int64_t before = js_compile_count();
    js_load_file(js_global_context, str("a.js"));
    js_load_file(js_global_context, str("a.js"));
    // Two loads of an unchanged text give one compile, and runs stays 1 below: the second load
    // neither compiles nor runs it.
    EXPECT_EQ(js_compile_count() - before, 1);
    EXPECT_EQ(count_lines("Loaded a.js"), 1);
    EXPECT_EQ(eval(js_global_context, "runs"), "1");
    duk_context* other = js_new_context();
    ASSERT_NE(other, nullptr);
    // Read again after js_new_context, so that whatever is compiled while the context is being
    // made does not count as a compile of a.js.
    before = js_compile_count();
    js_load_file(other, str("a.js"));
    EXPECT_EQ(js_compile_count() - before, 1);
    js_context_unref(other, "Context");
}

TEST_F(script_engine_test, a_syntax_error_is_logged_once_and_a_fix_is_compiled) {
    start_global();
    files()[str("bad.js")] = str("var x = ;");
    js_load_file(js_global_context, str("bad.js"));
    js_load_file(js_global_context, str("bad.js"));
    // Loading the same broken text twice leaves one failure line. The failure does not stick to
    // the file name: once the text changes, the next load compiles it and x becomes 5.
    EXPECT_EQ(count_lines("Compilation for bad.js failed: "), 1);
    files()[str("bad.js")] = str("var x = 5;");
    js_load_file(js_global_context, str("bad.js"));
    EXPECT_EQ(eval(js_global_context, "x"), "5");
}

TEST_F(script_engine_test, filename_off_and_the_reload_without_context) {
    start_global();
    // filename is readable while the file loads. system.off belongs to the text that set it:
    // loading a changed f.js calls the function left by the old text, which counts its calls in
    // offs.
    files()[str("f.js")] = str("var seen = filename; system.off = function () { offs = (typeof offs === 'number' ? offs : 0) + 1; };");
    js_load_file(js_global_context, str("f.js"));
    EXPECT_EQ(eval(js_global_context, "seen"), "f.js");
    files()[str("f.js")] = str("var seen2 = filename;");
    js_load_file(js_global_context, str("f.js"));
    EXPECT_EQ(eval(js_global_context, "offs"), "1");
    int64_t before = js_compile_count();
    // Without a context and with empty texts this makes the next load start afresh. f.js has not
    // changed since its last load, so without this call the count below would stay at 0, as it
    // does for a.js in the test above.
    js_load_text(nullptr, str(), str());
    js_load_file(js_global_context, str("f.js"));
    EXPECT_EQ(js_compile_count() - before, 1);
}

TEST_F(script_engine_test, manifest_members_load_in_byte_order_and_an_array_loads_nothing) {
    // b.js is written first, so the result 'ab' shows that members load sorted by name; the order
    // of the text would give 'ba'.
    files()[str("manifest.json")] = str("{\"b.js\":1,\"a.js\":1}");
    files()[str("a.js")] = str("var order = (typeof order === 'string' ? order : '') + 'a';");
    files()[str("b.js")] = str("var order = (typeof order === 'string' ? order : '') + 'b';");
    js_init_global();
    EXPECT_EQ(eval(js_global_context, "order"), "ab");
    js_context_unref(js_global_context, "Global");
    // File names are taken from the members of an object. With an array the new context starts
    // without a.js, so order is never set in it.
    files()[str("manifest.json")] = str("[\"a.js\"]");
    js_init_global();
    EXPECT_EQ(eval(js_global_context, "typeof order"), "undefined");
}

TEST_F(script_engine_test, names_that_are_not_plain_load_nothing) {
    // The three names also exist in the files map below, so an undefined variable means that the
    // name was refused and not that the file was missing.
    files()[str("manifest.json")] = str("{\"../x.js\":1,\"/etc/passwd\":1,\"a/../../b.js\":1}");
    files()[str("../x.js")] = str("var bad1 = 1;");
    files()[str("/etc/passwd")] = str("var bad2 = 1;");
    files()[str("a/../../b.js")] = str("var bad3 = 1;");
    js_init_global();
    EXPECT_EQ(eval(js_global_context, "typeof bad1 + typeof bad2 + typeof bad3"), "undefinedundefinedundefined");
    // A refused name does not make system.reload throw: the expression goes on to its typeof part
    // and gives its value.
    EXPECT_EQ(eval(js_global_context, "system.reload('../x.js'); typeof bad1"), "undefined");
    // Besides steps to a parent folder and absolute paths, a leading dot, a colon and a backslash
    // make a name not plain. A hyphen, digits and a dot further in are accepted.
    for (const char* name : {"../x.js", "/etc/passwd", "a/../../b.js", ".hidden", "c:x", "a\\b"})
        EXPECT_FALSE(js_plain_name(str(name))) << name;
    EXPECT_TRUE(js_plain_name(str("trunk-carrier1.js")));
}

TEST_F(script_engine_test, reload_loads_by_name) {
    start_global();
    files()[str("r.js")] = str("var reloaded = 1;");
    EXPECT_EQ(eval(js_global_context, "system.reload('r.js'); reloaded"), "1");
}

TEST_F(script_engine_test, a_new_context_after_a_destroyed_one_gets_the_fixed_scripts) {
    // The second heap may be placed at the address of the first one. Whatever is remembered per
    // context has to go with the destroyed context, or the new one could pass for one that already
    // has its fixed scripts and lack system.bind and Promise.
    duk_context* a = js_new_context();
    js_context_unref(a, "Context");
    duk_context* b = js_new_context();
    EXPECT_EQ(eval(b, "typeof system.bind + typeof Promise"), "functionfunction");
    js_context_unref(b, "Context");
}

// ---- time budget and memory bound ----

TEST_F(script_engine_test, looping_scripts_are_stopped_and_the_next_hook_works) {
    start_global();
    // The second and third loops try to outlive the stop, one by looping again in its catch, the
    // other by going round again after its finally. A single error that the script can catch would
    // not end them.
    const char* loops[] = {"while (1) {}", "try { while (1); } catch (e) { while (1); }",
                           "var a = []; while (1) { try { while (1); } finally { a.push(1); } }"};
    int n = 0;
    for (const char* text : loops) {
        // Each text gets a file name of its own, loop0.js to loop2.js, so the error lines differ
        // and can be counted one by one.
        str name = str("loop") + str(n++) + str(".js");
        files()[name] = str(text);
        js_load_file(js_global_context, name);
        std::string line = "Script error Load " + test_log::text(name);
        EXPECT_EQ(count_lines(line), 1) << text;
    }
    // model.js appears after the global context was started, so the hook has to pick it up itself.
    // The time the loops used up must not count against this call.
    files()[str("model.js")] = str("system.getVendorModelHttp = function (m, u) { return { vendor: 'V' }; };");
    str vendor, model, version;
    EXPECT_TRUE(js_hook_model_http(str("001122334455"), str("ua"), vendor, model, version));
    EXPECT_EQ(vendor, str("V"));
}

TEST_F(script_engine_test, a_looping_timeout_callback_is_stopped) {
    start_global();
    files()[str("t.js")] = str("system.setTimeout(function () { while (1) {} }, 0); var after = 1;");
    js_load_file(js_global_context, str("t.js"));
    // A delay of 0 does not run the callback during the load; it is armed and waits for the timers
    // to fire. That is why the loop cannot keep the rest of t.js from setting after.
    EXPECT_EQ(js_timeouts_armed(), 1);
    script_test::fire_timers();
    // A stopped callback gives its timer back just like one that returns, so nothing stays armed.
    EXPECT_EQ(js_timeouts_armed(), 0);
    EXPECT_EQ(count_lines("Script error Timeout"), 1);
    EXPECT_EQ(eval(js_global_context, "after"), "1");
}

TEST_F(script_engine_test, an_allocating_script_gets_out_of_memory_and_the_heap_stays_usable) {
    start_global();
    // s doubles from 8 characters until it reaches 1048576, the first doubling past 1000000.
    // Adding keep.length makes each pushed string different; equal strings are stored once by the
    // engine and would not use up the memory.
    files()[str("big.js")] = str("var keep = [], s = 'xxxxxxxx'; while (s.length < 1000000) s += s;"
                                   "while (1) keep.push(s + keep.length);");
    js_load_file(js_global_context, str("big.js"));
    EXPECT_EQ(count_lines("Script error Load big.js"), 1);
    // The allocation that failed must not stay counted, so the context is at or below its limit
    // once the load has ended.
    EXPECT_LE(js_context_bytes(js_global_context), js_context_memory_limit);
    // Dropping keep makes the large strings free to collect, and the same heap then has room to
    // compile and run again.
    EXPECT_EQ(eval(js_global_context, "keep = null; 1 + 1"), "2");
}

// ---- hooks ----

struct hook_form_case {
    // The form decides where the function is looked up: script names a member of system for the
    // two system forms and a global function for the global form.
    js_hook_form form;
    const char* script;
};

TEST_F(script_engine_test, throwing_hooks_give_the_default_one_line_and_keep_the_stack) {
    start_global();
    // One function throws an Error object and the other a bare string, so the error text must not
    // depend on the thrown value being an object.
    eval(js_global_context,
         "system.boom = function () { throw new Error('x'); }; function gboom() { throw 'y'; }");
    const hook_form_case cases[] = {{js_hook_form::system_untested, "boom"},
                                    {js_hook_form::system_tested, "boom"},
                                    {js_hook_form::global, "gboom"}};
    int n = 0;
    for (const hook_form_case& c : cases) {
        log_clear();
        // Distinct labels: the log folds repeated lines.
        str label = str("Test hook ") + str(n++);
        js_hook_call h;
        h.ctx = js_global_context;
        h.form = c.form;
        h.function = c.script;
        h.error_label = &label;
        // The global context lives on between hooks, so a value left on its stack by a failed call
        // would pile up with the next ones.
        int top = duk_get_top(js_global_context);
        // The return value does not tell of a throw: js_hook_run gives true here. That there is no
        // answer to read shows in called and object, which stay false.
        EXPECT_TRUE(js_hook_run(h));
        EXPECT_FALSE(h.called);
        EXPECT_FALSE(h.object);
        EXPECT_EQ(duk_get_top(js_global_context), top);
        EXPECT_EQ(count_lines("Script error " + test_log::text(label)), 1);
    }
}

TEST_F(script_engine_test, ten_thousand_throwing_calls_keep_memory_flat) {
    start_global();
    eval(js_global_context, "system.boom = function () { throw new Error('x'); };");
    // The call structure holds a pointer to the label, so the label has to outlive the calls made
    // through the lambda.
    str label("Flat");
    auto call = [&] {
        js_hook_call h;
        h.ctx = js_global_context;
        h.function = "boom";
        h.error_label = &label;
        js_hook_run(h);
    };
    // The first hundred calls let the heap and the log settle, and the forced collection then
    // gives a steady starting figure.
    for (int i = 0; i < 100; i++) call();
    duk_gc(js_global_context, 0);
    int64_t before = js_memory_bytes;
    for (int i = 0; i < 10000; i++) call();
    duk_gc(js_global_context, 0);
    // 64 KiB over 10000 calls is less than 7 bytes a call, so even one small object lost in each
    // call would go past the bound.
    EXPECT_LE(js_memory_bytes, before + 64 * 1024);
}

TEST_F(script_engine_test, model_hooks_without_context_log_the_catch_text) {
    // No context is started here. The hook then answers false and leaves the caller's vendor as it
    // was, and the log line carries both arguments.
    str vendor("keep"), model, version;
    EXPECT_FALSE(js_hook_model_http(str("AA"), str("UA"), vendor, model, version));
    EXPECT_EQ(vendor, str("keep"));
    EXPECT_TRUE(logged("JavaScript threw error for HTTP(AA UA)"));
}

TEST_F(script_engine_test, model_hook_answers) {
    files()[str("model.js")] = str(
        "system.getVendorModelTftp = function (f, u) { if (f == 'a') return { vendor: 'x' };"
        " if (f == 'b') return { response: 'r' }; return { response: 'r', show: true }; };"
        "system.getVendorModelDhcp = function () { return null; };"
        "system.getVendorModelSip = function (v, m, ver, mac) { return { vendor: v + m + ver, url: mac, notify: true }; };");
    start_global();
    str vendor, model, version, mac("M"), response, encoding;
    bool show = false;
    // mac goes in as "M" and comes back empty: an answer object replaces the outputs, also those
    // it has no member for. show follows from the response: true without one (a), false with one
    // (b), and true again when the script sets it (c).
    EXPECT_TRUE(js_hook_model_tftp(str("a"), str(), vendor, model, version, mac, response, encoding, show));
    EXPECT_EQ(vendor, str("x"));
    EXPECT_TRUE(mac.empty());
    EXPECT_TRUE(show);
    EXPECT_TRUE(js_hook_model_tftp(str("b"), str(), vendor, model, version, mac, response, encoding, show));
    EXPECT_FALSE(show);
    EXPECT_TRUE(js_hook_model_tftp(str("c"), str(), vendor, model, version, mac, response, encoding, show));
    EXPECT_TRUE(show);
    vendor = str("keep");
    // null is no answer, so the hook gives false and, unlike with an object, vendor keeps its
    // value.
    EXPECT_FALSE(js_hook_model_dhcp(str("m"), str("vc"), str("h"), str("1.2.3.4"), vendor, model, version));
    EXPECT_EQ(vendor, str("keep"));
    str url;
    // Both flags start at the opposite of what is expected, so notify must be set from the answer
    // and contact must be cleared because the answer lacks it.
    bool notify = false, contact = true;
    // The MAC is the first argument here but the last one the script gets: v + m + ver gives
    // "vm1", and mac comes back as the url.
    EXPECT_TRUE(js_hook_model_sip(str("MAC"), str("v"), str("m"), str("1"), vendor, model, version, url, notify, contact));
    EXPECT_EQ(vendor, str("vm1"));
    EXPECT_EQ(url, str("MAC"));
    EXPECT_TRUE(notify);
    EXPECT_FALSE(contact);
    js_context_unref(js_global_context, "Global");
    files()[str("model.js")] = str("var nothing = 1;");
    start_global();
    // For this hook a script without the function counts as an error, logged with the vendor,
    // model and version of the call.
    EXPECT_FALSE(js_hook_model_sip(str("MAC"), str("v"), str("m"), str("1"), vendor, model, version, url, notify, contact));
    EXPECT_EQ(count_lines("Script error Model SIP v m 1"), 1);
}

// The check-sync script names the event of a phone's notice; every way it
// can fail gives an empty event, which the callers then do not send.
TEST_F(script_engine_test, check_sync_event_from_the_script) {
    EXPECT_EQ(js_check_sync(str("ua"), false), str());
    EXPECT_TRUE(logged("JavaScript threw error for check-sync ua"));
    struct row {
        const char* script;
        const char* agent;
        bool reboot;
        const char* event;
    } rows[] = {
        {"system.checksync = function (ua, reboot) { return (reboot ? 'reboot-' : 'sync-') + ua; };", "T46S", true,
         "reboot-T46S"},
        {"system.checksync = function (ua, reboot) { return (reboot ? 'reboot-' : 'sync-') + ua; };", "T46S", false,
         "sync-T46S"},
        {"system.checksync = function () { return 7; };", "T46S", false, ""},
        {"system.checksync = function () { throw new Error('no'); };", "T46S", false, ""},
        {"var nothing = 1;", "T46S", false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        // The first round has no global context yet. Later rounds release the one before, so that
        // a function set by an earlier row cannot answer for a row whose script defines none.
        if (js_global_context) js_context_unref(js_global_context, "Global");
        files()[str("checksync.js")] = str(r.script);
        start_global();
        EXPECT_EQ(js_check_sync(str(r.agent), r.reboot), str(r.event));
    }
}

// The welcome mail's QR image comes from the script as a string or a buffer,
// byte for byte (bytes above 0x7f included); every failure gives no image.
TEST_F(script_engine_test, qr_code_bytes_from_the_script) {
    EXPECT_EQ(js_qrcode(str("t"), 128), str());
    EXPECT_TRUE(logged("JavaScript threw error for QR code"));
    struct row {
        const char* script;
        // A std::string with an explicit length, because an image may hold a zero byte. The buffer
        // row expects 0x89, 0x50, 0 and 0x80, the last being n = 128; a comparison as C strings
        // would end after two bytes.
        std::string image;
    } rows[] = {
        {"system.qrcode = function (t, n) { return 'S' + n + t; };", "S128{\"t\":1}"},
        {"system.qrcode = function (t, n) { var b = new Uint8Array(4); b[0] = 0x89; b[1] = 0x50; b[2] = 0; "
         "b[3] = n; return b; };",
         std::string("\x89P\0\x80", 4)},
        {"system.qrcode = function () { return 7; };", ""},
        {"system.qrcode = function () { throw new Error('no'); };", ""},
        {"var nothing = 1;", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        if (js_global_context) js_context_unref(js_global_context, "Global");
        files()[str("qrcode.js")] = str(r.script);
        start_global();
        str image = js_qrcode(str("{\"t\":1}"), 128);
        EXPECT_EQ(std::string(image.data(), size_t(image.length())), r.image);
    }
}

TEST_F(script_engine_test, the_tftp_answer_reaches_the_lease_table_caller) {
    files()[str("model.js")] = str(
        "system.getVendorModelTftp = function (f, u) { return f == 'cfg.xml' ?"
        " { vendor: 'V', mac: '001122334455', response: 'mac={mac}', encoding: 'latin1', show: true } :"
        " { vendor: 'W' }; };");
    start_global();
    mac_leases_clear();
    // Connects the lease code to the script: mac_lease_learn_tftp below gets its answer through
    // this hook.
    vendor_model_tftp.provide(vendor_model_tftp_hook);
    str vendor, model, version, mac, response, encoding;
    mac_lease_learn_tftp(str("cfg.xml"), str(), str(), vendor, model, version, mac, response, encoding);
    EXPECT_EQ(vendor, str("V"));
    EXPECT_EQ(mac, str("001122334455"));
    // {mac} comes back as the script wrote it; it is not filled in at this stage.
    EXPECT_EQ(response, str("mac={mac}"));
    EXPECT_EQ(encoding, str("latin1"));
    str seen_vendor, seen_model, seen_version;
    // The answer is also stored in the lease table under the MAC the script named, where a later
    // lookup finds the vendor.
    EXPECT_TRUE(mac_lease_lookup(str("001122334455"), seen_vendor, seen_model, seen_version));
    EXPECT_EQ(seen_vendor, str("V"));
    // No template: the caller answers "File Not Found".
    mac_lease_learn_tftp(str("other.cfg"), str(), str(), vendor, model, version, mac, response, encoding);
    // The same variables are passed again, so the empty response and encoding show that values
    // from the first answer are cleared.
    EXPECT_EQ(vendor, str("W"));
    EXPECT_TRUE(response.empty());
    EXPECT_TRUE(encoding.empty());
    // The hook and the lease table outlast the test, so both are emptied for the tests that
    // follow.
    vendor_model_tftp.provide(nullptr);
    mac_leases_clear();
}

TEST_F(script_engine_test, rps_runs_only_with_a_service_account) {
    files()[str("rps.js")] = str("system.rps = function (c, m, d, h, s, v) { calls = (typeof calls === 'number' ? calls : 0) + 1; last = c + m + d + h + s + v; };");
    start_global();
    // The script defines system.rps, yet calls stays undefined: without a value in provuser9 the
    // hook does not reach the script at all.
    js_hook_rps(str("add"), str("AA"), str("t"), 80, 443, str("v"));
    EXPECT_EQ(eval(js_global_context, "typeof calls"), "undefined");
    ctrl_write_setting(setting_index_by_name(str("provuser9")), str("acct"));
    js_hook_rps(str("add"), str("AA"), str("t"), 80, 443, str("v"));
    // Adding to a string turns the two ports into text, so "add", "AA", "t", 80, 443 and "v"
    // become "addAAt80443v", which also shows the order of the arguments.
    EXPECT_EQ(eval(js_global_context, "last"), "addAAt80443v");
}

// ---- the reply callback ----

struct sent_reply {
    int connection, status;
    str reason, type, body;
};
// The vector lives as long as the process and is shared by the tests of this program, so each test
// that reads it has to clear it first.
std::vector<sent_reply>& replies() {
    static std::vector<sent_reply> v;
    return v;
}
// Connection 7 is the one still waiting; 8 is used for a request that has gone.
bool fake_exists(int id) { return id == 7; }
void fake_reply(int id, int status, const str& reason, const str& type, const str& body) {
    replies().push_back({id, status, reason, type, body});
}

// Has the signature js_protected calls. Pushing values can raise an engine error, and outside a
// protected call that would end in the fatal handler.
void push_callback(duk_context* ctx, void*) {
    js_push_http_reply_callback(ctx, 7);
    duk_put_global_string(ctx, "reply");
    js_push_http_reply_callback(ctx, 8);
    duk_put_global_string(ctx, "gone");
}

TEST_F(script_engine_test, the_reply_callback_answers_only_sound_replies) {
    start_global();
    script_http_exists.provide(fake_exists);
    script_http_reply.provide(fake_reply);
    replies().clear();
    ASSERT_TRUE(js_protected(js_global_context, push_callback, nullptr));
    // The doubled backslashes reach the script as escapes, so its strings hold real line breaks,
    // which in a reason or a type would start a new header line. Such replies, and a status of 99,
    // go out as 500 instead of being dropped, so the request still gets an answer.
    eval(js_global_context, "reply(); reply(404); reply(201, 'Made', 'text/plain', 'b'); gone(200);"
                            "reply(99); reply(200, 'a\\r\\nX: y'); reply(200, 'Ok', 'text/plain\\nX: y', '');");
    // Seven calls give six replies, because gone(200) is for a connection that no longer exists. A
    // status without a reason keeps "Ok", also for 404.
    ASSERT_EQ(replies().size(), 6u);
    EXPECT_EQ(replies()[0].status, 200);
    EXPECT_EQ(replies()[0].reason, str("Ok"));
    EXPECT_TRUE(replies()[0].type.empty());
    EXPECT_EQ(replies()[1].status, 404);
    EXPECT_EQ(replies()[1].reason, str("Ok"));
    EXPECT_EQ(replies()[2].body, str("b"));
    for (int i = 3; i < 6; i++) EXPECT_EQ(replies()[i].status, 500) << i;
    script_http_exists.provide(nullptr);
    script_http_reply.provide(nullptr);
}

// ---- resolve, reject and the JSON reply ----

struct json_answer {
    int connection, status;
    str body;
};
std::vector<json_answer>& answers() {
    static std::vector<json_answer> v;
    return v;
}
// Both fakes write to one list, so the test also checks the order between good answers and error
// answers.
void fake_json_ok(int id, const str& body) { answers().push_back({id, 200, body}); }
void fake_error_reply(int id, int status) { answers().push_back({id, status, str()}); }

void push_request_functions(duk_context* ctx, void*) {
    js_bind_request_resolve(ctx, 7);
    duk_put_global_string(ctx, "resolve");
    js_bind_request_reject(ctx, 7);
    duk_put_global_string(ctx, "reject");
    js_bind_request_resolve(ctx, 8);
    duk_put_global_string(ctx, "goneResolve");
    js_bind_request_reject(ctx, 8);
    duk_put_global_string(ctx, "goneReject");
    // One function serves any connection, as the script passes the id itself. With a fixed count
    // of 2 the engine fills a missing argument with undefined.
    duk_push_c_function(ctx, js_reply_json, 2);
    duk_put_global_string(ctx, "replyJson");
}

TEST_F(script_engine_test, resolve_reject_and_the_json_reply_answer_a_waiting_request) {
    start_global();
    script_http_exists.provide(fake_exists);
    script_http_json_ok.provide(fake_json_ok);
    script_http_error_reply.provide(fake_error_reply);
    answers().clear();
    ASSERT_TRUE(js_protected(js_global_context, push_request_functions, nullptr));
    EXPECT_EQ(eval(js_global_context, "typeof resolve(1) + typeof reject(1) + typeof replyJson(1, 'x')"),
              "undefinedundefinedundefined");
    // The calls above answered connection 7 as well; their records go before the counted ones.
    answers().clear();
    // resolve encodes its value as JSON and sends true for what has no value to send: undefined,
    // null or a function. reject gives 400 when the status is no number and 500 when the number is
    // out of range, such as 99 or 1000. replyJson sends its string unchanged and does nothing for
    // a missing body, an id or body of the wrong type, or a connection that has gone.
    eval(js_global_context,
         "resolve({a: [1, 'x']}); resolve(true); resolve('s'); resolve(5); resolve(); resolve(null);"
         "resolve(function () {}); goneResolve(1);"
         "reject(404); reject(); reject('403'); reject(99); reject(1000); goneReject(404);"
         "replyJson(7, '{\"b\":2}'); replyJson(7); replyJson('7', 'x'); replyJson(7, 5); replyJson(8, 'x');"
         "system.guestLoginCallback(7, 'g');");
    const json_answer expected[] = {{7, 200, str("{\"a\":[1,\"x\"]}")},
                                    {7, 200, str("true")},
                                    {7, 200, str("\"s\"")},
                                    {7, 200, str("5")},
                                    {7, 200, str("true")},
                                    {7, 200, str("true")},
                                    {7, 200, str("true")},
                                    {7, 404, str()},
                                    {7, 400, str()},
                                    {7, 400, str()},
                                    {7, 500, str()},
                                    {7, 500, str()},
                                    {7, 200, str("{\"b\":2}")},
                                    {7, 200, str("g")}};
    // The sizes must agree before the loop, which uses one index for both lists: seven from
    // resolve, five from reject, one from replyJson and one from guestLoginCallback.
    ASSERT_EQ(answers().size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < answers().size(); i++) {
        EXPECT_EQ(answers()[i].connection, expected[i].connection) << i;
        EXPECT_EQ(answers()[i].status, expected[i].status) << i;
        EXPECT_EQ(answers()[i].body, expected[i].body) << i;
    }
    script_http_exists.provide(nullptr);
    script_http_json_ok.provide(nullptr);
    script_http_error_reply.provide(nullptr);
}

// ---- the fatal handler ----

TEST(script_fatal_test, the_engine_message_is_written_before_the_end) {
    // The statement runs in a child process, and the text is matched against what that child
    // writes to stderr. The handler therefore has to write the message out before the process
    // ends.
    EXPECT_DEATH(
        {
            duk_context* ctx = js_new_heap();
            duk_fatal(ctx, "engine gave up");
        },
        "JavaScript fatal error: engine gave up");
}

// ---- the script run ----

TEST_F(script_engine_test, a_script_text_runs_in_the_global_context) {
    start_global();
    // later stays defined for the next evaluation, so the text runs as global code and not inside
    // a function of its own.
    EXPECT_TRUE(js_run_script_text(str("function later() { return 42; }")));
    EXPECT_EQ(eval(js_global_context, "later()"), "42");
    EXPECT_FALSE(js_run_script_text(str("function (")));
    EXPECT_TRUE(test_log::logged_prefix("Compilation failed: "));
    EXPECT_FALSE(js_run_script_text(str("throw new Error('no');")));
    EXPECT_EQ(count_lines("Script error Load script"), 1);
}

}  // namespace

// ---- the billing script ----

TEST_F(script_engine_test, billing_script_is_asked_with_one_object) {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    // Asked before a global context exists, the call gives false and logs it, so the caller knows
    // that no script took the request.
    EXPECT_FALSE(js_bill_account(0, tenant, str("refill"), str()));
    EXPECT_TRUE(logged("JavaScript threw error bill account"));
    script_test::files()[str("billing.js")] =
        str("var asked = ''; system.bill = function (a) {"
            " asked += a.id + ' ' + a.domain + ' ' + a.action + ' ' + (a.json === undefined ? '-' : a.json) + ' ' +"
            " typeof a.callback + ';'; a.callback(7, 200, '{\"ok\":1}'); a.callback(7, 500, 'x'); a.callback(0, 200, 'y'); };");
    start_global();
    script_http_exists.provide(fake_exists);
    script_http_reply.provide(fake_reply);
    script_http_error_reply.provide(fake_error_reply);
    replies().clear();
    answers().clear();
    // The script calls back three times. 200 for connection 7 becomes a JSON reply, 500 becomes an
    // error reply, and connection 0 is not waiting and gets nothing. Two accounts thus leave two
    // records in each list.
    EXPECT_TRUE(js_bill_account(0, tenant, str("refill"), str()));
    EXPECT_TRUE(js_bill_account(5, tenant, str("charge"), str("{\"a\":1}")));
    // The domain is the name looked up from the tenant's row. An empty json text is not passed as
    // a member, so the script sees undefined and writes '-'.
    EXPECT_EQ(eval(js_global_context, "asked"),
              "0 example.com refill - function;5 example.com charge {\"a\":1} function;");
    ASSERT_EQ(replies().size(), 2u);
    EXPECT_EQ(replies()[0].status, 200);
    EXPECT_EQ(replies()[0].type, str("application/json"));
    EXPECT_EQ(replies()[0].body, str("{\"ok\":1}"));
    ASSERT_EQ(answers().size(), 2u);
    // The script's 500 arrives as an error reply with status 404, and its text 'x' is not sent.
    EXPECT_EQ(answers()[0].status, 404);
    // A script without the function is not an error; one that throws is logged.
    script_test::files()[str("billing.js")] = str("system.bill = function () { throw new Error('no'); };");
    js_context_unref(js_global_context, "Global");
    start_global();
    js_bill_account(0, tenant, str("refill"), str());
    EXPECT_EQ(script_test::count_lines("Script error system.bill"), 1);
    // A request the script did not take is the caller's to answer: a throw
    // before any callback, or no function; a throw after one has answered.
    answers().clear();
    EXPECT_FALSE(js_bill_account(7, tenant, str("retrieve"), str()));
    script_test::files()[str("billing.js")] =
        str("system.bill = function (a) { a.callback(a.id, 200, '{}'); throw new Error('late'); };");
    js_context_unref(js_global_context, "Global");
    start_global();
    // The request was answered before the throw, so the result is true; with false the caller
    // would answer it a second time.
    EXPECT_TRUE(js_bill_account(7, tenant, str("retrieve"), str()));
    script_test::files()[str("billing.js")] = str("var nothing = 1;");
    js_context_unref(js_global_context, "Global");
    start_global();
    EXPECT_FALSE(js_bill_account(7, tenant, str("retrieve"), str()));
    // The '{}' went to replies, while answers takes the error replies. Its being empty shows that
    // js_bill_account sent no error of its own in the three cases above.
    EXPECT_TRUE(answers().empty());
    script_http_exists.provide(nullptr);
    script_http_reply.provide(nullptr);
    script_http_error_reply.provide(nullptr);
}

}  // namespace js_engine_test
