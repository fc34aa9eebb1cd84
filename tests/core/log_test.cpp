/*
 * Drives the log through its public calls while both of its clocks are pinned, then compares the
 * records, day files and standard error output with exact text. Most lines enter through say or a
 * limited-line helper, pass the threshold check as they would at a real call site, and are read
 * back from the system's log or a tenant's. The log is global state, so the base fixture resets
 * levels, limits, clock and buffers before each test. Two derived fixtures build on it: one adds a
 * temporary directory for file output, the other a pinned scheduler clock for the timers behind
 * limited lines and repeat counts. Both call the base SetUp first, because it lowers the
 * thresholds that they then raise.
 */
#include "core/log.h"
#include "core/str.h"
#include "core/timer.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace log_test {

namespace {

// The time that the log stamps on records and measures durations by. It is a namespace variable
// because log_set_time_source is given a plain function, which cannot carry state of its own;
// tests move time by assigning to it.
usec_time pinned_time;
usec_time pinned_now() { return pinned_time; }

// A wall-clock value for a local date and time, so that expectations hold in any zone.
usec_time local_time(int y, int mo, int d, int h, int mi, int s) {
    // struct tm counts years from 1900 and months from 0, so 31 January 2024 is stored as year
    // 124, month 0, day 31. The -1 in tm_isdst lets mktime work out whether daylight saving
    // applies on that date; a fixed 0 would shift summer dates by an hour in some zones.
    tm t{};
    t.tm_year = y - 1900; t.tm_mon = mo - 1; t.tm_mday = d;
    t.tm_hour = h; t.tm_min = mi; t.tm_sec = s; t.tm_isdst = -1;
    return usec_time::from_seconds(uint64_t(mktime(&t)));
}

// Copies by length and not up to a zero byte, so that a comparison covers the whole text.
std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A file that cannot be opened reads as an empty string, so a missing log file shows up as a
// failed comparison with the expected text and not as a crash.
std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Creates the file, or empties it if it exists. ASSERT_NE returns from this helper only: the
// calling test is marked as failed but runs on.
void touch(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

// Both ids are above 0, since say asks for a tenant's log only for such ids. They are removed
// around each test, so no other setup may rely on them.
const int tenant_a = 41;
const int tenant_b = 42;

class log_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any line is logged: until the log is started, log_enabled answers
        // false, even for PACKETS.
        log_start();
        // A threshold of "0" still lets level 0 through. A test that logs at a higher level must
        // first raise the category it uses.
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("0"));
        // -1 keeps every record, which the index in log_limit_test::fresh depends on. The empty
        // duration set next also revives a log that an earlier test left stopped.
        log_set_length(-1);
        log_set_duration(str());
        log_set_filename(str());
        log_set_keep(str("3"));
        log_set_stderr(false);
        log_set_time_source(pinned_now);
        // This moment appears in the expected lines as 20240131090307. It lies on the last day of
        // a month, so one day more crosses into February.
        pinned_time = local_time(2024, 1, 31, 9, 3, 7);
        // Comes after the settings above, so that a record written while they were applied does
        // not stay in the buffer that the test starts with.
        reset(log_buffer_global());
        log_remove_domain(tenant_a);
        log_remove_domain(tenant_b);
    }
    // The file name is cleared first, which closes the log file; log_file_test deletes the
    // directory only after this has run. The pinned clock is taken out again so that later code
    // gets real time.
    void TearDown() override {
        log_set_filename(str());
        log_set_time_source(nullptr);
        log_remove_domain(tenant_a);
        log_remove_domain(tenant_b);
        log_end();
    }
    // Empties the buffer and also forgets the run of repeats. If last_text and last_attachment
    // stayed, a first message equal to the last one before the reset would only be counted and
    // leave no record. Thresholds, length limit and the stopped flag are left as they are.
    static void reset(log_buffer& b) {
        b.records.clear();
        b.last_text.clear();
        b.last_attachment.clear();
        b.repeat_count = 0;
    }
    // Ends each text with a bar, so that the number and order of records show in one string: two
    // records "a" and "b" give "a|b|", an empty log gives nothing.
    static std::string texts(const log_buffer& b) {
        std::string out;
        for (const log_record& r : b.records) out += text_of(r.text) + "|";
        return out;
    }
    // A log statement as every call site writes it.
    static void say(int category, int level, int domain_id, const char* text, const char* attachment = "") {
        // Both thresholds are read before either log is written. Writing can change the state they
        // depend on, as when a duration runs out, and the answer for the tenant must not depend on
        // what the system's log did with the line.
        bool e = log_enabled(category, level);
        bool d = domain_id > 0 && log_enabled_for_domain(category, level, domain_id);
        if (e) log_message(category, level, domain_id, str(text), str(attachment));
        if (d) log_message_for_domain(category, level, domain_id, str(text), str(attachment));
    }
};

TEST_F(log_test, line_layout) {
    log_record r;
    r.level = 5;
    // The layout is the level in brackets, the local time as fourteen digits, a colon and the
    // text. An attachment follows on a new line.
    r.time = local_time(2024, 1, 31, 9, 3, 7);
    r.text = "SIP: hello";
    EXPECT_EQ(text_of(log_format_line(r)), "[5] 20240131090307: SIP: hello");
    r.attachment = "INVITE sip:1@x SIP/2.0";
    EXPECT_EQ(text_of(log_format_line(r)), "[5] 20240131090307: SIP: hello\nINVITE sip:1@x SIP/2.0");
    r.level = 0;
    r.time = local_time(2005, 12, 1, 23, 0, 59);
    // With the attachment gone, the line feed before it must go too. This time of 23:00:59 on 1
    // December also checks the padding with zeros: 20051201230059.
    r.attachment.clear();
    EXPECT_EQ(text_of(log_format_line(r)), "[0] 20051201230059: SIP: hello");
}

TEST_F(log_test, category_names_and_settings) {
    // 25 and -1 lie outside the known categories: they fall back to the name GENERAL but not to
    // its setting. Some setting names differ from the category's name, such as log_event_tftp for
    // PROV, so neither can be derived from the other.
    struct { int category; const char* name; const char* setting; } cases[] = {
        {log_general, "GENERAL", "log_event_general"}, {log_prov, "PROV", "log_event_tftp"},
        {log_packets, "PACKETS", ""},                  {log_bill, "BILL", "log_event_billing"},
        {log_rps, "", "log_event_rps"},                {log_mongodb, "", "log_event_mongodb"},
        {25, "GENERAL", ""},                           {-1, "GENERAL", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(log_category_names(c.category)), c.name) << c.category;
        EXPECT_STREQ(log_level_setting_name(c.category), c.setting) << c.category;
    }
}

TEST_F(log_test, repeated_message_folds_into_one_record) {
    log_set_level(log_sip, str("5"));
    log_set_level(log_app, str("5"));
    // The first of the four is recorded at once and the next three are only counted. The count
    // becomes a record when "other" arrives, and it includes the first one, hence 4 and not 3.
    for (int i = 0; i < 4; i++) say(log_sip, 3, 7, "same");
    say(log_app, 2, 0, "other");
    const log_buffer& b = log_buffer_global();
    ASSERT_EQ(b.records.size(), 3u);
    EXPECT_EQ(texts(b), "same|Last message repeated 4 times|other|");
    const log_record& fold = b.records[1];
    // The fold record takes level, category and tenant from the message that was repeated, here 3,
    // SIP and 7, and not from the one that ended the run, which has level 2, APP and tenant 0.
    EXPECT_EQ(fold.level, 3);
    EXPECT_EQ(fold.category, log_sip);
    EXPECT_EQ(fold.tenant, 7);
    EXPECT_TRUE(fold.attachment.empty());
}

