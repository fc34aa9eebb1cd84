// Legs the system places, against sipp as the called devices on 127.0.0.2 over
// UDP: the INVITE that call_port_create_outbound sends (checked by the sipp
// scenario), ringing every registered device of an extension, and a device's
// answer that crosses the CANCEL of its leg.
#include "calls/call_capture.h"
#include "calls/call_control.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/leg_events.h"
#include "calls/leg_responses.h"
#include "calls/ring_devices.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/timer.h"
#include "media/codec_registry.h"
#include "media/call_port_media.h"
#include "media/media_event_handlers.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/media_start.h"
#include "net/dhcp_monitor.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "sip/call_ports.h"
#include "sip/listen_ports.h"
#include "sip/pending_packets.h"
#include "sip/registrar.h"
#include "sip/sip_udp.h"
#include "storage/table.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/sipp.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include "tests/common/loopback.h"
#include "tests/sip/sip_udp_port.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace outbound_legs_test {

namespace {


std::string fixture(const std::string& name) { return std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/sip/" + name; }




// Joins the captured log lines into one text, for the failure messages of the tests.
std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

// One sipp UAS on 127.0.0.2 with a scenario file, one call.
struct sipp_device : test_sipp::run {
    // Stays 0 until start has run; contact() builds its address from it, so a device has to be
    // started before it is registered or called.
    int port = 0;   // the port it bound

    bool start(const std::string& sipp, const std::string& scenario, const std::string& dir) {
        // With "-m 1" sipp exits after a single call, which is why ended() can be waited for and
        // why each round of a test needs a new device. "-timeout_error" turns its 30 second
        // timeout into a failure, so a device that is never called cannot count as a success.
        return run::start(sipp, {"-sf", scenario, "-m", "1", "-timeout", "30s", "-timeout_error"}, "127.0.0.2", port,
                          dir);
    }
    std::string contact(const char* user) const {
        return std::string("<sip:") + user + "@127.0.0.2:" + std::to_string(port) + ">";
    }
};

class outbound_legs_test : public loaded_dir_test {
protected:
    std::string sipp;
    // The row in force before the test, put back at its end; the test's own
    // is the one media_start registers in SetUp.
    stand_in_rows::scoped_media_row media;
    // Starts from an empty set of handlers, so a test that needs the answers of the devices to
    // reach the call control has to install its own row, as live_call_control does.
    stand_in_rows::scoped_events_row events{stand_in_rows::scoped_events_row::from_empty{}};

    // Brings every test to the same start: codecs, media and events registered, and no packets,
    // calls or legs left over. A failed ASSERT at the end skips the test body, so the tests can
    // rely on an open SIP port and a sipp program.
    void SetUp() override {
        loaded_dir_test::SetUp();
        // The codecs are registered before any SDP is read, as at the daemon's
        // start: a name an earlier test's peer sent would take the first id.
        codec_registry_reset();
        codec_registry_init();
        // The media registration is withdrawn first, so that media_start registers afresh in each
        // test.
        call_port_media_withdraw();
        media_start();
        events.apply();
        access_list_reset();
        pending_packets.clear();
        cobjs.clear();
        legs.clear();
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
        ASSERT_TRUE(test_peer::program("sipp", "sip-tester", sipp));
    }
    void TearDown() override {
        call_ports_shutdown();
        pending_packets.clear();
        sip_udp_sockets_close();
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    // Serves the SIP UDP sockets and runs due timers until the condition holds
    // (a hang guard, not a timing requirement).
    static bool pump(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            // The set is built anew on each pass, since serving a socket or running a timer may
            // change which descriptors are open. The wait of 20 ms bounds how late a due timer
            // runs.
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::sip_udp));
            set.wait(20);
            descriptor_table_serve(set, group_bit(service_group::sip_udp));
            control_timer_queue.run_due(scheduler_now());
        }
        // One last check, because the final pass may have fulfilled the condition just as the time
        // ran out.
        return done();
    }
    // A calling leg with a received INVITE whose Max-Forwards is 10.
    int calling_port() {
        int index = allocate_call_port(str("caller@x"));
        call_port& caller = call_ports.at(index);
        caller.last_invite_received = sip_message::make_request(
            str("INVITE"), name_addr::from_text(str("<sip:100@x>;tag=1")), name_addr::from_text(str("<sip:201@x>")),
            str("caller@x"), str("INVITE"));
        // The limit is set on the stored message itself, so that an outbound leg connected to this
        // port can derive its own from it.
        caller.last_invite_received.edit().max_forwards = 10;
        return index;
    }
};

