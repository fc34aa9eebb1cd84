/*
 * Drives the CSTA call-control, origination, directory, play-message and feature handlers, and the
 * SOAP dispatcher, directly against tables filled by the fixture, with no network connection. The
 * handlers write a framed reply into a string, and the tests judge that reply together with the
 * rows changed, the log lines written and the hangups and prompts caught by recording hooks. The
 * fixture installs those hooks before each test and withdraws them afterwards, and the vectors
 * they fill are shared by the whole file. Table tests run their rows in order on the same calls
 * and accounts, so a row sees what the rows before it changed.
 */
#include "integrations/csta/csta_call_control.h"
#include "tests/common/call_cells.h"
#include "integrations/csta/csta_directory.h"
#include "integrations/csta/csta_features.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "integrations/csta/csta_origination.h"
#include "integrations/csta/csta_play.h"
#include "integrations/csta/csta_soap.h"
#include "integrations/soap/soap_dispatch.h"
#include "calls/call_prompts.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "core/int_set.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/web_session.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace csta_calls_test {

namespace {

// Copies by length rather than up to a terminator, because a frame starts with bytes that can be
// zero and would otherwise come out as an empty string.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str t(const std::string& v) { return str(v.c_str(), int(v.size())); }
// Eight header bytes: four zeros, then the invoke ID 0042 that the reply must repeat. The literal
// is split in two because \0 followed directly by 0042 would be read as a longer octal escape, and
// the length 8 is passed because the first byte already ends a C string.
str header() { return str(std::string("\0\0\0\0" "0042", 8).c_str(), 8); }

// Returns the error value of a reply, or an empty string when the reply has no operation element.
// The tests use the empty result to mean that the request was not refused. The 11 is the length of
// the opening tag, so the substring starts just behind it.
std::string operation(const str& frame) {
    std::string x = s(frame);
    size_t a = x.find("<operation>"), b = x.find("</operation>");
    return a == std::string::npos ? std::string() : x.substr(a + 11, b - a - 11);
}
// Drops the 8 header bytes and leaves the XML. A frame shorter than 8 bytes makes substr throw,
// which ends the test with an exception instead of a comparison.
std::string body(const str& frame) { return s(frame).substr(8); }
bool has(const str& frame, const std::string& part) { return s(frame).find(part) != std::string::npos; }

struct hangup { int call, code; std::string reason; bool immediate; };
// Filled by the hooks below, which are plain functions and so cannot reach fixture members. SetUp
// empties this vector and played, so a test sees nothing but its own entries.
std::vector<hangup> hangups;
std::vector<std::string> played;   // "key:prompt"

// Takes the place of the real hangup, so the call row stays in the table after a release and the
// test reads the code and reason from the recorded entry.
void record_hangup(int call, int code, const str& reason, bool immediate) {
    hangups.push_back({call, code, s(reason), immediate});
}
// Writes one entry for each port key in the order given, so one request that reaches two legs
// leaves two entries. Prompt welcome on keys 1001 and 1002 becomes 1001:welcome and 1002:welcome.
void record_play(const play_request& play, const std::vector<str>& keys) {
    for (const str& k : keys) played.push_back(s(k) + ":" + s(play.prompt));
}
// Permits any forward, so the deflect and transfer tests depend on the destination and the legs
// and not on an account's forwarding rights.
bool forward_allowed(int, int, const str&) { return true; }
// Unlike hangups and played, this one is not emptied in SetUp. The single test that provides
// record_refresh compares the whole vector, so a second test using the hook would have to clear it
// first.
std::vector<int> refreshed;
void record_refresh(int account) { refreshed.push_back(account); }

// Sets up two tenants whose extension numbers overlap, and offers builders for calls, legs and
// monitors. The builders write straight into the shared tables, so a handler finds the rows as if
// a real call had made them, while no SIP port stands behind them.
class csta_calls_test : public loaded_dir_test {
protected:
    int tenant = 0, other = 0, anna = 0, bert = 0, node = 0, node2 = 0, foreign = 0;
    // The base class has to load its directory first, because the accounts are added to it. The
    // hooks come last, once the recording vectors are empty, so nothing from an earlier test is
    // counted.
    void SetUp() override {
        loaded_dir_test::SetUp();
        csta_init();
        tenant = account_rows::add_tenant("tenant1");
        other = account_rows::add_tenant("tenant2");
        anna = account_rows::add_extension(tenant, "100", "sip");
        bert = account_rows::add_extension(tenant, "20", "sip");
        // The same number 100 as anna's but in the other tenant. A lookup that ignored the tenant
        // could then pick the wrong account, which the tests on another tenant's calls are built
        // to notice.
        foreign = account_rows::add_extension(other, "100", "sip");
        node = account_rows::add_account(tenant, "ivrnodes", ivrnodes::rows.new_row(false), {"800"});
        node2 = account_rows::add_account(tenant, "ivrnodes", ivrnodes::rows.new_row(false), {"801"});
        hangups.clear();
        played.clear();
        cobj_hangup.provide(record_hangup);
        call_port_play_files.provide(record_play);
        call_forward_permitted.provide(forward_allowed);
    }
    // Withdraws the hooks before the rows go, so clearing the tables cannot add entries to the
    // recordings. The tables are shared by the process, and rows left behind would show up in the
    // next test, for instance where it expects no call objects at all.
    void TearDown() override {
        cobj_hangup.provide(nullptr);
        call_port_play_files.provide(nullptr);
        call_forward_permitted.provide(nullptr);
        cobjs.clear();
        legs.clear();
        csta_sessions.clear();
        loaded_dir_test::TearDown();
    }
    // Makes a call object in a tenant. Its call_id is obj followed by the row number, so row 3 is
    // obj3, which lets the SOAP test build the ID of a call it made. A nonzero iu names the IVR
    // node that runs the call, and zero leaves the cell unset.
    int call(int domain, int iu = 0) {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, domain);
        cobjs.set(c, cobj_col::call_id, str("obj") + str(c));
        if (iu) cobjs.set(c, cobj_col::app_account, iu);
        return c;
    }
    // Makes a leg of call c. An ext of 0 leaves the account cell empty, as for an outside party or
    // a caller inside an IVR node. The port key is 1000 plus the row number, so leg 2 has key
    // 1002, and tests recognise a leg by that key in log lines and in played.
    int leg(int c, int ext, const char* cid, const char* state = "connected") {
        int l = legs.new_row();
        legs.set(l, leg_col::call, c);
        set_cell_text(legs, l, leg_col::account, ext ? str(ext) : str());
        legs.set(l, leg_col::sip_call_id, str(cid));
        legs.set(l, leg_col::port_key, str(1000 + l));
        legs.set(l, leg_col::state, str(state));
        return l;
    }
    // Adds a monitor row by hand with the account under u and its name under d. No session is
    // stored, which is enough for tests that look at log lines or at the row itself rather than at
    // a sent frame.
    int monitor(int account) {
        int m = csta_sessions.new_row();
        csta_sessions.set(m, str("u"), str(account));
        csta_sessions.set(m, str("d"), account_name_text(account));
        return m;
    }
    // Knows anna's name and nothing else. A test that expects a log line naming the monitored
    // device therefore has to monitor anna, since other accounts are stored as other.
    str account_name_text(int account) { return account == anna ? str("100") : str("other"); }
    str content(const std::string& xml) { return t(xml); }
};

