// Provisioned phones that register with their MAC address and have no
// account: answered without a password while the DHCP monitor knows the MAC,
// kept apart from the registrations table, told to resync once, forgotten
// when they stop refreshing.
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/mac_assign.h"
#include "config/phone_control.h"
#include "net/dhcp_monitor.h"
#include "registrar_fixture.h"
#include "sip/device_registrations.h"
#include "util/encoding.h"

namespace device_registrations_test {

namespace {

using namespace registrar_fixture;
using sip_test::s;

const char* const known_mac = "00A0BC123DEF";

str check_sync_text(const str&, bool reboot) { return reboot ? str("reboot") : str("check-sync"); }

class device_registrations_test : public registrar_rows_test {
protected:
    void SetUp() override {
        registrar_rows_test::SetUp();
        mac_leases_clear();
        mac_lease_learn_sip(ip_adr_from_text(str("192.168.1.20")), str(known_mac), str("v"), str("m"), str("1"));
        ASSERT_TRUE(mac_lease_known(hex_decode(str(known_mac))));
    }
    void TearDown() override {
        check_sync_event.provide(nullptr);
        registrar_rows_test::TearDown();
        mac_leases_clear();
    }

    static sip_request device(const char* mac, const char* call_id) {
        sip_request r;
        r.user = mac;
        r.call_id = call_id;
        r.contact = std::string("<sip:") + mac + "@127.0.0.1:5070;transport=tcp>";
        r.user_agent = "Vendor Phone 1.0";
        return r;
    }

    int add_phone(const char* mac, const char* check_sync) {
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str(mac), false, false);
        macs::rows.set(row, macs::check_sync, str(check_sync), false, false);
        return row;
    }
};

// Which From users count as a device: 12 hex digits of a MAC with a lease.
TEST_F(device_registrations_test, only_a_known_mac_without_an_event_is_a_device) {
    struct row {
        const char* user;
        const char* event;
        const char* answer;
    } rows[] = {
        {known_mac, "", "SIP/2.0 200 Ok"},
        {"00a0bc123def", "", "SIP/2.0 200 Ok"},                          // hex digits of either case
        {"00A0BC123DEE", "", "SIP/2.0 401 Authentication Required"},     // no lease: challenged
        {"00A0BC123DE", "", "SIP/2.0 401 Authentication Required"},      // 11 characters
        {"00A0BC123DEFA", "", "SIP/2.0 401 Authentication Required"},    // 13 characters
        {"+0A0BC123DEF", "", "SIP/2.0 401 Authentication Required"},
        {known_mac, "message-summary", "SIP/2.0 404 Not Found"},         // subscriptions are not devices
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.user + std::string(" ") + r.event);
        sip_request q = device(r.user, ("dev-" + std::to_string(n++)).c_str());
        q.method = *r.event ? "SUBSCRIBE" : "REGISTER";
        q.event = r.event;
        EXPECT_EQ(status_line(ask(q)), r.answer);
        bool device = std::string(r.answer) == "SIP/2.0 200 Ok";
        // Kept under the form the phones rows store, whatever case came.
        EXPECT_EQ(device_registration_exists(mac_lookup_key(str(r.user))), device);
        device_registrations_clear();
    }
    EXPECT_EQ(registrations::rows.size(), 0);
}

TEST_F(device_registrations_test, answered_with_min_expires_and_remembered_without_white_entry) {
    settings_store_value(setting_min_expires, str("40"));
    std::string ok = ask(device(known_mac, "dev-1"));
    ASSERT_EQ(status_line(ok), "SIP/2.0 200 Ok");
    EXPECT_GE(expires_param(ok), 38);
    EXPECT_LE(expires_param(ok), 42);
    auto it = device_registrations().find(str(known_mac));
    ASSERT_NE(it, device_registrations().end());
    EXPECT_EQ(s(it->second->call_id), "dev-1");
    EXPECT_EQ(s(it->second->user_agent), "Vendor Phone 1.0");
    EXPECT_EQ(s(it->second->source), "127.0.0.1");
    EXPECT_EQ(registrations::rows.size(), 0);
    // Nothing proved who sent it: no white entry for its source.
    EXPECT_EQ(access_list_state(remote(), access_list_id::sip_udp), 0);
    EXPECT_EQ(access_list_state(remote(), access_list_id::sip_tcp), 0);
}

