// Feature codes that change an account: the switch rows with their activity
// log, forwarding, do-not-disturb, the address-book and caller-ID lists,
// recordings, redirection, recording descriptors, agent codes, categories,
// the outgoing number and the transfer of the held call; and the forwarding
// policy with its dial-plan floor.
#include "clients/webclient.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/attendants.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/emails.h"
#include "config/columns/extlog.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/users.h"
#include "config/feature_codes.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/codes/code_operations.h"
#include "features/codes/recordings.h"
#include "features/codes/redirection.h"
#include "features/codes/starcode_call.h"
#include "features/do_not_disturb.h"
#include "features/forward_permission.h"
#include "storage/disk_table.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "tests/common/call_cells.h"
#include "tests/common/loopback.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace account_codes_test {

namespace {

// Dials feature codes as extension 100 and checks what they change. The fixture loads the tenant's
// default codes, pins the processor's clock and creates a call owned by 100; match sends a dialled
// text through starcode_call::match_code and returns the resulting phase as text. Effects are then
// read back from settings, table rows and the activity log. Other tests skip the dialling and call
// the operations behind the codes directly, such as account_set_dnd, redirection_set and
// recording_step.
usec_time pinned;
// The processor's clock is a plain function that cannot capture anything, so the time it returns
// lives beside it. A fixed time makes ages such as 300 and 301 seconds exact.
usec_time pinned_now() { return pinned; }
// Turns a str into a std::string, for comparing and for readable failure output.
std::string T(const str& s) { return test_log::text(s); }

class account_codes_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
    int user = 0, other = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        pinned = usec_time::from_seconds(1700000000);
        starcode_set_clock(pinned_now);
        // The codes dialled in the tests, such as *67 or *98, come from these defaults; a test
        // that changes one puts it back if it needs the code later.
        domain_set_default_codes(tenant);
        // Connects the real forwarding policy, so the codes are refused or accepted by the same
        // rules that forward_permitted is tested for directly.
        call_forward_permitted.provide(forward_permitted);
        user = add_extension({"100"});
        other = add_extension({"101"});
        call = add_call("starcode");
        leg = add_leg(call, 7, user, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        // The codes act for this account: a code without an extension number changes the settings
        // of 100.
        cobjs.set(call, cobj_col::app_account, user);
    }
    void TearDown() override {
        // The clock and the policy are set globally, so both are taken out again before the next
        // test runs.
        starcode_set_clock(nullptr);
        call_forward_permitted.provide(nullptr);
        calls_test::TearDown();
    }
    // Matches one dialled text and returns the phase it leads to. The handler is local, so its
    // three working texts are copied to last_i1, last_i2 and last_i3 before it goes. With pin_done
    // false the code may answer "pin" instead of running.
    std::string match(const std::string& dial, bool pin_done = true) {
        starcode_call v(*cobjs.record(call));
        starcode_phase r = v.match_code(str(dial.c_str()), pin_done);
        last_i1 = T(v.keyed);
        last_i2 = T(v.item);
        last_i3 = T(v.party);
        v.call = 0;
        return T(starcode_phase_text(r));
    }
    std::string setting(int account, const char* name) { return T(account_setting(account, str(name))); }
    // Looks for an exact text among the account's log rows. An older row counts as well, so the
    // texts checked contain the code as dialled, which tells one step from another.
    bool activity(int account, const std::string& text) {
        for (int id : extlog::rows.find_all(extlog::u, str(account)))
            if (T(extlog::rows.get(id, extlog::m)) == text) return true;
        return false;
    }
    // Lets members use a permission toward a scope. Both are JSON texts: a list is
    // {"specific":["100"]}, while the scope "all" is a JSON string and keeps its quotes. The cache
    // is rebuilt after both rows are written, since it could not contain them sooner.
    void grant(const char* members, const char* permission, const char* scope) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::name, str(permission), false, false);
        groups::rows.set(g, groups::members, str(members), true, false);
        int p = group_permissions::rows.new_row(false);
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str(scope), true, false);
        group_cache_rebuild(tenant);
    }
    int add_typed(table& rows, const char* type, const char* name) { return add_account(rows, type, {name}); }
    // Queues, hunt groups and attendants have a row in a table of their own besides the account.
    // The account's id cell holds that row's number, so columns such as acds::flag must be read at
    // row_of(account) and not at the account.
    int row_of(int account) { return users::rows.get(account, users::id).to_int(); }
    // The tenant's plan sends numbers starting with 1 or 4 to a trunk: a
    // forward reaches no number the forwarding account could not dial.
    void route_outside_numbers() {
        int trunk = add_gateway_trunk("T", "gw.example.com");
        int plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
        dial_plan::rows.set(plan, dial_plan::name, str("tenant"), false, false);
        for (const char* pattern : {"1*", "4*"}) {
            int rule = dial_plan_entry::rows.new_row(false);
            // The rule names its plan by row id; that is how the two patterns become part of one
            // plan.
            dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
            dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str(pattern), false, false);
            dial_plan_entry::rows.set(rule, dial_plan_entry::trunk, str(trunk), false, false);
            dial_plan_entry::rows.set(rule, dial_plan_entry::preference, str("10"), false, false);
        }
        // Makes the plan the tenant's default, for accounts without a plan of their own. With it
        // 1555 goes out through "1*", while 5551234 matches neither pattern.
        tenant_set("default_dialplan", std::to_string(plan).c_str());
    }
    std::string last_i1, last_i2, last_i3;
};