// Builds a connection element with a prefix on the outer tag and on callID but none on deviceID. A
// handler that accepts it must therefore compare names without regard to the prefix.
std::string connection(const char* name, const char* cid, const char* device) {
    return std::string("<csta:") + name + "><csta:callID>" + cid + "</csta:callID><deviceID>" + device +
           "</deviceID></csta:" + name + ">";
}

// Runs the handlers that act on an existing leg through their success and refusal cases. The
// accounts column is the login's reach: an empty set is a tenant-wide login, while a set holding
// anna refuses bert's device even though his leg b@x exists on the same call.
TEST_F(csta_calls_test, call_control_table) {
    int c = call(tenant);
    int a = leg(c, anna, "a@x");
    int b = leg(c, bert, "b@x");
    // The handlers share one signature, so a row can hold a plain function pointer. The reply
    // column serves two uses: an error value when the reply has an operation element, and
    // otherwise the name of the one empty element the body must consist of.
    struct row {
        const char* what;
        int_set accounts;
        void (*handler)(int, const int_set&, const str&, const str&, str&);
        std::string xml;
        const char* reply;   // the response element, or the error value
    } rows[] = {
        {"deviceID with a domain part", int_set(), csta_hold_call, connection("callToBeHeld", "a@x", "100@elsewhere"), "HoldCallResponse"},
        {"another extension's device", int_set(anna), csta_hold_call, connection("callToBeHeld", "b@x", "20"), "invalidCallID"},
        {"tenant-wide login", int_set(), csta_retrieve_call, connection("callToBeRetrieved", "b@x", "20"), "RetrieveCallResponse"},
        {"unknown call", int_set(), csta_clear_connection, connection("connectionToBeCleared", "none", "100"), "invalidCallID"},
        {"alternate, active device unknown", int_set(), csta_alternate_call,
         connection("heldCall", "a@x", "100") + connection("activeCall", "b@x", "999"), "invalidDeviceID"},
        {"alternate, callID without leg", int_set(), csta_alternate_call,
         connection("heldCall", "zz", "100") + connection("activeCall", "b@x", "20"), "invalidCallID"},
        {"answer, unknown user", int_set(), csta_answer_call, connection("callToBeAnswered", "a@x", "999"), "invalidDeviceID"},
        {"answer, no such call", int_set(), csta_answer_call, connection("callToBeAnswered", "q@x", "100"), "invalidCallID"},
        {"generate digits", int_set(), csta_not_supported, "", "serviceNotSupported"},
    };
    // The rows share one call with two legs, so the first row has already put a@x on hold when the
    // later ones run. The refusal rows name a missing call or device, so they do not depend on
    // that state.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        str reply;
        r.handler(tenant, r.accounts, header(), content(r.xml), reply);
        // Bytes 4 to 7 carry the invoke ID. It is checked for refusals as well, since a client
        // matches a reply to its request by this value.
        EXPECT_EQ(s(reply.substr(4, 4)), "0042");
        std::string e = operation(reply);
        // A positive reply is compared whole, including the CRLF after the XML declaration and the
        // ed4 namespace, so an extra element or a changed line end fails here.
        if (e.empty()) EXPECT_EQ(body(reply), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + std::string(r.reply) +
                                                   " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>");
        else EXPECT_EQ(e, r.reply);
    }
    (void)a;
    (void)b;
}

