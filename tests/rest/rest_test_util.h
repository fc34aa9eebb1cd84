// Shared by the REST resource tests: a loaded root directory with one
// accepted web connection whose requests run through the whole dispatch
// chain at once (no server loop pass), the reply read back from the client
// socket; sessions of every level; tenants, extensions and administrators.
#pragma once
#include "calls/call_callbacks.h"
#include "calls/call_objects.h"
#include "config/account_create.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "rest/rest_dispatch.h"
#include "rest/rest_statistics.h"
#include "rest/user_calls.h"
#include "storage/table.h"
#include "tests/web/web_test_util.h"
#include "web/request_preamble.h"
#include "web/web_services.h"
#include <map>
#include <string>
#include <vector>

struct rest_response {
    int status = 0;
    std::string reason;
    std::string head;
    std::string body;
};

// What the REST interface's refusals answer: every one says why.
inline const std::string refused_not_found = "{\"error\":\"not_found\",\"field\":\"\"}";
inline const std::string refused_permission = "{\"error\":\"permission_denied\",\"field\":\"\"}";
inline const std::string refused_unsupported = "{\"error\":\"unsupported\",\"field\":\"\"}";

class rest_test : public web_connection_test {
protected:
    std::string cookie;   // the session key the next requests carry; empty: none
    std::string host = "127.0.0.1";

    void SetUp() override {
        web_connection_test::SetUp();
        // Calls live in memory only: none of an earlier test is in progress,
        // and no user holds a grant to one.
        cobj_callbacks_reset();
        cobjs.clear();
        legs.clear();
        user_call_grants().clear();
        rest_dispatch.provide(rest_dispatch_request);
        rest_counts_clear();
        rest_request_notes_take();
        connect_client();
    }

    // One request through the connection's dispatch; extra holds header lines
    // ending in CR LF each.
    rest_response call(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& extra = "") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!cookie.empty()) request += "Cookie: session=" + cookie + "\r\n";
        if (!body.empty()) request += "Content-Type: application/json\r\n";
        request += extra;
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    rest_response get(const std::string& target) { return call("GET", target); }
    rest_response post(const std::string& target, const std::string& body) { return call("POST", target, body); }

    // A session of the level in the store; its key becomes the cookie.
    void sign_in(int level, int id = 0, int tenant = 0) {
        web_session s;
        s.level = level;
        s.id = id;
        if (tenant > 0) s.attributes[str("domain")] = str(tenant);
        if (level == session_level_user) s.attributes[str("id")] = str(id);
        s.attributes[str("login_name")] = str("tester");
        str key = web_session_new_key();
        connection().start_session(s, key);
        connection().cookies.clear();
        connection().session_id.clear();
        cookie = std::string(key.data(), size_t(key.length()));
    }
    void sign_out() { cookie.clear(); }

    static int tenant(const char* name) {
        EXPECT_EQ(s(domain_create({str(name)})), "ok") << name;
        return domain_find_by_name_exact(str(name));
    }
    // An account of the type with its type row; the names are "/"-free.
    static int account(int tenant_id, const char* name, const char* type = "extensions") {
        str id = account_create(tenant_id, 0, {str(name)}, str(type), true, false);
        int account_id = id.to_int();
        EXPECT_GT(account_id, 0) << name << " " << s(id);
        int row = table_by_name(str(type)).new_row(true);
        account_init_type_defaults(account_id, row, str(type));
        return account_id;
    }
    static int type_row(int account_id) { return users::rows.get(account_id, users::id).to_int(); }
    static int admin(const char* name, int tenant_id, const char* password, const char* type = "") {
        int row = admins::rows.new_row(false);
        admins::rows.set(row, admins::name, str(name), false, false);
        admins::rows.set(row, admins::domain, tenant_id ? str(tenant_id) : str(), false, false);
        admins::rows.set(row, admins::password, str(password), false, false);
        admins::rows.set(row, admins::type, str(type), true, false);
        return row;
    }

    // The reply the client has received (status 0 when none came).
    rest_response read_reply() {
        std::string raw;
        size_t need = std::string::npos;
        for (int round = 0; round < 2000; round++) {
            tcp_connections_send_deferred();
            if (http_request* c = http_request_find(id)) c->flush();
            pollfd p{client, POLLIN, 0};
            while (poll(&p, 1, raw.empty() ? 20 : 1) == 1) {
                char buffer[65536];
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                raw.append(buffer, size_t(n));
            }
            size_t end = raw.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                size_t at = raw.find("Content-Length: ");
                size_t length = at < end ? std::stoul(raw.substr(at + 16)) : 0;
                need = end + 4 + length;
            }
            if (need != std::string::npos && raw.size() >= need) break;
            if (round > 20 && raw.empty()) break;
        }
        rest_response r;
        size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        r.head = raw.substr(0, end + 4);
        r.body = raw.substr(end + 4);
        size_t sp1 = raw.find(' '), sp2 = raw.find(' ', sp1 + 1), eol = raw.find("\r\n");
        r.status = std::stoi(raw.substr(sp1 + 1, sp2 - sp1 - 1));
        r.reason = raw.substr(sp2 + 1, eol - sp2 - 1);
        return r;
    }
};