TEST_F(account_codes_test, simple_switch_rows) {
    type_set(user, "email_address", "ann@example.com");
    struct row {
        const char* dial;
        const char* result;
        const char* setting;
        const char* value;
        const char* activity;
    } rows[] = {
        {"*67", "bcide", "block_cid", "true", "Block caller-ID (*67) is on"},
        {"*68", "bcidd", "block_cid", "false", "Block caller-ID (*68) is off"},
        {"*72", "cfad", "cfa", "", "Call forward off (*72)"},
        {"*74", "cfbd", "cfb", "", "Call forward on busy off (*74)"},
        {"*76", "cfnd", "cfn", "", "Call forward on no answer off (*76)"},
        {"*88", "banoe", "anonymous", "true", "Block anonymous calls on (*88)"},
        {"*89", "banod", "anonymous", "false", "Block anonymous calls off (*89)"},
        {"*95", "vme", "email_vmail", "attach", "Activate voicemail (*95)"},
        {"*96", "vmd", "email_vmail", "none", "Deactivate voicemail (*96)"},
        {"*99", "clrvm", "vm_indicator", "", "Clear VM indicator (*99)"},
    };
    for (const row& r : rows) {
        // No code in the table writes "x", so an expected empty or "false" value proves that the
        // code changed the setting.
        type_set(user, r.setting, "x");
        EXPECT_EQ(match(r.dial), r.result) << r.dial;
        EXPECT_EQ(setting(user, r.setting), r.value) << r.dial;
        EXPECT_TRUE(activity(user, r.activity)) << r.activity;
    }
    EXPECT_EQ(setting(user, "vmail_option"), "keep");
    // Voicemail by e-mail needs an address.
    type_set(user, "email_address", "");
    // The value is put back to "none" so that the refused code can be seen to leave it alone.
    type_set(user, "email_vmail", "none");
    EXPECT_EQ(match("*95"), "unavail");
    EXPECT_EQ(setting(user, "email_vmail"), "none");
}

TEST_F(account_codes_test, forwarding_codes) {
    route_outside_numbers();
    // Without a number the code goes to a phase of its own and the setting stays empty.
    EXPECT_EQ(match("*71"), "cfae");
    EXPECT_EQ(setting(user, "cfa"), "");
    // The dash is dropped from the number but kept in the log text. 102 is no extension here; the
    // route for "1*" is what makes it a possible destination.
    EXPECT_EQ(match("*71-102"), "cfae2");
    EXPECT_EQ(setting(user, "cfa"), "102");
    EXPECT_EQ(last_i1, "102");
    EXPECT_TRUE(activity(user, "Set call redirection (*71-102)"));
    // Forwarding to oneself switches it off.
    EXPECT_EQ(match("*71100"), "cfad");
    EXPECT_EQ(setting(user, "cfa"), "");
    EXPECT_TRUE(activity(user, "Call redirection (*71100)"));
    // The toggle: on with the number while off, off whatever follows while on.
    EXPECT_EQ(match("*607101"), "cfae2");
    EXPECT_EQ(setting(user, "cfa"), "101");
    // The forward is on now: 555 is ignored and the setting is emptied, not replaced.
    EXPECT_EQ(match("*607555"), "cfad");
    EXPECT_EQ(setting(user, "cfa"), "");
    EXPECT_EQ(match("*73101"), "cfbe2");
    EXPECT_EQ(setting(user, "cfb"), "101");
    EXPECT_EQ(match("*75"), "cfne");
    // A refused destination.
    type_set(user, "redirect_destination", "none");
    // The policy "none" refuses even 101, an extension that *73 accepted a moment ago, and the
    // setting for no answer stays empty.
    EXPECT_EQ(match("*75101"), "not_allowed");
    EXPECT_EQ(setting(user, "cfn"), "");
    EXPECT_TRUE(call_log_lines::logged("100 can not set call forward destination 101"));
}

