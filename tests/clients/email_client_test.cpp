/*
 * Checks outgoing mail from its texts to its delivery: header encoding, address and reply parsing,
 * and MIME parts first, as plain function calls. The fixture then runs the real client against an
 * SMTP server scripted by the test. Both sides share one thread, so the test turns the server loop
 * itself with pass(), reads the client's next line with next_command() and answers with reply().
 * Time stands still unless advance() moves it, which makes retry delays and rate limits
 * repeatable. A queued mail is a row of the emails table, and it stays there until it is sent or
 * dropped.
 */
#include "clients/admin_notifications.h"
#include "clients/email_client.h"
#include "clients/email_compose.h"
#include "clients/email_texts.h"
#include "config/columns/emails.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/timer.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "storage/disk_table.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/mime_parts.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace email_client_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// ---- texts ----

TEST(email_texts, encode_header) {
    std::string long_ascii(100, 'a');
    // The two-byte letters come early and plain ones follow, so the cuts at 42 and 90 bytes do not
    // fall inside a character.
    std::string utf8 = "Gr\xC3\xBC\xC3\x9F" + std::string(88, 'x');   // 94 bytes
    // The first encoded word is shorter because the header name shares its line: 9 for "Subject:
    // ", 10 for the opening, 56 for 42 bytes in base64 and 2 for the end make 77. A continuation
    // line has one blank in place of the name, so 48 bytes, 64 in base64, also make 77.
    struct row {
        const char* name;
        std::string value;
        std::string line;
    } rows[] = {
        {"Subject", "Missed call", "Subject: Missed call"},
        // ASCII that does not fit a line: encoded words of 42 and then 48 bytes.
        {"Subject", long_ascii,
         "Subject: =?UTF-8?B?" + s(base64_encode(str(long_ascii.substr(0, 42).c_str()), -1)) + "?=\r\n =?UTF-8?B?" +
             s(base64_encode(str(long_ascii.substr(42, 48).c_str()), -1)) + "?=\r\n =?UTF-8?B?" +
             s(base64_encode(str(long_ascii.substr(90).c_str()), -1)) + "?="},
        {"Subject", utf8,
         "Subject: =?UTF-8?B?" + s(base64_encode(str(utf8.substr(0, 42).c_str()), -1)) + "?=\r\n =?UTF-8?B?" +
             s(base64_encode(str(utf8.substr(42, 48).c_str()), -1)) + "?=\r\n =?UTF-8?B?" +
             s(base64_encode(str(utf8.substr(90).c_str()), -1)) + "?="},
        // The display name of an address is encoded, the address stays readable.
        {"To", "J\xC3\xBCrgen M\xC3\xBCller <jm@alpha.test>",
         "To: =?UTF-8?B?" + s(base64_encode(str("J\xC3\xBCrgen M\xC3\xBCller"), -1)) + "?= <jm@alpha.test>"},
        // A caller's line break cannot start a header of its own.
        {"Subject", "Call\r\nBcc: x@evil.test",
         "Subject: =?UTF-8?B?" + s(base64_encode(str("Call\r\nBcc: x@evil.test"), -1)) + "?="},
        {"Subject", "a=?b", "Subject: =?UTF-8?B?" + s(base64_encode(str("a=?b"), -1)) + "?="},
    };
    // The value is passed with its length, so the encoder gets the same number of bytes as the
    // expected text was built from.
    for (const row& r : rows)
        EXPECT_EQ(s(email_encode_header(str(r.name), str(r.value.c_str(), int(r.value.size())))), r.line) << r.value;
    // A second run over the same rows checks the line length on its own, whatever the expected
    // texts above say.
    for (const row& r : rows)
        for (const std::string& line : {s(email_encode_header(str(r.name), str(r.value.c_str(), int(r.value.size()))))}) {
            size_t start = 0;
            while (start <= line.size()) {
                size_t end = line.find("\r\n", start);
                if (end == std::string::npos) end = line.size();
                // The limit of 78 leaves out the CR LF, which the step of 2 below skips.
                EXPECT_LE(end - start, 78u) << line;
                start = end + 2;
            }
        }
}