TEST_F(log_test, only_identical_messages_fold) {
    log_set_level(log_sip, str("9"));
    // Each of the first four calls differs from the one before in just one respect, so each starts
    // a new run. The fifth equals the fourth and is counted.
    say(log_sip, 3, 0, "m", "a1");
    say(log_sip, 3, 0, "m", "a2");   // other attachment
    say(log_sip, 3, 1, "m", "a2");   // other tenant
    say(log_sip, 4, 1, "m", "a2");   // other level
    say(log_sip, 4, 1, "m", "a2");   // folded
    log_message(log_sip, 4, 1, str());   // an empty text only flushes
    // The first empty text has already written the count, so this one must add nothing; otherwise
    // the summary would appear twice.
    log_message(log_sip, 4, 1, str());
    EXPECT_EQ(texts(log_buffer_global()), "m|m|m|m|Last message repeated 2 times|");
}

TEST_F(log_test, thresholds_per_category) {
    // "TRUE" and "true" both mean 5 and "false" means 0, while blanks around a number are ignored.
    // "x7" is not read as 7, since level 1 stays off. A negative threshold shuts out even level 0,
    // which "0" lets through.
    struct { const char* setting; int level; bool enabled; } cases[] = {
        {"0", 0, true},     {"0", 1, false},  {"5", 5, true},      {"5", 6, false}, {"9", 9, true},
        {"TRUE", 5, true},  {"true", 6, false}, {"false", 0, true}, {"false", 1, false},
        {" 7 ", 7, true},   {" 7 ", 8, false}, {"", 1, false},     {"x7", 1, false}, {"-1", 0, false},
    };
    for (const auto& c : cases) {
        log_set_level(log_dns, str(c.setting));
        EXPECT_EQ(log_enabled(log_dns, c.level), c.enabled) << c.setting << " level " << c.level;
    }
    log_set_level(log_dns, str("TRUE"));
    EXPECT_EQ(log_level(log_dns), 5);
    // PACKETS passes whatever its threshold; unknown categories never do.
    log_set_level(log_packets, str("0"));
    EXPECT_TRUE(log_enabled(log_packets, 9));
    EXPECT_FALSE(log_enabled(25, 0));
    EXPECT_FALSE(log_enabled(-1, 0));
    // Asking for the level of an unknown category is allowed and yields 0, although log_enabled
    // refuses that category even at level 0.
    EXPECT_EQ(log_level(25), 0);
}

TEST_F(log_test, tenant_thresholds_and_logs) {
    log_set_level(log_sip, str("3"));
    // No log of its own: only the system's threshold counts.
    EXPECT_FALSE(log_enabled_for_domain(log_sip, 1, tenant_a));
    EXPECT_FALSE(log_enabled_for_domain(log_packets, 1, tenant_a));
    // Without a log of its own a tenant still has a level to report: the system's 3.
    // log_enabled_for_domain is false all the same, as there is no tenant log to write to.
    EXPECT_EQ(log_level_for_domain(log_sip, tenant_a), 3);

    log_set_level_for_domain(tenant_a, log_sip, str("7"));
    log_set_length_for_domain(tenant_a, 100);
    EXPECT_TRUE(log_enabled_for_domain(log_sip, 7, tenant_a));
    EXPECT_FALSE(log_enabled_for_domain(log_sip, 8, tenant_a));
    EXPECT_TRUE(log_enabled_for_domain(log_packets, 9, tenant_a));
    EXPECT_EQ(log_level_for_domain(log_sip, tenant_a), 7);
    // log_level_for_domain reports the higher of the two thresholds: 7 against the system's 3
    // gives 7, and 1 against 3 gives 3. A caller can therefore tell from one number whether a line
    // is wanted by either log.
    log_set_level_for_domain(tenant_a, log_sip, str("1"));
    EXPECT_EQ(log_level_for_domain(log_sip, tenant_a), 3);
    log_set_level_for_domain(tenant_a, log_sip, str("7"));

    say(log_sip, 6, tenant_a, "for a and the system at 3? no");   // system threshold 3: tenant only
    // Level 2 passes the system's 3 and the tenant's 7, so the line is recorded twice. The same
    // level for tenant_b reaches only the system's log, because that tenant has no log.
    say(log_sip, 2, tenant_a, "both");
    say(log_sip, 2, tenant_b, "system only");
    EXPECT_EQ(texts(log_buffer_global()), "both|system only|");
    EXPECT_EQ(texts(log_buffer_for_domain(tenant_a)), "for a and the system at 3? no|both|");
    // The system's record keeps the tenant id, so a line can still be traced to its tenant there.
    EXPECT_EQ(log_buffer_global().records[0].tenant, tenant_a);

    // Clearing drops the records, whereas removing drops the tenant's log with its thresholds:
    // afterwards level 1 is refused, though 7 was the limit before.
    log_clear_for_domain(tenant_a);
    EXPECT_TRUE(log_buffer_for_domain(tenant_a).records.empty());
    log_remove_domain(tenant_a);
    EXPECT_FALSE(log_enabled_for_domain(log_sip, 1, tenant_a));
    // A tenant id of 0 or less has no log of its own.
    log_message_for_domain(log_sip, 1, 0, str("nowhere"));
    // Id 0 is answered with the system's threshold, and the message sent for it just above must be
    // dropped without harm.
    EXPECT_EQ(log_level_for_domain(log_sip, 0), 3);
}

TEST_F(log_test, domain_settings_text) {
    // Settings are name=value words split by blanks, with the names used in the settings: tftp
    // sets the PROV threshold. The length of 1000 is cut to 500 and "true" becomes 5. An unknown
    // name, a name without a value and a word without "=" do not keep the others from being
    // applied.
    log_apply_domain_settings(tenant_a, str("length=1000 sip=7  general=true tftp=4 tls= bogus=9 media"));
    // The reference is read again after the later calls, so applying new settings has to change
    // this log in place and not replace it with another.
    log_buffer& b = log_buffer_for_domain(tenant_a);
    EXPECT_EQ(b.length_limit, 500);
    EXPECT_EQ(b.thresholds[log_sip], 7);
    EXPECT_EQ(b.thresholds[log_general], 5);
    EXPECT_EQ(b.thresholds[log_prov], 4);
    EXPECT_EQ(b.thresholds[log_tls], 0);
    EXPECT_EQ(b.thresholds[log_media], 0);
    log_apply_domain_settings(tenant_a, str("length=20"));
    EXPECT_EQ(b.length_limit, 20);
    // "Keep all" would let a tenant's list grow without bound: it gets the cap.
    log_apply_domain_settings(tenant_a, str("length=-1"));
    EXPECT_EQ(b.length_limit, 500);
}

TEST_F(log_test, only_the_control_thread_logs) {
    log_set_level(log_general, str("9"));
    EXPECT_TRUE(log_enabled(log_general, 1));
    // Starts as true so that the check fails if the thread never stores its answer. It is read
    // only after join, which rules out a race on it.
    bool other = true;
    std::thread t([&] { other = log_enabled(log_general, 1) || log_enabled(log_packets, 1); });
    t.join();
    EXPECT_FALSE(other);
    // An ended log refuses PACKETS as well, the category that otherwise passes whatever its
    // threshold. Starting it again restores logging without the threshold being set anew.
    log_end();
    EXPECT_FALSE(log_enabled(log_general, 1));
    EXPECT_FALSE(log_enabled(log_packets, 1));
    log_start();
    EXPECT_TRUE(log_enabled(log_general, 1));
}

