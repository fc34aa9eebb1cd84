// The CDR texts of a leg: every letter and name of the format language with
// widths and the odd inputs, the padding, the default file line (its
// separators, a display text holding the separator read back by Python's csv)
// and the $-codes of file names.
#include "calls/billing.h"
#include "calls/cdr_variables.h"
#include "config/columns/trunks.h"
#include "config/time_policy.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "storage/table.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace cdr_variables_test {

namespace {

using cdr_test::text;

// Fixture for one inbound leg: extension 204 is charged, 301 is the IVR account and a trunk row
// carries the call. The cells of values() refer to these rows by id, so SetUp must have made them
// before values() is called.
class cdr_variables_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // The time codes need a zone table, so it is loaded before a test expands any format and
        // reset again in TearDown.
        cdr_test::zones_load();
        charged = add_extension({"204"});
        ivr = add_extension({"301"});
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("carrier"), false, false);
        // Stands in for the dictionary and knows a single word. Other items give an empty text, so
        // a lookup under a wrong name shows up as a missing word.
        dict_translate.provide([](const str&, const str& item, const str&) {
            return item == "anonymous" ? str("Anonymous") : str();
        });
    }
    void TearDown() override {
        dict_translate.provide(nullptr);
        timezones_reset();
        calls_test::TearDown();
    }
    // A fresh set of values for each test, which may then change single members. The durations
    // differ where possible, so that a swapped letter is noticed.
    cdr_values values() {
        cdr_values v;
        v.domain = tenant;
        v.extension = charged;
        v.duration = 75;
        v.direction = str("in");
        v.primary_call_id = str("primary@host");
        v.call_id = str("leg-call-id@host");
        v.call_type = str("extcall");
        v.lang = str("de");
        v.sip_from = str("\"Ann\" <sip:204@example.com>");
        v.sip_to = str("<sip:+12125550100@example.com>");
        v.ivr_user = str(long(ivr));
        v.ivr_ext = str(long(charged));
        v.trunk = str(long(trunk));
        v.account = str(long(charged));
        v.redirect_dest = str("+12125550100");
        // In GMT this second is 2024-03-15 09:05:07, the digits 20240315090507.
        v.start_time = str("1710493507");
        v.talk_duration = str("75");
        v.ring_duration = str("3");
        v.hold_duration = str("2");
        v.wait_duration = str("1");
        v.cmc = str("77");
        v.record_location = {str("recordings/a.wav"), str("recordings/b.wav")};
        return v;
    }
    int charged = 0, ivr = 0, trunk = 0;
};

TEST_F(cdr_variables_test, every_letter_and_name_expands) {
    cdr_values v = values();
    // The expected digits come from the same system zone as the expansion, so the table holds
    // whatever zone the machine has. The first eight are the date for $b and the rest the time for
    // $B.
    str digits = local_time_digits(1710493507, timezone_system());
    // Odd inputs have fixed results: an unknown letter, an empty name, a lone $ at the end and a
    // width without a letter give nothing, and a name without its closing bracket stays as plain
    // text after losing its "$(". A width pads on the left, as in "   75" for $5d, or keeps the
    // last bytes, as in "ost" for $3(call_id), yet $10w leaves all 14 digits. The 73 of $s equals
    // the 75 of talk less the 2 of hold.
    struct row {
        const char* format;
        std::string expected;
    } rows[] = {
        {"$$", "$"},
        {"$($)", "$"},
        {"$z", ""},
        {"$()", ""},
        {"a$(call_id", "acall_id"},
        {"$(primary_call_id)", "primary@host"},
        {"$i|$(call_id)", "leg-call-id@host|leg-call-id@host"},
        {"$v $l", "extcall de"},
        {"$m", "example.com"},
        {"$f", "\"Ann\" <sip:204@example.com>"},
        {"$t", "<sip:+12125550100@example.com>"},
        {"$F $T", "204 +12125550100"},
        {"$(calling)/$(called)", "204/+12125550100"},
        {"$I", "301"},
        {"$(ivr_ext)", "204"},
        {"$x", "carrier"},
        {"$R", "204@example.com"},
        {"$g", "204"},
        {"$r", "+12125550100"},
        {"$S", "1710493507"},
        {"$C $A $E $W", "75 3 2 1"},
        {"$M", "77"},
        {"$(record_location)", "recordings/a.wav recordings/b.wav"},
        {"$w", text(digits)},
        {"$10w", text(digits)},
        {"$b", text(digits.left(8))},
        {"$B", text(digits.substr(8))},
        {"$e", "204"},
        {"$o", "I"},
        {"$c", "204"},
        {"$5d", "   75"},
        {"$0d", "75"},
        {"$d", "75"},
        {"$s", "73"},
        {"$3(call_id)", "ost"},
        {"x$", "x"},
        {"$5", ""},
    };
    for (const row& r : rows) EXPECT_EQ(text(cdr_format_expand(str(r.format), v)), r.expected) << r.format;
}

TEST_F(cdr_variables_test, remote_party_without_user_is_the_word_for_anonymous) {
    cdr_values v = values();
    // An address without a user part leaves no number to show, so the translated word takes its
    // place.
    v.sip_from = str("<sip:example.com>");
    EXPECT_EQ(text(cdr_format_expand(str("$c"), v)), "Anonymous");
    // The remote party follows the direction: for an outbound leg it is taken from the To address,
    // which still has a user, and the word is not needed.
    v.direction = str("out");
    EXPECT_EQ(text(cdr_format_expand(str("$c|$o"), v)), "+12125550100|O");
}

