// The registrar through the transport-level receive: REGISTER and SUBSCRIBE
// texts from stream connection 7, answers captured where the connection would
// send them, rows of the registrations table, the expiry timer on a pinned
// scheduler clock, requests to registered devices and the history forms.
#include "config/columns/extensions.h"
#include "config/columns/orbits.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/ua_profile.h"
#include "registrar_fixture.h"
#include "sip_test_util.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/text_match.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace registrar_test {

namespace {

using sip_test::s;
using namespace registrar_fixture;

class registrar_test : public registrar_rows_test {
protected:
    void SetUp() override {
        registrar_rows_test::SetUp();
        registration_history_add.provide(registration_history_removed);
    }
    void TearDown() override {
        registration_history_add.provide(nullptr);
        registrar_rows_test::TearDown();
    }

    int add_extension(const char* name, const char* password) {
        return registrar_rows_test::add_extension(tenant, name, password);
    }

    // The REGISTER of the Call-ID, its User-Agent padded to make it that many
    // bytes on the wire.
    static sip_request sized_request(const std::string& call_id, size_t bytes) {
        sip_request r;
        r.call_id = call_id;
        r.user_agent = "u";
        size_t unpadded = size_t(wire_text(r).length());
        r.user_agent += std::string(bytes - unpadded, 'u');
        EXPECT_EQ(size_t(wire_text(r).length()), bytes);
        return r;
    }