// Checks the new port directly after the call, before any answer has been served, and then lets
// the sipp scenario judge the INVITE on the wire.
TEST_F(outbound_legs_test, create_outbound_sends_an_invite_with_our_offer) {
    sipp_device device;
    ASSERT_TRUE(device.start(sipp, fixture("uas_outbound_invite.xml"), dir)) << device.said();
    int caller = calling_port();
    outbound_leg leg;
    leg.tenant = 0;
    leg.call_id = str("out-1@pbx");
    leg.destinations = str(device.contact("201").c_str());
    leg.from = str("\"Alice\" <sip:100@quilm.test>");
    leg.to = str(device.contact("201").c_str());
    // Names the caller's port, from which the new port takes its hop limit and its link for the
    // offer.
    leg.connected_leg = str(caller);
    int index = call_port_create_outbound(leg);
    ASSERT_TRUE(call_ports.exists(index)) << dump_log();
    call_port& port = call_ports.at(index);
    EXPECT_TRUE(port.dialog_active);
    // One less than the caller's 10: the outbound INVITE counts as a further hop of the same call,
    // which is what stops a call that loops back to the system.
    EXPECT_EQ(port.max_forwards, 9);
    // The link has to exist in both directions: the new port knows the caller as its peer, and the
    // caller lists the new port among its linked ones.
    EXPECT_EQ(port.offer.peer_port, caller);
    EXPECT_TRUE(call_ports.at(caller).offer.linked_ports.count(index));
    // A port is found by its Call-ID as well as by its index written as text; -1 stands for no
    // match, as 0 or more could be an index.
    EXPECT_EQ(lookup_index(str("out-1@pbx")), index);
    EXPECT_EQ(lookup_index(str(index)), index);
    EXPECT_EQ(lookup_index(str("nobody@pbx")), -1);
    ASSERT_TRUE(pump([&] { return device.ended(); })) << device.said() << "\n" << dump_log();
    EXPECT_TRUE(device.succeeded()) << "sipp refused the INVITE:\n" << device.said() << "\n" << dump_log();
}

TEST_F(outbound_legs_test, an_empty_destination_list_ends_the_port) {
    outbound_leg leg;
    leg.call_id = str("out-2@pbx");
    leg.from = str("<sip:100@quilm.test>");
    leg.to = str("<sip:201@quilm.test>");
    // No destination is set, so there is nobody to send to. The function still returns an existing
    // port, and the caller has to look at its active flag, not at the index, to see that nothing
    // was placed.
    int index = call_port_create_outbound(leg);
    ASSERT_TRUE(call_ports.exists(index));
    // The port no longer waits for a call that will never use it.
    EXPECT_FALSE(call_ports.at(index).active);
    EXPECT_EQ(call_ports.at(index).state_code, 0);
    // A null answer means that no packet is kept under this Call-ID, so nothing will be sent again
    // for the ended port.
    EXPECT_EQ(pending_packets.ids_of(str("out-2@pbx")), nullptr);
}

