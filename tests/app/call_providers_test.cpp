// What the configuration and the call legs reach through the providers the
// areas register at start, with every area started as the daemon starts them:
// the account list's dial plan, the hang-up of an account's WebSocket calls,
// the phone-button reset, the prompts and the listeners a port is told of.
#include "app_test_util.h"
#include "calls/caller_id_updates.h"
#include "calls/call_prompts.h"
#include "calls/leg_events.h"
#include "config/account_delete.h"
#include "config/account_list.h"
#include "calls/call_objects.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "media/media_fields.h"
#include "net/tcp_connection.h"
#include "provisioning/buttons.h"
#include "sip/call_ports.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/call_port_rows.h"
#include "web/http_request.h"
#include "calls/call_records.h"

namespace call_providers_test {

namespace {

using app_test::s;

std::vector<std::string> hung_up;
void record_hangup(int call, int code, const str& reason, bool) {
    hung_up.push_back(std::to_string(call) + " " + std::to_string(code) + " " + s(reason));
}

std::vector<std::pair<int, std::string>> posted;   // (port index, "command" or a field)
std::vector<std::pair<int, media_fields>> commands;
void record_command(const call_port& port, call_port_offer&, media_command command, const str& fields) {
    commands.push_back({int(command), media_fields(fields)});
    posted.push_back({port.index, std::to_string(int(command))});
}

class call_providers_test : public app_test::app_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        tenant = account_rows::add_tenant("pbx.test");
        hung_up.clear();
        posted.clear();
        commands.clear();
    }
    int extension(const char* name) {
        return account_rows::add_account(tenant, "extensions", extensions::rows.new_row(false), {name});
    }
    // A leg of the account in the call, registered by the registration's Call-ID.
    int leg_of(int account, int call, const char* registration) {
        int leg = legs.new_row();
        legs.set(leg, leg_col::account, account);
        legs.set(leg, leg_col::state, str("connected"));
        legs.set(leg, leg_col::call, call);
        legs.set(leg, leg_col::registration, str(registration));
        return leg;
    }
    void registration(const char* call_id, const str& socket) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, registrations::callid, str(call_id), false, false);
        registrations::rows.set(r, registrations::socket, socket, false, false);
    }
};

}  // namespace

// The dial plan the account dials with shows in the tenant's account list
// when it is not the tenant's default.
TEST_F(call_providers_test, the_account_list_shows_the_dial_plan) {
    int standard = dial_plan::rows.new_row(false), international = dial_plan::rows.new_row(false);
    dial_plan::rows.set(standard, dial_plan::name, str("Standard"), false, false);
    dial_plan::rows.set(international, dial_plan::name, str("International"), false, false);
    domains::rows.set(tenant, domains::default_dialplan, str(standard), false, false);
    int own = extension("201");
    extension("202");
    int gone = extension("203");
    users::rows.set(own, users::dial_plan, str(international), false, false);
    users::rows.set(gone, users::dial_plan, str("999"), false, false);   // no such plan: the tenant's
    std::string list = s(domain_account_list_json(tenant, str("extensions")));
    EXPECT_NE(list.find("\"account\":\"201\""), std::string::npos) << list;
    size_t first = list.find("\"dialplan\":");
    ASSERT_NE(first, std::string::npos) << list;
    EXPECT_EQ(list.substr(first, 26), "\"dialplan\":\"International\"");
    EXPECT_EQ(list.find("\"dialplan\":", first + 1), std::string::npos) << list;
    EXPECT_LT(list.find("\"account\":\"201\""), first);
    EXPECT_GT(list.find("\"account\":\"202\""), first);
}

// "Remove apps" hangs up only the calls of the account's phones registered
// over a WebSocket connection of the web server.
TEST_F(call_providers_test, websocket_calls_are_told_apart) {
    http_request* websocket = http_request_create();
    websocket->tcp.kind = connection_kind::websocket;
    http_request* plain_tcp = http_request_create();
    int account = extension("201");
    registration("reg-ws", format_text("tcp:%d:127.0.0.1:5060", {format_arg_int(websocket->id)}));
    registration("reg-tcp", format_text("tcp:%d:127.0.0.1:5060", {format_arg_int(plain_tcp->id)}));
    registration("reg-udp", str("udp:127.0.0.1:5060"));
    int browser = leg_of(account, 5, "reg-ws");
    int desk_tcp = leg_of(account, 6, "reg-tcp");
    leg_of(account, 7, "reg-udp");
    EXPECT_TRUE(leg_device_on_websocket(browser));
    EXPECT_FALSE(leg_device_on_websocket(desk_tcp));
    auto hangup = cobj_hangup.current();
    cobj_hangup.provide(record_hangup);
    account_calls_hangup(account, true);
    EXPECT_EQ(hung_up, (std::vector<std::string>{"5 486 Busy Here"}));
    hung_up.clear();
    tcp_connection_erase(websocket->id);
    account_calls_hangup(account, true);
    EXPECT_TRUE(hung_up.empty());   // the connection went: no WebSocket call is left
    cobj_hangup.provide(hangup);
}