    int rows_of(int account) { return registrations::rows.count(registrations::tuser, str(account), registrations::event, str()); }
};

TEST_F(registrar_test, challenge_then_ok_with_bounded_expiry) {
    settings_store_value(setting_nat_tcp2, str(""));
    std::string first = ask(sip_request{});
    EXPECT_EQ(status_line(first), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(nonce_of(first).size(), 32u);
    std::string ok = ask_with_password(sip_request{}, "s3cret");
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    int e = expires_param(ok);
    EXPECT_GE(e, 358);
    EXPECT_LE(e, 362);
    // The Date of the first answer after a digest check, RFC 3261's form: two digits of day.
    EXPECT_TRUE(text_matches(header(ok, "Date"), "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] [A-Z][a-z]{2} [0-9]{4} "
                                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"))
        << header(ok, "Date");
    ASSERT_EQ(rows_of(alice), 1);
    int row = registrations::rows.find(registrations::callid, str("reg-1"));
    EXPECT_EQ(s(registrations::rows.get(row, registrations::adr)), "tcp:127.0.0.1:5070");
    EXPECT_EQ(s(registrations::rows.get(row, registrations::contact)), "<sip:100@127.0.0.1:5070;transport=tcp>");
    EXPECT_EQ(s(registrations::rows.get(row, registrations::fuser)), std::to_string(alice));
    EXPECT_EQ(registrations::rows.get(row, registrations::date).length(), 16);
    ASSERT_NE(registration_find(str("reg-1")), nullptr);
    EXPECT_TRUE(registration_find(str("reg-1"))->registered);
}

// A flood of REGISTERs, each with a Call-ID of its own and none answering its
// challenge, keeps at most the bound of unproven records: the oldest of them
// go first, while a registered phone's record and the newest challenges stay.
// REGISTERs of 2 KiB, larger than most, are bounded by the count alone.
TEST_F(registrar_test, unproven_records_are_kept_up_to_their_bound) {
    settings_store_value(setting_nat_tcp2, str(""));
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    const int flood = int(unproven_registrations_most) + 100;
    for (int i = 0; i < flood; i++) {
        sip_request r = sized_request("flood-" + std::to_string(i), 2 << 10);
        ASSERT_EQ(status_line(ask(r)), "SIP/2.0 401 Authentication Required") << i;
    }
    EXPECT_LE(registration_count(), unproven_registrations_most + 1);
    EXPECT_EQ(unproven_registrations_shed_for_bytes(), 0u);
    EXPECT_FALSE(test_log::logged_prefix("Registration records no request proved hold"));
    ASSERT_NE(registration_find(str("reg-1")), nullptr);
    EXPECT_TRUE(registration_find(str("reg-1"))->registered);
    EXPECT_EQ(registration_find(str("flood-0")), nullptr);
    EXPECT_EQ(registration_find(str("flood-99")), nullptr);
    std::string newest = "flood-" + std::to_string(flood - 1);
    EXPECT_NE(registration_find(str(newest.c_str())), nullptr);
    // A challenge still answered with its credentials registers.
    sip_request late;
    late.call_id = newest;
    EXPECT_EQ(status_line(ask_with_password(late, "s3cret")), "SIP/2.0 200 Ok");
}

// Large REGISTERs push the oldest unproven records out past the bytes of the
// window, long before the count: of 64 KiB each, 256 fit. The registered
// phone's record took its room among them and leaves without going.
TEST_F(registrar_test, large_unproven_records_are_kept_up_to_their_bytes) {
    settings_store_value(setting_nat_tcp2, str(""));
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    const size_t large = 64 << 10;
    const int fit = int(unproven_registration_bytes_most / large);
    ASSERT_EQ(fit, 256);
    const int flood = fit + 44;
    for (int i = 0; i < flood; i++)
        ASSERT_EQ(status_line(ask(sized_request("big-" + std::to_string(i), large))),
                  "SIP/2.0 401 Authentication Required")
            << i;
    EXPECT_EQ(unproven_registrations_shed_for_bytes(), 44u);
    EXPECT_EQ(unproven_registration_bytes(), size_t(fit) * large);
    EXPECT_EQ(registration_count(), size_t(fit) + 1);
    ASSERT_NE(registration_find(str("reg-1")), nullptr);
    EXPECT_TRUE(registration_find(str("reg-1"))->registered);
    for (int i = 0; i < flood; i++) {
        std::string id = "big-" + std::to_string(i);
        EXPECT_EQ(registration_find(str(id.c_str())) != nullptr, i >= 44) << id;
    }
    EXPECT_TRUE(test_log::logged(
        "Registration records no request proved hold 16 MiB: the oldest go before their time (1 so far)"));
    EXPECT_FALSE(test_log::logged(
        "Registration records no request proved hold 16 MiB: the oldest go before their time (2 so far)"));
    // The newest still registers with its credentials.
    sip_request late = sized_request("big-" + std::to_string(flood - 1), large);
    late.cseq = 2;
    EXPECT_EQ(status_line(ask_with_password(late, "s3cret")), "SIP/2.0 200 Ok");
}

// What a registration keeps for its life is its own text, not pieces of the
// datagrams that brought it: each piece would keep a whole request alive.
TEST_F(registrar_test, a_registration_keeps_no_piece_of_its_requests) {
    sip_request r;
    r.call_id = "a-call-id-long-enough-to-need-its-own-buffer@192.0.2.7";
    r.contact = "<sip:100@127.0.0.1:5070;transport=tcp;line=k7x2m9q4>";
    ASSERT_EQ(status_line(ask_with_password(r, "s3cret")), "SIP/2.0 200 Ok");
    sip_registration* reg = registration_find(str(r.call_id.c_str()));
    ASSERT_NE(reg, nullptr);
    auto own = [](const str& t) { return !t.is_long() || t.buffer_size() <= 2 * t.length() + 64; };
    EXPECT_TRUE(own(reg->call_id));
    EXPECT_TRUE(own(reg->from.uri.text));
    EXPECT_TRUE(own(reg->from.tag));
    EXPECT_TRUE(own(reg->to.uri.text));
    ASSERT_FALSE(reg->route_set.empty());
    EXPECT_TRUE(own(reg->route_set.back().uri.text));
    for (const sip_param& p : reg->route_set.back().uri.parameters) EXPECT_TRUE(own(p.value)) << s(p.name);
    for (const str& t : reg->last_texts) EXPECT_TRUE(own(t)) << s(t);
    EXPECT_TRUE(own(reg->last_contact));
    int row = registrations::rows.find(registrations::callid, str(r.call_id.c_str()));
    ASSERT_GT(row, 0);
    // A cell's text is its own node or lies in its row's own block, never in a request's.
    const table_row& cells = registrations::rows.row_or_empty(row);
    for (const char* column : {"callid", "from", "to", "contact", "adr"}) {
        const str name(column);
        int number = registrations::rows.column_index(column_named(registrations::rows, name));
        int at = 0;
        while (at < cells.cell_count() && cells.column_at(at) != number) at++;
        ASSERT_LT(at, cells.cell_count()) << column;
        EXPECT_TRUE(own(cells.value_at(at)) || cells.holds_text_of(at)) << column;
    }
    // The kept copies still lead the requests to the device.
    sent.clear();
    registration_send_notify(str(r.call_id.c_str()), str("check-sync"), str(), str());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status_line(sent[0]), "NOTIFY sip:100@127.0.0.1:5070;transport=tcp;line=k7x2m9q4 SIP/2.0");
}

// A browser phone's contact (wrtc=true in its URI, any case or escaped) is
// granted a day; others their bounded expiry.
TEST_F(registrar_test, browser_phone_contacts_get_a_day) {
    settings_store_value(setting_nat_tcp2, str(""));
    struct row {
        const char* contact;
        int granted;
    } rows[] = {
        {"<sip:100@127.0.0.1:5070;transport=tcp;wrtc=true>", 86400},
        {"<sip:100@127.0.0.1:5070;transport=tcp;WRTC=true>", 86400},
        {"<sip:100@127.0.0.1:5070;transport=tcp;w%72tc=true>", 86400},
        {"<sip:100@127.0.0.1:5070;transport=tcp;wrtc=false>", 360},
        {"<sip:100@127.0.0.1:5070;transport=tcp;line=wrtc>", 360},
        {"<sip:100@127.0.0.1:5070;transport=tcp>", 360},
    };
    int n = 0;
    for (const row& r : rows) {
        sip_request q;
        q.call_id = "wrtc-" + std::to_string(++n);
        q.contact = r.contact;
        std::string ok = ask_with_password(q, "s3cret");
        ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok") << r.contact;
        int e = expires_param(ok);
        EXPECT_GE(e, r.granted - 2) << r.contact;
        EXPECT_LE(e, r.granted + 2) << r.contact;
        ask(sip_request{.call_id = q.call_id, .cseq = 9, .contact = r.contact, .expires = "0"});
    }
}

TEST_F(registrar_test, expiry_by_transport_and_request) {
    struct row {
        const char* nat_tcp2;
        const char* expires;
        int low, high;
    } rows[] = {{"", "3600", 358, 362}, {"", "10", 28, 32}, {"60", "3600", 58, 62}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.expires);
        settings_store_value(setting_nat_tcp2, str(r.nat_tcp2));
        sip_request q;
        q.call_id = "exp-" + std::to_string(n++);
        q.expires = r.expires;
        std::string ok = ask_with_password(q, "s3cret");
        ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
        EXPECT_GE(expires_param(ok), r.low);
        EXPECT_LE(expires_param(ok), r.high);
    }
}

TEST_F(registrar_test, unregister_and_timer_remove_rows) {
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    sip_request gone;
    gone.cseq = 10;
    gone.expires = "0";
    std::string ok = ask(gone);   // the Call-ID authenticated a moment ago
    EXPECT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    EXPECT_EQ(header(ok, "Contact"), "");
    EXPECT_EQ(rows_of(alice), 0);

    // A binding that nobody refreshes goes with its timer.
    sip_request other;
    other.call_id = "reg-2";
    ASSERT_EQ(status_line(ask_with_password(other, "s3cret")), "SIP/2.0 200 Ok");
    EXPECT_EQ(rows_of(alice), 1);
    pinned.add_seconds(4000);
    control_timer_queue.run_due(pinned);
    EXPECT_EQ(rows_of(alice), 0);
    EXPECT_EQ(registration_find(str("reg-2")), nullptr);
    // The history shows the binding ended.
    std::string raw = s(registration_history_json(alice, 0, 0, str("raw")));
    EXPECT_NE(raw.find("\"registered\":false"), std::string::npos) << raw;
}

// A registration's row goes to its file, with its wall-clock expiry, only while
// save_registration says so: the start deletes every row without that expiry,
// so the file would be of no use. A refresh writes the file again; a removal
// leaves none behind.
TEST_F(registrar_test, row_file_only_with_save_registration) {
    struct row {
        const char* setting;
        bool stored;
    } rows[] = {{"false", false}, {"", false}, {"true", true}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting);
        settings_store_value(setting_save_registration, str(r.setting));
        sip_request q;
        q.call_id = "saved-" + std::to_string(++n);
        q.contact = "<sip:100@127.0.0.1:" + std::to_string(7000 + n) + ";transport=tcp>";
        ASSERT_EQ(status_line(ask_with_password(q, "s3cret")), "SIP/2.0 200 Ok");
        int id = registrations::rows.find(registrations::callid, str(q.call_id.c_str()));
        ASSERT_GT(id, 0);
        std::string file = "registrations/" + std::to_string(id) + ".xml";
        save_log_settle();
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, r.stored);
        EXPECT_EQ(registrations::rows.get(id, registrations::ad).empty(), !r.stored);
        EXPECT_EQ(s(registrations::rows.read_file_cell(id, registrations::date)),
                  r.stored ? s(registrations::rows.get(id, registrations::date)) : std::string());

        // A refresh a minute later moves the expiry, in the file too when kept.
        pinned.add_seconds(60);
        q.cseq = 10;
        ASSERT_EQ(status_line(ask(q)), "SIP/2.0 200 Ok");
        save_log_settle();
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, r.stored);
        EXPECT_EQ(s(registrations::rows.read_file_cell(id, registrations::date)),
                  r.stored ? s(registrations::rows.get(id, registrations::date)) : std::string());

