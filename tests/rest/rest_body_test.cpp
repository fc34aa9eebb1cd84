// What a REST body that cannot be applied as meant does: every route that
// changes data, walked from the route table, answers a broken, mistyped,
// oversize or empty body with a refusal and leaves every table as it was;
// the reading step's own answers; the limits table; sessions that lose their
// rights; MAC addresses in one form.
#include "rest/rest_body.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/columns/activity.h"
#include "config/columns/admins.h"
#include "config/columns/apptokens.h"
#include "config/columns/audiofiles.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/integrations.h"
#include "config/columns/macs.h"
#include "config/columns/outbounds.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "config/field_limits.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "integrations/csta/csta_connection.h"
#include "net/connection_protocols.h"
#include "integrations/csta/csta_rest_post.h"
#include "rest/csta_request_post.h"
#include "rest/rest_dispatch.h"
#include "rest/rest_routes.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "util/json.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rest_body_test {

namespace {

// Every cell of every table the configuration keeps, but for the activity
// log, which a refusal may add to.
using table_snapshot = std::map<std::string, std::map<int, std::map<str, str>>>;

void take(table& t, std::map<int, std::map<str, str>>& rows) {
    for (int row : t.all_ids().to_ordered_set()) t.get_row(row, rows[row]);
}

table_snapshot snapshot() {
    table_snapshot out;
    for (int i = 0; i < persistent_table_count(); i++) {
        const str& name = persistent_table_name(i);
        if (name == extlog_table_name) continue;
        if (table_name_is_disk_table(name)) {
            disk_table& t = disk_table_by_name(name);
            auto& rows = out[s(name)];
            for (int row : t.all_ids().to_ordered_set()) t.get_row(row, rows[row]);
        } else if (table_name_is_memory_table(name)) {
            take(table_by_name(name), out[s(name)]);
        }
    }
    // The tables no outside name reaches.
    struct hidden_table {
        const char* name;
        table* rows;
    } hidden[] = {{"groups", &groups::rows},         {"group_permissions", &group_permissions::rows},
                  {"admins", &admins::rows},         {"apptokens", &apptokens::rows},
                  {"activity", &activity::rows},     {"availdata", &availdata::rows},
                  {"availbegin", &availbegin::rows}, {"audiofiles", &audiofiles::rows},
                  {"integrations", &integrations::rows}};
    for (const hidden_table& h : hidden) take(*h.rows, out[h.name]);
    for (disk_table* t : {&chat::rows, &chist::rows, &recs::rows, &outbounds::rows}) {
        auto& rows = out[s(t->directory())];
        for (int row : t->all_ids().to_ordered_set()) t->get_row(row, rows[row]);
    }
    return out;
}

std::string first_difference(const table_snapshot& a, const table_snapshot& b) {
    for (const auto& [name, rows] : a) {
        auto other = b.find(name);
        if (other == b.end()) return name + " gone";
        if (rows.size() != other->second.size()) return name + " row count";
        for (const auto& [row, cells] : rows) {
            auto o = other->second.find(row);
            if (o == other->second.end()) return name + " row " + std::to_string(row);
            if (cells != o->second) {
                for (const auto& [column, value] : cells) {
                    auto oc = o->second.find(column);
                    if (oc == o->second.end() || oc->second != value) return name + "." + s(column);
                }
                return name + " new column";
            }
        }
    }
    return "";
}

// Every root of the route table: the roots are numbered from 0 and each has rows.
std::vector<rest_root> every_root() {
    std::vector<rest_root> roots;
    for (int i = 0; !rest_routes_of(rest_root(i)).empty(); i++) roots.push_back(rest_root(i));
    return roots;
}

class rest_body_test : public rest_test {
protected:
    int t = 0, ext = 0, admin_row = 0, plan = 0, trunk = 0;
    void SetUp() override {
        rest_test::SetUp();
        web_session_watch_removals();
        t = tenant("a.test");
        ext = account(t, "101");
        account(t, "102");
        account(t, "hoot", "hoots");
        account(t, "door", "doors");
        for (rest_root root : every_root())
            if (const rest_group_root* g = rest_group_root_of(root)) account(t, ("group" + std::string(g->type)).c_str(), g->type);
        account_set_setting(ext, str("first_name"), str("Ann"));
        admin_row = admin("boss", t, "Secret-Pass-1");
        admins::rows.set(admin_row, admins::api, str("true"), true, false);
        plan = dial_plan::rows.new_row(false);
        dial_plan::rows.set(plan, dial_plan::domain, str(t), false, false);
        dial_plan::rows.set(plan, dial_plan::name, str("plan"), true, false);
        for (const char* pattern : {"1*", "2*"}) {
            int rule = dial_plan_entry::rows.new_row(false);
            dial_plan_entry::rows.set(rule, dial_plan_entry::id, str(plan), false, false);
            dial_plan_entry::rows.set(rule, dial_plan_entry::pattern, str(pattern), true, false);
        }
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::domain, str(t), false, false);
        trunks::rows.set(trunk, trunks::name, str("carrier"), true, false);
        // The CSTA post is always registered in the daemon.
        connection_protocol_withdraw(connection_kind::csta);
        csta_protocol_register();
        csta_rest_post_start();
    }
    void TearDown() override {
        rest_system_csta.provide(nullptr);
        connection_protocol_withdraw(connection_kind::csta);
        rest_test::TearDown();
    }
};

