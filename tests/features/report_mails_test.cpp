// The report e-mails: the small texts of every report (times of day,
// addresses, dates), the tenant's call report (escaped cells, trunk-only
// form, attachments, one mail per recipient) and the domain status.
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/emails.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "features/queues/queue_reports.h"
#include "features/report_mails.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/mime_parts.h"
#include "util/timezone.h"
#include <fstream>
#include <sstream>
#include <string>

namespace report_mails_test {

namespace {

using test_log::text;

// Stands in for the provider of web files and reads them from the source tree. Binary mode keeps
// the line ends as stored, and a file that cannot be opened gives an empty text, not an error.
str source_file(const str& name, int) {
    std::ifstream f(std::string(QUILM_SOURCE_DIR) + "/web/" + text(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    return str(t.data(), int(t.size()));
}

// The twelve-hour form turns hour 0 into 12 with A, keeps 12 with P and takes 12 off later hours,
// so 15:07 becomes 3:07P. Only the 24-hour form pads a one-digit hour with a space, which keeps
// its texts five characters wide.
TEST(report_texts, time_of_day) {
    struct time_case {
        bool twelve;
        int hour, minute;
        const char* text;
    } cases[] = {{true, 0, 5, "12:05A"}, {true, 12, 0, "12:00P"}, {true, 23, 59, "11:59P"}, {true, 15, 7, "3:07P"},
                 {true, 9, 30, "9:30A"}, {false, 0, 5, " 0:05"},  {false, 12, 0, "12:00"},  {false, 9, 30, " 9:30"}};
    for (const time_case& c : cases)
        EXPECT_EQ(text(report_time_of_day(c.twelve, c.hour, c.minute)), c.text) << c.hour << ":" << c.minute;
}

// The last argument says whether the year is shown. With false the year is left out together with
// its separator, so the 0 passed for it never appears.
TEST(report_texts, dates_by_format) {
    EXPECT_EQ(text(report_date_text(str("us"), 7, 31, 2026, true)), "07/31/2026");
    EXPECT_EQ(text(report_date_text(str("uk"), 7, 31, 2026, true)), "31/07/2026");
    EXPECT_EQ(text(report_date_text(str("row"), 7, 31, 2026, true)), "31.07.2026");
    EXPECT_EQ(text(report_date_text(str("us"), 7, 31, 0, false)), "07/31");
}

// The mails are checked as rows of the emails table: a test makes call records, asks for a report,
// then reads the header and body cells back.
class report_mails_test : public loaded_dir_test {
protected:
    int tenant = 0, ext100 = 0, ext101 = 0, trunk = 0;
    str today;

    void SetUp() override {
        loaded_dir_test::SetUp();
        // The provider is set outside the fixture object, so it stays in place until TearDown puts
        // nullptr back.
        domain_file_read.provide(source_file);
        timezones_read(str());
        ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
        ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
        tenant = account_rows::add_tenant("pbx.test");
        ext100 = account_rows::add_extension(tenant, "100", "pw100secret");
        ext101 = account_rows::add_extension(tenant, "101", "pw101secret");
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("Carrier"), false, false);
        // Call records carry their day as text, and it is worked out in GMT here; 31 July 2026
        // gives 20260731.
        local_time_fields f = time_to_local_fields(int64_t(usec_time::now().seconds()), str("GMT"));
        today = format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
        email_clients_clear();
        // The tests count rows exactly, so none may be left from loading.
        emails::rows.delete_all_rows();
    }
    void TearDown() override {
        email_clients_clear();
        domain_file_read.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    // Writes one call that began 60 seconds ago. For a start of 1000 the time cells are
    // 1000.000000, 1005.000000 and 1080.000000; an unanswered call leaves the middle one empty.
    // The leg rows repeat the call's id, which is what ties them to it.
    void call(const char* id, const char* from, const char* to, bool answered, int trunk_legs, int extension) {
        int row = cdr::rows.new_row(false);
        int64_t t = int64_t(usec_time::now().seconds()) - 60;
        // Only the first element spells out std::pair. The list's type is deduced from it and the
        // other brace pairs convert to that type, so the first one must stay explicit.
        for (auto [c, v] : {std::pair{cdr::i, str(id)}, {cdr::d, str(tenant)}, {cdr::f, str(from)}, {cdr::t, str(to)},
                            {cdr::t0, format_text("%d.000000", {format_arg_int64(t)})},
                            {cdr::t1, answered ? format_text("%d.000000", {format_arg_int64(t + 5)}) : str()},
                            {cdr::t2, format_text("%d.000000", {format_arg_int64(t + 80)})}, {cdr::y, today}})
            cdr::rows.set(row, c, v, false);
        // Every leg names the same trunk, so a count of 2 gives a call with a repeated trunk name.
        for (int k = 0; k < trunk_legs; k++) {
            int leg = cdrt::rows.new_row(false);
            cdrt::rows.set(leg, cdrt::cid, str(id), false);
            cdrt::rows.set(leg, cdrt::i, str(trunk), false);
            cdrt::rows.set(leg, cdrt::o, str("I"), false);
        }
        // An extension of 0 leaves the call without an extension leg.
        if (extension > 0) {
            int leg = cdre::rows.new_row(false);
            cdre::rows.set(leg, cdre::cid, str(id), false);
            cdre::rows.set(leg, cdre::u, str(extension), false);
        }
    }
    // The header cell is a JSON list of name and value pairs. The first pair with exactly this
    // name wins, upper and lower case included; entries that are not pairs are skipped, and a
    // missing header gives an empty text.
    static std::string header(int row, const std::string& name) {
        json_value list = json_value::from_text(emails::rows.get(row, emails::header));
        for (const json_value& pair : list.array_items()) {
            const std::vector<json_value>& items = pair.array_items();
            if (items.size() == 2 && text(items[0].text_value()) == name) return text(items[1].text_value());
        }
        return std::string();
    }
    // Each MIME part's headers and decoded content, joined.
    static std::string decoded(int row) {
        std::string type = header(row, "Content-Type");
        size_t b = type.find("boundary=\"");
        // Without a boundary the mail has a single part, so the whole body is one base64 text and
        // no part headers are returned.
        if (b == std::string::npos) return text(base64_decode(emails::rows.get(row, emails::body)));
        // The searched text is 10 characters long, so the value starts at b + 10. With b at 16 and
        // the closing quote at 30, the length is 30 - 16 - 10 = 4, the characters 26 to 29.
        std::string boundary = type.substr(b + 10, type.find('"', b + 10) - b - 10);
        std::string out;
        for (const str& part : mime_split_parts(emails::rows.get(row, emails::body), str(boundary.c_str()))) {
            std::string p = text(part);
            // The first blank line parts the headers from the content; a piece without one holds
            // no content to decode and is passed over.
            size_t end = p.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            // Keeps the line end of the last header but drops the blank line. For "A: b", a blank
            // line and "QQ==", end is 4: the first 6 characters are kept and decoding starts at 8,
            // which adds "A".
            out += p.substr(0, end + 2) + text(base64_decode(str(p.substr(end + 4).c_str()))) + "\n";
        }
        return out;
    }
};

TEST_F(report_mails_test, address_texts) {
    struct address_case {
        const char* address;
        const char* text;
    } cases[] = {{"\"Bob\" <sip:42@pbx.test>", "Bob (42)"},
                 {"<sip:42@other.test>", "42@other.test"},
                 {"\"42\" <sip:42@pbx.test>", "42"},
                 {"\"Ann\" <sip:+12125550100@gw.test;user=phone>", "Ann (+12125550100)"}};
    for (const address_case& c : cases) EXPECT_EQ(text(report_address_text(tenant, str(c.address))), c.text);
}

// Callers choose their display names: the administrator's mail shows them
// as text, never as markup; a "txt" cell keeps its line whole.
TEST_F(report_mails_test, domain_report_cells_are_escaped_and_attached) {
    // Each call has one purpose: c1 brings markup in the display name and two legs on one trunk,
    // c2 stays between extensions, and c3 brings a tab in the display name.
    call("c1", "\"<b>x</b>\" <sip:200@gw.test>", "<sip:100@pbx.test>", true, 2, ext100);
    call("c2", "<sip:100@pbx.test>", "<sip:101@pbx.test>", false, 0, ext101);
    call("c3", "\"a\tb\" <sip:300@gw.test>", "<sip:101@pbx.test>", false, 0, ext101);
    struct format_case {
        const char* format;
        const char* attachment;   // empty: inlined
    } cases[] = {{"html", "cdr.htm"}, {"txt", "cdr.txt"}, {"", ""}};
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.format);
        // Each round must start from an empty table, or the count of 2 would hold for the first
        // format only.
        emails::rows.delete_all_rows();
        // The list has stray spaces and an empty entry between two semicolons. Two mails are
        // expected, so the empty entry makes none.
        email_domain_cdr_report(tenant, str(" a@x.test ;; b@x.test"), 1, str(c.format), 0);
        ASSERT_EQ(emails::rows.row_count(), 2);
        int row = emails::rows.first();
        std::string mail = decoded(row);
        bool txt = *c.format == 't';
        // Comparing with txt checks both directions at once: the raw markup must be there in the
        // text form and must be absent from the other two. The next check is its mirror image for
        // the escaped form.
        EXPECT_EQ(mail.find("<b>x</b>") != std::string::npos, txt) << mail;
        EXPECT_EQ(mail.find("&#60;b&#62;x&#60;/b&#62;") != std::string::npos, !txt) << mail;
        if (txt) {
            // A tab inside a cell would look like a cell break in the text form, so it is taken
            // out and the name a, tab, b arrives as ab.
            EXPECT_EQ(mail.find("a\tb"), std::string::npos) << mail;
            EXPECT_NE(mail.find("ab (300@gw.test)"), std::string::npos) << mail;
        }
        if (*c.attachment) {
            // The closing quote is not part of the searched text, so this checks how the
            // attachment's name starts.
            EXPECT_NE(mail.find(std::string("name=\"") + c.attachment), std::string::npos) << mail;
        } else {
            EXPECT_EQ(mail.find("name=\"cdr."), std::string::npos) << mail;
        }
        // The trunk's two legs name it once.
        EXPECT_EQ(mail.find("Carrier Carrier"), std::string::npos);
        // c3 comes from a foreign host but has no trunk leg, and it is not counted as inbound;
        // only c1 is.
        EXPECT_NE(mail.find("Calls: 3 (inbound 1, outbound 0)"), std::string::npos) << mail;
    }
}


// Of the two calls only c1 has a trunk leg, so with cdr_trunks set the report counts 1 call and
// not 2.
TEST_F(report_mails_test, trunk_only_report_and_date_forms) {
    call("c1", "<sip:200@gw.test>", "<sip:100@pbx.test>", true, 1, ext100);
    call("c2", "<sip:100@pbx.test>", "<sip:101@pbx.test>", true, 0, ext101);
    domains::rows.set(tenant, domains::cdr_trunks, str("true"), false, false);
    email_domain_cdr_report(tenant, str("a@x.test"), 1, str(""), 0);
    ASSERT_EQ(emails::rows.row_count(), 1);
    EXPECT_NE(decoded(emails::rows.first()).find("Calls: 1 (inbound 1, outbound 0)"), std::string::npos);
    // The expected dates come from the current day, as the report is for today. On 31 July 2026
    // country 1 gives 07/31/2026, 44 gives 31/07/2026 and 49 gives 31.07.2026.
    local_time_fields f = time_to_local_fields(int64_t(usec_time::now().seconds()), str("GMT"));
    struct date_case {
        const char* country;
        str date;
    } cases[] = {{"1", report_date_text(str("us"), f.month, f.day, f.year, true)},
                 {"44", report_date_text(str("uk"), f.month, f.day, f.year, true)},
                 {"49", report_date_text(str("row"), f.month, f.day, f.year, true)}};
    for (const date_case& c : cases) {
        emails::rows.delete_all_rows();
        // The same tenant changes its country between reports, so the date form has to follow the
        // cell's value at the time of each report.
        domains::rows.set(tenant, domains::country_code, str(c.country), false, false);
        email_domain_cdr_report(tenant, str("a@x.test"), 1, str(""), 0);
        ASSERT_EQ(emails::rows.row_count(), 1);
        std::string subject = header(emails::rows.first(), "Subject");
        EXPECT_NE(subject.find(text(c.date)), std::string::npos) << c.country << " " << subject;
    }
}

// With a display name the domain follows in brackets; with an empty one the domain stands alone,
// without brackets.
TEST_F(report_mails_test, domain_status_subject_and_line_ends) {
    struct status_case {
        const char* display;
        const char* subject;
    } cases[] = {{"Acme", "Status of Acme (pbx.test)"}, {"", "Status of pbx.test"}};
    for (const status_case& c : cases) {
        domains::rows.set(tenant, domains::display, str(c.display), false, false);
        str subject;
        // The call also fills in subject, so it has to run before subject is compared.
        std::string t = text(domain_status_text(tenant, str("2026/07/31"), subject));
        EXPECT_EQ(text(subject), c.subject);
        // rfind with position 0 can only match at the very start, so a result of 0 means the text
        // begins with this. The heading ends in plain line feeds, while the lines checked next end
        // in carriage return and line feed.
        EXPECT_EQ(t.rfind(std::string(c.subject) + " on 2026/07/31\n\nDomain Name: ", 0), 0u) << t;
        // The two extensions are the ones SetUp adds, and they are the only accounts counted in
        // the total.
        EXPECT_NE(t.find("\r\n\r\nTotal: 2\r\n\r\nExtensions: 2\r\n"), std::string::npos) << t;
        EXPECT_NE(t.find("COlines: 0\r\n\r\nRegistrations: 0\r\n"), std::string::npos) << t;
    }
}

}  // namespace

}  // namespace report_mails_test
