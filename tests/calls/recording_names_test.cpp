// Recording names from templates on a pinned clock, texts from the call that
// try to leave the folder, and client codes that arrive after the recording.
#include "calls/client_codes.h"
#include "calls/recording_names.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace recording_names_test {

namespace {

using test_log::text;

// 2024-03-05 07:04:09 UTC, a Tuesday.
constexpr int64_t pinned = 1709622249;

// One line per rename the code asks for, as "key tag name". The list is global, so SetUp empties
// it before each test.
std::vector<std::string> renames;
void record_rename(const str& key, const str& tag, const str& name) {
    renames.push_back(text(key) + " " + text(tag) + " " + text(name));
}

class recording_names_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int account = 0;
    void SetUp() override {
        calls_test::SetUp();
        renames.clear();
        call_port_rename_recording.provide(record_rename);
        // The zone that name() passes with each template. It has no offset, so the expected texts
        // show the pinned UTC time unchanged.
        timezones_read(str("<timezones><zone name=\"GMT\"><description>GMT</description></zone></timezones>"));
        account = add_extension({"201"});
        tenant_set("rec_custid", "C7");
        tenant_set("rec_siteid", "S9");
    }
    void TearDown() override {
        call_port_rename_recording.provide(nullptr);
        calls_test::TearDown();
    }
    // Expands a template for account 201 on the pinned clock. The defaults describe an inbound
    // call without a client code or extension, so a test passes just the values it varies.
    std::string name(const char* tmpl, const char* caller = "0301234", const char* callee = "201",
                     const char* direction = "i", const char* code = "", const char* extension = "",
                     recording_name_form form = recording_name_form::full, const char* call_id = "abc@pbx") {
        return text(recording_file_name_at(str(tmpl), tenant, account, str(direction), str(caller), str(callee),
                                           str("GMT"), str(code), str(call_id), str(extension), form, pinned));
    }
};

// $p is the far party: the caller 0301234 when the direction is "i", the callee 201 when it is
// "o". The local form leaves $k and $s empty, hence "//x". Without a client code $c writes the
// marker %cmc%, which port_client_code can fill in later.
TEST_F(recording_names_test, placeholders) {
    const struct {
        const char* tmpl;
        const char* direction;
        const char* code;
        const char* extension;
        recording_name_form form;
        const char* expected;
    } rows[] = {
        {"$r/$o/$a/$d-$t-$i-$n.wav", "i", "", "", recording_name_form::full,
         "recordings/example.com/201/20240305-070409-i-0301234.wav"},
        {"$p-$u-$y$m$w$h$b$e", "o", "", "", recording_name_form::full, "201-201-20240305070404"},
        {"$p", "i", "", "", recording_name_form::full, "0301234"},
        {"$k/$s/x", "i", "", "", recording_name_form::full, "C7/S9/x"},
        {"$k/$s/x", "i", "", "", recording_name_form::local, "//x"},
        {"a-$c", "i", "", "", recording_name_form::full, "a-%cmc%"},
        {"a-$c", "i", "77", "", recording_name_form::full, "a-77"},
        {"$r/$a-$x.wav", "i", "", "", recording_name_form::full, "recordings/201.wav"},
        {"$r/$a-$x.wav", "i", "", "300", recording_name_form::full, "recordings/201-300.wav"},
        {"ext-$x.wav", "i", "", "", recording_name_form::full, ".wav"},
        {"$q$$x$", "i", "", "", recording_name_form::full, "$x"},
        {"$G", "i", "", "", recording_name_form::full, "2024-03-05T07:04:09"},
        {"$l", "i", "", "", recording_name_form::full, "abc@pbx"},
        {"plain.wav", "i", "", "", recording_name_form::full, "plain.wav"},
    };
    // An empty $x also takes the literal text in front of it, back to the previous placeholder:
    // "$a-$x.wav" gives "201.wav" and "ext-$x.wav" just ".wav". In "$q$$x$" the unknown $q and the
    // lone last $ vanish, while $$ gives one $.
    for (const auto& r : rows)
        EXPECT_EQ(name(r.tmpl, "0301234", "201", r.direction, r.code, r.extension, r.form), r.expected) << r.tmpl;
}