struct refused_body {
    const char* what;
    std::string text;
};

std::vector<refused_body> refused_bodies() {
    // Past the free-text limit in one field, past the name limit in the others.
    std::string big(70000, '7'), name(300, 'n');
    return {
        {"malformed", "{\"admins\": ["},
        {"wrong type",
         "{\"name\":{\"a\":1},\"first_name\":42,\"display\":null,\"dps\":\"all\",\"admins\":{},\"alias\":7,"
         "\"settings\":\"x\",\"table\":[],\"type\":{},\"account_ext\":5,\"mac\":false,\"value\":{}}"},
        {"oversize", "{\"name\":\"" + big + "\",\"first_name\":\"" + name + "\",\"display\":\"" + name +
                         "\",\"display_name\":\"" + name + "\"}"},
        {"empty", ""},
    };
}

// The routes whose POST takes no body at all and answers the same whatever
// comes (the queue report is sent to the address of the path, not of a body),
// and those whose refusal of a body without their action (or of a form they
// cannot read) is the empty answer their clients read.
const std::map<std::string, std::string> bodyless_posts = {
    {"rest_domain_userlist", "{}"}, {"rest_domain_system_setting", "{}"}, {"queue report e-mail", "true"},
    {"rest_system_getip", "{}"}, {"rest_domain_email", "true"}, {"rest_system_testemail", "true"},
    {"rest_system_syncrpc", "true"}, {"rest_domain_syncrpc", "true"}, {"rest_user_syncrpc", "true"},
    {"rest_domain_status", "{}"},
    // An empty upload clears the prompt it names, which is empty here already.
    {"rest_attendant_wave", "true"}, {"rest_acd_wave", "true"}, {"rest_hunt_wave", "true"},
    {"rest_ivrnode_wave", "true"}, {"rest_page_wave", "true"}};
const std::set<std::string> empty_answer_refusals = {"rest_domain_domain_action", "rest_account_list"};
// The routes that hand the body, unread, to a script: without the script they
// answer 503 before anything is done.
const std::set<std::string> script_routes = {"rest_domain_billing", "js_guest_login"};
// The CSTA post hands the body to the CSTA interface, which answers a body it
// cannot read with its own error message, and an empty one with no message.
const std::set<std::string> csta_routes = {"rest_system_csta"};

// A refusal: 4xx, or a 200 with the word a route's clients read as one.
bool refused(const std::string& handler, const rest_response& reply) {
    if (reply.status >= 400 && reply.status < 500) return true;
    if (reply.status == 503 && script_routes.count(handler)) return true;
    if (reply.status != 200) return false;
    if (csta_routes.count(handler)) return reply.body.empty() || reply.body.find("<CSTAErrorCode") != std::string::npos;
    if (reply.body == "false" || reply.body == "0" || reply.body.rfind("{\"error\":", 0) == 0) return true;
    auto bodyless = bodyless_posts.find(handler);
    if (bodyless != bodyless_posts.end()) return reply.body == bodyless->second;
    return empty_answer_refusals.count(handler) && reply.body == "{}";
}