TEST_F(account_codes_test, do_not_disturb_codes) {
    EXPECT_EQ(match("*78"), "dnde");
    EXPECT_EQ(setting(user, "dnd"), "true");
    EXPECT_TRUE(activity(user, "DND on (*78)"));
    // No duration is configured for the tenant, so DND gets this marker in place of a time.
    EXPECT_EQ(setting(user, "dnd_expiry"), ":eot");
    EXPECT_EQ(match("*79"), "dndd");
    EXPECT_EQ(setting(user, "dnd"), "false");
    // *606 is a toggle: DND was off after *79, so the first dial switches it on and the second
    // off.
    EXPECT_EQ(match("*606"), "dnde");
    EXPECT_EQ(match("*606"), "dndd");
    // Equal on and off codes toggle.
    tenant_set("code_dndd", "*78");
    // DND is off at this point. With one code for both directions the current state decides.
    EXPECT_EQ(match("*78"), "dnde");
    EXPECT_EQ(match("*78"), "dndd");
    // Gives the off code back its own digits, which the dials of *79 below rely on.
    tenant_set("code_dndd", "*79");
    // Without "mwi" the argument is ignored: the caller's own DND.
    EXPECT_EQ(match("*78101"), "dnde");
    EXPECT_EQ(setting(other, "dnd"), "");
    EXPECT_EQ(setting(user, "dnd"), "true");
    // "mwi" toward 101 only.
    grant("{\"specific\":[\"100\"]}", "mwi", "{\"specific\":[\"101\"]}");
    // 102 lies outside the scope, which makes it the example of an extension without the
    // permission.
    int third = add_extension({"102"});
    EXPECT_EQ(match("*78101"), "dnde");
    EXPECT_EQ(setting(other, "dnd"), "true");
    EXPECT_EQ(last_i1, "101");
    EXPECT_TRUE(activity(other, "DND on (*78101)"));
    // The digits 102 are ignored for want of "mwi" and the caller's own DND, still on from before,
    // goes off.
    EXPECT_EQ(match("*79102"), "dndd");
    EXPECT_EQ(setting(third, "dnd"), "");
    EXPECT_EQ(setting(user, "dnd"), "false");
    // A number that belongs to no account fails outright instead of falling back to the caller.
    EXPECT_EQ(match("*78999"), "unavail");
    EXPECT_TRUE(call_log_lines::logged("DND failed for *78999"));
    // The message light of another extension needs "mwi" toward it.
    EXPECT_EQ(match("*99102"), "not_allowed");
    EXPECT_EQ(match("*99101"), "clrvm");
    EXPECT_TRUE(activity(other, "Clear VM indicator (*99101)"));
}

TEST_F(account_codes_test, dnd_duration_and_expiry) {
    tenant_set("dnd_duration", "3600");
    // The expiry follows the real clock, not the pinned one, so it is checked against a window: at
    // least 3600 seconds after this moment and at most 3600 after the call returned.
    uint64_t before = usec_time::now().seconds();
    // The empty expiry text makes the tenant's dnd_duration of 3600 seconds count.
    account_set_dnd(user, str(), str("true"), str(), str(), str("555"));
    EXPECT_EQ(setting(user, "dnd"), "true");
    usec_time expiry = usec_time::from_seconds_text(account_setting(user, str("dnd_expiry")));
    EXPECT_GE(expiry.seconds(), before + 3600);
    EXPECT_LE(expiry.seconds(), usec_time::now().seconds() + 3600);
    // One account now waits for its DND to run out.
    EXPECT_EQ(dnd_statistics(), str("{\"dnd_timeouts\":1}"));
    // Called by hand in place of the timer. It switches DND off and the number of waiting
    // time-outs returns to 0.
    dnd_expired(user);
    EXPECT_EQ(setting(user, "dnd"), "false");
    EXPECT_EQ(dnd_statistics(), str("{\"dnd_timeouts\":0}"));
    // A forward the account may not use is dropped, DND still on.
    type_set(user, "redirect_destination", "internal");
    // "eot" takes the place of a time, so the tenant's duration is not used. The policy "internal"
    // refuses 5551234 as a forward and accepts 101 below.
    account_set_dnd(user, str(), str("true"), str(), str("eot"), str("5551234"));
    EXPECT_EQ(setting(user, "dnd"), "true");
    EXPECT_EQ(setting(user, "dnd_forward"), "");
    account_set_dnd(user, str(), str("true"), str(), str("eot"), str("101"));
    EXPECT_EQ(setting(user, "dnd_forward"), "101");
}

TEST_F(account_codes_test, forward_policy_and_dial_plan_floor) {
    route_outside_numbers();
    EXPECT_TRUE(forward_permitted(tenant, user, str("101")));
    tenant_set("e911", "911");
    // The tenant's emergency number is refused as a destination even with no restriction on the
    // account.
    EXPECT_FALSE(forward_permitted(tenant, user, str("911")));
    // The list is separated by spaces and compared as written: 456 is in it, +456 is not.
    type_set(user, "redirect_destination", "list:123 456");
    EXPECT_TRUE(forward_permitted(tenant, user, str("456")));
    EXPECT_FALSE(forward_permitted(tenant, user, str("+456")));
    type_set(user, "redirect_destination", "");
    type_set(user, "euse", "hotdesk");
    // For a "hotdesk" account even an extension of the tenant is refused, although the destination
    // policy is empty again.
    EXPECT_FALSE(forward_permitted(tenant, user, str("101")));
    type_set(user, "euse", "");
    // A plan that refuses 1900 numbers refuses them as a forward whatever the policy.
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    dial_plan::rows.set(plan, dial_plan::name, str("p"), false, false);
    int rule = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str("1900*"), false, false);
    // A dash in place of a trunk makes the rule refuse the numbers it matches.
    dial_plan_entry::rows.set(rule, dial_plan_entry::trunk, str("-"), false, false);
    dial_plan_entry::rows.set(rule, dial_plan_entry::preference, str("10"), false, false);
    user_set(user, "dial_plan", std::to_string(plan).c_str());
    // The plan is set on the user row and on the typed settings alike, so that the account's own
    // plan replaces the tenant's default.
    type_set(user, "dial_plan", std::to_string(plan).c_str());
    // The tenant's "1*" would let this number out, but the account's plan has "1900*" with the
    // dash, and the empty destination policy does not override it.
    EXPECT_FALSE(forward_permitted(tenant, user, str("19005551234")));
    // The plan has no rule for 101, yet the extension stays reachable as a forward.
    EXPECT_TRUE(forward_permitted(tenant, user, str("101")));
}