// A hold request on a leg that is already holding takes it back to connected. Clearing one
// connection releases the entire call, with bert's leg, through a single hangup of the call row.
TEST_F(csta_calls_test, hold_toggles_and_clear_releases_everybody) {
    int c = call(tenant);
    int a = leg(c, anna, "a@x", "holding");
    leg(c, bert, "b@x");
    str reply;
    log_clear();
    csta_hold_call(tenant, int_set(), header(), content(connection("callToBeHeld", "a@x", "100")), reply);
    EXPECT_EQ(s(legs.get(a, leg_col::state)), "connected");
    // No port has the key stored in the leg, so the attempt to send the talk notification ends in
    // this log line. The line is the test's evidence that the notification was tried for exactly
    // this leg.
    EXPECT_TRUE(test_log::logged("Notify talk: Did not find call-id " + std::to_string(1000 + a)));
    csta_clear_connection(tenant, int_set(), header(), content(connection("connectionToBeCleared", "a@x", "100")), reply);
    // Has to be an ASSERT: the next lines index the first entry, which does not exist if no hangup
    // was recorded.
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(hangups[0].call, c);
    EXPECT_EQ(hangups[0].code, 486);
    EXPECT_EQ(hangups[0].reason, "Busy Here");
    EXPECT_FALSE(hangups[0].immediate);
}

// An answer request names one ringing leg, r1@x, but reaches the device's other ringing leg in the
// call too, as when two phones ring for one extension. A call inside an IVR node cannot be
// answered through the node's number.
TEST_F(csta_calls_test, answer_sends_talk_to_every_ringing_leg_and_nodes_keep_their_calls) {
    int c = call(tenant);
    leg(c, bert, "caller@x");
    int r1 = leg(c, anna, "r1@x", "ringing");
    int r2 = leg(c, anna, "r2@x", "ringing");
    str reply;
    log_clear();
    csta_answer_call(tenant, int_set(), header(), content(connection("callToBeAnswered", "r1@x", "100")), reply);
    EXPECT_TRUE(has(reply, "AnswerCallResponse"));
    EXPECT_TRUE(test_log::logged("Notify talk: Did not find call-id " + std::to_string(1000 + r1)));
    EXPECT_TRUE(test_log::logged("Notify talk: Did not find call-id " + std::to_string(1000 + r2)));
    // The call is run by node 801 and the request names node 800. The reply is invalidDeviceID and
    // the log names 800, so a call held by one node is not handed over through another.
    int nc = call(tenant, node2);
    leg(nc, 0, "n@x");
    csta_answer_call(tenant, int_set(), header(), content(connection("callToBeAnswered", "n@x", "800")), reply);
    EXPECT_EQ(operation(reply), "invalidDeviceID");
    EXPECT_TRUE(test_log::logged("AnswerCall could not find IVR node 800"));
}

// Covers the requests that start or redirect calls. Each refusal is checked before a success on
// the same call, which also shows that a refused request leaves the call usable for the next one.
TEST_F(csta_calls_test, origination_table) {
    str reply;
    // An extension without a registered phone: refused before any call object.
    for (const char* mode : {"doNotPrompt", "DONOTPROMPT", "prompt"}) {
        // The three modes differ in autoOriginate and in its letter case, yet give the same error,
        // because anna has no registration at all. The device is given as 100@tenant1 and the log
        // line names the user and the domain separately.
        csta_make_call(tenant, int_set(), header(),
                       content(std::string("<callingDevice>100@tenant1</callingDevice><calledDirectoryNumber>20"
                                           "</calledDirectoryNumber><autoOriginate>") + mode + "</autoOriginate>"),
                       reply);
        EXPECT_EQ(operation(reply), "invalidDeviceState");
    }
    // Three attempts must leave no call object behind. A row created before the registration check
    // would stay in the table with no leg that could ever end it.
    EXPECT_EQ(cobjs.size(), 0);
    EXPECT_TRUE(test_log::logged("User 100 in domain tenant1 is not registered"));
    // The login covers bert alone, so calling from 100 is refused as an unknown device. This
    // differs from invalidDeviceState above, which the tenant-wide login got for the same
    // extension.
    csta_make_call(tenant, int_set(bert), header(), content("<callingDevice>100</callingDevice>"), reply);
    EXPECT_EQ(operation(reply), "invalidDeviceID");

    // Deflect with three legs: the highest other leg stays, the rest go.
    int c = call(tenant);
    int l1 = leg(c, anna, "d1@x");
    int l2 = leg(c, bert, "d2@x");
    int l3 = leg(c, bert, "d3@x");
    // An empty destination is refused before anything is redirected, so the same connection can be
    // deflected by the second request.
    csta_deflect_call(tenant, int_set(), header(),
                      content(connection("callToBeDiverted", "d1@x", "100") + "<newDestination></newDestination>"), reply);
    EXPECT_EQ(operation(reply), "invalidCalledDeviceID");
    csta_deflect_call(tenant, int_set(), header(),
                      content(connection("callToBeDiverted", "d1@x", "100") + "<newDestination>300</newDestination>"), reply);
    EXPECT_TRUE(has(reply, "DeflectCallResponse"));
    // l3 has the highest row number among the legs other than the deflected one, so it becomes the
    // primary leg. The deflected leg l1 carries the new destination in redirect and is marked as
    // redirected rather than hung up at once.
    EXPECT_EQ(s(cobjs.text(c, cobj_col::primary_leg)), std::to_string(l3));
    EXPECT_EQ(s(legs.get(l1, leg_col::redirect)), "300");
    EXPECT_EQ(s(legs.get(l1, leg_col::reason)), "redirected");
    (void)l2;

    // Single step on a lone leg: that leg stays, nothing is released; LF lines.
    int lone = call(tenant);
    int only = leg(lone, anna, "lone@x");
    csta_single_step_transfer_call(tenant, int_set(), header(),
                                   content(connection("activeCall", "lone@x", "100") + "<transferredTo></transferredTo>"),
                                   reply);
    EXPECT_EQ(operation(reply), "invalidCalledDeviceID");
    // The destination 20@x loses its domain part, which is why the reply names device 20 while the
    // callID is repeated unchanged.
    csta_single_step_transfer_call(tenant, int_set(), header(),
                                   content(connection("activeCall", "lone@x", "100") + "<transferredTo>20@x</transferredTo>"),
                                   reply);
    // This reply differs from the others in three ways that a client may depend on: plain LF line
    // ends, the ed2 namespace on the older host name, and a trailing line end after the last tag.
    EXPECT_EQ(body(reply), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SingleStepTransferCallResponse "
                           "xmlns=\"http://www.ecma.ch/standards/ecma-323/csta/ed2\">\n  <transferredCall>\n"
                           "    <callID>lone@x</callID>\n    <deviceID>20</deviceID>\n  </transferredCall>\n"
                           "</SingleStepTransferCallResponse>\n");
    // With a single leg in the call there is no other party to keep, so no primary leg may be
    // recorded.
    EXPECT_TRUE(!cobjs.has_value(lone, cobj_col::primary_leg));
    (void)only;

    // TransferCall: no user part, the held Call-ID escaped.
    EXPECT_EQ(s(csta_replaces_target(tenant, str("a b@c"))), "sip:tenant1?Replaces=a%20b%40c");
}