        q.cseq = 11;
        q.expires = "0";
        ASSERT_EQ(status_line(ask(q)), "SIP/2.0 200 Ok");
        save_log_settle();
        EXPECT_FALSE(registrations::rows.exists(id));
        EXPECT_NE(access(file.c_str(), F_OK), 0);
    }
}

// A refresh answered at once, without a new check, renews the white entry for
// the new grant as the first answer made it: a phone that keeps refreshing
// never drops off the white list between its refreshes.
TEST_F(registrar_test, white_entry_lasts_the_grant_after_a_fast_refresh) {
    sip_request phone;
    std::string ok = ask_with_password(phone, "s3cret");
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    // The Contact tells the grant give or take two seconds.
    int granted = expires_param(ok);
    ASSERT_GE(granted, 40);
    EXPECT_EQ(access_list_state(remote(), access_list_id::sip_tcp), 1);
    // A second phone that never refreshes shows when the first entry would end.
    sip_request quiet;
    quiet.call_id = "reg-2";
    quiet.source = "127.0.0.7";
    quiet.contact = "<sip:100@127.0.0.7:5070;transport=tcp>";
    ASSERT_EQ(status_line(ask_with_password(quiet, "s3cret")), "SIP/2.0 200 Ok");
    EXPECT_EQ(access_list_state(remote("127.0.0.7"), access_list_id::sip_tcp), 1);

    advance(granted - 30);
    phone.cseq = 10;
    ok = ask(phone);
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    // Past the first grant, well within the second.
    advance(45);
    EXPECT_EQ(access_list_state(remote(), access_list_id::sip_tcp), 1);
    EXPECT_NE(access_list_state(remote("127.0.0.7"), access_list_id::sip_tcp), 1);
}

// An unknown account and a wrong password draw the same 401, with a fresh
// nonce every time: the answers tell a scanner nothing.
TEST_F(registrar_test, unknown_user_looks_like_wrong_password) {
    std::vector<std::string> nonces;
    const char* users[] = {"100", "999"};
    for (const char* user : users) {
        SCOPED_TRACE(user);
        sip_request q;
        q.user = user;
        q.call_id = std::string("scan-") + user;
        q.contact = "<sip:" + std::string(user) + "@127.0.0.1:5070>";
        std::string answer = ask_with_password(q, "wrong");
        EXPECT_EQ(status_line(answer), "SIP/2.0 401 Authentication Required");
        std::string nonce = nonce_of(answer);
        EXPECT_EQ(nonce.size(), 32u);
        for (const std::string& seen : nonces) EXPECT_NE(nonce, seen);
        nonces.push_back(nonce);
    }
    EXPECT_EQ(registrations::rows.size(), 0);
}