TEST_F(log_test, length_limit) {
    // The oldest records are dropped first: with a limit of 100 and 150 lines, m0 to m49 go and
    // m50 is the first one left. A limit of 0 keeps nothing and -1 keeps everything.
    struct { int limit; int logged; size_t kept; const char* first; } cases[] = {
        {100, 150, 100, "m50"}, {0, 10, 0, ""}, {-1, 250, 250, "m0"}, {1, 3, 1, "m2"},
    };
    log_set_level(log_general, str("9"));
    for (const auto& c : cases) {
        reset(log_buffer_global());
        log_set_length(c.limit);
        // The number makes each text different. Equal texts would fold into one count and the
        // sizes would no longer match the table.
        for (int i = 0; i < c.logged; i++) say(log_general, 1, 0, ("m" + std::to_string(i)).c_str());
        const log_buffer& b = log_buffer_global();
        ASSERT_EQ(b.records.size(), c.kept) << c.limit;
        // Calling front or back on an empty list is undefined, and the case with limit 0 leaves
        // one.
        if (c.kept) {
            EXPECT_EQ(text_of(b.records.front().text), c.first);
            EXPECT_EQ(text_of(b.records.back().text), "m" + std::to_string(c.logged - 1));
        }
    }
}

TEST_F(log_test, duration_stops_the_log) {
    log_set_level(log_general, str("9"));
    // Kept so that the second move is measured from the start of the period: 61 seconds after it,
    // not 61 after the 30 already added.
    usec_time start = pinned_time;
    log_set_duration(str("60"));
    pinned_time.add_seconds(30);
    say(log_general, 1, 0, "inside");
    // An equal second line leaves a count pending, which makes it visible that the late line
    // writes the count before it is dropped.
    say(log_general, 1, 0, "inside");
    pinned_time = start;
    pinned_time.add_seconds(61);
    say(log_general, 1, 0, "late");   // flushes the repeat, is dropped and stops the log
    EXPECT_EQ(texts(log_buffer_global()), "inside|Last message repeated 2 times|");
    // Once stopped, the log refuses all levels in log_enabled, PACKETS included, so call sites no
    // longer build messages for it.
    EXPECT_TRUE(log_buffer_global().stopped);
    EXPECT_FALSE(log_enabled(log_general, 1));
    EXPECT_FALSE(log_enabled(log_packets, 1));

    // Writing the setting again starts a new period.
    log_set_duration(str("60"));
    // The new period starts at the moment of the setting, 61 seconds after the first start, and so
    // this line falls inside it. The older records stay in the log.
    say(log_general, 1, 0, "again");
    EXPECT_EQ(texts(log_buffer_global()), "inside|Last message repeated 2 times|again|");

    // "never" and the empty text run without end; a text that is no number is 0 seconds.
    log_set_duration(str("never"));
    pinned_time.add_seconds(1000000);
    say(log_general, 1, 0, "forever");
    EXPECT_TRUE(log_enabled(log_general, 1));
    log_set_duration(str("soon"));
    // One second is enough to pass a period of 0 seconds. The next line still gets by log_enabled,
    // is dropped, and stops the log.
    pinned_time.add_seconds(1);
    say(log_general, 1, 0, "dropped");
    EXPECT_FALSE(log_enabled(log_general, 1));
    EXPECT_EQ(texts(log_buffer_global()), "inside|Last message repeated 2 times|again|forever|");
}

TEST_F(log_test, duration_after_restart_runs_a_new_period) {
    // A log whose period ran out before the restart: start-up applies the
    // setting again, and the log records for that period instead of staying silent.
    log_set_level(log_general, str("9"));
    log_set_duration(str("10"));
    pinned_time.add_seconds(11);
    // The end of a period is noticed when a message comes in, not by a timer. Without this line
    // the log would still report itself as enabled.
    say(log_general, 1, 0, "ends it");
    ASSERT_FALSE(log_enabled(log_general, 1));

    log_end();
    log_start();
    // The restart alone is not what the test relies on: the duration is set again, as start-up
    // does, and the period counts from here. The 11 seconds added further down then exceed its 10.
    log_set_duration(str("10"));
    EXPECT_TRUE(log_enabled(log_general, 1));
    say(log_general, 1, 0, "after restart");
    EXPECT_EQ(texts(log_buffer_global()), "after restart|");
    pinned_time.add_seconds(11);
    say(log_general, 1, 0, "period over");
    EXPECT_FALSE(log_enabled(log_general, 1));
}

TEST_F(log_test, tenant_duration) {
    log_set_level_for_domain(tenant_a, log_sip, str("9"));
    log_set_length_for_domain(tenant_a, 10);
    // The system's SIP threshold is 0 here, so the lines at level 1 go to the tenant's log only.
    // Six seconds exceed the period of five: "t2" is dropped and stops that log. An empty duration
    // lets it run again without end.
    log_apply_domain_settings(tenant_a, str("duration=5"));
    say(log_sip, 1, tenant_a, "t1");
    pinned_time.add_seconds(6);
    say(log_sip, 1, tenant_a, "t2");
    EXPECT_EQ(texts(log_buffer_for_domain(tenant_a)), "t1|");
    EXPECT_FALSE(log_enabled_for_domain(log_sip, 1, tenant_a));
    log_apply_domain_settings(tenant_a, str("duration="));
    EXPECT_TRUE(log_enabled_for_domain(log_sip, 1, tenant_a));
}

// A text as it is logged, and the text that must be recorded for it.
struct mask_case {
    const char* in;
    const char* out;
};

TEST_F(log_test, secrets_are_masked) {
    // A secret's value is replaced by eight asterisks whatever its length, and the text around it
    // stays. For an authorization header the value runs to the end of the header, folded lines
    // included. For a password it ends at the closing quote, skipping an escaped one, or without
    // quotes at a blank, comma, "&" or "<". A name without a separator after it is ordinary text,
    // and "session" counts only as a whole word, so "websession=9" stays.
    const mask_case cases[] = {
        {"nothing secret here", "nothing secret here"},
        {"Authorization: Digest username=\"100\", response=\"6629fae49393a053\"\r\nTo: <sip:1@x>\r\n",
         "Authorization: ********\r\nTo: <sip:1@x>\r\n"},
        {"Proxy-Authorization: Digest username=\"100\",\r\n nonce=\"abc\"\r\nCSeq: 2 INVITE\r\n",
         "Proxy-Authorization: ********\r\nCSeq: 2 INVITE\r\n"},
        {"authorization:Basic YWRtaW46c2VjcmV0\n", "authorization:********\n"},
        {"Authorization failed for 100", "Authorization failed for 100"},
        {"m=audio 5004 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n",
         "m=audio 5004 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:********\r\n"},
        {"a=crypto:1 something-odd\n", "a=crypto:********\n"},
        {"{\"password\":\"se\\\"cret\",\"user\":\"bob\"}", "{\"password\":\"********\",\"user\":\"bob\"}"},
        {"{\"Password\": 1234, \"user\": \"bob\"}", "{\"Password\": ********, \"user\": \"bob\"}"},
        {"GET /login?user=bob&password=hunter2&x=1 HTTP/1.1", "GET /login?user=bob&password=********&x=1 HTTP/1.1"},
        {"<user><password>pa<ss</password></user>", "<user><password>********<ss</password></user>"},
        {"<sip_password>abc</sip_password>", "<sip_password>********</sip_password>"},
        {"<account web_pass='x' password='q w'/>", "<account web_pass='x' password='********'/>"},
        {"Password: hunter2", "Password: ********"},
        {"wrong password for 100", "wrong password for 100"},
        {"password=", "password="},
        {"passwd = abc def", "passwd = ******** def"},
        {"Authorization: a\npassword=b", "Authorization: ********\npassword=********"},
        {"Cookie: lang=en; session=4f2a9c1d; x=1\r\n", "Cookie: lang=en; session=********; x=1\r\n"},
        {"Set-Cookie: session=4f2a9c1d; Path=/; HttpOnly\r\n", "Set-Cookie: session=********; Path=/; HttpOnly\r\n"},
        {"Cookie: SESSION=ab,cd", "Cookie: SESSION=********,cd"},
        {"{\"session\":\"4f2a\",\"lang\":\"en\"}", "{\"session\":\"********\",\"lang\":\"en\"}"},
        {"sessions=3 websession=9", "sessions=3 websession=9"},
        {"session ended", "session ended"},
    };
    for (const mask_case& c : cases) EXPECT_EQ(text_of(log_mask_secrets(str(c.in))), c.out) << c.in;

    // Secrets at every position relative to the blocks the scan works in.
    for (int pad = 0; pad < 40; pad++) {
        // Each of the three secrets has a value of two characters, which lets one formula for the
        // length serve all of them.
        for (const char* secret : {"PassWord=x1", "Authorization: y2", "a=crypto:1 z inline:k3"}) {
            // The dots move the secret through 40 starting offsets, while zero to six dashes after
            // it vary the distance to the end of the text.
            std::string in = std::string(size_t(pad), '.') + secret + "\n" + std::string(size_t(pad % 7), '-');
            std::string masked = text_of(log_mask_secrets(str(in.c_str())));
            EXPECT_NE(masked.find("********\n"), std::string::npos) << in;
            // Two characters are replaced by eight and nothing else may change. With no padding,
            // "PassWord=x1" and its line feed are 12 bytes and become 18.
            EXPECT_EQ(masked.size(), in.size() - 2 + 8) << in;
        }
    }

    // Masked on the way into every log, attachments included.
    log_set_level(log_sip, str("9"));
    log_set_level_for_domain(tenant_a, log_sip, str("9"));
    log_set_length_for_domain(tenant_a, 10);
    say(log_sip, 1, tenant_a, "login password=abc", "INVITE sip:1@x SIP/2.0\r\nAuthorization: Digest x\r\n\r\n");
    // The system's log and the tenant's each get the line through a call of their own, so each is
    // checked for both the text and the attachment.
    for (const log_buffer* b : {&log_buffer_global(), &log_buffer_for_domain(tenant_a)}) {
        ASSERT_EQ(b->records.size(), 1u);
        EXPECT_EQ(text_of(b->records[0].text), "login password=********");
        EXPECT_EQ(text_of(b->records[0].attachment), "INVITE sip:1@x SIP/2.0\r\nAuthorization: ********\r\n\r\n");
    }
}