// Starts with the extension list and its split into segments, then asks for presence and agent
// states of an extension that has no registration and belongs to no queue.
TEST_F(csta_calls_test, directory_presence_and_agents) {
    std::map<str, int> devices;
    csta_extension_directory(tenant, devices);
    ASSERT_EQ(devices.size(), 2u);
    // The map is ordered by name as text, so 100 comes before 20 although it is the larger number.
    // The count of 2 also shows that the other tenant's 100 and the two IVR nodes are left out.
    EXPECT_EQ(s(devices.begin()->first), "100");   // by name: "100" before "20"
    std::vector<str> one = csta_switching_devices_bodies(str("X"), devices, csta_segment_limit);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(has(one[0], "<lastSegment>true</lastSegment><deviceList><device><deviceID>100</deviceID>"));
    EXPECT_LT(s(one[0]).find(">100<"), s(one[0]).find(">20<"));
    // Segments: each within the limit, same cross-reference, only the last true.
    std::map<str, int> many;
    // Forty names, d0 to d39, share one account because only the names and their number matter for
    // the split. With a limit of 700 characters they cannot fit into one or two bodies.
    for (int i = 0; i < 40; i++) many[str("d") + str(i)] = anna;
    std::vector<str> parts = csta_switching_devices_bodies(str("X"), many, 700);
    ASSERT_GT(parts.size(), 2u);
    for (size_t i = 0; i < parts.size(); i++) {
        // The limit covers the whole body with its XML around the devices, not the device list
        // alone. A client joins the segments by the cross-reference and stops at the one marked as
        // last, so a true too early would cut the list short.
        EXPECT_LE(parts[i].length(), 700);
        EXPECT_TRUE(has(parts[i], "<serviceCrossRefID>X</serviceCrossRefID>"));
        EXPECT_TRUE(has(parts[i], i + 1 == parts.size() ? "<lastSegment>true" : "<lastSegment>false"));
    }
    str reply, cross;
    // The request is answered in two stages: the reply carries a fresh 20-character
    // cross-reference, and the device list follows in separate frames built from that same value.
    csta_get_switching_function_devices(tenant, int_set(), header(), str(), reply, cross);
    EXPECT_EQ(cross.length(), 20);
    EXPECT_TRUE(has(reply, "encoding=\"utf-8\"") && has(reply, s(cross)));
    std::vector<str> queued = csta_queue_switching_devices(tenant, cross);
    ASSERT_EQ(queued.size(), 1u);
    // The device list is not the reply to a request, so its frames carry 9999 instead of the 0042
    // of the request.
    EXPECT_EQ(s(queued[0].substr(4, 4)), "9999");

    // An extension without a registration counts as offline and therefore as not available, while
    // busy and dnd stay false.
    csta_get_presence_state(tenant, int_set(), header(), content("<device>100</device>"), reply);
    EXPECT_TRUE(has(reply, "<available>false</available>\r\n<busy>false</busy>\r\n<dnd>false</dnd>\r\n<offline>true</offline>"));
    // Without an acdGroup the entry has an empty agentInfo, and loggedOnState is false because the
    // extension is in no queue. Naming a group that does not exist is an error rather than an
    // empty result.
    csta_get_agent_state(tenant, int_set(), header(), content("<device>100</device>"), reply);
    EXPECT_TRUE(has(reply, "<agentStateList><agentStateEntry><agentID>100</agentID><loggedOnState>false</loggedOnState>"
                           "<agentInfo></agentInfo></agentStateEntry></agentStateList>"));
    csta_get_agent_state(tenant, int_set(), header(), content("<device>100</device><acdGroup>nope</acdGroup>"), reply);
    EXPECT_EQ(operation(reply), "invalidAgentGroup");
    // The queue name holds characters that XML must escape. The request's q&amp;&lt;1 has to be
    // decoded to find the queue q&<1, and the name has to be escaped again in the reply. A handler
    // that skips either step fails here.
    int q = account_rows::add_account(tenant, "acds", acds::rows.new_row(false), {"q&<1"});
    csta_get_agent_state(tenant, int_set(), header(), content("<device>100</device><acdGroup>q&amp;&lt;1</acdGroup>"), reply);
    EXPECT_TRUE(has(reply, "<agentInfoItem><acdGroup>q&amp;&lt;1</acdGroup><agentState>agentNull</agentState></agentInfoItem>"));
    (void)q;
}

