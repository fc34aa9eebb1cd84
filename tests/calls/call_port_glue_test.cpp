// The call features' operations on call ports: the authentication outcome,
// credentials, multicast and outgoing legs, media links and muting, each seen
// in the port and in the media commands it posted.
#include "calls/call_port_glue.h"
#include "config/columns/hunts.h"
#include "media/call_port_media.h"
#include "media/media_event_handlers.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "sip/call_ports.h"
#include "sip/incoming_call.h"
#include "tests/common/call_port_rows.h"
#include "tests/calls/calls_fixture.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace call_port_glue_test {

namespace {

using test_log::text;

// One media command as a port sent it. The fields are kept decoded, so a test can ask for a single
// media_field and also prove that another one was never sent.
struct posted {
    int port, command;
    media_fields fields;
};
std::vector<posted> commands;
std::vector<std::string> seen;

// Takes the place of the row's post_command. It only records, so no media process is needed, and a
// command counts as posted once it reaches this function.
void record_command(const call_port& port, call_port_offer&, media_command command, const str& fields) {
    commands.push_back(posted{port.index, int(command), media_fields(fields)});
}
// Writes to the same list as record_multicast. Tests compare the whole list, so an extra message
// to any account fails them just as a missing one does.
void record_websocket(int account, const str& message) { seen.push_back(std::to_string(account) + " " + text(message)); }
void record_multicast(const call_port&, call_port_offer&, const str& host, int port_number, const str& to,
                      int payload) {
    seen.push_back("multicast " + text(host) + " " + std::to_string(port_number) + " " + text(to) + " " +
                   std::to_string(payload));
}

// Flattens the credentials to "user:password" in the port's own order, so comparing the result
// checks the order as well as the contents.
std::vector<std::string> credentials_of(const call_port& port) {
    std::vector<std::string> out;
    for (const sip_credential& c : port.credentials) out.push_back(text(c.user) + ":" + text(c.password));
    return out;
}

class call_port_glue_test : public calls_test {
protected:
    std::vector<int> made;
    // Edits to media.row count only once apply() is called, which SetUp does after setting both
    // hooks. As a member it still exists while TearDown erases the ports.
    stand_in_rows::scoped_media_row media{stand_in_rows::scoped_media_row::from_empty{}};
    void SetUp() override {
        calls_test::SetUp();
        commands.clear();
        seen.clear();
        media.row.post_command = record_command;
        media.row.multicast_start = record_multicast;
        media.apply();
        account_websocket_send.provide(record_websocket);
    }
    // Ports go first, while the recording hooks are still in place, then the pending ones, and the
    // base fixture comes last. The lookup skips an index whose port is already gone, so a test may
    // erase a port itself.
    void TearDown() override {
        for (int index : made)
            if (call_port_find(index)) call_port::erase_call_port(index);
        erase_pending_call_ports();
        account_websocket_send.provide(nullptr);
        calls_test::TearDown();
    }
    // Remembers the index so that TearDown erases the port. A test that gets a port in another way
    // must add its index to made itself.
    int port(const char* call_id) {
        int index = allocate_call_port(str(call_id));
        made.push_back(index);
        return index;
    }
    // Keeps the posting order, so back() on the result is the latest command of that kind. The
    // result is a copy: commands posted later need a new call.
    std::vector<posted> of(media_command command) {
        std::vector<posted> out;
        for (const posted& p : commands)
            if (p.command == int(command)) out.push_back(p);
        return out;
    }
};

// The same user twice with different passwords: merging by user name or reordering the pairs would
// show up in the comparisons.
const credential_pairs two{{str("100"), str("secret")}, {str("100"), str("web-pass")}};

// The first flag accepts the call and the second trusts it. The three calls use false/true,
// true/false and true/true, so each flag is seen failing on its own before both hold.
TEST_F(call_port_glue_test, accepted_calls_get_credentials_refused_ones_nothing) {
    int index = port("in@phone");
    call_port& p = call_ports.at(index);
    // The trunk is set beforehand so that the empty trunk_id after the call proves it was cleared,
    // not merely never filled.
    p.set_trunk(str("7"));
    incoming_call call;
    // The call names its port by the index written as text, although the port was allocated under
    // a SIP Call-ID. Both forms work as a port key.
    call.call_id = str(index);
    port_accept_call(false, true, tenant, call, str("10.0.0.0/8"), str("example.com"), two);
    EXPECT_TRUE(p.credentials.empty());
    EXPECT_EQ(text(p.admission.get().realm), "example.com");   // the same challenge as a known caller's
    EXPECT_EQ(text(p.admission.get().allowed_addresses), "");
    EXPECT_EQ(text(p.trunk_id), "");   // a refused call is never trusted
    EXPECT_EQ(p.domain_id, tenant);

    int second = port("in2@phone");
    call_port& q = call_ports.at(second);
    q.set_trunk(str("7"));
    call.call_id = str(second);
    port_accept_call(true, false, tenant, call, str("10.0.0.0/8"), str("example.com"), two);
    EXPECT_EQ(credentials_of(q), (std::vector<std::string>{"100:secret", "100:web-pass"}));
    EXPECT_EQ(text(q.admission.get().realm), "example.com");
    EXPECT_EQ(text(q.admission.get().allowed_addresses), "10.0.0.0/8");
    EXPECT_EQ(text(q.trunk_id), "");   // untrusted: no trunk marking

    // The untrusted call above cleared the trunk, so it has to be set again to show that a trusted
    // call keeps it. The empty pairs also replace the two credentials stored on this port before.
    q.set_trunk(str("7"));
    port_accept_call(true, true, tenant, call, str(), str("example.com"), credential_pairs());
    EXPECT_EQ(text(q.trunk_id), "7");
    EXPECT_TRUE(q.credentials.empty());
}

TEST_F(call_port_glue_test, credentials_keep_their_order_and_a_missing_port_is_skipped) {
    int index = port("out@pbx");
    port_set_credentials(str(index), two);
    EXPECT_EQ(credentials_of(call_ports.at(index)), (std::vector<std::string>{"100:secret", "100:web-pass"}));
    // The new list replaces the old one instead of being added to it: two entries become one.
    port_set_credentials(str("out@pbx"), credential_pairs{{str("trunk"), str("pw")}});   // by Call-ID
    EXPECT_EQ(credentials_of(call_ports.at(index)), (std::vector<std::string>{"trunk:pw"}));
    // An unknown key resolves to index -1. The call must end with the log line and touch no port.
    port_set_credentials(str("nobody@nowhere"), two);
    EXPECT_TRUE(test_log::logged("lookup_index error: Call port index is -1 for nobody@nowhere"));
}

TEST_F(call_port_glue_test, links_are_one_way_and_two_make_a_path_both_ways) {
    int a = port("a@pbx"), b = port("b@pbx");
    // Each call posts one command, to the port named first, with the second as the target to add.
    // A path both ways therefore needs the second call with the keys swapped.
    port_link_media(str(a), str(b));
    port_link_media(str(b), str(a));
    auto links = of(media_command::change_targets);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].port, a);
    EXPECT_EQ(links[0].fields.number(media_field::target_add, -1), b);
    EXPECT_FALSE(links[0].fields.has(media_field::target_remove));
    EXPECT_EQ(links[1].port, b);
    EXPECT_EQ(links[1].fields.number(media_field::target_add, -1), a);
    // The command still goes to the known port, but without target_add. Sending the failed
    // lookup's -1 as a target would be a different, wrong request.
    port_link_media(str(a), str("gone@pbx"));   // nothing to add: an empty change
    EXPECT_FALSE(of(media_command::change_targets).back().fields.has(media_field::target_add));
}

