// The call object's own log: entries, repeat folding, the per-call cap, the
// keep_call_logs switch and the line in the system log.
#include "calls/call_log.h"
#include "calls/call_queries.h"
#include "config/columns/acds.h"
#include "config/columns/dial_plan.h"
#include "config/settings.h"
#include "core/format.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_log_test {

namespace {

// Drives call_object_log on fresh calls and checks what it leaves in the call's log_entries cell,
// in the log_repeats and log_full cells beside it, and in the system log. The stored text is a run
// of comma-separated JSON objects without the enclosing brackets, so the tests search it for
// fragments or mask the time and compare it whole. Entries are compared with the one before them,
// which is why most tests take a new call for each case. The last two tests leave the log and
// check the queries for domain, code prefix, duration limit and dial plan.
class call_log_test : public calls_test {
protected:
    std::string logs(int call) { return test_log::text(cobjs.get(call, cobj_col::log_entries)); }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        // The search resumes one character after a hit, so overlapping hits count too: "aa" occurs
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

TEST_F(call_log_test, entries_fold_repeats_into_one_note) {
    struct row {
        int equal;            // equal messages first
        int notes;            // repeat notes expected
        const char* note;     // its message
    } rows[] = {{3, 1, "Last message repeated 3 times"}, {2, 1, "Last message repeated 2 times"}, {1, 0, ""}};
    for (const row& r : rows) {
        int c = add_call();
        for (int i = 0; i < r.equal; i++) call_object_log(c, log_app, 5, tenant, str("same"), str());
        // The note is written when a different entry arrives, so without this line three equal
        // messages would leave one entry and no note.
        call_object_log(c, log_sip, 7, tenant, str("other"), str());
        std::string text = logs(c);
        SCOPED_TRACE(text);
        EXPECT_EQ(count(text, "\"m\":\"same\""), 1);
        EXPECT_EQ(count(text, "\"m\":\"other\""), 1);
        EXPECT_EQ(count(text, "Last message repeated"), r.notes);
        if (r.notes) {
            // The note goes under GENERAL at level 1, although the repeated entry was APP at level
            // 5. Its number includes the first message: three equal calls give "repeated 3 times".
            EXPECT_NE(text.find(std::string("{\"c\":\"GENERAL\"")), std::string::npos);
            EXPECT_NE(text.find(std::string(",\"l\":1,\"m\":\"") + r.note + "\"}"), std::string::npos);
        }
        // The counter now belongs to "other", seen once, whatever was counted before it.
        EXPECT_EQ(cobjs.text(c, cobj_col::log_repeats), "1");
    }
}

TEST_F(call_log_test, entry_shape_escaping_and_attachment) {
    int c = add_call();
    call_object_log(c, log_media, 4, tenant, str("say \"hi\"\\"), str());
    call_object_log(c, log_media, 4, tenant, str("say \"hi\"\\"), str("detail"));
    std::string text = logs(c);
    // Differing only in the attachment: both stored, no note.
    EXPECT_EQ(count(text, "\"m\":\"say \\\"hi\\\"\\\\\""), 2) << text;
    EXPECT_NE(text.find(",\"a\":\"detail\"}"), std::string::npos) << text;
    // rfind from position 0 is a prefix test: the first entry opens the text with no comma before
    // it.
    EXPECT_EQ(text.rfind("{\"c\":\"MEDIA\",\"t\":", 0), 0u) << text;
    // "t" is a bare number with six decimals.
    size_t t = text.find("\"t\":") + 4;
    // For 1700000000.123456 the point is followed by six digits, so point + 7 must land on the
    // comma before "l".
    size_t point = text.find('.', t);
    EXPECT_EQ(text.substr(point + 7, 5), ",\"l\":") << text;
    std::string seconds = text.substr(t, point - t), micros = text.substr(point + 1, 6);
    // The lower bound holds for seconds since 1970 and fails for a time counted from the start of
    // the process.
    EXPECT_GE(std::stoll(seconds), 1600000000LL) << text;
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_EQ(micros.find_first_not_of("0123456789"), std::string::npos) << text;
    // The system log gets the message as it was passed, without the JSON escapes of the stored
    // entry.
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": say \"hi\"\\"));
}