TEST_F(account_codes_test, caller_id_lists) {
    // An entry may carry a label before a colon. Here the number sought is the second entry and
    // has none; in the next line it stands behind "home:".
    EXPECT_TRUE(ani_list_contains(tenant, str("home:+4930123 +4930999"), str("+4930999")));
    EXPECT_TRUE(ani_list_contains(tenant, str("home:+4930123"), str("+4930123")));
    // One label is recognised, so with two colons the rest is not taken as the number.
    EXPECT_FALSE(ani_list_contains(tenant, str("a:b:+4930123"), str("+4930123")));
    // +4930999 stands in the list twice. Moving it to the front removes both and leaves one, while
    // the other entries keep their order and labels, including "a:b:c".
    user_set(user, "ani", "home:+4930123 +4930999 a:b:c +4930999");
    ani_list_make_first(tenant, user, str("+4930999"));
    EXPECT_EQ(T(users::rows.get(user, users::ani)), "+4930999 home:+4930123 a:b:c");
}

// The hook takes a plain function, so the calls it receives are collected outside the test; the
// test empties the list first.
std::vector<std::string> hotel_script_calls;
// Records tenant, account and time with spaces between. A cleared time leaves the entry ending in
// a space, which is what the bare prefix is compared with.
void hotel_script(int tenant, int account, const str& time) {
    hotel_script_calls.push_back(std::to_string(tenant) + " " + std::to_string(account) + " " + T(time));
}

TEST_F(account_codes_test, wakeup_time_format) {
    hotel_script_calls.clear();
    pms_script_wakeup.provide(hotel_script);
    // The last two digits are the minutes: "730" becomes 7:30 and "1330" becomes 13:30, without a
    // leading zero for the hour.
    EXPECT_EQ(T(wakeup_set_time(user, str("730"))), "7:30");
    EXPECT_EQ(setting(user, "wakeup"), "7:30");
    EXPECT_EQ(T(wakeup_set_time(user, str("1330"))), "13:30");
    // An empty time clears the setting and gives an empty text back.
    EXPECT_EQ(T(wakeup_set_time(user, str())), "");
    EXPECT_EQ(setting(user, "wakeup"), "");
    // The hook is global, so it is taken out before later tests can call it.
    pms_script_wakeup.provide(nullptr);
    // The hotel script hears of every time set and of the clearing, with an
    // empty time.
    std::string prefix = std::to_string(tenant) + " " + std::to_string(user) + " ";
    EXPECT_EQ(hotel_script_calls, (std::vector<std::string>{prefix + "7:30", prefix + "13:30", prefix}));
}

// The account's webhook goes before the tenant's; a cleared time calls the
// clearing hooks, without the time.
TEST_F(account_codes_test, wakeup_webhooks_set_and_clear) {
    int port = 0;
    // A local port to which the web client can connect. Nothing here accepts or answers, so the
    // requests stay pending and their paths can be read.
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // Builds the JSON setting for a webhook on that port; the braces in the path are placeholders
    // that the client side fills in.
    auto hook = [port](const char* path) {
        return "{\"url\":\"http://127.0.0.1:" + std::to_string(port) + path + "\"}";
    };
    user_set(user, "acturl_wakeupcall", hook("/own?t={wakeuptime}&e={extension}").c_str());
    tenant_set("acturl_wakeupcall", hook("/tenant?t={wakeuptime}").c_str());
    user_set(user, "acturl_clearwakeup", hook("/own-clear?e={extension}").c_str());
    tenant_set("acturl_clearwakeup", hook("/tenant-clear?d={domain}").c_str());
    // Lists the paths of the waiting requests in their order, which is how the account's hook is
    // seen to go before the tenant's.
    auto paths = [] {
        std::vector<std::string> out;
        for (const web_request& r : webclient_pending_requests()) out.push_back(T(r.path));
        return out;
    };
    wakeup_set_time(user, str("730"));
    // Values put into the address are encoded: the colon of 7:30 becomes %3a.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/own?t=7%3a30&e=100", "/tenant?t=7%3a30"}));
    // Drops the two requests of the first step, so the next list holds those of the clearing.
    webclient_reset_all();
    wakeup_set_time(user, str());
    EXPECT_EQ(paths(), (std::vector<std::string>{"/own-clear?e=100", "/tenant-clear?d=" + T(domain_name(tenant))}));
    webclient_reset_all();
    // The idle clients go before the listening socket is closed, so none is carried into another
    // test.
    webclients_remove_idle();
    close(fd);
}