// An account's reset reaches the phone-button layouts of provisioning.
TEST_F(call_providers_test, button_layouts_are_provisionings) {
    EXPECT_EQ(buttons_load_mac_profile.current(), &mac_buttons_profile_load);
    EXPECT_EQ(buttons_load_ipei_profile.current(), &ipei_buttons_profile_load);
}

// A prompt of the call logic reaches the port as a play command; an empty
// speed leaves the port's speed alone.
TEST_F(call_providers_test, prompts_reach_the_port) {
    int a = -1, b = -1;
    {
        stand_in_rows::scoped_media_row media;
        media.row.post_command = record_command;
        media.apply();
        a = allocate_call_port(str("play-a@pbx"));
        b = allocate_call_port(str("play-b@pbx"));
        port_play_files(str(a), str("$m/bi_charge1.wav"), false, false, str());
        port_play_files(str(a), str("$m/bi_charge3.wav"), true, true, str("2"));
        ports_play_files({str(a), str("play-b@pbx")}, str("$m/dongding.wav"), true, false);
    }
    struct {
        int port;
        const char* prompt;
        const char* caching;
        const char* loop;
        const char* speed;   // nullptr: not sent
    } want[] = {
        {a, "audio_moh/bi_charge1.wav", "false", "false", nullptr},
        {a, "audio_moh/bi_charge3.wav", "true", "true", "2"},
        {a, "audio_moh/dongding.wav", "true", "false", nullptr},
        {b, "audio_moh/dongding.wav", "true", "false", nullptr},
    };
    ASSERT_EQ(commands.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const media_fields& f = commands[i].second;
        EXPECT_EQ(commands[i].first, int(media_command::play)) << i;
        EXPECT_EQ(posted[i].first, want[i].port) << i;
        EXPECT_EQ(s(f.text(media_field::prompt_reference)), want[i].prompt) << i;
        EXPECT_EQ(s(f.text(media_field::use_cache)), want[i].caching) << i;
        EXPECT_EQ(s(f.text(media_field::loop)), want[i].loop) << i;
        EXPECT_EQ(s(f.text(media_field::report_playback_end)), "true") << i;
        EXPECT_EQ(f.has(media_field::playback_speed), want[i].speed != nullptr) << i;
        if (want[i].speed) { EXPECT_EQ(s(f.text(media_field::playback_speed)), want[i].speed) << i; }
    }
}

// A leg that listened in on another ("listen") and hangs up stops receiving
// the other port's media.
TEST_F(call_providers_test, a_listener_that_hangs_up_leaves_the_listened_port) {
    int listened_port = allocate_call_port(str("talk@pbx")), listener_port = allocate_call_port(str("listen@pbx"));
    int talk_call = cobjs.new_row(), listen_call = cobjs.new_row();
    int talking = legs.new_row();
    legs.set(talking, leg_col::port_key, str(listened_port));
    legs.set(talking, leg_col::call, talk_call);
    int listening = legs.new_row();
    legs.set(listening, leg_col::port_key, str(listener_port));
    legs.set(listening, leg_col::call, listen_call);
    legs.set(listening, leg_col::listen_mode, str("listen"));
    legs.set(listening, leg_col::listened_leg, talking);
    {
        stand_in_rows::scoped_media_row media;
        media.row.post_command = record_command;
        media.apply();
        port_hung_up(str(listener_port), str(), str());
    }
    bool removed = false;
    for (size_t i = 0; i < commands.size(); i++) {
        if (commands[i].first != int(media_command::change_listeners)) continue;
        EXPECT_EQ(posted[i].first, listened_port);
        EXPECT_EQ(commands[i].second.numbers(media_field::listener_remove), std::vector<int>{listener_port});
        EXPECT_FALSE(commands[i].second.has(media_field::listener_add));
        removed = true;
    }
    EXPECT_TRUE(removed);
}

}  // namespace call_providers_test