TEST_F(call_port_glue_test, mute_silences_the_ports_audio_and_tells_only_extensions) {
    int index = port("m@pbx");
    int extension = add_extension({"100"});
    int hunt = add_account(hunts::rows, "hunts", {"300"});
    // The last argument is the account to notify. All three calls reach the port, but only the
    // extension gets a message: the hunt group and account 0 get none.
    port_set_mute(str(index), true, extension);
    port_set_mute(str(index), false, hunt);
    port_set_mute(str(index), true, 0);
    auto mutes = of(media_command::mute);
    ASSERT_EQ(mutes.size(), 3u);
    EXPECT_EQ(text(mutes[0].fields.text(media_field::muted)), "true");
    EXPECT_EQ(text(mutes[1].fields.text(media_field::muted)), "false");
    EXPECT_TRUE(of(media_command::recording_pause).empty());   // recordings go on
    EXPECT_EQ(seen, std::vector<std::string>{std::to_string(extension) + " {\"action\":\"mute\",\"muted\":true}"});
    port_set_mute(str("gone@pbx"), true, extension);   // no port: the clients still hear of it
    EXPECT_EQ(of(media_command::mute).size(), 3u);
}

TEST_F(call_port_glue_test, multicast_ports_send_to_the_target_and_outbound_ones_never_do) {
    int index = port_create_multicast(tenant, str("page@pbx"), str("ip:239.1.2.3:5004"), str("Paging"), str("8"));
    // Registered before the ASSERT below, which leaves the test at once when it fails; TearDown
    // then still erases the port.
    made.push_back(index);
    ASSERT_NE(call_port_find(index), nullptr);
    EXPECT_EQ(call_ports.at(index).domain_id, tenant);
    EXPECT_EQ(seen, std::vector<std::string>{"multicast 239.1.2.3 5004 Paging 8"});

    // Drops the line of the multicast port, so the empty list below speaks for the outbound leg
    // alone.
    seen.clear();
    outbound_leg leg;
    leg.tenant = tenant;
    leg.call_id = str("out@pbx");
    // The multicast target is the only address this leg has. It must not count as a destination:
    // no multicast starts and the leg ends with the log line searched for below.
    leg.multicast = str("ip:239.1.2.3:5004");
    int out = port_create_outbound(leg, two);
    made.push_back(out);
    EXPECT_TRUE(seen.empty());
    bool ended = false;
    for (const std::string& line : test_log::texts())
        ended = ended || line.find("No destination for the outbound leg") != std::string::npos;
    EXPECT_TRUE(ended);
}

}  // namespace

}  // namespace call_port_glue_test