TEST_F(account_codes_test, barge_in_emergency_calls) {
    EXPECT_FALSE(barge_permitted(tenant, user, other));
    grant("{\"specific\":[\"100\"]}", "emergency", "\"all\"");
    // The permission covers all accounts, but 101 is in no emergency call yet, so it does not
    // suffice.
    EXPECT_FALSE(barge_permitted(tenant, user, other));
    int emergency = add_call("attendant");
    // This priority marks the call as an emergency; with a leg of 101 in it, both conditions are
    // met.
    cobjs.set(emergency, cobj_col::priority, str("911"));
    add_leg(emergency, 9, other);
    EXPECT_TRUE(barge_permitted(tenant, user, other));
}

TEST_F(account_codes_test, address_book_marks) {
    // The last call came from outside through a hunt group 200 s ago.
    int record = cdre::rows.new_row(false);
    cdre::rows.set(record, cdre::u, str(user), false);
    // The end time is counted from the pinned clock, which the processor also uses, so the age is
    // exactly 200 seconds.
    cdre::rows.set(record, cdre::e, str(long(pinned.seconds()) - 200), false);
    cdre::rows.set(record, cdre::f, str("<sip:5551234@example.com>"), false);
    cdre::rows.set(record, cdre::cid, str("abc"), true);
    int group_row = cdri::rows.new_row(false);
    // The shared call id "abc" links this row to the record above and shows that the call came
    // through a hunt group.
    cdri::rows.set(group_row, cdri::cid, str("abc"), false);
    cdri::rows.set(group_row, cdri::y, str("hunt"), true);
    grant("{\"specific\":[\"100\"]}", "adrbook", "\"all\"");
    // Without digits the code takes the number of the last caller, cut out of the SIP address.
    EXPECT_EQ(match("*92"), "black");
    EXPECT_EQ(last_i1, "5551234");
    int entry = adrbook::rows.find(adrbook::number, str("5551234"));
    ASSERT_NE(entry, 0);
    // The entry names no user, so it is not tied to extension 100.
    EXPECT_EQ(T(adrbook::rows.get(entry, adrbook::user)), "");
    EXPECT_EQ(T(adrbook::rows.get(entry, adrbook::type)), "black");
    // An existing entry gets only the marking column.
    EXPECT_EQ(match("*505551234"), "dnc");
    EXPECT_EQ(T(adrbook::rows.get(entry, adrbook::dnc)), "true");
    EXPECT_EQ(T(adrbook::rows.get(entry, adrbook::type)), "black");
    // 400 s after the call nothing is found: the chain goes on to "unavail".
    cdre::rows.set(record, cdre::e, str(long(pinned.seconds()) - 400), true);
    // The age limit lies between the 200 seconds accepted above and these 400.
    EXPECT_EQ(match("*91"), "unavail");
}

// The trace mails the caller's newest call record to the caller.
TEST_F(account_codes_test, call_trace) {
    type_set(user, "email_address", "ann@example.com");
    ctrl_write_setting(setting_email_from, str("pbx@example.com"));
    // Counts the stored mails. The test compares with the count at its start, so mails already
    // there do not matter.
    auto mails = [] {
        int n = 0;
        for (int r = emails::rows.first(); r; r = emails::rows.next(r)) n++;
        return n;
    };
    int before = mails();
    // With no call record there is nothing to trace, and no mail may be written.
    EXPECT_EQ(match("*63"), "unavail");
    EXPECT_EQ(mails(), before);
    // Two incoming records, with 202 created last; the mail must therefore name 202.
    for (const char* to : {"<sip:201@example.com>", "<sip:202@example.com>"}) {
        int record = cdre::rows.new_row(false);
        cdre::rows.set(record, cdre::u, str(user), false);
        cdre::rows.set(record, cdre::o, str("I"), false);
        cdre::rows.set(record, cdre::t, str(to), true);
    }
    EXPECT_EQ(match("*63"), "trace");
    ASSERT_EQ(mails(), before + 1);
    // Takes the last row of the table walk, which is the mail added by the code.
    int newest = 0;
    for (int r = emails::rows.first(); r; r = emails::rows.next(r)) newest = r;
    EXPECT_NE(T(emails::rows.get(newest, emails::addresses)).find("ann@example.com"), std::string::npos);
    EXPECT_NE(T(emails::rows.get(newest, emails::header)).find("CDR for call with <sip:202@example.com>"), std::string::npos)
        << T(emails::rows.get(newest, emails::header));
}