// Guesses at an account that does not exist count as failed checks too:
// otherwise a scanner could guess without limit wherever nobody answers.
TEST_F(registrar_test, repeated_wrong_passwords_block_the_source) {
    settings_store_value(setting_blacklist_attempts_other, str("5"));
    settings_store_value(setting_blacklist_attempts_domain, str("5"));
    const struct {
        const char* user;
        const char* source;
    } cases[] = {{"100", "127.0.0.5"}, {"999", "127.0.0.6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ip_port source(ip_adr_from_text(str(c.source)), 5070);
        int tries = 0;
        for (; tries < 10 && access_list_state(source, access_list_id::sip_tcp) != -1; tries++) {
            sip_request q;
            q.user = c.user;
            q.contact = "<sip:" + std::string(c.user) + "@" + c.source + ":5070;transport=tcp>";
            q.source = c.source;
            q.call_id = "guess-" + std::string(c.user) + "-" + std::to_string(tries);
            ask_with_password(q, "wrong");
        }
        EXPECT_EQ(access_list_state(source, access_list_id::sip_tcp), -1);
        EXPECT_LT(tries, 10);
    }
    EXPECT_EQ(registrations::rows.size(), 0);
}

// A known Call-ID from another source needs the password again; until then
// the binding stays where it was.
TEST_F(registrar_test, moved_source_is_challenged) {
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    // Another contact on the known Call-ID.
    sip_request recontact;
    recontact.cseq = 6;
    recontact.contact = "<sip:100@127.0.0.1:5999;transport=tcp>";
    EXPECT_EQ(status_line(ask(recontact)), "SIP/2.0 401 Authentication Required");
    // The refused contact does not take the registration's requests.
    sent.clear();
    registration_send_notify(str("reg-1"), str("check-sync"), str(), str());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(status_line(sent[0]), "NOTIFY sip:100@127.0.0.1:5070;transport=tcp SIP/2.0");
    // Another source on a known Call-ID.
    sip_request second;
    second.call_id = "reg-3";
    second.contact = "<sip:100@127.0.0.1:5071;transport=tcp>";
    ASSERT_EQ(status_line(ask_with_password(second, "s3cret")), "SIP/2.0 200 Ok");
    sip_request moved = second;
    moved.cseq = 5;
    moved.source = "127.0.0.9";
    EXPECT_EQ(status_line(ask(moved)), "SIP/2.0 401 Authentication Required");
    int row = registrations::rows.find(registrations::callid, str("reg-3"));
    EXPECT_EQ(s(registrations::rows.get(row, registrations::adr)), "tcp:127.0.0.1:5070");
    EXPECT_EQ(s(registration_find(str("reg-3"))->source.to_text()), "127.0.0.1:5070");
    EXPECT_TRUE(registration_index_call_ids(str("tcp:127.0.0.9:5070")).empty());
    // The same refresh from where it registered passes without a challenge.
    sip_request refresh = second;
    refresh.cseq = 7;
    EXPECT_EQ(status_line(ask(refresh)), "SIP/2.0 200 Ok");
    // Another transport alone, from the same address and port, is a move too.
    sip_request by_udp = second;
    by_udp.cseq = 8;
    std::string text = sip_test::s(wire_text(by_udp));
    text.replace(text.find("SIP/2.0/TCP"), 11, "SIP/2.0/UDP");
    deliver_sip_packet(str("udp"), str(text.c_str()), remote(), local_address(7), str("udp"), str());
    EXPECT_EQ(s(registrations::rows.get(row, registrations::adr)), "tcp:127.0.0.1:5070");
    EXPECT_EQ(registration_find(str("reg-3"))->transport, sip_transport_tcp);
    EXPECT_TRUE(registration_index_call_ids(str("udp:127.0.0.1:5070")).empty());
    refresh.cseq = 9;
    EXPECT_EQ(status_line(ask(refresh)), "SIP/2.0 200 Ok");
}

TEST_F(registrar_test, refusals_by_table) {
    struct row {
        const char* what;
        sip_request q;
        const char* status;
    };
    sip_request colleague;
    colleague.to_user = "101";
    colleague.call_id = "col";
    sip_request presence;
    presence.method = "SUBSCRIBE";
    presence.event = "presence";
    presence.call_id = "pres";
    sip_request dialog;
    dialog.method = "SUBSCRIBE";
    dialog.event = "dialog";
    dialog.to_user = "101";
    dialog.call_id = "dlg";
    sip_request star_later;
    star_later.call_id = "star";
    star_later.expires = "3600";
    star_later.contact = "*";
    sip_request star_with;
    star_with.call_id = "star2";
    star_with.expires = "0";
    star_with.contact = "*, <sip:100@127.0.0.1:5070>";
    const row rows[] = {
        {"To names a colleague", colleague, "SIP/2.0 403 Forbidden"},
        {"presence", presence, "SIP/2.0 489 Bad Event"},
        {"dialog without permission", dialog, "SIP/2.0 403 Forbidden"},
        {"star with an expiry", star_later, "SIP/2.0 400 Bad Request"},
        {"star with another contact", star_with, "SIP/2.0 400 Bad Request"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(status_line(ask_with_password(r.q, "s3cret")), r.status);
    }
    EXPECT_EQ(registrations::rows.size(), 0);
}

// Watching another account's dialogs takes a permission: membership of the
// park orbit's groups, or of the watched extension's mailbox groups.
TEST_F(registrar_test, dialog_watchers_by_groups) {
    int orbit_row = orbits::rows.new_row(false);
    add_account(tenant, "800", "orbits", orbit_row);
    int bob_row = users::rows.get(bob, users::id).to_int();
    struct {
        const char* what;
        const char* watched;
        const char* orbit_groups;
        const char* mailbox_groups;   // of 101
        const char* mailbox;          // mb_enable of 101
        const char* status;
    } cases[] = {
        {"orbit without groups", "800", "", "", "", "SIP/2.0 403 Forbidden"},
        {"orbit listing another", "800", "101", "", "", "SIP/2.0 403 Forbidden"},
        {"orbit listing the watcher", "800", "999 100", "", "", "SIP/2.0 200 Ok"},
        {"mailbox groups listing the watcher", "101", "", "100", "", "SIP/2.0 200 Ok"},
        {"mailbox off", "101", "", "100", "false", "SIP/2.0 403 Forbidden"},
        {"mailbox groups listing another", "101", "", "101", "", "SIP/2.0 403 Forbidden"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orbits::rows.set(orbit_row, orbits::groups, str(c.orbit_groups), false, false);
        extensions::rows.set(bob_row, extensions::mb_groups, str(c.mailbox_groups), false, false);
        extensions::rows.set(bob_row, extensions::mb_enable, str(c.mailbox), false, false);
        sip_request q;
        q.method = "SUBSCRIBE";
        q.event = "dialog";
        q.to_user = c.watched;
        q.call_id = "watch-" + std::to_string(++n);
        EXPECT_EQ(status_line(ask_with_password(q, "s3cret")), c.status);
    }
}

TEST_F(registrar_test, sixth_contact_is_too_many_and_star_clears) {
    for (int i = 0; i < 5; i++) {
        sip_request q;
        q.call_id = "many-" + std::to_string(i);
        q.contact = "<sip:100@127.0.0.1:" + std::to_string(6000 + i) + ";transport=tcp>";
        ASSERT_EQ(status_line(ask_with_password(q, "s3cret")), "SIP/2.0 200 Ok");
    }
    sip_request sixth;
    sixth.call_id = "many-6";
    sixth.contact = "<sip:100@127.0.0.1:6006;transport=tcp>";
    std::string refused = ask_with_password(sixth, "s3cret");
    EXPECT_EQ(status_line(refused), "SIP/2.0 403 Too Many Registrations");
    EXPECT_EQ(rows_of(alice), 5);
    // A refresh of one of the five is fine.
    sip_request again;
    again.call_id = "many-2";
    again.cseq = 20;
    again.contact = "<sip:100@127.0.0.1:6002;transport=tcp>";
    EXPECT_EQ(status_line(ask_with_password(again, "s3cret")), "SIP/2.0 200 Ok");
    // "*" with Expires 0, authenticated, removes them all.
    sip_request star;
    star.call_id = "clear";
    star.contact = "*";
    star.expires = "0";
    std::string cleared = ask_with_password(star, "s3cret");
    EXPECT_EQ(status_line(cleared), "SIP/2.0 200 Ok");
    EXPECT_EQ(rows_of(alice), 0);
}

// RFC 3261 10.2.3: a REGISTER without Contact asks for the bindings of its
// address of record; once it authenticated it gets 200 with each of them and
// changes none.
TEST_F(registrar_test, register_without_contact_lists_the_bindings) {
    for (int i = 0; i < 2; i++) {
        sip_request q;
        q.call_id = "binding-" + std::to_string(i);
        q.contact = "<sip:100@127.0.0.1:" + std::to_string(6100 + i) + ";transport=tcp>";
        ASSERT_EQ(status_line(ask_with_password(q, "s3cret")), "SIP/2.0 200 Ok");
    }
    sip_request other;
    other.user = "101";
    other.call_id = "binding-bob";
    other.contact = "<sip:101@127.0.0.1:6200;transport=tcp>";
    ASSERT_EQ(status_line(ask_with_password(other, "other")), "SIP/2.0 200 Ok");
    sip_request query;
    query.call_id = "query-1";
    query.contact = "";
    query.expires = "";
    // Without credentials only the challenge, which tells nothing.
    std::string challenge = ask(query);
    EXPECT_EQ(status_line(challenge), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(header(challenge, "Contact"), "");
    std::string answer = ask_with_password(query, "s3cret");
    ASSERT_EQ(status_line(answer), "SIP/2.0 200 Ok") << answer;
    std::vector<std::string> contacts = text_search_all(answer, "\r\nContact: ([^\r]*)", 1);
    std::string all;
    for (const std::string& c : contacts) all += c + "|";
    EXPECT_NE(all.find("<sip:100@127.0.0.1:6100;transport=tcp>;expires="), std::string::npos) << answer;
    EXPECT_NE(all.find("<sip:100@127.0.0.1:6101;transport=tcp>;expires="), std::string::npos) << answer;
    EXPECT_EQ(all.find("6200"), std::string::npos) << answer;
    EXPECT_EQ(rows_of(alice), 2);
    EXPECT_EQ(rows_of(bob), 1);
}

TEST_F(registrar_test, subscriptions_get_their_bounds) {
    sip_request mwi;
    mwi.method = "SUBSCRIBE";
    mwi.event = "message-summary";
    mwi.expires = "10";
    mwi.call_id = "mwi";
    std::string ok = ask_with_password(mwi, "s3cret");
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    int e = std::stoi(header(ok, "Expires"));
    EXPECT_GE(e, 148);
    EXPECT_LE(e, 152);
    EXPECT_EQ(header(ok, "Contact"), "<sip:127.0.0.1:5060;transport=tcp>");
    EXPECT_EQ(registrations::rows.count(registrations::event, str("message-summary")), 1);
}

// A NOTIFY to a registration: a fresh Call-ID ending in "@pbx", no To tag,
// terminated, a CSeq from 1024 below 32768, to the registered contact.
TEST_F(registrar_test, notify_to_a_registration) {
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    sent.clear();
    registration_send_notify(str("reg-1"), str("check-sync"), str(), str());
    ASSERT_EQ(sent.size(), 1u);
    const std::string& n = sent[0];
    EXPECT_EQ(status_line(n), "NOTIFY sip:100@127.0.0.1:5070;transport=tcp SIP/2.0");
    EXPECT_TRUE(text_matches(header(n, "Call-ID"), "[0-9a-z]{10}@pbx")) << n;
    EXPECT_EQ(header(n, "To").find("tag="), std::string::npos) << n;
    EXPECT_EQ(header(n, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(header(n, "Event"), "check-sync");
    int cseq = std::stoi(header(n, "CSeq"));
    EXPECT_GE(cseq, 1024);
    EXPECT_LT(cseq, 32768);
}

// Other requests to the device take the caller's From, To, Call-ID and body,
// the extra headers in the order of their names, and the registration's route.
TEST_F(registrar_test, message_to_a_registration) {
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    sent.clear();
    registration_send_message(str("reg-1"), str("MESSAGE"), str("<sip:100@pbx.test>"), str("<sip:200@pbx.test>"),
                              str("msg-1@pbx"), str("text/plain"), str("Lunch at noon"),
                              {{str("X-Second"), str("2")}, {str("X-First"), str("1")}});
    ASSERT_EQ(sent.size(), 1u);
    const std::string& m = sent[0];
    EXPECT_EQ(status_line(m), "MESSAGE sip:100@127.0.0.1:5070;transport=tcp SIP/2.0");
    EXPECT_EQ(header(m, "Call-ID"), "msg-1@pbx");
    EXPECT_TRUE(text_matches(header(m, "From"), "<sip:200@pbx.test>;tag=[0-9]+")) << m;
    EXPECT_EQ(header(m, "To"), "<sip:100@pbx.test>");
    std::vector<std::string> cseq;
    ASSERT_TRUE(text_matches(header(m, "CSeq"), "([0-9]+) MESSAGE", &cseq)) << m;
    EXPECT_GE(std::stoi(cseq[1]), 1);
    EXPECT_LT(std::stoi(cseq[1]), 32767);
    size_t first = m.find("\r\nX-First: 1\r\n"), second = m.find("\r\nX-Second: 2\r\n");
    ASSERT_NE(first, std::string::npos) << m;
    ASSERT_NE(second, std::string::npos) << m;
    EXPECT_LT(first, second);
    EXPECT_EQ(header(m, "Content-Type"), "text/plain");
    EXPECT_EQ(m.substr(m.find("\r\n\r\n") + 4), "Lunch at noon");
    // A Call-ID the registrar does not know sends nothing.
    sent.clear();
    registration_send_message(str("nobody"), str("MESSAGE"), str("<sip:100@pbx.test>"), str("<sip:200@pbx.test>"),
                              str("msg-2@pbx"), str("text/plain"), str("x"), {});
    EXPECT_TRUE(sent.empty());
}

// A provisional answer of the back end keeps the request queued, so the final
// answer for the same CSeq still goes out.
TEST_F(registrar_test, provisional_answer_keeps_the_request) {
    sip_registration& r = registration_get(str("prov"));
    sip_message request = sip_message::from_text(sip_test::crlf(text_of(sip_request{})), sip_transport_tcp);
    request.remote_address = ip_port(ip_adr_from_text(str("127.0.0.1")), 5070);
    request.transport = sip_transport_tcp;
    request.connection_key = str("tcp:7");
    request.cseq = 7;
    r.connection_key = str("tcp:7");
    r.registration_pending_queue.push_back(request);
    sent.clear();
    registration_answer(r, 7, 183, str("Session Progress"), 0);
    registration_answer(r, 7, 200, str("Ok"), 60);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(status_line(sent[0]), "SIP/2.0 183 Session Progress");
    EXPECT_EQ(status_line(sent[1]), "SIP/2.0 200 Ok");
    EXPECT_TRUE(r.registration_pending_queue.empty());
    registration_forget(str("prov"));
}

// Requests that arrive while the policy of their Call-ID is still asked for
// wait, at most ten (the oldest goes), and are processed in their order once
// it arrives.
TEST_F(registrar_test, requests_wait_for_a_pending_policy) {
    sip_registration& r = registration_get(str("pending"));
    r.policy_requested = true;
    log_clear();
    for (int cseq = 1; cseq <= 11; cseq++)
        EXPECT_EQ(ask(sip_request{.call_id = "pending", .cseq = cseq}), "") << cseq;
    EXPECT_TRUE(test_log::logged("Security has 11 pending packets"));
    ASSERT_EQ(registration_find(str("pending")), &r);
    EXPECT_EQ(r.security_pending_queue.size(), 10u);

    sent.clear();
    SetRegisterPolicy(tenant, str(), str("pending"), str("pbx.test"), {str("100")}, {str("s3cret")}, true, false);
    EXPECT_TRUE(r.security_pending_queue.empty());
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(status_line(sent[i]), "SIP/2.0 401 Authentication Required") << i;
        EXPECT_EQ(header(sent[i], "CSeq"), std::to_string(i + 2) + " REGISTER") << i;
    }
}

TEST_F(registrar_test, nat_detection_by_table) {
    struct row {
        const char* what;
        sip_transport transport;
        std::vector<const char*> vias;
        const char* nat_tcp2;
        const char* via_count;
        const char* contact;
        bool nat;
    } rows[] = {
        {"udp received", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1:5060;received=192.0.2.1"}, "60", "true", "<sip:a@h>", true},
        {"udp rport differs", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1:5060;rport=7000"}, "60", "true", "<sip:a@h>", true},
        {"udp rport same", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1:5060;rport=5060"}, "60", "true", "<sip:a@h>", false},
        {"udp plain", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1:5060"}, "60", "true", "<sip:a@h>", false},
        {"tcp with nat_tcp2", sip_transport_tcp, {"SIP/2.0/TCP 10.0.0.1"}, "60", "true", "<sip:a@h>", true},
        {"tcp reg-id", sip_transport_tcp, {"SIP/2.0/TCP 10.0.0.1"}, "", "true", "<sip:a@h>;reg-id=1", true},
        {"tcp plain", sip_transport_tcp, {"SIP/2.0/TCP 10.0.0.1"}, "", "true", "<sip:a@h>", false},
        {"two vias counted", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1;received=1.2.3.4", "SIP/2.0/UDP x"}, "60",
         "true", "<sip:a@h>", false},
        {"two vias not counted", sip_transport_udp, {"SIP/2.0/UDP 10.0.0.1;received=1.2.3.4", "SIP/2.0/UDP x"}, "60",
         "false", "<sip:a@h>", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        settings_store_value(setting_nat_tcp2, str(r.nat_tcp2));
        settings_store_value(setting_register_via_count, str(r.via_count));
        sip_message m;
        m.transport = r.transport;
        for (const char* v : r.vias) m.via.push_back(str(v));
        m.add_contact(str(r.contact));
        sip_registration reg;
        registration_detect_nat(reg, m);
        EXPECT_EQ(reg.nat, r.nat);
    }
}

TEST_F(registrar_test, mac_address_texts) {
    EXPECT_TRUE(is_mac_address(str("00a0bc123DEF")));
    EXPECT_FALSE(is_mac_address(str("000000000000")));
    EXPECT_FALSE(is_mac_address(str("00a0bc123DE")));
    EXPECT_FALSE(is_mac_address(str("00a0bc123DEG")));
}

TEST_F(registrar_test, history_summaries) {
    int64_t now = int64_t(usec_time::now().seconds());
    auto at = [now](int64_t ago) { return (now - ago) * 1000000; };
    // Registered the whole hour.
    registration_history_entry_add(tenant, alice, at(7200), true, str("ua"), str("udp:1.2.3.4:5060"), str("<sip:a@h>"),
                                   1);
    EXPECT_EQ(s(registration_history_json(alice, 3600, 0, str("summary"))),
              "{\"registered\":true,\"total\":3600,\"percent\":100}");
    // Half of it.
    registration_history_entry_add(tenant, bob, at(3600), false, str("ua"), str("a"), str("<sip:b@h>"), 0);
    registration_history_entry_add(tenant, bob, at(1800), true, str("ua"), str("a"), str("<sip:b@h>"), 1);
    EXPECT_EQ(s(registration_history_json(bob, 3600, 0, str("summary"))),
              "{\"registered\":false,\"total\":1800,\"percent\":50}");
    // A short outage within the gap does not count.
    int carol = add_extension("102", "x");
    registration_history_entry_add(tenant, carol, at(4000), true, str("ua"), str("a"), str("<sip:c@h>"), 1);
    registration_history_entry_add(tenant, carol, at(1000), false, str("ua"), str("a"), str("<sip:c@h>"), 0);
    registration_history_entry_add(tenant, carol, at(980), true, str("ua"), str("a"), str("<sip:c@h>"), 1);
    EXPECT_EQ(s(registration_history_json(carol, 3600, 30, str("summary"))),
              "{\"registered\":true,\"total\":3600,\"percent\":100}");
    EXPECT_EQ(s(registration_history_json(carol, 3600, 10, str("summary"))),
              "{\"registered\":false,\"total\":3580,\"percent\":99}");
    int_set both;
    both.insert(alice);
    both.insert(bob);
    std::string summaries = s(registration_history_summary_json(both, 3600, 0));
    EXPECT_EQ(summaries.rfind("{\"registered\":false,\"extensions\":{", 0), 0u) << summaries;
    EXPECT_EQ(s(registration_stats_json()), "{\"reg_histories\":3}");
    // The raw form.
    std::string raw = s(registration_history_json(alice, 0, 0, str("raw")));
    EXPECT_EQ(raw, "[{\"time\":" + std::to_string(now - 7200) +
                       ",\"registered\":true,\"ua\":\"ua\",\"adr\":\"udp:1.2.3.4:5060\",\"contact\":\"<sip:a@h>\","
                       "\"registrations\":1}]");
}

TEST_F(registrar_test, history_keeps_61_entries_per_list) {
    for (int i = 0; i < 70; i++)
        registration_history_entry_add(tenant, alice, int64_t(i) * 1000000, i % 2 == 0, str("ua"), str("a"),
                                       str("<sip:a@h>"), i % 2);
    std::string raw = s(registration_history_json(alice, 0, 0, str("raw")));
    size_t n = 0;
    for (size_t p = raw.find("\"time\""); p != std::string::npos; p = raw.find("\"time\"", p + 1)) n++;
    EXPECT_EQ(n, 61u);
}

// Only the SIP password is a SIP secret: the web password would be open to
// offline guessing from a digest and would skip the web login's second factor.
TEST_F(registrar_test, web_password_is_no_sip_secret) {
    int ext = users::rows.get(alice, users::id).to_int();
    extensions::rows.set(ext, extensions::web_pass, str("Web-Pass-1234!"), false, false);
    credential_pairs pairs = account_credentials(alice, str("100"));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(s(pairs[0].password), "s3cret");
    EXPECT_EQ(status_line(ask_with_password(sip_request{}, "Web-Pass-1234!")), "SIP/2.0 401 Authentication Required");
    // An empty SIP password gives no pair unless empty passwords are allowed.
    extensions::rows.set(ext, extensions::password, str(), false, false);
    EXPECT_TRUE(account_credentials(alice, str("100")).empty());
}

// New passwords reach the live registration: its next request is checked
// again and the old password no longer passes.
TEST_F(registrar_test, new_password_reaches_the_registration) {
    ASSERT_EQ(status_line(ask_with_password(sip_request{}, "s3cret")), "SIP/2.0 200 Ok");
    extensions::rows.set(users::rows.get(alice, users::id).to_int(), extensions::password, str("n3w"), false, false);
    account_credentials_refresh(alice);
    sip_request refresh;
    refresh.cseq = 9;
    EXPECT_EQ(status_line(ask(refresh)), "SIP/2.0 401 Authentication Required");
    refresh.cseq = 11;
    EXPECT_EQ(status_line(ask_with_password(refresh, "s3cret")), "SIP/2.0 401 Authentication Required");
    refresh.cseq = 13;
    EXPECT_EQ(status_line(ask_with_password(refresh, "n3w")), "SIP/2.0 200 Ok");
}

// A ua-profile SUBSCRIBE waits for provisioning; its notice gives the owed
// 200 and one NOTIFY with the address, back over the SUBSCRIBE's connection.
TEST_F(registrar_test, ua_profile_answer_and_notify) {
    ua_profile_clear();
    std::string text = "SUBSCRIBE sip:MAC00a0bc123def@pbx.test SIP/2.0\n"
                       "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-ua\n"
                       "From: <sip:MAC00a0bc123def@pbx.test>;tag=p1\n"
                       "To: <sip:MAC00a0bc123def@pbx.test>\n"
                       "Call-ID: ua-1\nCSeq: 1 SUBSCRIBE\nMax-Forwards: 70\n"
                       "Contact: <sip:phone@192.0.2.50:5060>\n"
                       "Event: ua-profile;profile-type=\"device\";vendor=\"v\";model=\"m\";version=\"1\"\n"
                       "Expires: 0\nContent-Length: 0\n\n";
    sent.clear();
    ip_port remote(ip_adr_from_text(str("127.0.0.1")), 5070);
    deliver_sip_packet(str("tcp:7"), sip_test::crlf(text), remote, local_address(7), str("tcp"), str());
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(ua_profile_count(), 1u);
    EXPECT_FALSE(ua_profile_notify(str("FFFFFFFFFFFF"), str("http://prov.test/x"), false));
    EXPECT_TRUE(ua_profile_notify(str("00A0BC123DEF"), str("http://prov.test/cfg"), true));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(status_line(sent[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(status_line(sent[1]), "NOTIFY sip:phone@192.0.2.50:5060 SIP/2.0");
    EXPECT_EQ(header(sent[1], "Content-Type"), "application/url");
    EXPECT_EQ(header(sent[1], "Subscription-State"), "terminated;reason=timeout");
    EXPECT_NE(sent[1].find("http://prov.test/cfg"), std::string::npos);
    // Nothing authenticated the phone: no white entry for it.
    EXPECT_EQ(access_list_state(remote, access_list_id::sip_udp), 0);
    EXPECT_EQ(access_list_state(remote, access_list_id::sip_tcp), 0);
    ua_profile_clear();
}

// The table of phone profile subscriptions is bounded: the oldest goes.
TEST_F(registrar_test, ua_profile_table_is_bounded) {
    ua_profile_clear();
    sip_message m;
    for (size_t i = 0; i <= ua_profile_limit; i++) {
        char mac[13];
        snprintf(mac, sizeof mac, "%012zX", i);
        ua_profile_subscribe(str(mac), m, str("ua-profile"));
    }
    EXPECT_EQ(ua_profile_count(), ua_profile_limit);
    EXPECT_FALSE(ua_profile_notify(str("000000000000"), str("http://x"), false));
    ua_profile_clear();
}

}  // namespace

// Many phones behind one address share one key: each Call-ID is filed once,
// removing or forgetting one leaves the others, and the count follows.
TEST_F(registrar_test, connection_index_with_many_call_ids_under_one_key) {
    const str nat("udp:192.0.2.7:5060"), other("tcp:192.0.2.8:5070");
    size_t before = registration_index_count();
    for (int i = 0; i < 2000; i++) {
        str id = format_text("nat-%d", {format_arg_int(i)});
        registration_get(id);
        registration_index_add(nat, id);
        registration_index_add(nat, id);   // a repeat files nothing
    }
    registration_index_add(other, str("nat-7"));
    EXPECT_EQ(registration_index_count(), before + 2001);
    EXPECT_EQ(registration_index_call_ids(nat).size(), 2000u);
    registration_index_remove(nat, str("nat-3"));
    EXPECT_TRUE(registration_forget(str("nat-7")));   // leaves both keys
    EXPECT_EQ(registration_index_call_ids(nat).size(), 1998u);
    EXPECT_FALSE(registration_index_has(other));
    EXPECT_EQ(registration_index_count(), before + 1998);
    for (int i = 0; i < 2000; i++) registration_forget(format_text("nat-%d", {format_arg_int(i)}));
    EXPECT_FALSE(registration_index_has(nat));
    EXPECT_EQ(registration_index_count(), before);
}

// The Call-IDs under one key come back in byte order, whatever their lengths,
// shared prefixes or bytes above 0x7f.
TEST_F(registrar_test, connection_index_lists_call_ids_in_byte_order) {
    const str key("udp:192.0.2.9:5060");
    const char* const ids[] = {"a",        "abcdefgh",          "abcdefgh1",        "abcdefgg9",
                               "abcdefghijklmnop", "abcdefghijklmnoq", "abcdefghijklmnop0", "B@host",
                               "\xc3\xa9-1@x",     "z",                "abcdefgh\x80",      "abcdefgh\x7f",
                               "1-4711@127.0.0.1", "10-4711@127.0.0.1", "2-4711@127.0.0.1"};
    std::vector<str> expected;
    for (const char* id : ids) {
        registration_get(str(id));
        registration_index_add(key, str(id));
        expected.push_back(str(id));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registration_index_call_ids(key), expected);
    for (const char* id : ids) registration_forget(str(id));
    EXPECT_FALSE(registration_index_has(key));
}

}  // namespace registrar_test