// Every route of every root with a handler, as a path that reaches it with
// the fixture's tenant, accounts, groups, plan and trunk. The roots are
// walked until one has no rows, and the path of each is chosen by a switch
// without a default: a root added to the table is walked, and its path must
// be written here before this test builds.
struct route_case {
    std::string handler, path;
};

std::string root_prefix(rest_root root) {
    switch (root) {
        case rest_root::tenant_account: return "/rest/domain/a.test/account/101/";
        case rest_root::tenant: return "/rest/domain/a.test/";
        case rest_root::tenant_not_found: return "/rest/domain/nowhere.test/x/y/";
        case rest_root::system: return "/rest/system/";
        case rest_root::account: return "/rest/account/101@a.test/";
        case rest_root::user: return "/rest/user/101@a.test/";
        case rest_root::user_paging: return "/rest/user/hoot@a.test/";
        case rest_root::user_door: return "/rest/user/door@a.test/";
        case rest_root::attendant:
        case rest_root::ivrnode:
        case rest_root::page:
        case rest_root::conference:
        case rest_root::acd:
        case rest_root::hunt: return "/rest/" + std::string(rest_group_root_of(root)->word) + "/group" +
                                     std::string(rest_group_root_of(root)->type) + "@a.test/";
    }
    return "";
}

// The path of the row below its root, with segments enough for the row.
std::string route_path(rest_root root, const rest_route& row, int plan, int trunk) {
    std::string word = row.word, path = root_prefix(root) + word;
    if (root == rest_root::tenant && word == "edit_trunk") path += "/" + std::to_string(trunk);
    if (root == rest_root::tenant && word == "user_settings") path += "/101";
    int segments = 0;
    for (char c : path) segments += c == '/';
    for (; segments < row.segments; segments++) path += "/x";
    return path + "?dialplan=" + std::to_string(plan);
}

std::vector<route_case> route_cases(int plan, int trunk) {
    std::vector<route_case> out;
    for (rest_root root : every_root())
        for (const rest_route* row : rest_routes_of(root))
            if (row->call) out.push_back({row->handler, route_path(root, *row, plan, trunk)});
    return out;
}

TEST_F(rest_body_test, every_route_refuses_what_it_cannot_apply_and_changes_nothing) {
    sign_in(session_level_root);
    // One snapshot per request: while nothing changes, the last one is the
    // state before the next request.
    table_snapshot before = snapshot();
    for (const route_case& r : route_cases(plan, trunk)) {
        for (const refused_body& b : refused_bodies()) {
            for (const char* method : {"POST"}) {
                rest_response reply = call(method, r.path, b.text);
                table_snapshot after = snapshot();
                EXPECT_EQ(first_difference(before, after), "") << method << " " << r.path << " " << b.what;
                EXPECT_EQ(first_difference(after, before), "") << method << " " << r.path << " " << b.what;
                before = std::move(after);
                EXPECT_TRUE(refused(r.handler, reply))
                    << method << " " << r.path << " " << b.what << ": " << reply.status << " " << reply.body.substr(0, 80);
            }
        }
    }
}