// Whole logs against the formatter's text of each entry (times masked): levels
// of any width and sign, escapes, attachments and repeats.
TEST_F(call_log_test, entries_are_the_formatters_text) {
    struct entry {
        int category, level;
        const char* text;
        const char* extra;
    };
    struct row {
        std::vector<entry> entries;
        const char* expected;
    } rows[] = {
        {{{log_app, 5, "plain", ""}}, "{\"c\":\"APP\",\"t\":T,\"l\":5,\"m\":\"plain\"}"},
        {{{log_sip, 12, "tab\there \"q\"", "more\\"}},
         "{\"c\":\"SIP\",\"t\":T,\"l\":12,\"m\":\"tab\\there \\\"q\\\"\",\"a\":\"more\\\\\"}"},
        {{{log_media, -3, "neg", ""}, {log_media, 0, "zero", "x"}},
         "{\"c\":\"MEDIA\",\"t\":T,\"l\":-3,\"m\":\"neg\"},{\"c\":\"MEDIA\",\"t\":T,\"l\":0,\"m\":\"zero\",\"a\":\"x\"}"},
        {{{log_app, 5, "same", ""}, {log_app, 5, "same", ""}, {log_app, 5, "same", ""}, {log_bill, 8, "next", ""}},
         "{\"c\":\"APP\",\"t\":T,\"l\":5,\"m\":\"same\"},{\"c\":\"GENERAL\",\"t\":T,\"l\":1,\"m\":\"Last message repeated 3 "
         "times\"},{\"c\":\"BILL\",\"t\":T,\"l\":8,\"m\":\"next\"}"},
        {{{log_app, 5, "same", "a"}, {log_app, 5, "same", "b"}, {log_sip, 5, "same", "b"}},
         "{\"c\":\"APP\",\"t\":T,\"l\":5,\"m\":\"same\",\"a\":\"a\"},{\"c\":\"APP\",\"t\":T,\"l\":5,\"m\":\"same\",\"a\":\"b\"},"
         "{\"c\":\"SIP\",\"t\":T,\"l\":5,\"m\":\"same\",\"a\":\"b\"}"},
    };
    for (const row& r : rows) {
        // A new call for each row keeps a row's first entry from folding into the last one of the
        // row before.
        int c = add_call();
        for (const entry& e : r.entries) call_object_log(c, e.category, e.level, tenant, str(e.text), str(e.extra));
        std::string text = logs(c), masked;
        // Copies up to and including "t":, puts T for the number and goes on behind its digits and
        // point. A message cannot be mistaken for the key, since its quotes are stored with a
        // backslash. After the last time the rest is copied and the loop ends.
        for (size_t at = 0; at < text.size();) {
            size_t t = text.find("\"t\":", at);
            if (t == std::string::npos) {
                masked += text.substr(at);
                break;
            }
            masked += text.substr(at, t + 4 - at) + "T";
            at = text.find_first_not_of("0123456789.", t + 4);
        }
        EXPECT_EQ(masked, r.expected);
    }
}