TEST_F(account_codes_test, call_categories) {
    // Maps the digit keyed after *49 to a category name; digit 1 stands for "sales".
    tenant_set("wuc", "{\"1\":\"sales\"}");
    int record = cdre::rows.new_row(false);
    cdre::rows.set(record, cdre::u, str(user), false);
    cdre::rows.set(record, cdre::cid, str("c1"), false);
    // One second past the limit: at 301 seconds the call can no longer be given a category, at
    // exactly 300 it still can.
    cdre::rows.set(record, cdre::e, str(long(pinned.seconds()) - 301), true);
    int c = cdr::rows.new_row(false);
    // The call's own record shares the id "c1" with the extension's record, and the code finds it
    // that way.
    cdr::rows.set(c, cdr::i, str("c1"), false);
    cdr::rows.set(c, cdr::d, str(tenant), true);
    EXPECT_EQ(match("*49"), "unavail");
    cdre::rows.set(record, cdre::e, str(long(pinned.seconds()) - 300), true);
    EXPECT_EQ(match("*49"), "catprompt");
    // The handler keeps the row of the call's record as its item and the call id as its party,
    // ready for the digit still to come.
    EXPECT_EQ(last_i2, std::to_string(c));
    EXPECT_EQ(last_i3, "c1");
    // Digit 2 has no entry in the map, so it is refused; digit 1 is answered with thanks and the
    // name.
    EXPECT_EQ(match("*492"), "unavail");
    EXPECT_EQ(match("*491"), "catthanks");
    EXPECT_EQ(last_i1, "sales");
}

TEST_F(account_codes_test, outgoing_number_policies) {
    tenant_set("country_code", "1");
    tenant_set("area_code", "212");
    EXPECT_EQ(match("*59"), "numnotfound");  // empty tenant ani
    tenant_set("anipolicy", "nanpa");
    // Under "nanpa" a number in the +1 plan is accepted and a +49 number is not.
    EXPECT_EQ(match("*59+12125551234"), "thanks");
    EXPECT_EQ(match("*59+4930123456"), "numnotfound");
    tenant_set("anipolicy", "own");
    // Under "own" the number must be in the user's list. The label "office:" does not prevent a
    // match, and +12125557777 is missing from the list.
    user_set(user, "ani", "office:+12125550000 +12125559999");
    EXPECT_EQ(match("*59+12125550000"), "thanks");
    EXPECT_EQ(match("*59+12125557777"), "numnotfound");
    tenant_set("anipolicy", "");
    // The number is still in the user's list, but without a policy the list does not count.
    EXPECT_EQ(match("*59+12125550000"), "numnotfound");
}

// The player names the recording's file from its record: the recordings
// table is a disk table, which the look-up of memory tables by name never
// reaches, so the player spoke only the gong.
TEST_F(account_codes_test, recording_player_names_the_file) {
    int r = recs::rows.new_row(false);
    recs::rows.set(r, recs::e, str(user), false);
    recs::rows.set(r, recs::f, str("recordings/2026/a.wav"), true);
    starcode_call v(*cobjs.record(call));
    v.put_state(starcode_phase::rec_play2);
    // The item holds the row id of the recording. The player reads the file name from that row and
    // puts the gong after it.
    v.item = str(r);
    EXPECT_EQ(T(v.prompt()), "recordings/2026/a.wav $m/bi_gong1.wav");
    // Without an item there is nothing left to play, and the prompt says that the messages have
    // ended.
    v.item = str();
    EXPECT_EQ(T(v.prompt()), "$a/mb_end_of_message.wav space50");
    v.call = 0;
}

TEST_F(account_codes_test, recording_steps) {
    auto add_rec = [&](int ext) {
        int r = recs::rows.new_row(false);
        recs::rows.set(r, recs::e, str(ext), true);
        return r;
    };
    // Created in this order, r1 is the oldest and r3 the newest of the user's three. The recording
    // of 101 added next must not turn up among them.
    int r1 = add_rec(user), r2 = add_rec(user), r3 = add_rec(user);
    add_rec(other);
    starcode_call v(*cobjs.record(call));
    // Step 0 begins at the newest recording, whatever item was set before.
    EXPECT_EQ(recording_step(v, 0), starcode_phase::rec_play2);
    EXPECT_EQ(v.item.to_int(), r3);  // newest first
    // Stepping past either end keeps the playing phase but sets the item to 0, which the player
    // treats as the end.
    EXPECT_EQ(recording_step(v, 1), starcode_phase::rec_play2);
    EXPECT_EQ(v.item.to_int(), 0);   // +1 from the newest
    v.item = str(r1);
    recording_step(v, -1);
    EXPECT_EQ(v.item.to_int(), 0);   // -1 from the oldest
    v.item = str(r3);
    // Marking r3 as heard must not lose the place: the step after it still goes on to the older
    // r2.
    recording_mark_heard(v, true);
    recording_step(v, -1);
    EXPECT_EQ(v.item.to_int(), r2);  // on from a recording just heard
    // With access to one's own recordings switched off, even the caller's own are refused. The
    // setting is put back before the next check, which needs the access.
    settings_store_value(setting_rec_access_own, str("false"));
    EXPECT_EQ(recording_step(v, 0), starcode_phase::not_allowed);
    settings_store_value(setting_rec_access_own, str("true"));
    // The keyed text names the extension whose recordings are wanted; one that does not exist is
    // answered differently from one that is refused.
    v.keyed = str("nobody");
    EXPECT_EQ(recording_step(v, 0), starcode_phase::not_exist);
    v.call = 0;
}

