#include "provisioning/dialog/call_state_feed.h"
#include "calls/call_legs.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/registry.h"
#include "core/timer.h"
#include "features/account_state.h"
#include "provisioning/dialog/lamp_sockets.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/websocket.h"
#include "calls/call_records.h"
#include <vector>

namespace {

struct holdoff {
    bool pending = false;
    timer wait;
};

std::map<int, holdoff>& holdoffs() {
    static std::map<int, holdoff> h;
    return h;
}

std::map<int, std::set<int>> domain_subs;
std::set<int> system_subs;

void webclient_ignore(const str&, const str&, const str&, int, const str&, const http_headers&) {}

void web_post(int tenant, const str& url, const str& body) {
    str scheme, host, path;
    split_http_url(url, scheme, host, path);
    webclient_request(tenant, str(), scheme, host, path, str("POST"), body,
                      http_headers::from_text(str("Content-Type: application/json\r\n")), webclient_ignore, 1);
}

notification_post_fn poster = web_post;

std::vector<str> url_list(int tenant) {
    std::vector<str> out;
    for (const str& part : str_split(domains::rows.get(tenant, domains::notification_url), ' ', -1))
        if (!part.empty()) out.push_back(part);
    return out;
}

// A JSON string of the name with the marker inside its quotes.
str marked(const str& name, bool main) {
    str text = name;
    if (main) text += "*";
    return format_text("%j", {format_arg_str(text)});
}

str joined(const std::set<str>& items) {
    str out;
    for (const str& s : items) {
        if (!out.empty()) out += ",";
        out += s;
    }
    return out;
}

str call_json(int c) {
    int main_leg = cobjs.get(c, cobj_col::primary_leg);
    std::set<str> trunk_set, ext_set;
    for (int l : cobj_active_legs(c)) {
        bool main = l == main_leg;
        str trunk = legs.get(l, leg_col::trunk);
        if (!trunk.empty()) trunk_set.insert(marked(trunks::rows.get(trunk.to_int(), trunks::name), main));
        if (legs.has_value(l, leg_col::account)) ext_set.insert(marked(account_name(legs.get(l, leg_col::account)), main));
    }
    str rec("none");
    int first = legs.find(leg_col::call, c);
    if (first > 0) {
        std::set<str> words;
        for (const str& w : str_split(legs.get(first, leg_col::recording_modes), ' ', -1))
            if (!w.empty()) words.insert(w);
        if (!words.empty()) rec = *words.rbegin();
    }
    name_addr from = name_addr::from_text(cobjs.get(c, cobj_col::from));
    name_addr to = name_addr::from_text(cobjs.get(c, cobj_col::to));
    return format_text(
        "{\"id\":%j,\"type\":%j,\"from\":%j,\"from-name\":%j,\"from-number\":%j,\"to\":%j,\"to-name\":%j,"
        "\"to-number\":%j,\"account\":%j,\"start\":%j,\"connect\":%j,\"domain\":%j,\"rec\":%j,\"cmc\":%j,"
        "\"priority\":%j,\"trunk\":[%s],\"extension\":[%s],\"state\":%j}",
        {format_arg_int(c), format_arg_str(cobjs.get(c, cobj_col::app_name)), format_arg_str(cobjs.get(c, cobj_col::from)),
         format_arg_str(from.get_display_name()), format_arg_str(from.uri.get_user()),
         format_arg_str(cobjs.get(c, cobj_col::to)), format_arg_str(to.get_display_name()),
         format_arg_str(to.uri.get_user()), format_arg_str(account_name(cobjs.get(c, cobj_col::app_account))),
         format_arg_str(cobjs.text(c, cobj_col::start_time)), format_arg_str(cobjs.text(c, cobj_col::connect_time)),
         format_arg_str(domain_name(cobjs.get(c, cobj_col::domain))), format_arg_str(rec),
         format_arg_str(cobjs.get(c, cobj_col::client_matter_code)), format_arg_str(cobjs.get(c, cobj_col::priority)),
         format_arg_str(joined(trunk_set)), format_arg_str(joined(ext_set)),
         format_arg_str(cobjs.get(c, cobj_col::state))});
}

void send_to(std::set<int>& subscribers, const str& text) {
    const lamp_socket_io& io = lamp_socket_io_current();
    std::vector<int> gone;
    for (int c : subscribers) {
        if (io.exists(c))
            io.send(c, text);
        else
            gone.push_back(c);
    }
    for (int c : gone) subscribers.erase(c);
}

void command_domain_calls(http_request& c, const json_value& command) {
    int tenant = c.tcp.domain_id;
    bool allowed = websocket_grants_tenant(c, tenant) ||
                   (c.tcp.account_id > 0 && group_permission(tenant, c.tcp.account_id, str("viewcalls")));
    if (!allowed) return;
    websocket_subscribe_domain_calls(tenant, c.id, command.get_bool(str("subscribe"), false));
    schedule_websocket_calls_notify_now(tenant);
}

void command_system_calls(http_request& c, const json_value& command) {
    if (!websocket_grants_system_admin(c)) return;
    bool subscribe = command.get_bool(str("subscribe"), false);
    websocket_subscribe_system_calls(c.id, subscribe);
    if (subscribe) websocket_push_system_calls();
}

}  // namespace