// Plays prompts into an IVR node's call, then into an extension's call, and finally tries a call
// of the other tenant. Which legs hear the prompt depends on whether the device is a node or an
// extension.
TEST_F(csta_calls_test, play_message_table) {
    int m = monitor(node);
    int ivr = call(tenant, node);
    // Two legs share one Call-ID and have no account, so a lookup that stopped at the first match
    // would leave the second without the prompt.
    int i1 = leg(ivr, 0, "ivr@x");
    int i2 = leg(ivr, 0, "ivr@x");
    str reply;
    // The prompt list is split at blanks. One entry climbs out with .. and one is an absolute
    // path, so welcome alone may reach the play hook, while the other two must not stop it from
    // being played.
    std::string play = "<csta:overConnection><callID>ivr@x</callID><deviceID>800</deviceID></csta:overConnection>"
                       "<extensions.playMessage>welcome ../../etc/passwd /abs</extensions.playMessage>"
                       "<messageToBePlayed>M1</messageToBePlayed><termination>DTMFdigitDetected</termination>";
    csta_play_message(tenant, int_set(), header(), content(play), reply);
    EXPECT_EQ(body(reply), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PlayMessageResponse "
                           "xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\"/>");
    // Exactly one entry for each leg: the two paths outside the audio folders leave nothing in
    // played, and the refusal shows up in the log instead.
    EXPECT_EQ(played, (std::vector<std::string>{std::to_string(1000 + i1) + ":welcome", std::to_string(1000 + i2) + ":welcome"}));
    EXPECT_TRUE(test_log::logged("PlayMessage prompt ../../etc/passwd not played: outside the audio folders"));
    // The message ID is kept in the monitor of the node, under m. DTMF handling is switched on for
    // the call because the termination asked for a stop on a digit; the later request with another
    // termination leaves that cell empty.
    EXPECT_EQ(s(csta_sessions.get(m, str("m"))), "M1");
    EXPECT_EQ(s(cobjs.get(ivr, cobj_col::dtmf_handling)), "true");

    // An extension's call: the others hear it, and a barged call too; no DTMF stop.
    played.clear();
    int c = call(tenant);
    int own = leg(c, anna, "e@x");
    int far = leg(c, bert, "f@x");
    int watched = call(tenant);
    int w1 = leg(watched, bert, "w@x");
    // anna's leg listens in on w1, a leg of a different call, in barge mode. The prompt therefore
    // goes to the far leg of her own call and also to w1, but not to her own leg.
    legs.set(own, leg_col::listen_mode, str("barge"));
    legs.set(own, leg_col::listened_leg, w1);
    csta_play_message(tenant, int_set(), header(),
                      content("<overConnection><callID>e@x</callID><deviceID>100</deviceID></overConnection>"
                              "<extensions.playMessage>p1</extensions.playMessage><termination>other</termination>"),
                      reply);
    EXPECT_EQ(played, (std::vector<std::string>{std::to_string(1000 + far) + ":p1", std::to_string(1000 + w1) + ":p1"}));
    EXPECT_TRUE(cobjs.get(c, cobj_col::dtmf_handling).empty());
    // Another tenant's call of the same Call-ID is not reached.
    played.clear();
    int foreign_call = call(other);
    leg(foreign_call, foreign, "g@x");
    leg(foreign_call, 0, "g2@x");
    // Device 100 exists in both tenants, so the number alone is no obstacle. The Call-ID g@x
    // belongs to a leg of the other tenant, and nothing may be played there on behalf of this one.
    csta_play_message(tenant, int_set(), header(),
                      content("<overConnection><callID>g@x</callID><deviceID>100</deviceID></overConnection>"
                              "<extensions.playMessage>p1</extensions.playMessage>"),
                      reply);
    EXPECT_TRUE(played.empty());
    // The same Call-ID asked for through the tenant's own node 800 is an error rather than a
    // request without effect, and still nothing is played.
    csta_play_message(tenant, int_set(), header(),
                      content("<overConnection><callID>g@x</callID><deviceID>800</deviceID></overConnection>"
                              "<extensions.playMessage>p1</extensions.playMessage>"),
                      reply);
    EXPECT_EQ(operation(reply), "invalidCallID");
    EXPECT_TRUE(played.empty());
}

// An account ID is not the row number in the settings table. The users table holds that row in its
// id column, so settings written straight into the extensions table have to go through this step.
int setting_row(int account) { return users::rows.get(account, users::id).to_int(); }