// The four bodies that used to remove or empty what they named, one by one.
TEST_F(rest_body_test, bodies_that_used_to_wipe_data_are_refused_by_field) {
    sign_in(session_level_root);
    struct wipe_case {
        const char* path;
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {"/rest/domain/a.test/config", "{\"admins\": [", 400, "{\"error\":\"malformed_body\",\"field\":\"\"}"},
        {"/rest/domain/a.test/config", "{\"admins\": {}}", 400, "{\"error\":\"wrong_type\",\"field\":\"admins\"}"},
        {"/rest/domain/a.test/config", "{\"admins\": [{\"name\":7}]}", 400, "{\"error\":\"wrong_type\",\"field\":\"name\"}"},
        {"/rest/domain/a.test/config", "{\"max_extensions\": 5}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"max_extensions\"}"},
        {"/rest/domain/a.test/edit_dialplan?dialplan=%d", "{\"dps\":\"all\"}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"dps\"}"},
        {"/rest/domain/a.test/edit_dialplan?dialplan=%d", "{\"dps\":{}}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"dps\"}"},
        {"/rest/domain/a.test/edit_dialplan?dialplan=%d", "{\"dps\":[7]}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"dps\"}"},
        {"/rest/domain/a.test/user_settings/101", "{\"first_name\":{\"a\":1}}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"first_name\"}"},
        {"/rest/domain/a.test/user_settings/101", "{\"first_name\":42}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"first_name\"}"},
        {"/rest/domain/a.test/user_settings/101", "{\"first_name\":null}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"first_name\"}"},
        {"/rest/domain/a.test/user_settings/101", "{\"first_name\":\"J\xe9rg\"}", 400,
         "{\"error\":\"invalid_text\",\"field\":\"first_name\"}"},
        {"/rest/domain/a.test/domain_trunks", "{\"name\":", 400, "{\"error\":\"malformed_body\",\"field\":\"\"}"},
        {"/rest/domain/a.test/domain_trunks", "{}", 400, "{\"error\":\"missing_field\",\"field\":\"name\"}"},
        {"/rest/domain/a.test/domain_trunks", "{\"name\":\" \"}", 400, "{\"error\":\"missing_field\",\"field\":\"name\"}"},
        {"/rest/domain/a.test/domain_trunks", "{\"name\":\"b\",\"dids\":[1]}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"dids\"}"},
        {"/rest/domain/a.test/addacc", "{}", 400, "{\"error\":\"invalid_user_type\",\"field\":\"type\"}"},
        {"/rest/domain/a.test/addacc", "", 400, "{\"error\":\"malformed_body\",\"field\":\"\"}"},
        {"/rest/domain/a.test/addacc", "{\"type\":\"extensions\"}", 400, "{\"error\":\"no_username\",\"field\":\"account_ext\"}"},
        {"/rest/domain/a.test/addacc", "{\"type\":\"spaceships\"}", 400, "{\"error\":\"invalid_user_type\",\"field\":\"type\"}"},
        // A CSV line past the limits table, imported or updated, names its column.
        {"/rest/domain/a.test/addacc", "{\"csv\":\"type;alias;first_name\\nextensions;300;J\xf6rg\\n\"}", 200,
         "{\"error\":\"invalid_text\",\"field\":\"first_name\"}"},
        {"/rest/domain/a.test/addacc", "{\"type\":\"modify\",\"csv1\":\"alias;type;first_name\\n101;extensions;J\xf6rg\\n\"}",
         200, "{\"error\":\"invalid_text\",\"field\":\"first_name\"}"},
    };
    for (const wipe_case& c : cases) {
        char path[200];
        snprintf(path, sizeof path, c.path, plan);
        table_snapshot before = snapshot();
        rest_response reply = post(path, c.body);
        EXPECT_EQ(reply.status, c.status) << path << " " << c.body;
        EXPECT_EQ(reply.body, c.answer) << path << " " << c.body;
        EXPECT_EQ(first_difference(before, snapshot()), "") << path << " " << c.body;
        EXPECT_EQ(first_difference(snapshot(), before), "") << path << " " << c.body;
    }
    EXPECT_EQ(admins::rows.find(admins::name, str("boss")), admin_row);
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(plan)), 2);
    EXPECT_EQ(s(account_setting(ext, str("first_name"))), "Ann");
}