// Texts that escaping leaves alone are copied as they are, the others go
// through the escaper: either way each entry is the formatter's %j text, for
// short and long texts, plain ones and ones with each kind of byte that
// escaping touches (short escapes, \u00XX controls, quote and backslash, 0x7F,
// UTF-8 sequences well-formed or not), at every position of an 8-byte word.
TEST_F(call_log_test, plain_and_escaped_texts_are_the_formatters_bytes) {
    std::vector<std::string> texts = {"", "a", "plain text", "exactly8", "sixteen bytes ok",
                                      std::string(300, 'x'), "~ !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}"};
    const char* specials[] = {"\"", "\\", "\b", "\f", "\n", "\r", "\t", "\x0B", "\x01", "\x1F", "\x7F",
                              "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "\xE2\x28\xA1"};
    for (const char* special : specials) {
        // The offsets hit the first, an inner and the last byte of a word, and the short tail: in
        // a 42-byte text offset 40 starts a tail of two bytes. A three-byte sequence put at 7 also
        // crosses from the first word into the second.
        for (size_t at : {size_t(0), size_t(3), size_t(7), size_t(8), size_t(15), size_t(40)}) {
            std::string t(41, 'k');
            t.insert(at, special);
            texts.push_back(t);
            texts.push_back(std::string(special) + "x");
        }
    }
    // The length is given because a C string would end at the zero byte and leave just "a".
    std::string zero("a\0b", 3);
    texts.push_back(zero);
    for (const std::string& text : texts) {
        // The third choice uses the special text as attachment as well, so both fields go through
        // the same cases.
        for (const std::string& extra : {std::string(), std::string("plain"), text}) {
            SCOPED_TRACE(text + " / " + extra);
            int c = add_call();
            str m(text.data(), int(text.size())), a(extra.data(), int(extra.size()));
            call_object_log(c, log_sip, 6, tenant, m, a);
            std::string got = logs(c);
            size_t t = got.find("\"t\":") + 4;
            size_t end = got.find_first_not_of("0123456789.", t);
            std::string masked = got.substr(0, t) + "T" + got.substr(end);
            // An entry without attachment has no "a" key at all, hence two formats instead of an
            // empty value.
            str want = extra.empty() ? format_text("{\"c\":%j,\"t\":T,\"l\":6,\"m\":%j}",
                                                   {format_arg_str(str("SIP")), format_arg_str(m)})
                                     : format_text("{\"c\":%j,\"t\":T,\"l\":6,\"m\":%j,\"a\":%j}",
                                                   {format_arg_str(str("SIP")), format_arg_str(m), format_arg_str(a)});
            EXPECT_EQ(masked, test_log::text(want));
            // The same entry again folds into the first: the stored key matches.
            call_object_log(c, log_sip, 6, tenant, m, a);
            // The counter moves to 2 while the stored text stays as it was, because the note waits
            // for a different entry.
            EXPECT_EQ(cobjs.get(c, cobj_col::log_repeats), 2);
            EXPECT_EQ(logs(c), got);
        }
    }
}

TEST_F(call_log_test, switched_off_or_missing_call_still_reaches_the_system_log) {
    int c = add_call();
    ctrl_write_setting(setting_keep_call_logs, str("false"));
    call_object_log(c, log_app, 5, tenant, str("not kept"), str());
    EXPECT_TRUE(cobjs.get(c, cobj_col::log_entries).empty());
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": not kept"));
    // Switched on again, so that the second half depends on the missing call alone.
    ctrl_write_setting(setting_keep_call_logs, str("true"));
    call_object_log(9999, log_app, 5, tenant, str("no call"), str());
    EXPECT_TRUE(test_log::logged("Call 9999: no call"));
    // Logging for an unknown call must not create its row.
    EXPECT_FALSE(cobjs.exists(9999));
}

TEST_F(call_log_test, log_is_capped_with_one_note_then_system_log_only) {
    int c = add_call();
    int written = 0;
    // The running number makes each message differ from the last, as equal ones would fold and the
    // log would not grow. At about 60 bytes an entry the cap comes after some 4,300 lines; the
    // bound of 100000 ends the test if it never does.
    while (cobjs.get(c, cobj_col::log_full).empty()) {
        call_object_log(c, log_sip, 9, tenant, format_text("INFO digit %d", {format_arg_int(written++)}), str());
        ASSERT_LT(written, 100000);
    }
    int size = cobjs.get(c, cobj_col::log_entries).length();
    // The margin of 200 bytes leaves room above for the note and below for a last entry that no
    // longer fitted.
    EXPECT_LE(size, call_log_cap_bytes + 200);
    EXPECT_GT(size, call_log_cap_bytes - 200);
    std::string text = logs(c);
    EXPECT_EQ(count(text, "Call log full at 262144 bytes"), 1);
    // These messages are equal, so the unchanged length also shows that no repeat note is added to
    // a full log.
    for (int i = 0; i < 50; i++) call_object_log(c, log_sip, 9, tenant, str("after the cap"), str());
    EXPECT_EQ(cobjs.get(c, cobj_col::log_entries).length(), size);
    EXPECT_TRUE(test_log::logged("Call " + std::to_string(c) + ": after the cap"));
    // The stored text is still a JSON array's content.
    EXPECT_EQ(text.front(), '{');
    // The cap falls between entries: a cut entry or a trailing comma would not end in a brace.
    EXPECT_EQ(text.back(), '}');
}