TEST_F(outbound_legs_test, ring_account_devices_rings_every_registered_device) {
    sipp_device first, second;
    ASSERT_TRUE(first.start(sipp, fixture("uas_ring_device.xml"), dir)) << first.said();
    ASSERT_TRUE(second.start(sipp, fixture("uas_ring_device.xml"), dir)) << second.said();
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("quilm.test"), false, false);
    int ext_row = extensions::rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    // An account of type "extensions" points to its extension through this id. The alias further
    // down refers to the account and the account back to the alias, so both rows must exist before
    // the two links are set.
    users::rows.set(account, users::id, str(ext_row), false, false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::name, str("201"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    registration_sets devices;
    int n = 0;
    for (sipp_device* d : {&first, &second}) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::contact, str(d->contact("201").c_str()), false, false);
        // The two registrations get "reg-1" and "reg-2". The leg made for a device carries this
        // text in its registration column, which ties the leg to the device it rings.
        registrations::rows.set(r, registrations::callid, str(("reg-" + std::to_string(++n)).c_str()), false, false);
        registrations::rows.set(r, registrations::user_agent, str("Grandstream HT802"), false, false);
        registrations::rows.set(r, registrations::fuser, str(account), false, false);
        // Only the rows put into this set are handed to ring_account_devices, so the set decides
        // which devices are to ring.
        devices.contacts.insert(r);
    }
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, tenant);
    cobjs.set(call, cobj_col::call_id, str("caller@x"));
    int calling = leg_create(true, str(calling_port()), str("caller@x"), str("<sip:100@quilm.test>"),
                             str("<sip:201@quilm.test>"), str(), call);
    name_addr from = name_addr::from_text(str("<sip:100@quilm.test>"));
    name_addr to = name_addr::from_text(str("<sip:ext@quilm.test>"));
    int_set made = ring_account_devices(
        devices, {.call_object = call, .calling_leg = calling, .from = from, .to = to, .called_account = account});
    ASSERT_EQ(made.size(), 2) << dump_log();
    for (int leg : made) {
        EXPECT_EQ(legs.text(leg, leg_col::account), str(account));
        // No socket has been served since the INVITEs went out, so no answer can have moved a leg
        // on from "idle" yet. These checks have to stay ahead of the pump.
        EXPECT_EQ(legs.get(leg, leg_col::state), "idle");
        EXPECT_TRUE(legs.get(leg, leg_col::registration).starts_with("reg-"));
        EXPECT_TRUE(call_ports.exists(legs.get(leg, leg_col::port_key).to_int()));
    }
    // Two devices ring, but both belong to one account, and the call lists that account once.
    EXPECT_EQ(cobjs.text(call, cobj_col::accounts), str(account));
    ASSERT_TRUE(pump([&] { return first.ended() && second.ended(); })) << first.said() << second.said() << dump_log();
    EXPECT_TRUE(first.succeeded()) << first.said() << "\n" << dump_log();
    EXPECT_TRUE(second.succeeded()) << second.said() << "\n" << dump_log();
}

// A caller who withholds the identity reaches the devices as "Anonymous" with
// Privacy: id, unless the application ringing them keeps the caller's own
// identity (a door, a page, a group that presents the caller).
TEST_F(outbound_legs_test, a_withheld_caller_rings_anonymous_unless_the_identity_is_kept) {
    // One row is one round: clip goes into the call's anonymous column, keep_identity into the
    // request, and from and privacy are what the leg must then send. An empty privacy means that
    // no such header is set.
    struct identity_case {
        const char* clip;
        bool keep_identity;
        const char* from;
        const char* privacy;
    };
    // Only the first row hides the caller. The second differs from it in keep_identity alone, and
    // the third in clip alone, so each of the two conditions is shown to be needed.
    const identity_case cases[] = {
        {"true", false, "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "id"},
        {"true", true, "<sip:100@quilm.test>", ""},
        {"false", false, "<sip:100@quilm.test>", ""},
    };
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("quilm.test"), false, false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(extensions::rows.new_row(false)), false, false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    for (const identity_case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + (c.keep_identity ? " kept" : ""));
        sipp_device device;
        ASSERT_TRUE(device.start(sipp, fixture("uas_ring_device.xml"), dir)) << device.said();
        // The account is shared by all rounds, while the device of the previous round has ended.
        // Its registration is removed so that the account has just the one of the device started
        // above.
        registrations::rows.delete_rows(registrations::fuser, str(account));
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::contact, str(device.contact("201").c_str()), false, false);
        registrations::rows.set(r, registrations::callid, str("reg-identity"), false, false);
        registrations::rows.set(r, registrations::fuser, str(account), false, false);
        registration_sets devices;
        devices.contacts.insert(r);
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::anonymous, str(c.clip));
        int calling = leg_create(true, str(calling_port()), str("caller@x"), str("<sip:100@quilm.test>"),
                                 str("<sip:201@quilm.test>"), str(), call);
        int_set made = ring_account_devices(devices, {.call_object = call,
                                                      .calling_leg = calling,
                                                      .from = name_addr::from_text(str("<sip:100@quilm.test>")),
                                                      .to = name_addr::from_text(str("<sip:201@quilm.test>")),
                                                      .language_account = account,
                                                      .called_account = account,
                                                      .keep_identity = c.keep_identity});
        ASSERT_EQ(made.size(), 1) << dump_log();
        int leg = made.front();
        EXPECT_EQ(test_log::text(legs.get(leg, leg_col::from)), c.from);
        // The call's from_style follows the identity the leg was given, so a hidden caller is
        // hidden there as well.
        EXPECT_EQ(test_log::text(cobjs.get(call, cobj_col::from_style)), c.from);
        const call_port& port = call_ports.at(legs.get(leg, leg_col::port_key).to_int());
        EXPECT_EQ(test_log::text(port.sent_headers.get().privacy), c.privacy);
        ASSERT_TRUE(pump([&] { return device.ended(); })) << device.said() << dump_log();
        EXPECT_TRUE(device.succeeded()) << device.said() << "\n" << dump_log();
    }
}