// What a body leaves out stays; an explicit empty value clears.
// Refusals answer as refusals and change nothing: a tenant name that is none
// keeps the word its route gives (200 "name"), an account type or name that
// makes nothing is 400 with the member, and a setting's name that names no
// setting is ignored with a log line (the routes ignore unknown names).
TEST_F(rest_body_test, refused_names_and_unknown_settings) {
    sign_in(session_level_root);
    log_set_level(log_webserver, str("4"));
    const std::string long_name(100000, 'a');
    struct refusal {
        std::string path;
        std::string body;
        int status;
        const char* answer;
        const char* line;   // the log line it leaves, or nullptr
    } cases[] = {
        {"/rest/system/domains", "[\"../../evil\"]", 200, "\"name\"", nullptr},
        {"/rest/system/domains", "[\"" + long_name + "\"]", 200, "\"name\"", nullptr},
        {"/rest/system/domains", "[\"a.test\"]", 200, "\"exists\"", nullptr},
        {"/rest/domain/a.test/addacc", "{\"type\":\"spaceships\",\"account\":\"7\"}", 400,
         "{\"error\":\"invalid_user_type\",\"field\":\"type\"}", "REST: Body refused: invalid_user_type type"},
        // A refusal that names no field ends its line with the code.
        {"/rest/domain/a.test/settings", "{\"display\":", 400, "{\"error\":\"malformed_body\",\"field\":\"\"}",
         "REST: Body refused: malformed_body"},
        {"/rest/domain/a.test/addacc", "{\"type\":\"users\",\"account\":\"7\"}", 400,
         "{\"error\":\"invalid_user_type\",\"field\":\"type\"}", nullptr},
        {"/rest/domain/a.test/addacc", "{\"type\":\"hunts\"}", 400, "{\"error\":\"no_username\",\"field\":\"account\"}",
         nullptr},
        {"/rest/domain/a.test/addacc", "{\"type\":\"hunts\",\"account\":\"101\"}", 400,
         "{\"error\":\"user_exists\",\"field\":\"account\"}", nullptr},
        {"/rest/system/config", "{\"email\":\"ann@x.test\"}", 200, "{}", "REST: Ignored unknown setting email"},
        {"/rest/domain/a.test/settings", "{\"emailx\":\"ann@x.test\"}", 200, "{}",
         "REST: Ignored unknown setting emailx of tenant a.test"},
        {"/rest/domain/a.test/user_settings/101", "{\"email\":\"ann@x.test\"}", 200, "{}",
         "REST: Ignored unknown setting email of account 101"},
    };
    for (const refusal& c : cases) {
        table_snapshot before = snapshot();
        rest_response reply = post(c.path, c.body);
        std::string shown = c.body.substr(0, 60);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << shown;
        EXPECT_EQ(reply.body, c.answer) << c.path << " " << shown;
        EXPECT_EQ(first_difference(before, snapshot()), "") << c.path << " " << shown;
        EXPECT_EQ(first_difference(snapshot(), before), "") << c.path << " " << shown;
        if (c.line) {
            EXPECT_TRUE(test_log::logged(c.line)) << c.line;
        }
    }
    EXPECT_EQ(domain_find_by_name_exact(str("../../evil")), 0);
    EXPECT_EQ(setting_index_by_name(str("email")), setting_count);
}

TEST_F(rest_body_test, fields_left_out_stay_and_empty_values_clear) {
    sign_in(session_level_root);
    std::string edit = "/rest/domain/a.test/edit_dialplan?dialplan=" + std::to_string(plan);
    EXPECT_EQ(post(edit, "{\"name\":\"renamed\"}").status, 200);
    EXPECT_EQ(s(dial_plan::rows.get(plan, dial_plan::name)), "renamed");
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(plan)), 2);
    EXPECT_EQ(post(edit, "{\"dps\":[]}").status, 200);
    EXPECT_EQ(dial_plan_entry::rows.count(dial_plan_entry::id, str(plan)), 0);

    admins::rows.set(admin_row, admins::phone, str("555"), true, false);
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"display\":\"A Tenant\"}").status, 200);
    EXPECT_EQ(admins::rows.find(admins::name, str("boss")), admin_row);
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"admins\":[{\"name\":\"boss\",\"display\":\"Boss\"}]}").status, 200);
    EXPECT_EQ(s(admins::rows.get(admin_row, admins::phone)), "555");
    EXPECT_EQ(s(admins::rows.get(admin_row, admins::display)), "Boss");

    EXPECT_EQ(post("/rest/domain/a.test/user_settings/101", "{\"first_name\":\"\"}").status, 200);
    EXPECT_EQ(s(account_setting(ext, str("first_name"))), "");

    rest_response created = post("/rest/domain/a.test/domain_trunks", "{\"name\":\"second\"}");
    EXPECT_EQ(created.status, 200);
    int id = std::stoi(created.body);
    EXPECT_EQ(s(trunks::rows.get(id, trunks::name)), "second");
}