// The log lives as long as its call: the cell's room never reaches twice its
// text, whatever the size the log grew to.
TEST_F(call_log_test, room_of_a_growing_log_stays_below_twice_its_text) {
    int c = add_call();
    for (int i = 0; i < 400; i++) {
        call_object_log(c, log_sip, 9, tenant, format_text("INFO digit %d", {format_arg_int(i)}), str());
        str text = cobjs.get(c, cobj_col::log_entries);
        // Short logs may have up to 511 bytes of room, so the doubling rule starts to matter above
        // 256 bytes: a text of 300 must have less than 600.
        ASSERT_LT(text.buffer_size(), std::max(512, 2 * text.length())) << "after line " << i;
    }
}

TEST_F(call_log_test, queries) {
    int c = add_call();
    EXPECT_EQ(cobj_domain(c), tenant);
    cobjs.delete_row(c);
    EXPECT_EQ(cobj_domain(c), 0);
    // An empty prefix matches no number, and a number shorter than the prefix, "*7" against "*72",
    // does not match either.
    EXPECT_FALSE(has_code_prefix(str("123"), str()));
    EXPECT_TRUE(has_code_prefix(str("*72100"), str("*72")));
    EXPECT_FALSE(has_code_prefix(str("*7"), str("*72")));

    // A written "0" does not mean unlimited here but gives 7200, while an empty tenant value
    // together with an empty setting gives 0.
    tenant_set("max_call_duration", "0");
    EXPECT_EQ(domain_max_call_duration(tenant), 7200);
    tenant_set("max_call_duration", "600");
    EXPECT_EQ(domain_max_call_duration(tenant), 600);
    tenant_set("max_call_duration", "");
    ctrl_write_setting(setting_max_call_duration, str(""));
    EXPECT_EQ(domain_max_call_duration(tenant), 0);
}

TEST_F(call_log_test, dial_plan_of_rooms_agents_and_others) {
    int plan_a = dial_plan::rows.new_row(false), plan_b = dial_plan::rows.new_row(false);
    // plan_b is the tenant's default, so a result of plan_b below means that the narrower choices
    // named no existing plan.
    tenant_set("default_dialplan", std::to_string(plan_b).c_str());
    int room = add_extension({"101"});
    type_set(room, "euse", "hotel");
    type_set(room, "checked_in", "true");
    // The room has no access level yet. Its unknown plan 999 is passed over and the extension's
    // own plan_a is taken.
    tenant_set("roomdp0", "999");   // names no plan
    user_set(room, "dial_plan", std::to_string(plan_a).c_str());
    EXPECT_EQ(account_dial_plan_id(room), plan_a);
    user_set(room, "dial_plan", "998");
    EXPECT_EQ(account_dial_plan_id(room), plan_b);
    // With level 1 the tenant's roomdp1 decides, ahead of the extension's own entry, which still
    // names the unknown 998.
    type_set(room, "access_level", "1");
    tenant_set("roomdp1", std::to_string(plan_a).c_str());
    EXPECT_EQ(account_dial_plan_id(room), plan_a);

    int agent = add_extension({"102"});
    type_set(agent, "use_acd_dp", "true");
    int not_queue = add_extension({"103"});
    // The number names an existing account, but an extension and not a queue, so use_acd_dp has no
    // effect.
    user_set(agent, "acdani", std::to_string(not_queue).c_str());
    user_set(agent, "dial_plan", std::to_string(plan_a).c_str());
    EXPECT_EQ(account_dial_plan_id(agent), plan_a);   // falls through to its own plan
    int queue = add_account(acds::rows, "acds", {"500"});
    user_set(queue, "dial_plan", "997");
    // Once the queue is real, the agent's own plan_a is no longer considered, even though the
    // queue's plan is unknown.
    user_set(agent, "acdani", std::to_string(queue).c_str());
    EXPECT_EQ(account_dial_plan_id(agent), plan_b);   // the queue's plan does not exist: the tenant's
}

}  // namespace

}  // namespace call_log_test
