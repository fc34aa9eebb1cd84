// A tenant with accounts in the loaded tables, empty call and leg stores, and
// stand-ins for the call-port commands that record what they were told.
#pragma once
#include "config/catalogue.h"
#include "config/call_objects.h"
#include "core/str.h"
#include "sip/call_ports.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <string>
#include <vector>

namespace calls_fixture {

inline std::vector<std::string>& hangups() {
    static std::vector<std::string> v;
    return v;
}
inline void record_hangup(int call, int code, const str& reason, bool) {
    hangups().push_back(std::to_string(call) + " " + std::to_string(code) + " " + test_log::text(reason));
}

}  // namespace calls_fixture

class calls_test : public loaded_dir_test {
protected:
    int tenant = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        cobjs.clear();
        legs.clear();
        calls_fixture::hangups().clear();
        cobj_hangup.provide(calls_fixture::record_hangup);
        tenant = domains.new_row(false);
        domains.set(tenant, str("name"), str("example.com"), false, false);
    }
    void TearDown() override {
        cobj_hangup.provide(nullptr);
        cobjs.clear();
        legs.clear();
        loaded_dir_test::TearDown();
    }
    void tenant_set(const char* column, const char* value) { domains.set(tenant, str(column), str(value), false, false); }
    // An account of the type (its type row made), named by its aliases.
    int add_account(table& type_rows, const char* type, std::initializer_list<const char*> names) {
        return account_rows::add_account(tenant, type, type_rows.new_row(false), names);
    }
    int add_extension(std::initializer_list<const char*> names) { return add_account(extensions, "extensions", names); }
    // A cell of the account's type row.
    void type_set(int account, const char* column, const char* value) {
        str type = users.get(account, users_type);
        table* rows = type == "extensions" ? &extensions : type == "acds" ? &acds : type == "srvflags" ? &srvflags
                      : type == "hunts"      ? &hunts
                      : type == "hoots"      ? &hoots
                      : type == "orbits"     ? &orbits
                      : type == "attendants" ? &attendants
                      : type == "doors"      ? &doors
                                             : nullptr;
        if (rows) rows->set(users.get(account, users_id).to_int(), str(column), str(value), false, false);
    }
    void user_set(int account, const char* column, const char* value) {
        users.set(account, str(column), str(value), false, false);
    }
    // A gateway trunk of the tenant at the host.
    int add_gateway_trunk(const char* name, const char* host) {
        int t = trunks.new_row(false);
        trunks.set(t, str("name"), str(name), false, false);
        trunks.set(t, str("domain"), str(tenant), false, false);
        trunks.set(t, str("type"), str("gateway"), false, false);
        trunks.set(t, str("reg_registrar"), str(host), false, false);
        return t;
    }
    // The call ports the test's legs made (all but the caller's, whose port
    // is the given one) go.
    void erase_leg_ports(int kept_port) {
        for (int l : legs.all_ids()) {
            str id = legs.get(l, str("id"));
            if (id.is_integer() && id.to_int() != kept_port) call_port_erase(id.to_int());
        }
    }
    int add_call(const char* type = "attendant") {
        int c = cobjs.new_row();
        cobjs.set(c, str("domain"), str(tenant));
        cobjs.set(c, str("type"), str(type));
        return c;
    }
    int add_leg(int call, int port, int ext = 0, bool inbound = false) {
        int l = legs.new_row();
        legs.set(l, str("id"), str(port));
        legs.set(l, str("ref"), str(call));
        legs.set(l, str("domain"), str(tenant));
        legs.set(l, str("state"), str("connected"));
        if (ext) legs.set(l, str("ext"), str(ext));
        if (inbound) legs.set(l, str("inbound"), str("true"));
        return l;
    }
};