TEST_F(rest_body_test, limits_of_names_and_texts) {
    sign_in(session_level_root);
    // Past the body's own limit the reading step refuses; within it, the
    // account code's limit of the names, with the code's own answer.
    table_snapshot before = snapshot();
    std::string digits(100000, '5');
    rest_response r = post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"" + digits + "\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"too_long\",\"field\":\"account_ext\"}");
    r = post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"" + digits.substr(0, 65) + "\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"name_too_long\",\"field\":\"account_ext\"}");
    EXPECT_EQ(first_difference(snapshot(), before), "");
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/101", "{\"first_name\":\"" + std::string(256, 'a') + "\"}").body,
              "{\"error\":\"too_long\",\"field\":\"first_name\"}");
    EXPECT_EQ(post("/rest/domain/a.test/user_settings/101", "{\"first_name\":\"" + std::string(255, 'a') + "\"}").status,
              200);
    EXPECT_EQ(post("/rest/domain/a.test/config", "{\"display\":\"" + std::string(100000, 'd') + "\"}").body,
              "{\"error\":\"too_long\",\"field\":\"display\"}");

    // "../../etc" keeps the normalisation of the account-name rule, with its line.
    log_set_level(log_config, str("9"));
    r = post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"../../etc\"}");
    EXPECT_EQ(r.body, "{}");
    EXPECT_GT(account_find_by_alias(t, str("etc")), 0);
    EXPECT_TRUE(test_log::logged("Create user: Invalid username .."));

    struct limit_case {
        field_limit kind;
        std::string value;
        bool fits;
    } cases[] = {
        {field_limit::tenant_name, std::string(63, 'a') + ".test", true},
        {field_limit::tenant_name, std::string(64, 'a') + ".test", false},
        {field_limit::tenant_name, std::string(253, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, "."), false},
        {field_limit::tenant_name, std::string(253, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".").replace(240, 1, "."), true},
        {field_limit::tenant_name, std::string(254, 'a'), false},
        {field_limit::account_name, std::string(64, '1'), true},
        {field_limit::account_name, std::string(65, '1'), false},
        {field_limit::person_name, "J\xc3\xb6rg", true},
        {field_limit::person_name, "J\xf6rg", false},
        {field_limit::person_name, std::string(255, 'n'), true},
        {field_limit::free_text, std::string(65536, 't'), true},
        {field_limit::free_text, std::string(65537, 't'), false},
        {field_limit::button_profile, std::string(1048576, 'b'), true},
    };
    for (const limit_case& c : cases)
        EXPECT_EQ(field_limit_fits(c.kind, str(c.value.data(), int(c.value.size()))), c.fits) << c.value.substr(0, 70);
    std::string long_label = std::string(64, 'a') + ".test";
    EXPECT_FALSE(domain_name_is_valid(str(long_label.data(), int(long_label.size()))));
}

TEST(rest_body_read, shapes_types_and_required_fields) {
    struct read_case {
        const char* body;
        rest_body_shape shape;
        bool ok;
        const char* code;
        const char* field;
    } cases[] = {
        {"{\"a\":\"x\",\"n\":1}", rest_body_shape::object, true, "", ""},
        {"  {\"a\":\"x\"}  ", rest_body_shape::object, true, "", ""},
        {"{\"a\":\"x\"} {", rest_body_shape::object, false, "malformed_body", ""},
        {"[1,2]", rest_body_shape::object, false, "malformed_body", ""},
        {"[1,2]", rest_body_shape::array, true, "", ""},
        {"{\"a\":1}", rest_body_shape::object, false, "wrong_type", "a"},
        {"{\"n\":\"1\"}", rest_body_shape::object, false, "wrong_type", "n"},
        {"{\"b\":\"yes\"}", rest_body_shape::object, false, "wrong_type", "b"},
        {"{\"a\":\"x\",\"r\":{}}", rest_body_shape::object, true, "", ""},
        {"{}", rest_body_shape::object, true, "", ""},
        {"{\"l\":[\"ok\",2]}", rest_body_shape::object, false, "wrong_type", "l"},
        {"{\"l\":[\"" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\"]}", rest_body_shape::object,
         false, "too_long", "l"},
        {"", rest_body_shape::object, false, "malformed_body", ""},
        {"null", rest_body_shape::object, false, "malformed_body", ""},
    };
    for (const read_case& c : cases) {
        json_value out;
        rest_body_error error;
        bool ok = rest_body_read(str(c.body), c.shape,
                                 {{"a", rest_field_type::string, field_limit::person_name},
                                  {"n", rest_field_type::number},
                                  {"b", rest_field_type::boolean},
                                  {"l", rest_field_type::string_array, field_limit::account_name},
                                  {"r", rest_field_type::object}},
                                 out, error);
        EXPECT_EQ(ok, c.ok) << c.body;
        EXPECT_EQ(s(error.code), c.code) << c.body;
        EXPECT_EQ(s(error.field), c.field) << c.body;
        if (!ok) {
            EXPECT_EQ(out.type(), json_type_null) << c.body;
        }
    }
    json_value out;
    rest_body_error error;
    EXPECT_FALSE(rest_body_read(str("{\"x\":1}"), rest_body_shape::object,
                                {{"r", rest_field_type::object, field_limit::free_text, rest_field_need::required}}, out,
                                error));
    EXPECT_EQ(s(error.code), "missing_field");
    EXPECT_EQ(s(error.field), "r");
}