TEST(email_texts, parse_and_envelope_address) {
    struct row {
        const char* text;
        bool parses;
        const char* name;
        const char* address;
    } rows[] = {
        {"user@alpha.test", true, "", "user@alpha.test"},
        {"Bob <BOB@Alpha.TEST>", true, "Bob", "bob@alpha.test"},
        {"\"Smith, J. \\\"Jo\\\"\" <jo@alpha.test>", true, "Smith, J. \"Jo\"", "jo@alpha.test"},
        {"Ann [ann@alpha.test]", true, "Ann", "ann@alpha.test"},
        {"  user@@alpha.test ", true, "", "user@@alpha.test"},
        {"no-at-sign", false, "", ""},
        {"@alpha.test", false, "", ""},
        {"user@", false, "", ""},
        {"\"open <a@alpha.test>", false, "", ""},
        {"", false, "", ""},
        // Injection: a line end, a blank or an angle bracket inside the address.
        {"a@b.test\r\nRCPT TO:<x@evil.test>", false, "", ""},
        {"<a@b.test>\r\nRCPT TO:<x@evil.test>", false, "", ""},
        {"Eve <a@b.test> <x@evil.test>", false, "", ""},
        {"a b@c.test", false, "", ""},
    };
    for (const row& r : rows) {
        // Fresh strings for each row, so the empty results expected after a failure cannot be
        // hidden by, or mistaken for, an earlier row's values.
        str name, address;
        EXPECT_EQ(parse_email_address(str(r.text), name, address), r.parses) << r.text;
        EXPECT_EQ(s(name), r.name) << r.text;
        EXPECT_EQ(s(address), r.address) << r.text;
    }
    struct envelope_row {
        const char* text;
        const char* envelope;
    } envelope_rows[] = {
        {"", ""},
        {" <a@b.test>", "<a@b.test>"},
        {"Bob <a@b.test>", "<a@b.test>"},
        {"\"Bob <x>\" a@b.test", "<a@b.test>"},
        {"a@b.test", "<a@b.test>"},
        {"<a@b.test>", "<a@b.test>"},
        {"Bob <x@y.test> more", "<x@y.test>"},
        {"x > y <a@b.test>", "<x > y <a@b.test>>"},
    };
    // The envelope form keeps the address in its brackets and drops the display name; brackets
    // inside a quoted name do not count as the address.
    for (const envelope_row& r : envelope_rows) EXPECT_EQ(s(email_envelope_address(str(r.text))), r.envelope) << r.text;
    EXPECT_EQ(s(format_email_address(str(), str("a@b.test"))), " <a@b.test>");
}

TEST(email_texts, parse_reply) {
    // A reply is complete once a line has the code, a blank and a line end; a hyphen after the
    // code means that more lines follow. PLAIN is chosen over LOGIN in either order. The keywords
    // are noted even while the reply is incomplete.
    struct row {
        const char* buffer;
        bool complete;
        int code;
        const char* mechanism;
        bool starttls;
    } rows[] = {
        {"220 mx.test ESMTP\r\n", true, 220, "", false},
        {"250-mx.test\r\n250-AUTH LOGIN PLAIN\r\n", false, 0, "PLAIN", false},
        {"250-mx.test\r\n250-AUTH LOGIN PLAIN\r\n250-STARTTLS\r\n250 OK\r\n", true, 250, "PLAIN", true},
        {"250-mx.test\r\n250-AUTH LOGIN\r\n250 OK\r\n", true, 250, "LOGIN", false},
        {"250-mx.test\r\n250-AUTH PLAIN LOGIN\r\n250 OK\r\n", true, 250, "PLAIN", false},
        // A bare code leaves the reply incomplete.
        {"250\r\n", false, 0, "", false},
        {"250 OK", false, 250, "", false},
        {"550 5.1.1 no such user\n", true, 550, "", false},
    };
    for (const row& r : rows) {
        str mechanism;
        bool starttls = false;
        smtp_reply reply = smtp_parse_reply(str(r.buffer), mechanism, starttls, true);
        EXPECT_EQ(reply.complete, r.complete) << r.buffer;
        // The code means something only for a complete reply, so it is not compared for the
        // others.
        if (r.complete) {
            EXPECT_EQ(reply.code, r.code) << r.buffer;
        }
        EXPECT_EQ(s(mechanism), r.mechanism) << r.buffer;
        EXPECT_EQ(starttls, r.starttls) << r.buffer;
    }
    // An EHLO reply in several reads: the keywords of the first read count
    // once the whole reply is in.
    str mechanism;
    bool starttls = false;
    // The client collects what it has read and parses it again from the start, so the second call
    // sees the first lines too.
    str buffer("250-mx.test\r\n250-STARTTLS\r\n");
    EXPECT_FALSE(smtp_parse_reply(buffer, mechanism, starttls, true).complete);
    buffer += str("250-AUTH PLAIN\r\n250 OK\r\n");
    smtp_reply whole = smtp_parse_reply(buffer, mechanism, starttls, true);
    EXPECT_TRUE(whole.complete);
    EXPECT_TRUE(starttls);
    EXPECT_EQ(s(mechanism), "PLAIN");
    // STARTTLS is not noted while it is not wanted.
    bool off = false;
    smtp_parse_reply(str("250-STARTTLS\r\n250 OK\r\n"), mechanism, off, false);
    EXPECT_FALSE(off);
}