TEST_F(recording_names_test, uuid_is_stable_version_4) {
    std::string a = name("$*");
    EXPECT_EQ(a, name("$*"));
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    // The first digit of the fourth group carries the variant, whose top two bits are 10, so it
    // can be only 8, 9, a or b.
    EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
    EXPECT_NE(a, name("$*", "0301235"));
}

// Slashes, backslashes and line breaks become underscores. So does a dot at either end of a text
// or right after a dot that was kept: in "...." the first goes, the second stays, the third
// follows a kept one and the fourth ends the text, giving "_.__".
TEST_F(recording_names_test, call_texts_never_leave_the_folder) {
    const struct {
        const char* caller;
        const char* expected;
    } rows[] = {
        {"../../etc/passwd", "recordings/x/_._.__etc_passwd/y.wav"},
        {"..", "recordings/x/__/y.wav"},
        {"a/b\\c", "recordings/x/a_b_c/y.wav"},
        {"....", "recordings/x/_.__/y.wav"},
        {"a\nb", "recordings/x/a_b/y.wav"},
    };
    for (const auto& r : rows) EXPECT_EQ(name("$r/x/$n/y.wav", r.caller), r.expected) << r.caller;
    // Dots at the ends of a text never meet the template's own dots.
    EXPECT_EQ(name("$r/.$n./x", "."), "recordings/._./x");
    // The same rule holds for the callee, client code, extension and Call-ID. In "/../" the dots
    // are not at the ends, so the first one stays and the result is "_.__".
    EXPECT_EQ(name("$r/$u/$c/$x/$l.wav", "1", "../..", "i", "../a", "..", recording_name_form::full, "/../"),
              "recordings/_._._/_._a/__/_.__.wav");
}

TEST_F(recording_names_test, client_code_renames_waiting_recordings) {
    int c = add_call();
    int l = add_leg(c, 5);
    int done = add_leg(c, 6);
    legs.set(done, leg_col::state, str("terminated"));
    // Just the first of the two names has the marker, and has it twice. One code fills one marker,
    // so the second %cmc% is still there afterwards.
    legs.set(l, leg_col::recordings,
             str("[{\"id\":\"tape\",\"filename\":\"rec/%cmc%-%cmc%.wav\"},{\"id\":\"tape\",\"filename\":\"rec/"
                 "plain.wav\"}]"));
    legs.set(done, leg_col::recordings, str("[{\"id\":\"tape\",\"filename\":\"rec/%cmc%.wav\"}]"));
    legs.set(l, leg_col::sip_call_id, str("x@pbx"));
    port_client_code(5, str("../42"));
    EXPECT_EQ(text(cobjs.get(c, cobj_col::client_matter_code)), "../42");
    // The call keeps the code as it was sent, while the file name gets the cleaned "_._42". The
    // rewritten list has its keys in sorted order; the terminated leg's list below keeps "id"
    // first, which shows that it was not written again.
    EXPECT_EQ(
        text(legs.get(l, leg_col::recordings)),
        "[{\"filename\":\"rec/_._42-%cmc%.wav\",\"id\":\"tape\"},{\"filename\":\"rec/plain.wav\",\"id\":\"tape\"}]");
    EXPECT_EQ(text(legs.get(done, leg_col::recordings)), "[{\"id\":\"tape\",\"filename\":\"rec/%cmc%.wav\"}]");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0], "5 tape rec/_._42-%cmc%.wav");
    // A port without a leg changes nothing.
    port_client_code(99, str("1"));
    EXPECT_EQ(renames.size(), 1u);
}

}  // namespace

}  // namespace recording_names_test