TEST_F(log_test, packet_log_shows_a_transfer_notify_over_tls_as_200_ok) {
    // This is the form that gets rewritten: a NOTIFY with a refer event and a body, over TLS. The
    // body becomes "SIP/2.0 200 Ok" with its line end, 14 + 2 = 16 bytes, and the length header is
    // set to 16 to agree with it.
    const char* notify = "NOTIFY sip:1@x SIP/2.0\r\nEvent: refer\r\nl: 30\r\n\r\nSIP/2.0 180 Ringing\r\n";
    // Lacks the blank line that separates headers from a body, so there is nothing to replace and
    // the text must come back unchanged.
    const char* headers_only = "NOTIFY sip:1@x SIP/2.0\r\nEvent: refer\r\nl: 30\r\n";
    // Uses bare line feeds and the long header name. The rewritten message has CR LF line ends but
    // keeps the spelling of the length header that came in.
    const char* long_name = "NOTIFY sip:1@x SIP/2.0\nEvent: refer\nContent-Length: 30\n\nSIP/2.0 180 Ringing\n";
    const char* other = "NOTIFY sip:1@x SIP/2.0\r\nEvent: dialog\r\nl: 30\r\n\r\nSIP/2.0 180 Ringing\r\n";
    struct {
        bool tls;
        const char* in;
        std::string out;
    } cases[] = {
        {true, notify, "NOTIFY sip:1@x SIP/2.0\r\nEvent: refer\r\nl: 16\r\n\r\nSIP/2.0 200 Ok\r\n"},
        {true, long_name, "NOTIFY sip:1@x SIP/2.0\r\nEvent: refer\r\nContent-Length: 16\r\n\r\nSIP/2.0 200 Ok\r\n"},
        {false, notify, notify},
        {true, headers_only, headers_only},
        {true, other, other},
        {true, "INVITE sip:1@x SIP/2.0\r\nEvent: refer\r\n\r\n", "INVITE sip:1@x SIP/2.0\r\nEvent: refer\r\n\r\n"},
    };
    // The cases that miss a condition, such as no TLS, another event or another method, must
    // return the input byte for byte.
    for (const auto& c : cases) EXPECT_EQ(text_of(packet_log_text(c.tls, str(c.in))), c.out) << c.in;
}

TEST_F(log_test, syslog_destination_cleared) {
    // The notice is logged at level 7 in APP. At the threshold of 0 from SetUp it would be dropped
    // and there would be no record to look at.
    log_set_level(log_app, str("7"));
    log_set_syslog(str());
    ASSERT_EQ(log_buffer_global().records.size(), 1u);
    const log_record& r = log_buffer_global().records[0];
    EXPECT_EQ(text_of(r.text), "syslog is disabled on the PBX");
    EXPECT_EQ(r.category, log_app);
    EXPECT_EQ(r.level, 7);
}

TEST_F(log_test, stderr_echo) {
    // A writable array is needed, since mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/log_test_stderr_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Redirects descriptor 2 itself, so the echo lands in the file however it is written. The
    // saved copy is the only way back to the real standard error.
    int saved = dup(2);
    dup2(fd, 2);
    log_set_stderr(true);
    log_set_level(log_general, str("9"));
    say(log_general, 4, 0, "to stderr", "body");
    // The echo is switched off and descriptor 2 restored before the comparison, so that a failure
    // message is not written into the file under test.
    log_set_stderr(false);
    dup2(saved, 2);
    close(saved);
    close(fd);
    EXPECT_EQ(read_file(path), "[4] 20240131090307: to stderr\nbody\n");
    unlink(path);
}

// Whatever bytes a line's text carries (a peer's), its record is one line of
// printable text, in the system's log and a tenant's, limited or not; the
// attachment below it is kept as it came, and a line feed that ends a text
// stays.
TEST_F(log_test, a_text_is_recorded_as_one_printable_line) {
    log_set_level(log_general, str("9"));
    log_set_level_for_domain(tenant_a, log_general, str("9"));
    log_set_length_for_domain(tenant_a, -1);
    const struct {
        const char* text;
        const char* recorded;
    } cases[] = {
        {"JSON: Expect comma but got \xff", "JSON: Expect comma but got \\u00FF"},
        {"Name a\r\n[0] 20240131090307: forged", "Name a\\r\\n[0] 20240131090307: forged"},
        {"\x1b[2Jcleared", "\\u001B[2Jcleared"},
        {"M\xc3\xbcller", "M\xc3\xbcller"},
        {"Cleaning up row 2\n", "Cleaning up row 2\n"},
        {"row \x01\n", "row \\u0001\n"},
    };
    for (const auto& c : cases) {
        reset(log_buffer_global());
        reset(log_buffer_for_domain(tenant_a));
        say(log_general, 5, tenant_a, c.text, "raw\r\n\x01");
        // Being static, the site is the same object on each turn of the loop, and its watch would
        // outlive the turn. The clear that follows gives each case a fresh budget; otherwise the
        // later texts would be held back as repeats.
        static const log_limit_site site{};
        log_limit_clear();
        log_limited_message(site, str("192.0.2.1"), log_limit_system, log_general, 5, 0, str(c.text));
        const log_buffer& b = log_buffer_global();
        // Two records are expected, one from say and one from the limited call. The tenant's log
        // gets only the first, because the limited line is sent to the system's log alone.
        ASSERT_EQ(b.records.size(), 2u) << c.text;
        EXPECT_EQ(text_of(b.records[0].text), c.recorded);
        EXPECT_EQ(text_of(b.records[0].attachment), "raw\r\n\x01");
        EXPECT_EQ(text_of(b.records[1].text), c.recorded);
        ASSERT_EQ(log_buffer_for_domain(tenant_a).records.size(), 1u);
        EXPECT_EQ(text_of(log_buffer_for_domain(tenant_a).records[0].text), c.recorded);
    }
    // This fixture does not clear the watches itself, so the one opened above is dropped here
    // before other tests run.
    log_limit_clear();
}