// ---- MIME ----

TEST(mime_writers, parts_written_and_split_back) {
    str out;
    // A bare line feed becomes CR LF, and a line that starts with a dot gets a second one, because
    // in SMTP a lone dot ends the message. The part closes with an empty line.
    mime_append_part_body(out, str("text/plain"), str("one\n.two\r\n\r\nfour"));
    EXPECT_EQ(s(out), "Content-Type: text/plain\r\n\r\none\r\n..two\r\n\r\nfour\r\n\r\n");
    str empty;
    mime_append_part_body(empty, str(), str());
    EXPECT_EQ(s(empty), "Content-Type: \r\n\r\n\r\n");
    str header;
    // The line break in the file name is removed, so the value cannot open another header.
    mime_append_header(header, str("Content-Disposition"), str("attachment; filename=\"a\r\nb.txt\""));
    EXPECT_EQ(s(header), "Content-Disposition: attachment; filename=\"ab.txt\"\r\n");

    str b1 = mime_new_boundary(), b2 = mime_new_boundary();
    EXPECT_NE(s(b1), s(b2));
    // The composition test cuts exactly this many characters out of the Content-Type, so a new
    // boundary length has to be changed there as well.
    EXPECT_EQ(b1.length(), 28);
    EXPECT_TRUE(b1.starts_with("b-"));
    str base64 = base64_encode(str(std::string(200, 'z').c_str()), 18);
    str body("preamble\r\n");
    mime_append_boundary(body, b1);
    mime_append_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_append_part_body(body, str("text/html"), base64);
    mime_append_boundary(body, b1);
    mime_append_part_body(body, str("image/png"), str("x"));
    mime_append_closing_boundary(body, b1);
    std::vector<str> parts = mime_split_parts(body, b1);
    // The text ahead of the first boundary counts as a part, so two written parts give three.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(s(parts[0]), "preamble\r\n");
    EXPECT_EQ(s(parts[1]), "Content-Transfer-Encoding: base64\r\nContent-Type: text/html\r\n\r\n" + s(base64) + "\r\n\r\n");
    EXPECT_EQ(s(parts[2]), "Content-Type: image/png\r\n\r\nx\r\n\r\n");
}

// ---- the client against a scripted server on loopback ----

class email_client_test : public loaded_dir_test {
protected:
    // The scheduler takes a plain function as its clock, so both the time and the function that
    // returns it are static.
    static inline uint64_t now_us = 0;
    static usec_time pinned() { return usec_time(now_us); }

    int listen_fd = -1, port = 0, conn = -1;
    std::string received;   // what the server read, all of it
    std::vector<std::string> commands;