// A session's rights end with the administrator row or account it stands for,
// and with the password it signed in with.
TEST_F(rest_body_test, sessions_end_with_their_rights) {
    sign_in(session_level_tenant, admin_row, t);
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 200);
    admins::rows.delete_row(admin_row);
    table_snapshot before = snapshot();
    rest_response r = post("/rest/domain/a.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"555\"}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(account_find_by_alias(t, str("555")), 0);
    EXPECT_EQ(first_difference(snapshot(), before), "");
    EXPECT_EQ(web_session_find(str(cookie.data(), int(cookie.size()))), nullptr);
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 403);

    // An administrator moved to another tenant loses the first.
    int other = tenant("b.test");
    int moved = admin("mover", t, "Secret-Pass-2");
    sign_in(session_level_tenant, moved, t);
    admins::rows.set(moved, admins::domain, str(other), true, false);
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 403);

    // An account's own session ends with the account.
    int gone = account(t, "103");
    sign_in(session_level_user, gone, t);
    EXPECT_EQ(get("/rest/user/103@a.test/dnd").status, 200);
    account_delete(gone);
    EXPECT_EQ(web_session_find(str(cookie.data(), int(cookie.size()))), nullptr);
}

TEST_F(rest_body_test, a_password_change_ends_the_other_sessions) {
    int row = admin("keeper", t, "Secret-Pass-3");
    sign_in(session_level_tenant, row, t);
    std::string first = cookie;
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 200);
    sign_in(session_level_tenant, row, t);
    std::string second = cookie;
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 200);
    EXPECT_EQ(post("/rest/domain/a.test/admin", "{\"name\":\"keeper\",\"password\":\"Other-Pass-4\"}").status, 200);
    EXPECT_EQ(s(admins::rows.get(row, admins::password)), "Other-Pass-4");
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 200);
    cookie = first;
    EXPECT_EQ(get("/rest/domain/a.test/extensions").status, 403);
    EXPECT_EQ(web_session_find(str(first.data(), int(first.size()))), nullptr);
    EXPECT_NE(web_session_find(str(second.data(), int(second.size()))), nullptr);
}

TEST(mac_address, one_form_where_it_enters) {
    struct mac_case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"000b82aabbcc", "000B82AABBCC"}, {"00:0b:82:aa:bb:cc", "000B82AABBCC"}, {"00-0B-82-AA-BB-CC", "000B82AABBCC"},
        {"000b.82aa.bbcc", "000B82AABBCC"}, {"000B82AABBCC", "000B82AABBCC"},   {"000b82aabbc", ""},
        {"000b82aabbccd", ""},              {"000b82aabbcg", ""},               {"", ""},
        {"../../etc/pas", ""},
    };
    for (const mac_case& c : cases) EXPECT_EQ(s(mac_address_normalise(str(c.given))), c.stored) << c.given;
    EXPECT_EQ(s(mac_lookup_key(str("00:0b:82:aa:bb:cc"))), "000B82AABBCC");
    EXPECT_EQ(s(mac_lookup_key(str("ipei1"))), "IPEI1");
}