// "*77" hands on the call the caller put on hold last, not another of his
// connected lines: its far party is called to the number and the caller's
// own leg of it goes.
TEST_F(account_codes_test, transfer_hands_on_the_call_put_on_hold_last) {
    route_outside_numbers();
    // Builds a call between an outside party, which is the primary leg, and extension 100 on the
    // next port. The given state goes to the extension's leg; the outside leg is handed back
    // through far.
    auto two_party = [&](int port, const char* state, int& far) {
        int c = add_call("attendant");
        far = add_leg(c, port, 0, true);
        cobjs.set(c, cobj_col::primary_leg, far);
        int own = add_leg(c, port + 1, user);
        legs.set(own, leg_col::state, str(state));
        return c;
    };
    int connected_far = 0, held_far = 0;
    int connected = two_party(30, "connected", connected_far);
    int held = two_party(40, "onhold", held_far);
    // The hold time is set on this call alone, and it marks the call as the one to hand on.
    set_cell_text(cobjs, held, cobj_col::hold_start, str("100"));
    calls_fixture::hangups().clear();
    // The digits after *77 are 1555, which the tenant's plan sends out through "1*".
    EXPECT_EQ(match("*771555"), "trans");
    // The held party stays the primary leg; the new leg to the number takes the place of the
    // caller's own.
    EXPECT_EQ(cobjs.get(held, cobj_col::primary_leg), held_far);
    EXPECT_EQ(cobj_active_legs(connected).size(), 2u) << "the connected line stays as it was";
    EXPECT_EQ(cobj_active_legs(held).size(), 2u) << "the far party and its new leg to the number";
    for (int l : cobj_active_legs(held)) EXPECT_NE(legs.get(l, leg_col::account), user);
}

TEST_F(account_codes_test, redirection) {
    route_outside_numbers();
    int queue = add_typed(acds::rows, "acds", "300");
    grant("{\"specific\":[\"100\"]}", "redir", "{\"specific\":[\"300\"]}");
    // Success gives 1. The mode column then holds "#t" and the night column the destination.
    EXPECT_EQ(redirection_set(tenant, user, queue, *redirection_table_of(str("acds")), str("101")), 1);
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::flag)), "#t");
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::night)), "101");
    // A second destination replaces the first while the mode stays on.
    EXPECT_EQ(redirection_set(tenant, user, queue, *redirection_table_of(str("acds")), str("102")), 1);
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::flag)), "#t");
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::night)), "102");
    // An empty destination switches the redirection off and clears both columns.
    EXPECT_EQ(redirection_set(tenant, user, queue, *redirection_table_of(str("acds")), str()), 1);
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::flag)), "");
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::night)), "");
    // A destination the user could not forward to is refused.
    type_set(user, "redirect_destination", "internal");
    // The result 0 goes with an untouched row: the mode is still empty from the step before.
    EXPECT_EQ(redirection_set(tenant, user, queue, *redirection_table_of(str("acds")), str("5551234")), 0);
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::flag)), "");
    // No "redir" toward the target.
    EXPECT_EQ(redirection_set(tenant, other, queue, *redirection_table_of(str("acds")), str("101")), 0);
    // Acts on the queues the user may redirect; here that is the one queue 300.
    EXPECT_EQ(redirection_set_all(user, tenant, *redirection_table_of(str("acds")), str()), 1);
}

TEST_F(account_codes_test, redirection_writes_each_group_types_own_columns) {
    route_outside_numbers();
    const struct {
        table* rows;
        const char* type;
        const char* number;
        column mode;
        // The expected columns are written out for each type, so that a table entry pointing at
        // the wrong column shows up by name.
        column destination;
    } kinds[] = {
        {&attendants::rows, "attendants", "310", attendants::flag, attendants::night},
        {&hunts::rows, "hunts", "320", hunts::flag, hunts::night},
        {&acds::rows, "acds", "330", acds::flag, acds::night},
    };
    grant("{\"specific\":[\"100\"]}", "redir", "\"all\"");
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        int group = add_typed(*k.rows, k.type, k.number);
        const redirection_table* kind = redirection_table_of(str(k.type));
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->rows, k.rows);
        // The redirection is switched on and off again for each type, so both columns are seen to
        // be written and emptied.
        EXPECT_EQ(redirection_set(tenant, user, group, *kind, str("101")), 1);
        EXPECT_EQ(T(k.rows->get(row_of(group), k.mode)), "#t");
        EXPECT_EQ(T(k.rows->get(row_of(group), k.destination)), "101");
        EXPECT_EQ(redirection_set(tenant, user, group, *kind, str()), 1);
        EXPECT_EQ(T(k.rows->get(row_of(group), k.mode)), "");
        EXPECT_EQ(T(k.rows->get(row_of(group), k.destination)), "");
    }
    // Extensions have no such table and give a null pointer; a caller must test the result before
    // using it.
    EXPECT_EQ(redirection_table_of(str("extensions")), nullptr);
}