std::vector<std::string> captured_ports;
// Notes each capture request as the port key and the call, for example "5 1" for port 5 of call 1.
// The test builds its expected entry in the same form.
void record_capture(const str& key, int call, const str&) {
    captured_ports.push_back(test_log::text(key) + " " + std::to_string(call));
}
str web_host(int, const str& address) {
    return address == ip_adr_from_text(str("127.0.0.2")) ? str("pbx.quilm.test") : str();
}
// Different ports for the two kinds of access show in the ring tone which of them was asked for.
int web_port(port_tls tls, const str&) { return tls == port_tls::tls ? 443 : 8080; }

// The leg of a device offers the extension's own codec list first, is captured by
// the extension's switch, and carries the ring tone with the web address the
// device reaches from where it registered.
TEST_F(outbound_legs_test, ring_account_devices_gives_each_leg_its_codecs_capture_and_melody) {
    sipp_device device;
    ASSERT_TRUE(device.start(sipp, fixture("uas_ring_device_codecs.xml"), dir)) << device.said();
    // The daemon registers the codecs at start; the offer names them by number.
    codec_registry_init();
    captured_ports.clear();
    // The captures, the web host, the web port and the call log are reached through replaceable
    // functions. They have to be in place before the devices are rung, because the ring tone is
    // complete and the capture requested by the time ring_account_devices returns.
    call_port_start_capture.provide(record_capture);
    web_host_for_address.provide(web_host);
    provisioning_http_port.provide(web_port);
    cobj_log.provide(call_object_log);
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("quilm.test"), false, false);
    int ext_row = extensions::rows.new_row(false);
    // Codecs and capture are set on the extension's row, not on the account; they are found
    // through the account's id.
    extensions::rows.set(ext_row, extensions::codecs, str("8"), false, false);
    extensions::rows.set(ext_row, extensions::pcap, str("true"), false, false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(ext_row), false, false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    int r = registrations::rows.new_row(false);
    registrations::rows.set(r, registrations::contact, str(device.contact("201").c_str()), false, false);
    registrations::rows.set(r, registrations::callid, str("reg-codecs"), false, false);
    registrations::rows.set(r, registrations::fuser, str(account), false, false);
    registrations::rows.set(r, registrations::adr, str(("tls:127.0.0.2:" + std::to_string(device.port)).c_str()), false, false);
    registration_sets devices;
    devices.contacts.insert(r);
    int call = cobjs.new_row();
    cobjs.set(call, cobj_col::domain, tenant);
    cobjs.set(call, cobj_col::ring_melody, str("bell"));
    int calling = leg_create(true, str(calling_port()), str("caller@x"), str("<sip:100@quilm.test>"),
                             str("<sip:201@quilm.test>"), str(), call);
    int_set made = ring_account_devices(devices, {.call_object = call,
                                                  .calling_leg = calling,
                                                  .from = name_addr::from_text(str("<sip:100@quilm.test>")),
                                                  .to = name_addr::from_text(str("<sip:201@quilm.test>")),
                                                  .called_account = account});
    ASSERT_EQ(made.size(), 1) << dump_log();
    str key = legs.get(*made.to_ordered_set().begin(), leg_col::port_key);
    ASSERT_TRUE(call_ports.exists(key.to_int()));
    const call_port& port = call_ports.at(key.to_int());
    EXPECT_EQ(port.sent_headers.get().ring_tone, "bell");
    // The plain address comes with its port, pbx.quilm.test:8080. The second host stands without
    // one, as 443 is the default port of the https that follows it.
    EXPECT_EQ(port.sent_headers.get().ring_tone_params, "pbx.quilm.test:8080 pbx.quilm.test https");
    // The first capture of a call takes its other legs along.
    std::string new_leg_capture = test_log::text(key) + " " + std::to_string(call);
    // Searches the list instead of comparing it as a whole, since the calling leg may have an
    // entry beside the new leg's.
    EXPECT_NE(std::find(captured_ports.begin(), captured_ports.end(), new_leg_capture), captured_ports.end());
    EXPECT_TRUE(test_log::logged_prefix("Call " + std::to_string(call) + ": Use regular extension codecs \"8\""))
        << dump_log();
    ASSERT_TRUE(pump([&] { return device.ended(); })) << device.said() << dump_log();
    EXPECT_TRUE(device.succeeded()) << "sipp refused the offer:\n" << device.said() << "\n" << dump_log();
    // These functions are shared by the whole process, so they are taken back for the tests that
    // run afterwards.
    call_port_start_capture.provide(nullptr);
    web_host_for_address.provide(nullptr);
    provisioning_http_port.provide(nullptr);
    cobj_log.provide(nullptr);
}