TEST_F(rest_body_test, lower_case_macs_are_stored_and_migrated_in_upper_case) {
    sign_in(session_level_root);
    EXPECT_EQ(post("/rest/system/prov_phones", "{\"mac\":\"00:0b:82:aa:bb:cc\",\"domain\":\"a.test\"}").body, "true");
    int row = macs::rows.find(macs::adr, str("000B82AABBCC"));
    EXPECT_GT(row, 0);
    EXPECT_EQ(macs::rows.find(macs::adr, mac_lookup_key(str("000b82aabbcc"))), row);

    int old = macs::rows.new_row(false);
    macs::rows.set(old, macs::adr, str("000b82112233"), true, false);
    int twin = macs::rows.new_row(false);
    macs::rows.set(twin, macs::adr, str("00:0b:82:aa:bb:cc"), true, false);
    EXPECT_EQ(macs_normalise_stored(), 1);
    EXPECT_EQ(s(macs::rows.get(old, macs::adr)), "000B82112233");
    // Two rows of one phone: the migration takes neither's place.
    EXPECT_EQ(s(macs::rows.get(twin, macs::adr)), "00:0b:82:aa:bb:cc");
    EXPECT_EQ(macs_normalise_stored(), 0);
}

// The limit a body's head is measured against, before the body is read.
TEST(rest_route_body_limit, small_json_routes_and_uploads) {
    struct limit_case {
        const char* target;
        int64_t bytes;
    } cases[] = {
        {"/rest/domain/a.test/config", 2097152},
        {"/rest/domain/a.test/edit_dialplan?dialplan=3", 2097152},
        {"/rest/domain/a.test/account/101/user_settings", 2097152},
        {"/rest/system/administrators", 2097152},
        {"/rest/user/101@a.test/dnd", 2097152},
        {"/rest/domain/config/audiofiles", 16777216},   // a tenant named like a route
        {"/rest/domain/a.test/addacc", 16777216},       // CSV imports
        {"/rest/system/certs", 16777216},
        {"/rest/ivrnode/800@a.test/settings", 2097152},
        {"/rest/acd/800@a.test/wave/1", 16777216},
        {"/rest/user/101@a.test/message/x", 16777216},
        {"/rest/domain/a.test/no_such_word", 2097152},   // answered 404 whatever it holds
        {"/prov/000B82AABBCC.cfg", 0},
    };
    for (const limit_case& c : cases) EXPECT_EQ(rest_route_body_limit(str(c.target)), c.bytes) << c.target;
}

// The limit is the route's own: every row of every root, reached by its
// path, is measured against the limit its entry gives.
TEST(rest_route_body_limit, each_row_gives_its_own) {
    int json_rows = 0;
    for (rest_root root : every_root())
        for (const rest_route* row : rest_routes_of(root)) {
            std::string path = route_path(root, *row, 1, 1);
            int64_t limit = rest_route_body_limit(str(path.data(), int(path.size())));
            // A path that roots share takes the most of their rows.
            EXPECT_GE(limit, field_limit_bytes(row->body)) << path;
            bool shared = root == rest_root::user_paging || root == rest_root::user_door ||
                          (root == rest_root::user && rest_route_find(rest_root::user_paging, str(row->word)));
            if (!shared) {
                EXPECT_EQ(limit, field_limit_bytes(row->body)) << path;
            }
            json_rows += row->body == field_limit::json_document;
        }
    EXPECT_GT(json_rows, 20);
}

// Sign-in bodies keep their 404 (the one answer of any refusal of it): no
// whole object, or a member the method reads left out, is no request.
TEST_F(rest_body_test, sign_in_bodies_without_their_members_stay_404) {
    for (const char* body : {"{{{", "{\"method\":\"login-password\"}", "{\"method\":\"get-password\"}",
                             "{\"method\":\"get-password\",\"username\":\"boss", "[\"get-password\"]",
                             "{\"method\":\"login-password\",\"id\":\"x\",\"username\":\"boss\"}"}) {
        rest_response r = post("/rest/system/login", body);
        EXPECT_EQ(r.status, 404) << body;
        EXPECT_EQ(r.body, refused_not_found) << body;
    }
    rest_response r = post("/rest/system/login", "{\"method\":\"get-password\",\"username\":\"boss@a.test\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"challenge\""), std::string::npos) << r.body;
}

}  // namespace

}  // namespace rest_body_test