TEST_F(account_codes_test, recording_descriptors) {
    int att = add_typed(attendants::rows, "attendants", "400");
    int hunt = add_typed(hunts::rows, "hunts", "401");
    int queue = add_typed(acds::rows, "acds", "402");
    grant("{\"specific\":[\"100\"]}", "manivr", "{\"specific\":[\"400\",\"401\",\"402\"]}");
    // Dials a recording code, expects the phase before recording and returns the descriptor. It is
    // a list of words: table, row, file and column, with further words for some kinds.
    auto descriptor = [&](const std::string& dial) {
        EXPECT_EQ(match(dial), "prerec") << dial;
        return last_i1;
    };
    std::string a = std::to_string(att), ar = std::to_string(row_of(att));
    // The digit after the second star picks the prompt: 2 gives the column wf2 and a file name
    // with "att2_", while 7 gives the main announcement in wavfile. The row number comes from
    // row_of, but the file name uses the account id.
    EXPECT_EQ(descriptor("*98400*2"), "attendants " + ar + " recordings/att2_" + a + ".wav wf2");
    EXPECT_EQ(descriptor("*98400*7"), "attendants " + ar + " recordings/att" + a + ".wav wavfile");
    EXPECT_EQ(descriptor("*98401"), "hunts " + std::to_string(row_of(hunt)) + " recordings/hnt" +
                                         std::to_string(hunt) + ".wav rat");
    // For a queue without a digit the prompt is number 0, which appears in both the file name and
    // the column.
    EXPECT_EQ(descriptor("*98402"), "acds " + std::to_string(row_of(queue)) + " recordings/acd0_" +
                                         std::to_string(queue) + ".wav wavfile0");
    type_set(user, "prompts", "{\"x\":1}");
    std::string own = descriptor("*98*3");
    // For a personal prompt the descriptor also carries the prompts setting twice, first with
    // personal3 true for keeping the recording, then false for discarding it. Both are encoded, so
    // that they contain no spaces and stay one word each. The entry x already in the setting is
    // kept.
    EXPECT_EQ(own, "extensions " + std::to_string(row_of(user)) + " recordings/personal" + std::to_string(user) +
                       "-3.wav prompts %7b%22personal3%22%3atrue%2c%22x%22%3a1%7d "
                       "%7b%22personal3%22%3afalse%2c%22x%22%3a1%7d");
    // Personal prompt 3 exists, 6 does not.
    EXPECT_EQ(match("*98*6"), "unavail");
    // 101 is an ordinary extension outside the "manivr" scope, so its announcement cannot be
    // recorded by another account.
    EXPECT_EQ(match("*98101"), "unavail");
    EXPECT_TRUE(test_log::logged("Unable to record an annoucement for account 101"));
    tenant_set("mb_enter_pin", "always");
    // The PIN is asked for first. The dialled code is kept in the item, so that it can be matched
    // again afterwards.
    EXPECT_EQ(match("*98", false), "pin");
    EXPECT_EQ(last_i2, "*98");
    // Discarding writes the descriptor's last word back.
    starcode_call v(*cobjs.record(call));
    // The words after the column are the new value and the old one. The old one is encoded and
    // comes back as "old one", with its space.
    v.keyed = str("acds ") + str(row_of(queue)) + str(" recordings/x.wav wavfile0 new old%20one");
    announcement_recording_discard(v);
    v.call = 0;
    EXPECT_EQ(T(acds::rows.get(row_of(queue), acds::wavfile0)), "old one");
}

TEST_F(account_codes_test, reading_messages_of_others_refused) {
    int own = messages::rows.new_row(false);
    messages::rows.set(own, messages::user, str(user), false, false);
    int foreign = messages::rows.new_row(false);
    messages::rows.set(foreign, messages::user, str(other), false, false);
    // The digits after *604 are the message's row id. A message belongs to the account in its user
    // column, and another account's is refused and logged.
    EXPECT_EQ(match("*604" + std::to_string(own)), "readvm");
    EXPECT_EQ(match("*604" + std::to_string(foreign)), "not_allowed");
    EXPECT_TRUE(call_log_lines::logged("*604" + std::to_string(foreign) + " requires own message"));
}

TEST_F(account_codes_test, agent_toggle_rewrites) {
    int queue = add_typed(acds::rows, "acds", "300");
    // Extension 100 becomes an agent of the queue through this list.
    type_set(queue, "all_agents", "100");
    // A new agent starts logged in: the toggle logs out, then in again.
    EXPECT_EQ(match("*605"), "agent_logout");
    EXPECT_EQ(match("*605"), "agent_login");
    // Without a queue number the code keeps nothing keyed; with *605300 the number 300 is kept and
    // the toggle applies to that queue.
    EXPECT_EQ(last_i1, "");
    // The agent is logged in again from the step before, so the toggle logs out.
    EXPECT_EQ(match("*605300"), "agent_logout");
    EXPECT_EQ(last_i1, "300");
    // 999 is no queue of the tenant.
    EXPECT_EQ(match("*64999"), "unavail");
}

}  // namespace

}  // namespace account_codes_test