TEST_F(cdr_variables_test, pad_keeps_the_last_bytes) {
    // Too long a text loses its front: abcdef at width 3 gives def. Width 0 means no change at
    // all, not an empty result.
    struct row {
        const char* in;
        int width;
        const char* out;
    } rows[] = {{"75", 5, "   75"}, {"abcdef", 3, "def"}, {"ab", 0, "ab"}, {"", 2, "  "}, {"abc", 3, "abc"}};
    for (const row& r : rows) EXPECT_EQ(text(cdr_pad(str(r.in), r.width)), r.out) << r.in;
}

TEST_F(cdr_variables_test, default_line_has_eighteen_separators_and_quotes_a_comma) {
    cdr_line_values v;
    v.domain = tenant;
    v.primary_call_id = str("p@h");
    v.call_id = str("c@h");
    // The display text holds the default separator, so the field must be quoted or the line would
    // split into 20 fields.
    v.from = str("\"Smith, John\" <sip:+12125550100@example.com>");
    v.to = str("<sip:201@example.com>");
    v.direction_letter = str("I");
    v.type = str("attendant");
    v.start = str("1710493507");
    v.end = str("1710493512");
    v.source = str("udp:127.0.0.5:5060");
    str line = cdr_default_line(v);
    ASSERT_TRUE(line.ends_with("\r\n"));
    std::string t = text(line);
    EXPECT_NE(t.find("\"Smith, John"), std::string::npos) << t;
    // An independent csv reader must see one row of 19 fields, which is 18 separators plus one.
    // The field at index 3 starts with Smith and no quote, so the quotes in the file were taken as
    // csv quoting.
    cdr_test::write("line.csv", t);
    std::string out = cdr_test::python(
        "import csv\n"
        "rows = list(csv.reader(open('line.csv', newline='')))\n"
        "print(len(rows), len(rows[0]), rows[0][3].startswith('Smith, John'), rows[0][8] == '')\n");
    EXPECT_EQ(out, "1 19 True True\n");
    // Without fields that need it the line is the plain one: 18 separators.
    v.from = str("<sip:100@example.com>");
    std::string plain = text(cdr_default_line(v));
    EXPECT_EQ(std::count(plain.begin(), plain.end(), ','), 18) << plain;
    EXPECT_EQ(plain.find('"'), std::string::npos);
    // The separator setting is read when the line is built, so the change takes effect on the next
    // call.
    ctrl_write_setting(setting_cdr_field_seperator, str(";"));
    std::string semi = text(cdr_default_line(v));
    EXPECT_EQ(std::count(semi.begin(), semi.end(), ';'), 18) << semi;
    // Without a tenant there is no line, not even one of bare separators.
    v.domain = 0;
    EXPECT_TRUE(cdr_default_line(v).empty());
}

TEST_F(cdr_variables_test, file_name_codes) {
    str now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), str("GMT"));
    // Takes year, month and day by position from the formatted time, skipping the characters at 4
    // and 7, so 2024-03-15 becomes 20240315.
    std::string day = text(now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2));
    // Small and capital letters give the same text for these codes. A double $ is one $, while the
    // unknown $q and the lone $ at the end vanish.
    struct row {
        const char* pattern;
        std::string expected;
    } rows[] = {
        {"$c/$m/$d.csv", "cdr/example.com/" + day + ".csv"},
        {"$C-$M", "cdr-example.com"},
        {"a$$b$q", "a$b"},
        {"x$", "x"},
    };
    for (const row& r : rows)
        EXPECT_EQ(text(cdr_file_name_expand(str(r.pattern), str(long(tenant)), str("GMT"))), r.expected) << r.pattern;
    // The hour depends on the clock, so its two-digit width is all that is checked.
    std::string hour = text(cdr_file_name_expand(str("$h"), str(long(tenant)), str("GMT")));
    EXPECT_EQ(hour.size(), 2u);
}

TEST_F(cdr_variables_test, snapshot_member_wins_even_when_empty) {
    int c = add_call();
    cobjs.set(c, cobj_col::from, str("<sip:live@example.com>"));
    cobjs.set(c, cobj_col::language, str("en"));
    // The member is present but empty, which differs from a member that is missing. An empty value
    // must hide the live one, while the absent lang falls through to the call's row.
    json_value snapshot = json_value::from_text(str("{\"from\":\"\"}"));
    EXPECT_TRUE(cdr_call_value(snapshot, c, str("from")).empty());
    EXPECT_EQ(text(cdr_call_value(snapshot, c, str("lang"))), "en");
    // Text that does not parse acts like a snapshot without members, so the live value is used.
    json_value broken = json_value::from_text(str("{not json"));
    EXPECT_EQ(text(cdr_call_value(broken, c, str("from"))), "<sip:live@example.com>");
}

TEST_F(cdr_variables_test, milliseconds_round_half_up) {
    // The cut lies at half a second: 1499 ms is 1 and 1500 ms is 2. Empty input stays empty and
    // does not turn into 0.
    EXPECT_EQ(text(cdr_ms_to_seconds(str("1499"))), "1");
    EXPECT_EQ(text(cdr_ms_to_seconds(str("1500"))), "2");
    EXPECT_TRUE(cdr_ms_to_seconds(str()).empty());
}

}  // namespace

}  // namespace cdr_variables_test
