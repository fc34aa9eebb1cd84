/*
 * Checks the three SIP parsers of the system object by running them in a fresh heap and comparing
 * their results as JSON text. Addresses and contacts come back as new objects, whereas routes are
 * added to an array the caller passes in. Every parser also has to raise a TypeError when its text
 * argument is not a string.
 */
#include "tests/script/script_test_util.h"
#include <string>

namespace js_sip_natives_test {

using script_test::eval;

namespace {

class js_sip_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx) js_context_unref(ctx, "Context");
        script_engine_test::TearDown();
    }
};

TEST_F(js_sip_test, uris_come_apart) {
    // Percent codes are decoded only in some places: "pa%21ss" gives "pa!ss", but the user "b%40c"
    // stays as it is. The host "h%41st" becomes "hAst" only when a port follows. Parameters come
    // out sorted, with lr before transport.
    struct row {
        const char* uri;
        const char* json;
    } rows[] = {
        {"SIPS:Alice@[2001:db8::1]:5061;transport=TLS;lr?subject=a%20b&x",
         R"({"original":"SIPS:Alice@[2001:db8::1]:5061;transport=TLS;lr?subject=a%20b&x","scheme":"sips",)"
         R"("user":"Alice","pass":"","host":"2001:db8::1","port":"5061","headers":{"subject":"a b","x":""},)"
         R"("parameters":{"lr":"","transport":"TLS"}})"},
        {"sip:bob:pa%21ss@h", R"("user":"bob","pass":"pa!ss","host":"h","port":"")"},
        {"b%40c@example.com", R"("scheme":"sip","user":"b%40c","pass":"","host":"example.com")"},
        {"sip:h%41st", R"("host":"h%41st","port":"")"},
        {"sip:h%41st:5060", R"("host":"hAst","port":"5060")"},
        {"sip:[abcd", R"("host":"abc","port":"")"},
        {"sip:h;a=b=c;=x;%zz=1", R"("parameters":{"a":"b"})"},
        {"tel:+123", R"("scheme":"tel","user":"","pass":"","host":"+123")"},
        {"", R"("scheme":"sip","user":"","pass":"","host":"","port":"")"},
    };
    for (const row& r : rows) {
        // The address is pasted between single quotes, so a row must not contain one. Most rows
        // give just a part of the JSON, hence the search below.
        std::string code = std::string("JSON.stringify(system.parseSipUri('") + r.uri + "'))";
        std::string out = eval(ctx, code.c_str());
        EXPECT_NE(out.find(r.json), std::string::npos) << r.uri << " gave " << out;
    }
    EXPECT_EQ(eval(ctx, "try { system.parseSipUri(5); 'no' } catch (e) { e.name }"), "TypeError");
}

TEST_F(js_sip_test, contacts_come_apart) {
    // The backslashes belong to the script's string literal, which is in double quotes. A tag with
    // a value gets its own member, an empty one stays among the header pairs. Without angle
    // brackets nothing is split off: the whole text is content and uri is empty.
    struct row {
        const char* contact;
        const char* json;
    } rows[] = {
        {R"(\"A \\\"B\\\" C\" <sip:a@b>;tag=7;expires=60;+sip.instance=\"<urn:uuid:1>\")",
         R"({"content":"\"A \\\"B\\\" C\" <sip:a@b>","name":"A \"B\" C","uri":"sip:a@b","tag":"7",)"
         R"("header":[["expires","60"],["+sip.instance","\"<urn:uuid:1>\""]]})"},
        {"sip:a@b;tag=1", R"({"content":"sip:a@b;tag=1","name":"","uri":"","header":[]})"},
        {"<sip:a@b>;tag=", R"({"content":"<sip:a@b>","name":"","uri":"sip:a@b","header":[["tag",""]]})"},
        {R"(\"x\\\\\" <sip:a@b>)", R"({"content":"\"x\\\\\" <sip:a@b>","name":"","uri":"","header":[]})"},
        {"Bob < sip:b@c > ; lr ;a=b=c", R"({"content":"Bob < sip:b@c >","name":"Bob","uri":"sip:b@c","header":[["lr",""]]})"},
    };
    for (const row& r : rows) {
        std::string code = std::string("JSON.stringify(system.parseSipContact(\"") + r.contact + "\"))";
        EXPECT_EQ(eval(ctx, code.c_str()), r.json) << r.contact;
    }
    EXPECT_EQ(eval(ctx, "try { system.parseSipContact({}); 'no' } catch (e) { e.name }"), "TypeError");
}

TEST_F(js_sip_test, routes_are_appended_after_the_entries_there) {
    // Commas inside quotes or angle brackets do not separate entries, blanks around an entry go,
    // and the empty entry between two commas is dropped. The array is changed in place and the
    // call returns undefined.
    EXPECT_EQ(eval(ctx, "var l = ['first']; var r = system.parseSipRoute(l, "
                        "' <sip:p1;lr>, \"Proxy, two\" <sip:p2;lr> ,, <sip:p3,x>'); "
                        "typeof r + ' ' + JSON.stringify(l)"),
              R"(undefined ["first","<sip:p1;lr>","\"Proxy, two\" <sip:p2;lr>","<sip:p3,x>"])");
    EXPECT_EQ(eval(ctx, "try { system.parseSipRoute([], 1); 'no' } catch (e) { e.name }"), "TypeError");
}

}  // namespace

}  // namespace js_sip_natives_test