// Checks message waiting, forwarding and do-not-disturb by writing settings and reading them back
// through the CSTA requests. Settings made early in the test stay in force unless a later line
// changes them.
TEST_F(csta_calls_test, features_table) {
    int row = setting_row(anna);
    auto set = [&](column c, const char* v) { extensions::rows.set(row, c, str(v), false, false); };
    str reply;
    // The indicator counts as on when the number before the slash is above zero: 3/5 is on and 0/4
    // is off. An empty text and x/y give no number and are reported as off instead of failing.
    for (auto [indicator, on] : std::vector<std::pair<const char*, const char*>>{{"3/5", "true"}, {"0/4", "false"},
                                                                                 {"", "false"}, {"x/y", "false"}}) {
        set(extensions::vm_indicator, indicator);
        csta_get_mwi(tenant, int_set(), header(), content("<device>100</device>"), reply);
        EXPECT_TRUE(has(reply, std::string("\r\n<messageWaitingOn>") + on + "</messageWaitingOn>\r\n")) << indicator;
    }
    set(extensions::cfa, "300");
    set(extensions::cfr, "400");
    set(extensions::cfb, "500");
    // cfa, cfr and cfb are set together, yet the list has a single forwardImmediate item with the
    // target of cfr. An immediate forward hides the busy one, since a call would never get as far
    // as finding the line busy.
    csta_get_forwarding(tenant, int_set(), header(), content("<device>100</device>"), reply);
    EXPECT_TRUE(has(reply, "<forwardingList><forwardListItem><forwardingType>forwardImmediate</forwardingType>"
                           "<forwardStatus>true</forwardStatus><forwardDN>400</forwardDN></forwardListItem></forwardingList>"));
    set(extensions::cfa, "");
    set(extensions::cfr, "");
    set(extensions::cfn, "200");
    set(extensions::cfn_timeout, "20");
    // Rings come from the timeout in steps of 6 seconds plus one: 20 / 6 is 3 in whole numbers,
    // and one more makes 4. An empty timeout counts as 0 and gives 1 ring.
    EXPECT_EQ(csta_forward_items(anna).back().rings, 4);
    set(extensions::cfn_timeout, "");
    EXPECT_EQ(csta_forward_items(anna).back().rings, 1);

    int m = monitor(anna);
    (void)m;
    csta_set_forwarding(tenant, int_set(), header(),
                        content("<device>100</device><forwardingType>forwardNoAns</forwardingType><activateForward>true"
                                "</activateForward><forwardDN>200</forwardDN><ringCount>3</ringCount>"),
                        reply, nullptr);
    EXPECT_TRUE(has(reply, "SetForwardingResponse"));
    // Setting goes the other way without the extra ring: 3 rings are stored as 3 * 6 = 18 seconds.
    // Reading back gives 18 / 6 + 1 = 4, so a client does not get back the count it sent.
    EXPECT_EQ(s(account_setting(anna, str("cfn_timeout"))), "18");
    EXPECT_EQ(csta_forward_items(anna).back().rings, 4);
    // The ring count is kept within 0 to 999 before it is multiplied: -5 becomes 0, and 1000
    // becomes 999, stored as 5994 seconds. The twenty-digit count lands on the same upper limit,
    // so a number too large for an integer must not wrap around.
    for (auto [count, seconds] : std::vector<std::pair<const char*, const char*>>{
             {"-5", "0"}, {"1000", "5994"}, {"99999999999999999999", "5994"}}) {
        csta_set_forwarding(tenant, int_set(), header(),
                            content(std::string("<device>100</device><forwardingType>forwardNoAns</forwardingType>"
                                                "<activateForward>true</activateForward><forwardDN>200</forwardDN>"
                                                "<ringCount>") + count + "</ringCount>"),
                            reply, nullptr);
        EXPECT_EQ(s(account_setting(anna, str("cfn_timeout"))), seconds) << count;
    }
    csta_set_forwarding(tenant, int_set(), header(),
                        content("<device>100</device><forwardingType>ForwardBusy</forwardingType><activateForward>true"
                                "</activateForward><forwardDN>9</forwardDN>"),
                        reply, nullptr);
    // Forwarding types are compared with their letter case, so ForwardBusy is refused although
    // forwardBusy is known.
    EXPECT_EQ(operation(reply), "invalidForwardingType");
    csta_set_forwarding(tenant, int_set(), header(),
                        content("<device>100</device><forwardingType>forwardBusy</forwardingType><activateForward>TRUE"
                                "</activateForward><forwardDN>9</forwardDN>"),
                        reply, nullptr);
    // cfb has held 500 since the start of the test. TRUE in capitals does not count as true, so
    // the request switches the forward off and empties the setting instead of storing 9.
    EXPECT_TRUE(account_setting(anna, str("cfb")).empty());
    // The domain part of 100@other is ignored, as in the call requests, so the device resolves to
    // anna. The refusal comes from the login, which covers bert alone.
    csta_get_dnd(tenant, int_set(bert), header(), content("<device>100@other</device>"), reply);
    EXPECT_EQ(operation(reply), "invalidDeviceID");
}

TEST_F(csta_calls_test, changes_made_elsewhere_reach_the_monitors) {
    // Kept across runs in the same process, so a repeated run of this test does not start the
    // feature handling a second time and leave it registered twice.
    static bool started = false;
    if (!started) csta_features_start();
    started = true;
    monitor(anna);
    log_clear();
    // The setting is changed through the account layer and not by a CSTA request. The notice must
    // still reach the monitor of the extension, or a client would go on showing the old forward.
    account_set_setting(anna, str("cfb"), str("300"));
    EXPECT_TRUE(test_log::logged("notifying the cfb=300 for 100"));
}