// One message makes no line of any length: a text that is long once
// escaped is cut to log_text_bytes, in the system's log and a tenant's, and
// says how much was cut; the attachment below it (a packet) stays whole. A
// peer's text that a line quotes is short already.
TEST_F(log_test, a_long_text_is_cut_to_the_line_bound) {
    log_set_level(log_general, str("9"));
    log_set_level_for_domain(tenant_a, log_general, str("9"));
    log_set_length_for_domain(tenant_a, -1);
    const std::string head = "Port -1: Unsupported transport layer in SIP/2.0/";
    const std::string packet = std::string(60000, 'x') + "\r\n";
    std::string raw = head + std::string(60000, '\x99');
    say(log_general, 3, tenant_a, raw.c_str(), packet.c_str());
    const log_record& r = log_buffer_global().records.back();
    const log_record* records[] = {&r, &log_buffer_for_domain(tenant_a).records.back()};
    for (const log_record* record : records) {
        std::string shown = text_of(record->text);
        EXPECT_LE(shown.size(), size_t(log_text_bytes));
        // A cut that threw away far too much would meet the upper bound as well. This check
        // requires the shown text to come within 20 bytes of the bound.
        EXPECT_GT(shown.size(), size_t(log_text_bytes) - 20);
        // The 12 extra characters are two whole escapes, which shows that the text was escaped
        // before it was cut.
        ASSERT_EQ(shown.compare(0, head.size() + 12, head + "\\u0099\\u0099"), 0) << shown.substr(0, 100);
        size_t at = shown.rfind(" ... [");
        ASSERT_NE(at, std::string::npos);
        // The count is in escaped bytes: whatever of the 360048 does not stand before the mark at
        // position "at" was cut.
        EXPECT_EQ(shown.substr(at), " ... [" + std::to_string(head.size() + 6 * 60000 - at) + " bytes cut]");
        EXPECT_EQ(text_of(record->attachment), packet);
    }
    // log_line_bytes bounds the line itself; the attachment comes on top of it, with one byte for
    // the line feed in between.
    EXPECT_LE(size_t(log_format_line(r).length()), log_line_bytes + 1 + packet.size());

    EXPECT_EQ(text_of(log_quote(str("Call-ID 7"))), "Call-ID 7");
    // Unlike a recorded text, a quote is cut at exactly log_quote_bytes and the note about the
    // rest is added beyond that.
    std::string quoted = text_of(log_quote(str(std::string(1000, 'a').c_str())));
    EXPECT_EQ(quoted, std::string(size_t(log_quote_bytes), 'a') + " ... (" + std::to_string(1000 - log_quote_bytes) +
                          " bytes more)");
}

// A line of the start before logging runs reaches standard error at once,
// and the log once log_start lets it run, if its level passes then.
TEST_F(log_test, a_start_line_before_logging_runs_is_kept_for_it) {
    log_set_level(log_general, str("0"));
    // SetUp has started the log already, so it is ended here to get the state before a start.
    log_end();
    char path[] = "/tmp/log_test_start_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    int saved = dup(2);
    dup2(fd, 2);
    // Neither line passes through a threshold on its way to standard error, and neither gets the
    // level and time in front. That is why the file holds both as bare text, the one at level 6
    // included.
    log_start_line(log_general, 0, str("The row r lacks f: the start is refused"));
    log_start_line(log_general, 6, str("A detail the start's level drops"));
    dup2(saved, 2);
    close(saved);
    close(fd);
    EXPECT_EQ(read_file(path), "The row r lacks f: the start is refused\nA detail the start's level drops\n");
    unlink(path);
    EXPECT_TRUE(log_buffer_global().records.empty());
    // The kept lines meet the threshold here and not when they were given: at level "0" the first
    // one passes and the one at level 6 is dropped.
    log_start();
    EXPECT_EQ(texts(log_buffer_global()), "The row r lacks f: the start is refused|");
    // Once logging runs it is an ordinary line, and nothing is kept twice.
    log_start_line(log_general, 0, str("later"));
    // Another end and start would bring a line back if it were still kept after it was handed
    // over, or if "later" had been kept besides being logged.
    log_end();
    log_start();
    EXPECT_EQ(texts(log_buffer_global()), "The row r lacks f: the start is refused|later|");
}

// Gives each test an empty directory of its own, so that removing old day files can be checked
// without touching anything else.
class log_file_test : public log_test {
protected:
    std::string dir;
    void SetUp() override {
        log_test::SetUp();
        char tmpl[] = "/tmp/log_file_test_XXXXXX";
        // mkdtemp writes the real name into the array, so dir may be copied only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log_set_level(log_general, str("9"));
    }
    void TearDown() override {
        // The base goes first because it clears the file name and so closes the log file, which
        // lies in the directory removed next.
        log_test::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Builds the name that the pattern log$.txt yields for a day: the log puts the date, as
    // year-month-day, where the dollar sign stands.
    std::string day_file(const char* date) { return dir + "/log" + date + ".txt"; }
    // Both ends are included: make_days(1, 30, 1) creates 30 files, from 2024-01-01 to 2024-01-30.
    void make_days(int from, int to, int month) {
        for (int d = from; d <= to; d++) {
            char date[16];
            snprintf(date, sizeof date, "2024-%02d-%02d", month, d);
            touch(day_file(date));
        }
    }
};

TEST_F(log_file_test, one_file_per_day_and_old_ones_removed) {
    make_days(1, 30, 1);
    // Almost a day file, but its date cannot be read. It and the file below must outlive the
    // removal, which may only take names that match the pattern with a real date.
    touch(dir + "/log2024-01-xx.txt");
    touch(dir + "/other.txt");
    log_set_filename(str((dir + "/log$.txt").c_str()));
    // Both records in this test put the boundary on 29 January: 31 January 23:59 less three days
    // plus an hour is 29 January 00:59, and 1 February 00:00:05 gives 29 January 01:00:05.
    pinned_time = local_time(2024, 1, 31, 23, 59, 0);
    say(log_general, 5, 0, "last of january");
    EXPECT_EQ(read_file(day_file("2024-01-31")), "[5] 20240131235900: last of january\n");

    pinned_time = local_time(2024, 2, 1, 0, 0, 5);
    say(log_general, 5, 0, "first of february", "att");
    EXPECT_EQ(read_file(day_file("2024-02-01")), "[5] 20240201000005: first of february\natt\n");
    // Three days kept: everything up to 29 January goes, not only that one day.
    for (int d = 1; d <= 29; d++) {
        char date[16];
        snprintf(date, sizeof date, "2024-01-%02d", d);
        EXPECT_FALSE(file_exists(day_file(date))) << date;
    }
    // These two lie after the boundary. Together with the new day's file they are the three days
    // kept.
    EXPECT_TRUE(file_exists(day_file("2024-01-30")));
    EXPECT_TRUE(file_exists(day_file("2024-01-31")));
    EXPECT_TRUE(file_exists(dir + "/log2024-01-xx.txt"));
    EXPECT_TRUE(file_exists(dir + "/other.txt"));
}

TEST_F(log_file_test, keep_boundary_by_time_of_day) {
    // The boundary lies an hour after the record's time less the kept days.
    struct { int keep; int hour; int minute; const char* removed_up_to; } cases[] = {
        {3, 0, 0, "2024-01-29"},
        {3, 23, 30, "2024-01-30"},
        {1, 0, 30, "2024-01-31"},
        {1, 23, 30, "2024-01-31"},   // the boundary falls on today: today's file stays
    };
    // For example, keeping 3 days at 23:30 on 1 February gives 29 January 23:30 plus an hour,
    // which is 30 January 00:30, so the file of the 30th goes too. At 00:00 the result is 29
    // January 01:00 and the 30th stays.
    for (const auto& c : cases) {
        // The files are made again for each case, as the one before has removed some of them.
        make_days(26, 31, 1);
        make_days(1, 1, 2);
        log_set_keep(str(std::to_string(c.keep).c_str()));
        log_set_filename(str());   // closes the file, so the next record opens one afresh
        log_set_filename(str((dir + "/log$.txt").c_str()));
        pinned_time = local_time(2024, 2, 1, c.hour, c.minute, 0);
        // The text has to differ from case to case. An equal one would be counted as a repeat, no
        // line would be written, and no file would be opened to start the removal.
        say(log_general, 5, 0, ("keep " + std::to_string(c.keep) + " at " + std::to_string(c.hour)).c_str());
        const char* all[] = {"2024-01-26", "2024-01-27", "2024-01-28", "2024-01-29",
                             "2024-01-30", "2024-01-31", "2024-02-01"};
        for (const char* d : all) {
            // Dates written as year-month-day sort as text in calendar order, so comparing strings
            // is enough.
            bool expect = std::string(d) > c.removed_up_to;
            EXPECT_EQ(file_exists(day_file(d)), expect) << "keep " << c.keep << " at " << c.hour << ": " << d;
        }
    }
}

TEST_F(log_file_test, plain_name_never_removes) {
    make_days(1, 3, 1);
    log_set_keep(str("1"));
    log_set_filename(str((dir + "/pbx.log").c_str()));
    say(log_general, 2, 0, "one");
    // A day later the pattern would give a new file. A name without the dollar sign keeps the same
    // file, and the second line is appended to it.
    pinned_time.add_seconds(86400);
    say(log_general, 2, 0, "two");
    EXPECT_EQ(read_file(dir + "/pbx.log"), "[2] 20240131090307: one\n[2] 20240201090307: two\n");
    EXPECT_TRUE(file_exists(day_file("2024-01-01")));
    struct stat st;
    ASSERT_EQ(stat((dir + "/pbx.log").c_str(), &st), 0);
    // The mask strips the file type from st_mode and leaves the permissions: read and write for
    // the owner, read for the group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(log_file_test, unopenable_file_is_tried_again) {
    log_set_filename(str((dir + "/sub/pbx.log").c_str()));
    // The directory does not exist yet, so opening fails. The record is kept in memory all the
    // same, but is not written to the file later on.
    say(log_general, 2, 0, "lost to the file");
    EXPECT_EQ(texts(log_buffer_global()), "lost to the file|");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0750), 0);
    // One failure must not switch the file off: this record opens it anew, now that the directory
    // exists.
    say(log_general, 2, 0, "written");
    EXPECT_EQ(read_file(dir + "/sub/pbx.log"), "[2] 20240131090307: written\n");
}