// The call control the devices' answers go through, as the daemon wires it.
struct live_call_control {
    stand_in_rows::scoped_events_row events;
    live_call_control() {
        // The handler is put into the row before apply, which brings the row into force. From then
        // on the devices' responses reach port_leg_response, the step that turns an answer on the
        // wire into a change of the leg.
        events.row.report_leg_response = port_leg_response;
        events.apply();
        call_port_respond.provide(call_port_answer_send);
        cobj_hangup.provide(call_object_hangup);
        call_leg_port_closed.provide(leg_port_closed);
    }
    // Being a destructor, it also runs when a failed ASSERT leaves the test early, so the
    // functions do not stay in place for later tests.
    ~live_call_control() {
        call_port_respond.provide(nullptr);
        cobj_hangup.provide(nullptr);
        call_leg_port_closed.provide(nullptr);
    }
};

// The second device plays the crossing scenario in both cases; a case only chooses what makes the
// system cancel that device's leg.
struct crossing_case {
    const char* what;
    const char* first_device;   // scenario of the first device
    bool caller_gives_up;       // else the first device's answer ends the second's leg
};

// Our CANCEL (the caller gave up, or another device answered) and the
// second device's 200 cross on the wire. The device opened a dialog all the
// same: it gets the ACK and then the BYE (its sipp scenario fails on another
// order), the call is not joined to it, and neither its leg nor its port is
// left behind.
TEST_F(outbound_legs_test, an_answer_crossing_our_cancel_gets_ack_then_bye_and_leaves_no_leg) {
    const crossing_case cases[] = {
        {"the caller gives up", "uas_200_crossing_cancel.xml", true},
        {"the other device answers first", "uas_answer_after_ringing.xml", false},
    };
    // Declared outside the loop, so the same wiring serves both cases, and it lasts until the last
    // ports and legs have been checked and cleared.
    live_call_control control;
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("quilm.test"), false, false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(extensions::rows.new_row(false)), false, false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    for (const crossing_case& c : cases) {
        SCOPED_TRACE(c.what);
        sipp_device first, second;
        ASSERT_TRUE(first.start(sipp, fixture(c.first_device), dir)) << first.said();
        ASSERT_TRUE(second.start(sipp, fixture("uas_200_crossing_cancel.xml"), dir)) << second.said();
        // The account outlives a round but its devices do not, so the registrations of the first
        // case must not be left for the second.
        registrations::rows.delete_rows(registrations::fuser, str(account));
        registration_sets devices;
        for (sipp_device* d : {&first, &second}) {
            int r = registrations::rows.new_row(false);
            registrations::rows.set(r, registrations::contact, str(d->contact("201").c_str()), false, false);
            registrations::rows.set(r, registrations::callid, str(d == &first ? "reg-first" : "reg-second"), false, false);
            registrations::rows.set(r, registrations::fuser, str(account), false, false);
            devices.contacts.insert(r);
        }
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tenant);
        cobjs.set(call, cobj_col::call_id, str("caller@x"));
        int caller_port = calling_port();
        int calling = leg_create(true, str(caller_port), str("caller@x"), str("<sip:100@quilm.test>"),
                                 str("<sip:201@quilm.test>"), str(), call);
        cobjs.set(call, cobj_col::primary_leg, calling);
        int_set made = ring_account_devices(devices, {.call_object = call,
                                                      .calling_leg = calling,
                                                      .from = name_addr::from_text(str("<sip:100@quilm.test>")),
                                                      .to = name_addr::from_text(str("<sip:201@quilm.test>")),
                                                      .called_account = account});
        ASSERT_EQ(made.size(), 2) << dump_log();
        int first_leg = 0, second_leg = 0;
        // The order of the legs in the set says nothing about the devices, so the registration
        // decides. The conditional yields the variable itself, and the leg is assigned to
        // whichever one it picked.
        for (int leg : made) (legs.get(leg, leg_col::registration) == "reg-first" ? first_leg : second_leg) = leg;
        int first_port = legs.get(first_leg, leg_col::port_key).to_int(), second_port = legs.get(second_leg, leg_col::port_key).to_int();
        // Both devices must have rung before anything is cancelled: SIP allows a CANCEL only after
        // a provisional response to the INVITE has arrived.
        ASSERT_TRUE(pump([&] { return legs.get(first_leg, leg_col::state) == "alerting" &&
                                      legs.get(second_leg, leg_col::state) == "alerting"; }))
            << first.said() << second.said() << dump_log();
        // In the other case nothing is done here: the first device answers by itself while the
        // pump runs, and its answer ends the second leg.
        if (c.caller_gives_up) port_hung_up(str(caller_port), str(), str());
        ASSERT_TRUE(pump([&] { return second.ended(); })) << second.said() << dump_log();
        EXPECT_TRUE(second.succeeded()) << second.said() << "\n" << dump_log();
        // The late 200 must not turn the cancelled leg into a connected one, even though the
        // device was sent an ACK for it.
        EXPECT_NE(legs.get(second_leg, leg_col::state), "connected");
        if (!c.caller_gives_up) {
            EXPECT_EQ(legs.get(first_leg, leg_col::state), "connected");
            EXPECT_EQ(cobjs.text(call, cobj_col::status_code), "200");
            // The first device's leg is still connected at this point, and its port would stay
            // active. The call is ended only now, after the second device is through, so that its
            // BYE cannot be the result of this hangup.
            cobj_hangup(call, 486, str("Busy Here"), false);
        }
        ASSERT_TRUE(pump([&] { return first.ended(); })) << first.said() << dump_log();
        EXPECT_TRUE(first.succeeded()) << first.said() << "\n" << dump_log();
        // The ports wait for nothing of SIP any more, only for the media
        // side's word that their media port is gone, given here as the media
        // thread gives it.
        for (int index : {second_port, first_port}) {
            EXPECT_TRUE(pump([&] {
                const call_port* p = call_port_find(index);
                return !p || (!p->active && !p->response_missing && !p->ack_missing);
            })) << "port " << index << "\n" << dump_log();
            // Sent only after SIP is done with the port, so that the media side's word is the last
            // thing the port was waiting for.
            on_media_port_deleted(media_fields(media_field_item(media_field::port_index, int32_t(index))));
        }
        // The ports are erased here and not by the message above; the checks for null have to
        // follow this call.
        erase_pending_call_ports();
        EXPECT_EQ(call_port_find(second_port), nullptr);
        EXPECT_EQ(call_port_find(first_port), nullptr);
        EXPECT_FALSE(legs.exists(second_leg));
        EXPECT_FALSE(legs.exists(first_leg));
        // The record is expected to be gone only where the caller gave up; for the other case the
        // test makes no statement about it.
        if (c.caller_gives_up) { EXPECT_FALSE(cobj_exists(call)); }
        // The next case starts with no ports, calls or legs, so nothing left over from this one
        // can answer for it. The tenant and the account stay.
        call_ports_shutdown();
        cobjs.clear();
        legs.clear();
    }
}

}  // namespace

}  // namespace outbound_legs_test