void notification_post_set(notification_post_fn fn) { poster = fn ? fn : web_post; }

std::map<int, std::set<int>>& domain_call_subscriptions() { return domain_subs; }
std::set<int>& system_call_subscriptions() { return system_subs; }
size_t calls_notify_holdoff_count() { return holdoffs().size(); }

str call_state_json(int tenant) {
    int_set ids = tenant != 0 ? cobjs.find_all(cobj_col::domain, tenant) : cobjs.all_ids();
    str calls;
    for (int c : ids) {
        if (!cobjs.get(c, cobj_col::private_call).empty() || !cobjs.has_value(c, cobj_col::start_time)) continue;
        if (!calls.empty()) calls += ",";
        calls += call_json(c);
    }
    return format_text("{\"action\":\"call-state\",\"time\":%s,\"calls\":%j}",
                       {format_arg_str(usec_time::now().to_text()), format_arg_list_text(calls)});
}

void websocket_subscribe_domain_calls(int tenant, int connection, bool add) {
    if (add) {
        domain_subs[tenant].insert(connection);
        return;
    }
    auto found = domain_subs.find(tenant);
    if (found == domain_subs.end()) return;
    found->second.erase(connection);
    if (found->second.empty()) domain_subs.erase(found);
}

void websocket_subscribe_system_calls(int connection, bool add) {
    if (add)
        system_subs.insert(connection);
    else
        system_subs.erase(connection);
}

void websocket_push_system_calls() {
    if (system_subs.empty()) return;
    send_to(system_subs, call_state_json(0));
}

void notify_websocket_calls(int tenant) {
    auto found = domain_subs.find(tenant);
    if (found != domain_subs.end()) send_to(found->second, call_state_json(tenant));
    if (!system_subs.empty()) send_to(system_subs, call_state_json(0));
    for (const str& url : url_list(tenant)) poster(tenant, url, call_state_json(tenant));
}

void schedule_websocket_calls_notify_now(int tenant) {
    holdoff& h = holdoffs()[tenant];
    if (h.wait.is_armed()) {
        h.pending = true;
        return;
    }
    notify_websocket_calls(tenant);
    h.pending = false;
    h.wait.start(control_timer_queue, usec_from_ms(1000), callback_argument(do_notify_websocket_calls, tenant));
}

void do_notify_websocket_calls(int tenant) {
    auto& all = holdoffs();
    holdoff& h = all[tenant];
    if (!h.pending) {
        all.erase(tenant);
        return;
    }
    h.pending = false;
    notify_websocket_calls(tenant);
    h.wait.start(control_timer_queue, usec_from_ms(1000), callback_argument(do_notify_websocket_calls, tenant));
}

str user_state_json(int account) {
    int tenant = account_domain_id(account);
    str type = users::rows.get(account, users::type);
    str fields = account_state_fields(account);
    if (type == "extensions")
        return format_text(
            "{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j,\"chatstatus\":%j%s}",
            {format_arg_str(type), format_arg_str(account_name(account)), format_arg_str(domain_name(tenant)),
             format_arg_str(str(account_has_websocket(account) ? "online" : "offline")), format_arg_str(fields)});
    return format_text("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j%s}",
                       {format_arg_str(type), format_arg_str(account_name(account)),
                        format_arg_str(domain_name(tenant)), format_arg_str(fields)});
}

void post_user_state(int account, int tenant) {
    if (account <= 0 || tenant <= 0) return;
    std::vector<str> urls = url_list(tenant);
    if (urls.empty()) return;
    str type = users::rows.get(account, users::type);
    if (type != "extensions" && type != "orbits") return;
    str body = user_state_json(account);
    for (const str& url : urls) poster(tenant, url, body);
}

void call_state_feed_forget(int connection) {
    for (auto it = domain_subs.begin(); it != domain_subs.end();) {
        it->second.erase(connection);
        it = it->second.empty() ? domain_subs.erase(it) : std::next(it);
    }
    system_subs.erase(connection);
}

void call_state_feed_start() {
    callback_function_register("do_notify_websocket_calls", callback_function_id(do_notify_websocket_calls));
    websocket_command_register(str("domain-calls"), command_domain_calls);
    websocket_command_register(str("system-calls"), command_system_calls);
}