TEST_F(log_test, file_access_failure_logged_while_writing_does_not_loop) {
    log_set_level(log_general, str("9"));
    log_set_filename(str("../outside/pbx.log"));
    // Refusing the path logs a line of its own from within the writing of this one. That line must
    // not try the file again, or each refusal would cause the next. So one line gives exactly one
    // notice, and "second" then stands between two equal notices and keeps them from folding.
    say(log_general, 1, 0, "first");
    say(log_general, 1, 0, "second");
    log_set_filename(str());
    EXPECT_EQ(texts(log_buffer_global()),
              "first|Refusing path outside the root directory: ../outside/pbx.log|second|"
              "Refusing path outside the root directory: ../outside/pbx.log|");

    // With room for one record the failure notice replaces the record being written.
    reset(log_buffer_global());
    // "third" leaves the list while it is still being written to the file, so the writing must not
    // depend on that record staying in place.
    log_set_length(1);
    log_set_filename(str("../outside/pbx.log"));
    say(log_general, 1, 0, "third");
    log_set_filename(str());
    EXPECT_EQ(texts(log_buffer_global()), "Refusing path outside the root directory: ../outside/pbx.log|");
}


// ---- lines limited per site and source ----

usec_time pinned_scheduler;
// A clock apart from pinned_time: this one drives intervals and timers, the other stamps the
// records. A test can move either alone.
usec_time pinned_scheduler_now() { return pinned_scheduler; }

// Watches outlive a test because sites are static, so they are cleared on both sides of it. The
// test clock is in place before the first line is logged and is removed only after the watches are
// gone.
class log_limit_test : public log_test {
protected:
    void SetUp() override {
        log_test::SetUp();
        log_limit_clear();
        log_set_level(log_sip, str("5"));
        // Second 0 of the tests is 1000 on this clock; the function "at" adds the same base.
        pinned_scheduler = usec_time::from_seconds(1000);
        scheduler_set_test_source(pinned_scheduler_now);
    }
    void TearDown() override {
        log_limit_clear();
        scheduler_set_test_source(nullptr);
        log_test::TearDown();
    }
    // Sets the time counted from the start of the test and does not add up: at(60) after at(20)
    // means second 60, not 80.
    static void at(int seconds) { pinned_scheduler = usec_time::from_seconds(1000 + uint64_t(seconds)); }
    // The records written since the last call.
    std::string fresh() {
        // Reads on from where the last call stopped. This works only while records are neither
        // dropped nor cleared, so the tests that use it keep the unlimited length from SetUp.
        const log_buffer& b = log_buffer_global();
        std::string out;
        for (size_t i = seen; i < b.records.size(); i++) out += text_of(b.records[i].text) + "|";
        seen = b.records.size();
        return out;
    }
    size_t seen = 0;
};

// One site: the same expansion of the statement for every call.
void refuse(const char* source, const char* text) { LOG_LIMITED(log_sip, 5, 0, str(source), str(text)); }
// Looks the same as refuse, but it is a second expansion of the macro and therefore a site with
// watches of its own.
void other_site(const char* source, const char* text) { LOG_LIMITED(log_sip, 5, 0, str(source), str(text)); }

// A held watch writes the latest text and counts the others: b and d are held at seconds 1 and 3,
// so the sweep at 60 shows d "and 1 more". That summary opens the next interval, in which e is
// held and comes out alone at 120, without a count. At 250, j closes the interval begun at 181 by
// itself: it stands for h, i and j, hence "2 more" in 250 - 181 = 69 seconds.
TEST_F(log_limit_test, one_line_per_site_source_and_interval) {
    // sweep: the timer's call instead of a line
    struct { int at; const char* source; const char* text; bool sweep; const char* written; } steps[] = {
        {0, "192.0.2.1", "Bad request a", false, "Bad request a|"},     // the first one goes out
        {1, "192.0.2.1", "Bad request b", false, ""},                   // repeats are counted
        {2, "192.0.2.9", "Bad request c", false, "Bad request c|"},     // another source has its own watch
        {3, "192.0.2.1", "Bad request d", false, ""},
        {59, nullptr, nullptr, true, ""},                               // the interval is not over yet
        {60, nullptr, nullptr, true, "Bad request d (and 1 more from 192.0.2.1 in the last 60 s)|"},
        {61, "192.0.2.1", "Bad request e", false, ""},                  // the next interval counts again
        {62, nullptr, nullptr, true, ""},                               // 192.0.2.9 held nothing: its watch ends
        {63, "192.0.2.9", "Bad request f", false, "Bad request f|"},
        {120, nullptr, nullptr, true, "Bad request e|"},                // a single repeat as it is
        {180, nullptr, nullptr, true, ""},                              // nothing held: both watches end
        {181, "192.0.2.1", "Bad request g", false, "Bad request g|"},
        {182, "192.0.2.1", "Bad request h", false, ""},
        {183, "192.0.2.1", "Bad request i", false, ""},
        // A line after the interval, before any sweep, closes it itself; the
        // summary names the time the interval took.
        {250, "192.0.2.1", "Bad request j", false, "Bad request j (and 2 more from 192.0.2.1 in the last 69 s)|"},
        {251, "192.0.2.1", "Bad request k", false, ""},
    };
    for (const auto& s : steps) {
        at(s.at);
        if (s.sweep) log_limit_sweep();
        else refuse(s.source, s.text);
        EXPECT_EQ(fresh(), s.written) << "at " << s.at;
    }
}