    void SetUp() override {
        loaded_dir_test::SetUp();
        now_us = 5000000000000ULL;
        // The pinned clock is installed before any mail is queued, so each retry time is reckoned
        // from it.
        scheduler_set_test_source(pinned);
        email_clients_clear();
        listen_fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
        ASSERT_GE(listen_fd, 0);
        ASSERT_EQ(listen(listen_fd, 4), 0);
        // Client and server run in the same thread. A blocking accept would stop the client that
        // is supposed to connect.
        fcntl(listen_fd, F_SETFL, O_NONBLOCK);
        set(setting_email_smtp, "127.0.0.1:" + std::to_string(port));
        set(setting_email_from, "PBX <pbx@alpha.test>");
        set(setting_email_retry, "10");
    }
    void TearDown() override {
        // The clients go first, while the descriptor table and the clock they work with are still
        // in place; the real clock comes back only after the sockets are closed.
        email_clients_clear();
        descriptor_table_clear();
        if (conn >= 0) close(conn);
        if (listen_fd >= 0) close(listen_fd);
        scheduler_set_test_source(nullptr);
        loaded_dir_test::TearDown();
    }
    static void set(int setting, const std::string& value) { ctrl_write_setting(setting, str(value.c_str())); }

    // One turn of the server loop by hand: the work due before polling, a short wait for
    // descriptors, the ready ones served, then the timers due at the pinned time.
    void pass() {
        server_loop_before_poll.emit();
        descriptor_table_wait(5);
        descriptor_table_serve_ready();
        control_timer_queue.run_due(scheduler_now());
    }
    // Moving the clock does nothing by itself; the pass after it runs the timers that have become
    // due.
    void advance(int seconds) {
        now_us += uint64_t(seconds) * 1000000;
        pass();
    }
    // The server side: accepts, reads what came; true when a whole command
    // line (or the message's end) is in.
    std::string next_command(int passes = 400) {
        // Each round lets the client work once before looking for its data. The number of rounds
        // bounds the wait, so a silent client makes the test fail instead of hang.
        for (int i = 0; i < passes; i++) {
            pass();
            if (conn < 0) {
                conn = accept(listen_fd, nullptr, nullptr);
                if (conn >= 0) fcntl(conn, F_SETFL, O_NONBLOCK);
                continue;
            }
            char buf[65536];
            ssize_t n = read(conn, buf, sizeof buf);
            // No data yet, an error and a closed connection are treated alike: the loop goes on
            // until its rounds are used up.
            if (n > 0) pending.append(buf, size_t(n));
            // After DATA the message runs to the line with the single dot; otherwise each line is
            // a command. The cut takes the end mark along, 5 bytes or 2.
            size_t end = in_data ? pending.find("\r\n.\r\n") : pending.find("\r\n");
            if (end == std::string::npos) continue;
            size_t cut = end + (in_data ? 5 : 2);
            std::string c = pending.substr(0, cut);
            // Bytes beyond this command stay for the next call, since one read can bring more than
            // one line.
            pending.erase(0, cut);
            received += c;
            // The message is over, so the next text from the client is a command line again.
            in_data = false;
            commands.push_back(c.substr(0, c.find("\r\n")));
            return c;
        }
        // An empty string means that nothing complete arrived; the callers compare with a full
        // line and fail on it.
        return std::string();
    }
    void reply(const std::string& text) {
        ASSERT_GE(conn, 0);
        ASSERT_EQ(write(conn, text.data(), text.size()), ssize_t(text.size()));
    }
    // For tests in which the server must speak first: the client sends nothing before the
    // greeting, so waiting for a command would only use up the rounds.
    void wait_connection() {
        for (int i = 0; i < 400 && conn < 0; i++) {
            pass();
            conn = accept(listen_fd, nullptr, nullptr);
            if (conn >= 0) fcntl(conn, F_SETFL, O_NONBLOCK);
        }
        ASSERT_GE(conn, 0);
    }
    void drop_connection() {
        if (conn >= 0) close(conn);
        // With conn at -1 the next wait accepts the client's new connection.
        conn = -1;
        pending.clear();
        // The client needs some turns of the loop to notice that the connection has closed.
        for (int i = 0; i < 20; i++) pass();
    }
    // Cc is set before the mail is sent, so it comes ahead of To in the headers and with that in
    // the order of the RCPT commands.
    void queue_mail(const char* to = "Ann <ann@alpha.test>") {
        email_header_list h;
        email_headers_set(str("Subject"), str("Hello"), h, true);
        email_headers_set(str("Content-Type"), str("text/plain"), h, true);
        email_headers_set(str("Cc"), str("cc@alpha.test"), h, true);
        ASSERT_TRUE(email_send_message(0, normalize_email_address(str("PBX <pbx@alpha.test>")), str(to), str("Body"), h, {}));
    }
    // An ASSERT leaves only the function it stands in, so the caller learns through this flag
    // whether the exchange got to its end.
    void expect_data(bool& sent) {
        ASSERT_EQ(next_command(), "DATA\r\n");
        reply("354 go\r\n");
        // This has to be set before the next read, or the first header line would be taken for a
        // command.
        in_data = true;
        std::string message = next_command();
        EXPECT_NE(message.find("Subject: Hello\r\n"), std::string::npos) << message;
        reply("250 queued\r\n");
        ASSERT_EQ(next_command(), "QUIT\r\n");
        reply("221 bye\r\n");
        drop_connection();
        sent = true;
    }
    std::string pending;
    bool in_data = false;
};