// The first call has no monitor to tell and must not log. The same call after a monitor was added
// does, which shows that the monitor makes the difference. An empty value is written as the word
// empty in the line.
TEST_F(csta_calls_test, notifier_reaches_monitors_only_when_there_are_some) {
    log_clear();
    csta_notify_setting(tenant, anna, str("cfn"), str());
    EXPECT_FALSE(test_log::logged("notifying the cfn=empty for 100"));
    monitor(anna);
    csta_notify_setting(tenant, anna, str("cfn"), str());
    EXPECT_TRUE(test_log::logged("notifying the cfn=empty for 100"));
    csta_notify_setting(tenant, anna, str("REGISTER"), str("false"));
    EXPECT_TRUE(test_log::logged("notifying the REGISTER=false for 100"));
}

// Sends whole SOAP envelopes for three kinds of web session and checks that the answer depends on
// who is signed in. A user reaches just his own extension and calls, a tenant administrator
// reaches the tenant, and a session without a level gets no answer.
TEST_F(csta_calls_test, soap_requests_act_for_their_session) {
    web_session user;
    user.level = session_level_user;
    user.id = bert;
    user.attributes[str("domain")] = str(tenant);
    web_session admin;
    admin.level = session_level_tenant;
    admin.attributes[str("domain")] = str(tenant);
    web_session none;
    int c = call(tenant);
    leg(c, anna, "s@x");
    int foreign_call = call(other);
    // part is a piece of text the reply must contain. An empty part has a meaning of its own: the
    // request is not answered, so the reply must be empty and the status stays at the 200 set
    // before the call.
    struct row {
        const char* what;
        web_session* session;
        std::string request;
        int status;
        const char* reason;
        const char* part;
    } rows[] = {
        {"dnd of an account", &admin, "<getdonotdisturb><device>100</device></getdonotdisturb>", 200, "Ok",
         "<csta:doNotDisturbOn>false</csta:doNotDisturbOn>"},
        {"dnd of nobody", &admin, "<getdonotdisturb><device>999</device></getdonotdisturb>", 500, "invalidDeviceID",
         "<csta:operation>invalidDeviceID</csta:operation>"},
        {"a colleague's dnd", &user, "<getdonotdisturb><device>100</device></getdonotdisturb>", 500, "invalidDeviceID",
         "invalidDeviceID"},
        {"own dnd", &user, "<getdonotdisturb><device>20</device></getdonotdisturb>", 200, "Ok", "GetDoNotDisturbResponse"},
        {"dial from a colleague", &user, "<MakeCall><callingDevice>100</callingDevice><calledDirectoryNumber>20"
                                         "</calledDirectoryNumber></MakeCall>", 500, "Internal Server Error", "invalidCalledDeviceID"},
        {"unknown Call-ID", &admin, "<ClearCall><callToBeCleared>nope</callToBeCleared></ClearCall>", 500,
         "Internal Server Error", "invalidConnectionIdentifier"},
        {"another tenant's call", &admin, "<ClearCall><callToBeCleared>obj" + std::to_string(foreign_call) +
                                              "</callToBeCleared></ClearCall>", 500, "Internal Server Error",
         "invalidConnectionIdentifier"},
        {"a call the user is not in", &user, "<ClearCall><callToBeCleared>obj" + std::to_string(c) +
                                                 "</callToBeCleared></ClearCall>", 500, "Internal Server Error",
         "invalidConnectionIdentifier"},
        {"not signed in", &none, "<getdonotdisturb><device>100</device></getdonotdisturb>", 200, "", ""},
        {"unknown forwarding type", &admin, "<setforwarding><device>100</device><forwardingType>x</forwardingType>"
                                            "</setforwarding>", 500, "invalidForwardingType", "invalidForwardingType"},
        {"forwarding with items", &admin, "<setforwarding><device>100</device><forwardingType>forwardNoAns"
                                          "</forwardingType><activateForward>true</activateForward><forwardDN>7"
                                          "</forwardDN><ringCount>4</ringCount></setforwarding><getforwarding><device>"
                                          "100</device></getforwarding>", 200, "Ok",
         "<csta:forwardListItem><csta:forwardingType>forwardNoAns</csta:forwardingType><csta:forwardStatus>true"
         "</csta:forwardStatus><csta:forwardDN>7</csta:forwardDN><csta:ringCount>5</csta:ringCount></csta:forwardListItem>"},
        {"name not matched", &admin, "<CreateTenant><Name>x</Name></CreateTenant>", 200, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        int status = 200;
        str reason, reply;
        // The envelope carries an XML declaration, a comment, a namespace prefix and an empty
        // header, which the dispatcher must pass over before it reaches the request in the body. A
        // row with two requests, the forwarding one, puts both into the same body, and its
        // expected part comes from the second: 4 rings are stored as 24 seconds and read back as
        // 5.
        soap_request_dispatch(*r.session, t("<?xml version=\"1.0\"?><!-- c --><s:Envelope xmlns:s=\"x\"><s:Header/>"
                                            "<s:Body>" + r.request + "</s:Body></s:Envelope>"),
                              status, reason, reply);
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(s(reason), r.reason);
        if (*r.part) EXPECT_TRUE(has(reply, r.part)) << s(reply);
        else EXPECT_TRUE(reply.empty());
    }
    // Several rows tried to clear calls that are unknown, foreign or not the user's own. An error
    // reply would not be enough, since the release could have happened before it, so the hook must
    // have seen nothing.
    EXPECT_TRUE(hangups.empty());
    int status = 200;
    str reason, reply;
    // A body without an envelope around it is refused as Not Implemented, even for an
    // administrator. The second request shows that the element name must match as a whole, because
    // EnvelopeX begins with the right word.
    soap_request_dispatch(admin, t("<s:Body/>"), status, reason, reply);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(s(reason), "Not Implemented");
    status = 200;
    soap_request_dispatch(admin, t("<s:EnvelopeX><s:Body><getdonotdisturb><device>100</device></getdonotdisturb>"
                                   "</s:Body></s:EnvelopeX>"), status, reason, reply);
    EXPECT_EQ(status, 500);
}

// Reads and writes table rows through the generic SOAP requests as root, follows one new domain
// from creation to deletion, and checks the masking of request bodies.
TEST_F(csta_calls_test, generic_table_requests) {
    web_session root;
    root.level = session_level_root;
    root.attributes[str("domain")] = str(tenant);
    web_session admin;
    admin.level = session_level_tenant;
    // Returns just the reply text. A request that is not answered yields an empty string, which is
    // how the tenant administrator's refusal is recognised further down.
    auto run = [&](web_session& session, const std::string& request) {
        int status = 200;
        str reason, reply;
        soap_request_dispatch(session, t("<Envelope><Body>" + request + "</Body></Envelope>"), status, reason, reply);
        return s(reply);
    };
    // Has to be read before the row is made, since the test predicts from it which index the reply
    // will name.
    int next = domains::rows.next_id();
    // Index 0 asks for a new row. The display name arrives escaped as A &amp; B and must be stored
    // decoded, while the later read must escape it again.
    std::string created = run(root, "<x:dbset><Table>domains</Table><Index>0</Index><Column><Name>name</Name><Value>"
                                    "new.test</Value></Column><Column><Name>display</Name><Value>A &amp; B</Value></Column>"
                                    "</x:dbset>");
    EXPECT_NE(created.find("<sns:DBSetResponse><Index>" + std::to_string(next) + "</Index></sns:DBSetResponse>"),
              std::string::npos) << created;
    EXPECT_EQ(s(domains::rows.get(next, domains::display)), "A & B");
    // name is asked for twice, before and after display. The reply keeps the order and the
    // repetition of the request, so its end is display followed by name.
    std::string got = run(root, "<p:dbget><Table>domains</Table><Index>" + std::to_string(next) + "</Index><Column><Name>"
                                "name</Name></Column><Column><Name>display</Name></Column><Column><Name>name</Name>"
                                "</Column></p:dbget>");
    EXPECT_NE(got.find("<Column><Name>display</Name><Value>A &amp; B</Value></Column><Column><Name>name</Name><Value>"
                       "new.test</Value></Column></sns:DBGetResponse>"), std::string::npos) << got;
    // An administrator of a tenant gets nothing from the generic table requests, not even an index
    // list.
    EXPECT_EQ(run(admin, "<DBIndex><Table>domains</Table></DBIndex>"), "");
    // The last element that is answered gives the reply, whatever follows it.
    EXPECT_NE(run(root, "<Nothing/><DBIndex><Table>domains</Table></DBIndex>").find("<Index>"), std::string::npos);
    EXPECT_NE(run(root, "<DBIndex><Table>domains</Table></DBIndex><Nothing/>").find("<Index>"), std::string::npos);
    // A new SIP password reaches the account's live registrations; "Password" is another column.
    registrations_update_credentials.provide(record_refresh);
    // DBSet works on rows of the extensions table, while the refresh hook is given an account. The
    // two numbers need not be equal, and the check on refreshed expects the account.
    int row = users::rows.get(anna, users::id).to_int();
    for (const char* column : {"Password", "password"})
        run(root, "<DBSet><Table>extensions</Table><Index>" + std::to_string(row) + "</Index><Column><Name>" + column +
                      "</Name><Value>n3w</Value></Column></DBSet>");
    registrations_update_credentials.provide(nullptr);
    // Two writes were made but one refresh is expected: the column name is compared with its
    // letter case, and password is the one that holds the SIP password.
    EXPECT_EQ(refreshed, std::vector<int>{anna});
    EXPECT_EQ(s(extensions::rows.get(row, extensions::password)), "n3w");
    // A DBSet with an index but without a single column deletes the row. A client that leaves out
    // the columns by mistake therefore loses the record.
    run(root, "<DBSet><Table>domains</Table><Index>" + std::to_string(next) + "</Index></DBSet>");
    EXPECT_FALSE(domains::rows.exists(next));
    // Masking covers two shapes: a Column pair whose Name is a password column, where the Value is
    // hidden, and elements that are themselves named like a password, a PIN or email_pass. The
    // mask has eight stars for any value, so the one-character PIN does not show its length.
    EXPECT_EQ(s(soap_masked_body(str("<E><Body><DBSet><Column><Name>password</Name><Value>s3cret</Value></Column>"
                                     "<Password>p</Password><MailboxPin>1</MailboxPin><email_pass>e</email_pass>"
                                     "</DBSet></Body></E>"))),
              "<E><Body><DBSet><Column><Name>password</Name><Value>********</Value></Column><Password>********</Password>"
              "<MailboxPin>********</MailboxPin><email_pass>********</email_pass></DBSet></Body></E>");
}

}  // namespace

}  // namespace csta_calls_test