TEST_F(log_limit_test, sites_are_apart_and_the_level_still_decides) {
    // The source is the same for both functions, yet "two" goes out at once since its site has
    // seen nothing so far. "three" is the second line for the first site and is held.
    refuse("192.0.2.1", "one");
    other_site("192.0.2.1", "two");
    refuse("192.0.2.1", "three");
    EXPECT_EQ(fresh(), "one|two|");
    log_set_level(log_sip, str("4"));
    refuse("192.0.2.1", "below the level");
    at(60);
    // The line below the level is neither written nor counted, so "three" comes out without a
    // count. It does come out although the threshold is now 4: its level was judged when it was
    // logged.
    log_limit_sweep();
    EXPECT_EQ(fresh(), "three|");
}

TEST_F(log_limit_test, sources_beyond_the_cap_are_counted_together) {
    std::string first_lines;
    // Runs three sources past the cap. The last one is number log_limit_sources + 2, and the
    // expected 18 ties the cap to 16: sources 0 to 15 have their own watches, 16 opens the shared
    // one and is written, 17 and 18 are held there.
    for (int i = 0; i < log_limit_sources + 3; i++) {
        std::string source = "198.51.100." + std::to_string(i);
        std::string text = "Bad request from " + source;
        refuse(source.c_str(), text.c_str());
        if (i <= log_limit_sources) first_lines += text + "|";   // the first further source opens their watch
    }
    EXPECT_EQ(fresh(), first_lines);
    at(60);
    log_limit_sweep();
    EXPECT_EQ(fresh(), "Bad request from 198.51.100.18 (and 1 more from other addresses in the last 60 s)|");
}

// The summary of a limited line goes behind its text whole: a long text is
// cut before it.
TEST_F(log_limit_test, a_long_limited_line_keeps_its_summary) {
    // The head is 41 bytes and each tab becomes the two characters \t, so the escaped text is 41 +
    // 60000 = 60041 bytes long.
    std::string raw = "Cannot route packet 7: aaaa udp 127.0.0.1" + std::string(30000, '\t');
    refuse("192.0.2.1", raw.c_str());
    refuse("192.0.2.1", raw.c_str());
    refuse("192.0.2.1", raw.c_str());
    at(60);
    log_limit_sweep();
    const log_buffer& b = log_buffer_global();
    ASSERT_EQ(b.records.size(), 2u);
    const std::string summary = " (and 1 more from 192.0.2.1 in the last 60 s)";
    for (const log_record& r : b.records) {
        std::string shown = text_of(r.text);
        // The bound covers the text together with its summary, so the second record has to cut
        // more from the text to make room.
        EXPECT_LE(shown.size(), size_t(log_text_bytes));
        // 47 characters are the head of 41 and three escaped tabs of two each.
        EXPECT_EQ(shown.compare(0, 47, "Cannot route packet 7: aaaa udp 127.0.0.1\\t\\t\\t"), 0) << shown.substr(0, 60);
    }
    std::string first = text_of(b.records[0].text), last = text_of(b.records[1].text);
    size_t cut = first.rfind(" ... [");
    EXPECT_EQ(first.substr(cut), " ... [" + std::to_string(41 + 2 * 30000 - cut) + " bytes cut]");
    ASSERT_GT(last.size(), summary.size());
    EXPECT_EQ(last.substr(last.size() - summary.size()), summary);
    // The order matters: the mark of the cut comes first and the summary directly behind it, where
    // it cannot be cut off.
    EXPECT_NE(last.find(" bytes cut]" + summary), std::string::npos) << last.substr(last.size() - 100);
}

TEST_F(log_limit_test, a_line_without_a_source_is_limited_by_its_site) {
    // With no source, the four calls share one watch. The first goes out, and of the three held
    // the last is shown with 2 more; the summary then leaves out the "from" part.
    for (int i = 0; i < 4; i++) refuse("", "CPU limit");
    at(60);
    log_limit_sweep();
    EXPECT_EQ(fresh(), "CPU limit|CPU limit (and 2 more in the last 60 s)|");
}

TEST_F(log_limit_test, the_timer_writes_the_summary_and_then_stops) {
    refuse("192.0.2.1", "Bad request a");
    refuse("192.0.2.1", "Bad request b");
    refuse("192.0.2.1", "Bad request c");
    at(61);   // the queue runs a second late
    // Takes the place of the control loop: the timer set by the first line is due, and it writes
    // the summary. The summary names the 61 seconds that really passed, not the nominal 60.
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(fresh(), "Bad request a|Bad request c (and 1 more from 192.0.2.1 in the last 61 s)|");
    // A queue run far ahead of the clock still sees the watch end, and the
    // timer with it, instead of running it again and again.
    bool quiet = false;
    // A false return from run_due is read as a run that found nothing due. The bound of 100 turns
    // a timer that sets itself again without end into a failure and not a hang.
    for (int i = 0; i < 100 && !quiet; i++) quiet = !control_timer_queue.run_due(usec_time::from_seconds(1u << 30));
    EXPECT_TRUE(quiet);
    EXPECT_EQ(fresh(), "");
}

TEST_F(log_limit_test, a_stop_tells_what_is_held_back) {
    refuse("192.0.2.1", "Bad request a");
    refuse("192.0.2.1", "Bad request b");
    refuse("192.0.2.1", "Bad request c");
    refuse("192.0.2.9", "Bad request d");   // nothing held for this one
    at(20);
    // Writes what is held without waiting for the interval to end, so the summary says 20 seconds.
    // The source that held nothing adds no line.
    log_limit_flush();
    EXPECT_EQ(fresh(), "Bad request a|Bad request d|Bad request c (and 1 more from 192.0.2.1 in the last 20 s)|");
    // The first flush has used up what was held; a second must not report it again.
    log_limit_flush();
    EXPECT_EQ(fresh(), "");
}

TEST_F(log_limit_test, a_tenant_line_reaches_the_tenant_log_too) {
    log_set_level_for_domain(tenant_a, log_sip, str("5"));
    log_set_length_for_domain(tenant_a, -1);
    // One expansion within the loop means one site, so two of the three lines are held. The
    // summary has to reach both logs, as the line itself did.
    for (int i = 0; i < 3; i++) LOG_LIMITED_WITH_DOMAIN(log_sip, 5, tenant_a, str("192.0.2.1"), str("Refused"));
    at(60);
    log_limit_sweep();
    EXPECT_EQ(fresh(), "Refused|Refused (and 1 more from 192.0.2.1 in the last 60 s)|");
    EXPECT_EQ(texts(log_buffer_for_domain(tenant_a)), "Refused|Refused (and 1 more from 192.0.2.1 in the last 60 s)|");
}

// A refused call as the call ports log it: limited by the sender's address
// and by the caller's account both, three lines a minute each.
const log_limit_site by_address{3}, by_caller{3, "other callers"};
void refused_call(const char* address, const char* caller, const char* text) {
    // The address comes first, and that decides who is charged for a held line: when both budgets
    // are used up, the address alone counts it. A line needs room in both to go out.
    const log_limit_watch watches[] = {{&by_address, str(address)}, {&by_caller, str(caller)}};
    if (log_enabled(log_sip, 4)) log_limited_message_watched(watches, 2, log_limit_system, log_sip, 4, 0, str(text));
}