TEST_F(email_client_test, ehlo_refused_goes_on_with_helo_and_no_auth) {
    set(setting_email_user, "user");
    set(setting_email_pass, "secret");
    queue_mail();
    wait_connection();
    reply("220 mx ESMTP\r\n");
    ASSERT_EQ(next_command(), "EHLO localhost\r\n");
    // A server that refuses EHLO has announced no login method. The client goes on with HELO and
    // sends the mail without authentication, although a user and password are set.
    reply("502 no\r\n");
    ASSERT_EQ(next_command(), "HELO localhost\r\n");
    reply("250 mx\r\n");
    ASSERT_EQ(next_command(), "MAIL FROM:<pbx@alpha.test>\r\n");
    reply("250 ok\r\n");
    // The envelope follows the header order: Cc was there before To.
    ASSERT_EQ(next_command(), "RCPT TO:<cc@alpha.test>\r\n");
    reply("250 ok\r\n");
    ASSERT_EQ(next_command(), "RCPT TO:<ann@alpha.test>\r\n");
    reply("250 ok\r\n");
    bool sent = false;
    expect_data(sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(received.find("AUTH"), std::string::npos);
    EXPECT_EQ(email_sent_count(), 1);
    // A delivered mail leaves the table, so it is not sent again.
    EXPECT_EQ(emails::rows.row_count(), 0);
    EXPECT_TRUE(test_log::logged("Sent email to  <ann@alpha.test>"));
}

TEST_F(email_client_test, plain_auth_answered_with_3xx_fails_the_attempt) {
    set(setting_smtp_starttls, "false");
    set(setting_email_user, "user");
    set(setting_email_pass, "secret");
    queue_mail();
    wait_connection();
    reply("220 mx\r\n");
    next_command();
    reply("250-mx\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n");
    std::string auth = next_command();
    // The PLAIN answer is an empty identity, the user and the password, each of the last two led
    // by a NUL: 1 + 4 + 1 + 6 = 12 bytes. The length must be given, as the text begins with a NUL.
    EXPECT_EQ(auth, "AUTH PLAIN " + s(base64_encode(str("\0user\0secret", 12), -1)) + "\r\n");
    // Code 334 asks for more data. Everything was in the first line already, so the client takes
    // this as a failed login, ends the session and counts a retry.
    reply("334 \r\n");
    EXPECT_EQ(next_command(), "QUIT\r\n");
    EXPECT_TRUE(test_log::logged("SMTP Server returned unexpected authentication result 334"));
    EXPECT_TRUE(test_log::logged("1 retries to  <ann@alpha.test>"));
    // The encoded form gives the password away just as the plain one would, so it may not appear
    // in the log either.
    for (const std::string& t : test_log::texts()) EXPECT_EQ(t.find("AHVzZXIAc2VjcmV0"), std::string::npos) << t;
}

TEST_F(email_client_test, credentials_stay_unsent_without_starttls) {
    set(setting_email_user, "user");
    set(setting_email_pass, "secret");
    // The first server does not offer STARTTLS; the second offers it and then refuses the command.
    // Either way the session stays unencrypted, and the client must quit without logging in.
    for (const char* ehlo_reply : {"250-mx\r\n250-AUTH PLAIN\r\n250 OK\r\n", "250-mx\r\n250-STARTTLS\r\n250-AUTH PLAIN\r\n250 OK\r\n"}) {
        log_clear();
        // The search for AUTH below looks through all that was received, so each round starts with
        // an empty record.
        received.clear();
        queue_mail();
        wait_connection();
        reply("220 mx\r\n");
        next_command();
        reply(ehlo_reply);
        std::string c = next_command();
        if (c == "STARTTLS\r\n") {
            reply("454 TLS not available\r\n");
            c = next_command();
        }
        EXPECT_EQ(c, "QUIT\r\n");
        EXPECT_EQ(received.find("AUTH"), std::string::npos) << received;
        EXPECT_TRUE(test_log::logged("127.0.0.1:" + std::to_string(port) + ": No STARTTLS, credentials not sent"));
        drop_connection();
        // The mail was not delivered and would be tried again; without its row the second round
        // deals only with its own.
        emails::rows.delete_all_rows();
        email_clients_clear();
    }
}

TEST_F(email_client_test, refused_recipient_is_retried_with_the_whole_envelope) {
    queue_mail();
    wait_connection();
    reply("220 mx\r\n");
    next_command();
    reply("250 mx\r\n");
    ASSERT_EQ(next_command(), "MAIL FROM:<pbx@alpha.test>\r\n");
    reply("250 ok\r\n");
    ASSERT_EQ(next_command(), "RCPT TO:<cc@alpha.test>\r\n");
    reply("250 ok\r\n");
    ASSERT_EQ(next_command(), "RCPT TO:<ann@alpha.test>\r\n");
    // The first recipient has been accepted, but one refusal ends the attempt for both, and no
    // DATA follows.
    reply("550 no such user\r\n");
    ASSERT_EQ(next_command(), "QUIT\r\n");
    EXPECT_TRUE(test_log::logged("SMTP Server returned 550"));
    ASSERT_EQ(emails::rows.row_count(), 1);
    int row = emails::rows.first();
    EXPECT_EQ(s(emails::rows.get(row, emails::retry)), "1");
    // The row keeps the sender and both recipients, including the accepted one, because the retry
    // starts the envelope over from MAIL FROM.
    EXPECT_EQ(s(emails::rows.get(row, emails::addresses)),
              "[[\"From\",\" <pbx@alpha.test>\"],[\"Cc\",\" <cc@alpha.test>\"],[\"To\",\" <ann@alpha.test>\"]]");
    reply("221 bye\r\n");
    drop_connection();
    // Closed before the retry: the next attempt starts at once after an
    // earlier one reached DATA, else after the delay.
    advance(61);
    wait_connection();
    reply("220 mx\r\n");
    next_command();
    reply("250 mx\r\n");
    EXPECT_EQ(next_command(), "MAIL FROM:<pbx@alpha.test>\r\n");
}

TEST_F(email_client_test, implicit_tls_takes_port_465) {
    set(setting_smtp_starttls, "tls");
    set(setting_email_smtp, "127.0.0.1");
    queue_mail();
    // No loop has run yet, so the mail is still waiting and the status shows the chosen port
    // without any connection having been made.
    str status = email_client_status_json();
    json_value v = json_value::from_text(status);
    ASSERT_EQ(v.array_items().size(), 1u) << s(status);
    EXPECT_EQ(v.array_items()[0].get_int(str("port")), 465) << s(status);
    EXPECT_EQ(v.array_items()[0].get_int(str("pending")), 1);
    EXPECT_EQ(s(v.array_items()[0].get_object(str("next")).get_string(str("to"))), " <ann@alpha.test>");
}

TEST_F(email_client_test, a_reply_without_end_is_bounded) {
    queue_mail();
    wait_connection();
    // Each line has the hyphen after the code, so the reply never ends. The text grows to just
    // over what the client is willing to collect.
    std::string flood;
    while (flood.size() <= size_t(smtp_receive_most)) flood += "220-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
    reply(flood);
    // The client gives up on the server, not on the mail, which is kept for a retry.
    EXPECT_EQ(next_command(), "QUIT\r\n");
    EXPECT_TRUE(test_log::logged("1 retries to  <ann@alpha.test>"));
}

// With nobody listening, each attempt ends by the connection's refusal and
// the retry delay; the setting decides after how many the mail goes.
TEST_F(email_client_test, retries_and_drop_follow_email_retry) {
    close(listen_fd);
    // Marks the socket as closed, so TearDown does not close the same number again.
    listen_fd = -1;
    // The setting counts attempts, not repeats, and a text that is no number gives a single
    // attempt.
    struct row {
        const char* retry;
        int attempts;
    } rows[] = {{"10", 10}, {"1", 1}, {"x", 1}};
    for (const row& r : rows) {
        log_clear();
        email_clients_clear();
        set(setting_email_retry, r.retry);
        queue_mail();
        int retries = 0;
        // The mail's row goes when it is dropped. The 40 rounds are well above the 10 attempts of
        // the longest case and keep a mail that never leaves from looping forever.
        for (int i = 0; i < 40 && emails::rows.row_count() > 0; i++) {
            // The connection needs several turns to be refused. Only then does the clock jump past
            // the retry delay.
            for (int k = 0; k < 10; k++) pass();
            advance(61);
        }
        for (const std::string& t : test_log::texts())
            if (t.find(" retries to ") != std::string::npos) retries++;
        EXPECT_EQ(emails::rows.row_count(), 0) << r.retry;
        // The last attempt is logged as the drop and not as a retry, so 10 attempts leave 9 such
        // lines.
        EXPECT_EQ(retries, r.attempts - 1) << r.retry;
        EXPECT_TRUE(test_log::logged("Dropping email to  <ann@alpha.test> after " + std::to_string(r.attempts) +
                                     " retries"))
            << r.retry;
    }
}

// ---- composition ----

TEST_F(email_client_test, message_composition) {
    email_header_list h;
    email_headers_set(str("to"), str("old@alpha.test"), h, true);
    email_headers_set(str("Subject"), str("S"), h, true);
    email_headers_set(str("Content-Type"), str("text/html"), h, true);
    email_headers_set(str("From"), str("x@alpha.test"), h, true);
    // Header names match in any case, so this replaces the value of "to" and keeps its place and
    // spelling.
    email_headers_set(str("To"), str("Ann <Ann@Alpha.test>"), h, true);
    ASSERT_EQ(h.size(), 4u);   // "to" replaced in place, no second To
    EXPECT_EQ(s(h[0].name), "to");
    // 100 bytes give 136 base64 characters, more than one line, so the break after 72 can be seen.
    std::string text(100, 'q');
    queued_email plain = email_compose_message(0, h, str(text.c_str()), {});
    EXPECT_EQ(s(plain.headers.back().name), "Content-Transfer-Encoding");
    EXPECT_EQ(s(plain.headers[plain.headers.size() - 2].name), "Message-ID");
    std::string id = s(plain.headers[plain.headers.size() - 2].value);
    // The id is "<", 36 characters, "@", the 9 of "localhost" and ">". The "@" is therefore at
    // index 37, where the next line begins to compare.
    EXPECT_EQ(id.size(), 1 + 36 + 1 + 9 + 1u) << id;
    EXPECT_EQ(id.substr(37), "@localhost>");
    EXPECT_EQ(s(plain.body).find("\r\n"), 72u);
    EXPECT_EQ(s(base64_decode(plain.body)), text);
    // The sender leads the envelope although the To header was set before From. The addresses lose
    // their display names and are in lower case.
    EXPECT_EQ(s(plain.envelope[0].first), "From");
    EXPECT_EQ(s(plain.envelope[1].second), " <ann@alpha.test>");
    for (const email_header& e : plain.headers)
        if (e.name == "Content-Type") {
            // The charset is added to the caller's own type, which stays text/html.
            EXPECT_EQ(s(e.value), "text/html;charset=\"utf-8\"");
        }

    // A name that begins with "cid:" makes a part shown inside the mail, with the rest of the name
    // as its Content-Id; any other name makes an ordinary attachment.
    email_attachment_list a = {{str("PNGDATA"), str("cid:code.png"), str("image/png")},
                               {str("file"), str("\xC3\xA4\xC3\xB6.txt"), str("text/plain")}};
    queued_email multi = email_compose_message(0, h, str("hi"), a);
    str boundary;
    for (const email_header& e : multi.headers)
        if (e.name == "Content-Type") {
            std::string v = s(e.value);
            ASSERT_EQ(v.rfind("multipart/mixed;boundary=\"", 0), 0u) << v;
            // The text up to and including the opening quote has 26 characters, and a boundary has
            // 28.
            boundary = str(v.substr(26, 28).c_str());
        }
    std::vector<str> parts = mime_split_parts(multi.body, boundary);
    // The four parts are the notice for old readers, the body and the two attachments.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(s(parts[0]), "This is a multi-part message in MIME format.\r\n\r\n");
    EXPECT_NE(s(parts[2]).find("Content-Disposition: inline\r\nContent-Id: <code.png>\r\nContent-Type: image/png\r\n"),
              std::string::npos)
        << s(parts[2]);
    // Each byte above ASCII gets a backslash in the file name, so the two letters of two bytes
    // each need four.
    EXPECT_NE(s(parts[3]).find("filename=\"\\\xC3\\\xA4\\\xC3\\\xB6.txt\""), std::string::npos) << s(parts[3]);
}

TEST_F(email_client_test, header_limit) {
    email_header_list h;
    // The headers are appended directly; email_headers_set would replace the one of the same name
    // and the list would not grow.
    for (int i = 0; i < 998; i++) h.push_back({str("X-N"), str(i)});
    EXPECT_TRUE(email_send_message(0, str(" <a@alpha.test>"), str(" <b@alpha.test>"), str("b"), h, {}));
    h.push_back({str("X-N"), str("one more")});
    // At 998 headers the mail was still taken; one more and it is refused as a whole, not
    // shortened.
    EXPECT_FALSE(email_send_message(0, str(" <a@alpha.test>"), str(" <b@alpha.test>"), str("b"), h, {}));
    EXPECT_TRUE(test_log::logged("Email: Too many headers, email ignored"));
}

// ---- administrator notifications ----

TEST_F(email_client_test, admin_notification_rate_limit_and_routes) {
    // The counters may hold messages from earlier tests, which would use up part of the limit of
    // two.
    admin_notification_counters_clear();
    set(setting_email_list_performance, "ops@alpha.test");
    set(setting_email_rate_limit, "2");
    // Three equal notifications meet a limit of two per hour, so two mails are queued and the
    // third leaves only the log line.
    for (int i = 0; i < 3; i++)
        send_admin_notification(0, setting_email_page_failure, str("Page playback failed"), str("text"), str(), true, true);
    EXPECT_EQ(emails::rows.row_count(), 2);
    EXPECT_TRUE(test_log::logged("Already sent 2 messages within one hour for type email_page_failure"));
    // Another type counts apart; a type set to "false" neither sends nor counts.
    send_admin_notification(0, setting_email_low_credit, str("Credit"), str("text"), str(), true, true);
    EXPECT_EQ(emails::rows.row_count(), 3);
    set(setting_email_low_credit, "false");
    send_admin_notification(0, setting_email_low_credit, str("Credit"), str("text"), str(), true, true);
    EXPECT_EQ(emails::rows.row_count(), 3);
    // An hour later the window opens again.
    now_us += 3601ULL * 1000000;
    // The clock is one second past the hour, and the type that was blocked above may send again.
    send_admin_notification(0, setting_email_page_failure, str("Page playback failed"), str("text"), str(), true, true);
    EXPECT_EQ(emails::rows.row_count(), 4);
    // An attachment travels as att.txt, unwrapped.
    std::string long_line(100, 'w');
    soap_admin_email(0, str("email_address_change"), str("Address change for x"), str(long_line.c_str()),
                     str("REGISTER sip:x SIP/2.0\r\n"));
    int row = emails::rows.last();
    str body = emails::rows.get(row, emails::body);
    EXPECT_NE(s(body).find("Content-Disposition: attachment; filename=\"att.txt\""), std::string::npos);
    // A setting name that does not exist and an empty subject both queue nothing, so of these
    // three calls only the first adds to the four rows from before.
    soap_admin_email(0, str("no_such_setting"), str("S"), str("b"), str());
    soap_admin_email(0, str("email_address_change"), str(), str("b"), str());
    EXPECT_EQ(emails::rows.row_count(), 5);
}

}  // namespace

}  // namespace email_client_test