// Forgotten 10 seconds after the expiry it was given, unless an unchanged
// refresh of its Call-ID keeps it.
TEST_F(device_registrations_test, forgotten_ten_seconds_after_expiry_unless_refreshed) {
    settings_store_value(setting_min_expires, str("30"));
    ASSERT_EQ(status_line(ask(device(known_mac, "dev-1"))), "SIP/2.0 200 Ok");
    advance(39);
    EXPECT_TRUE(device_registration_exists(str(known_mac)));
    advance(2);
    EXPECT_FALSE(device_registration_exists(str(known_mac)));

    sip_request q = device(known_mac, "dev-2");
    ASSERT_EQ(status_line(ask(q)), "SIP/2.0 200 Ok");
    advance(25);
    q.cseq = 2;
    ASSERT_EQ(status_line(ask(q)), "SIP/2.0 200 Ok");   // the same texts: a refresh
    advance(25);
    EXPECT_TRUE(device_registration_exists(str(known_mac)));
    advance(20);
    EXPECT_FALSE(device_registration_exists(str(known_mac)));
}

// A phone whose row says it has not been told to resync is told once, through
// its registration, when the script names the event for it.
TEST_F(device_registrations_test, pending_check_sync_is_sent_once) {
    struct row {
        const char* check_sync;
        bool script;
        const char* after;
        bool notify;
    } rows[] = {
        {"false", true, "true", true},
        {"false", false, "true", false},   // no event to name: no NOTIFY
        {"true", true, "true", false},
        {"", true, "", false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.check_sync) + (r.script ? " script" : ""));
        check_sync_event.provide(r.script ? check_sync_text : nullptr);
        int phone = add_phone(known_mac, r.check_sync);
        std::string id = "sync-" + std::to_string(n++);
        ask(device(known_mac, id.c_str()));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(status_line(sent.front()), "SIP/2.0 200 Ok");
        EXPECT_EQ(s(macs::rows.get(phone, macs::check_sync)), r.after);
        ASSERT_EQ(sent.size(), r.notify ? 2u : 1u);
        if (r.notify) {
            EXPECT_EQ(status_line(sent[1]), "NOTIFY sip:" + std::string(known_mac) + "@127.0.0.1:5070;transport=tcp SIP/2.0");
            EXPECT_EQ(header(sent[1], "Event"), "check-sync");
        }
        // Told once: the refresh of a marked phone sends nothing more.
        sip_request again = device(known_mac, id.c_str());
        again.cseq = 2;
        ask(again);
        EXPECT_EQ(sent.size(), 1u);
        macs::rows.delete_row(phone);
        device_registrations_clear();
    }
}

TEST_F(device_registrations_test, refresh_marks_and_tells_a_phone_set_to_resync) {
    check_sync_event.provide(check_sync_text);
    ASSERT_EQ(status_line(ask(device(known_mac, "dev-1"))), "SIP/2.0 200 Ok");
    // The administrator asks for a resync of a phone that is not registered
    // as an account's: its row is marked and the next refresh tells it.
    int phone = add_phone(known_mac, "false");
    sip_request again = device(known_mac, "dev-1");
    again.cseq = 2;
    ask(again);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(header(sent[1], "Event"), "check-sync");
    EXPECT_EQ(s(macs::rows.get(phone, macs::check_sync)), "true");
    EXPECT_TRUE(device_check_sync_by_mac(str(known_mac)));
    EXPECT_FALSE(device_check_sync_by_mac(str("00A0BC123DEE")));
}

// The leave to skip the password check belongs to the MAC the Call-ID began
// with: the same Call-ID speaking for an extension is refused.
TEST_F(device_registrations_test, a_device_call_id_cannot_register_an_account) {
    ASSERT_EQ(status_line(ask(device(known_mac, "dev-1"))), "SIP/2.0 200 Ok");
    sip_request other;
    other.call_id = "dev-1";
    other.cseq = 2;
    EXPECT_EQ(status_line(ask(other)), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(register_rows(alice), 0);
    // Nor does an extension's Call-ID lend its credit to a colleague.
    ASSERT_EQ(status_line(ask_with_password(sip_request{.call_id = "own"}, "s3cret")), "SIP/2.0 200 Ok");
    sip_request colleague;
    colleague.user = "101";
    colleague.call_id = "own";
    colleague.cseq = 5;
    colleague.contact = "<sip:101@127.0.0.1:5070;transport=tcp>";
    EXPECT_EQ(status_line(ask(colleague)), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(register_rows(bob), 0);
}

}  // namespace

}  // namespace device_registrations_test