// The lines of one fresh() in sorted order: a sweep writes its watches in no
// order that matters.
std::string sorted(const std::string& lines) {
    // Keeps the bar at the end of each part, so "b|a|" becomes "a|b|". Anything behind the last
    // bar is left out, and a text that held a bar itself would be split.
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar; (bar = lines.find('|', from)) != std::string::npos; from = bar + 1)
        parts.push_back(lines.substr(from, bar + 1 - from));
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// At second 60 the address has held two lines, those of seconds 3 and 4, and shows the later one
// with 1 more. The caller's watch has held only the line of second 6, so it appears without a
// count. Each summary takes one of the three places in the next minute, which is why two more
// lines pass at 61 and 62 and the one at 63 is held.
TEST_F(log_limit_test, a_budget_per_address_and_per_caller) {
    struct { int at; const char* address; const char* caller; const char* text; const char* written; } steps[] = {
        {0, "192.0.2.1", "201@pbx.test", "201 to 300", "201 to 300|"},
        {1, "192.0.2.1", "201@pbx.test", "201 to 300", "201 to 300|"},   // the same line keeps a record of its own
        {2, "192.0.2.1", "201@pbx.test", "201 to 301", "201 to 301|"},   // the budget's last line
        {3, "192.0.2.1", "201@pbx.test", "201 to 302", ""},              // another number does not escape it
        {4, "192.0.2.1", "202@pbx.test", "202 to 300", ""},              // nor another caller at the address
        {5, "192.0.2.7", "203@pbx.test", "203 to 300", "203 to 300|"},   // others have budgets of their own
        {6, "192.0.2.8", "201@pbx.test", "201 to 303", ""},              // nor does another address of the caller
        {59, nullptr, nullptr, nullptr, ""},                              // a sweep: the minute is not over
        // Each watch that held lines back sums them up under its own source.
        {60, nullptr, nullptr, nullptr, "201 to 303|202 to 300 (and 1 more from 192.0.2.1 in the last 60 s)|"},
        // The summary is the first line of the next minute's budget.
        {61, "192.0.2.1", "201@pbx.test", "201 to 304", "201 to 304|"},
        {62, "192.0.2.1", "201@pbx.test", "201 to 305", "201 to 305|"},
        {63, "192.0.2.1", "201@pbx.test", "201 to 306", ""},
        {66, nullptr, nullptr, nullptr, ""},                              // the quiet watches end
        {120, nullptr, nullptr, nullptr, "201 to 306|"},                  // a single line held back as it is
        {180, nullptr, nullptr, nullptr, ""},
        // A minute without lines held back gives the whole budget again.
        {181, "192.0.2.1", "202@pbx.test", "202 to 301", "202 to 301|"},
        {182, "192.0.2.1", "202@pbx.test", "202 to 302", "202 to 302|"},
        {183, "192.0.2.1", "202@pbx.test", "202 to 303", "202 to 303|"},
        {184, "192.0.2.1", "202@pbx.test", "202 to 304", ""},
    };
    for (const auto& s : steps) {
        at(s.at);
        if (s.address) refused_call(s.address, s.caller, s.text);
        else log_limit_sweep();
        EXPECT_EQ(sorted(fresh()), s.written) << "at " << s.at;
    }
    // The line of second 184 is still held and is the only one, so it comes out as it is.
    log_limit_flush();
    EXPECT_EQ(fresh(), "202 to 304|");
}

TEST_F(log_limit_test, callers_beyond_the_cap_are_counted_together_under_the_sites_name) {
    // There are 18 callers, 300 to 317, with four calls each against a budget of three. The first
    // 16 hold one line each under their own names. 316 and 317 share a watch: three lines of 316
    // use it up, then one of 316 and four of 317 are held, which gives the last text and "4 more".
    for (int i = 0; i < log_limit_sources + 2; i++) {
        std::string caller = std::to_string(300 + i) + "@pbx.test";
        for (int call = 0; call < 4; call++)
            log_limited_message(by_caller, str(caller.c_str()), log_limit_system, log_sip, 4, 0, str(caller.c_str()));
    }
    // Drops the lines that went out directly, so that only the summaries are left to search.
    fresh();
    at(60);
    log_limit_sweep();
    std::string sums = fresh();
    EXPECT_NE(sums.find("317@pbx.test (and 4 more from other callers in the last 60 s)|"), std::string::npos) << sums;
}

TEST_F(log_limit_test, limited_lines_keep_their_own_records_and_times) {
    say(log_sip, 4, 0, "Before");
    // Leaves a count pending, to show that a limited line writes it out first, just as an ordinary
    // line does.
    say(log_sip, 4, 0, "Before");
    for (int i = 0; i < 3; i++) {
        // Only the clock of the records moves. The scheduler's stands still, so the three calls
        // fall into one interval and just fit the budget of three.
        pinned_time = usec_time::from_seconds(pinned_time.seconds() + 1);
        refused_call("192.0.2.1", "201@pbx.test", "Call from 201 to 203 refused");
    }
    const log_buffer& b = log_buffer_global();
    EXPECT_EQ(texts(b), "Before|Last message repeated 2 times|Call from 201 to 203 refused|"
                        "Call from 201 to 203 refused|Call from 201 to 203 refused|");
    ASSERT_EQ(b.records.size(), 5u);
    EXPECT_LT(b.records[2].time.seconds(), b.records[3].time.seconds());
    EXPECT_LT(b.records[3].time.seconds(), b.records[4].time.seconds());
    // A line logged the ordinary way after it still folds.
    say(log_sip, 4, 0, "Call from 201 to 203 refused");
    say(log_sip, 4, 0, "After");
    // The two are the last limited line and the ordinary one equal to it: a limited line does not
    // fold itself, but a later ordinary line can fold into it.
    EXPECT_EQ(b.records[5].text, str("Last message repeated 2 times"));
}

TEST_F(log_limit_test, a_count_of_repeats_goes_out_a_minute_after_its_first_repeat) {
    log_set_level_for_domain(tenant_a, log_sip, str("5"));
    log_set_length_for_domain(tenant_a, -1);
    say(log_sip, 5, tenant_a, "Same");
    at(10);
    say(log_sip, 5, tenant_a, "Same");
    say(log_sip, 5, tenant_a, "Same");
    // The first repeat came at second 10, so the count is due at 70. At 69 the queue must not
    // write it yet, and at 71 it must, in the system's log and the tenant's alike.
    at(69);
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(fresh(), "Same|");
    at(71);
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(fresh(), "Last message repeated 3 times|");
    EXPECT_EQ(texts(log_buffer_for_domain(tenant_a)), "Same|Last message repeated 3 times|");
    // The run ended with its count: the message begins a new one.
    say(log_sip, 5, tenant_a, "Same");
    // Were the old run still open, these two would raise its count to 5 and no second "Same" would
    // be recorded.
    say(log_sip, 5, tenant_a, "Same");
    say(log_sip, 5, 0, "Other");
    EXPECT_EQ(fresh(), "Same|Last message repeated 2 times|Other|");
    // Nothing is pending: the timer does not come back.
    bool quiet = false;
    for (int i = 0; i < 100 && !quiet; i++) quiet = !control_timer_queue.run_due(usec_time::from_seconds(1u << 30));
    EXPECT_TRUE(quiet);
    EXPECT_EQ(fresh(), "");
}

// A start while a run of repeats is counting: the run's count still goes out
// a minute after its first repeat, though no other line comes.
TEST_F(log_limit_test, a_count_pending_at_a_start_still_goes_out) {
    say(log_sip, 5, 0, "Again");
    say(log_sip, 5, 0, "Again");
    // Called without log_end while a count is pending. The start must leave both the count and its
    // timer working.
    log_start();
    fresh();
    // The repeat came at second 0, so its count is due at 60: nothing may appear at 59, and the
    // run at 61 has to write it.
    at(59);
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(fresh(), "");
    at(61);
    control_timer_queue.run_due(scheduler_now());
    EXPECT_EQ(fresh(), "Last message repeated 2 times|");
}

}  // namespace

}  // namespace log_test
