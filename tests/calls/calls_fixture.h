// A tenant with accounts in the loaded tables, empty call and leg stores, and
// stand-ins for the call-port commands that record what they were told.
#pragma once
#include "calls/call_callbacks.h"
#include "calls/call_hangup.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "clients/email_client.h"
#include "clients/webclient.h"
#include "core/str.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "calls/call_records.h"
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
        // The callbacks go with the calls, as when the daemon clears its calls.
        cobj_callbacks_reset();
        hangup_timeouts_reset();
        cobjs.clear();
        legs.clear();
        calls_fixture::hangups().clear();
        cobj_hangup.provide(calls_fixture::record_hangup);
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    }
    void TearDown() override {
        cobj_hangup.provide(nullptr);
        cobj_callbacks_reset();
        cobjs.clear();
        legs.clear();
        // Mails and web requests a test set off keep their timers armed for
        // the tests after it otherwise.
        email_clients_clear();
        webclient_reset_all();
        loaded_dir_test::TearDown();
    }
    void tenant_set(const char* column, const char* value) { domains::rows.set(tenant, column_named(domains::rows, str(column)), str(value), false, false); }
    // An account of the type (its type row made), named by its aliases.
    int add_account(table& type_rows, const char* type, std::initializer_list<const char*> names) {
        return account_rows::add_account(tenant, type, type_rows.new_row(false), names);
    }
    int add_extension(std::initializer_list<const char*> names) { return add_account(extensions::rows, "extensions", names); }
    // A cell of the account's type row.
    void type_set(int account, const char* column, const char* value) {
        str type = users::rows.get(account, users::type);
        table* rows = type == "extensions" ? &extensions::rows : type == "acds" ? &acds::rows : type == "srvflags" ? &srvflags::rows
                      : type == "hunts"      ? &hunts::rows
                      : type == "hoots"      ? &hoots::rows
                      : type == "orbits"     ? &orbits::rows
                      : type == "attendants" ? &attendants::rows
                      : type == "doors"      ? &doors::rows
                                             : nullptr;
        if (rows) rows->set(users::rows.get(account, users::id).to_int(), column_named(*rows, str(column)), str(value), false, false);
    }
    void user_set(int account, const char* column, const char* value) {
        users::rows.set(account, column_named(users::rows, str(column)), str(value), false, false);
    }
    // A gateway trunk of the tenant at the host.
    int add_gateway_trunk(const char* name, const char* host) {
        int t = trunks::rows.new_row(false);
        trunks::rows.set(t, trunks::name, str(name), false, false);
        trunks::rows.set(t, trunks::domain, str(tenant), false, false);
        trunks::rows.set(t, trunks::type, str("gateway"), false, false);
        trunks::rows.set(t, trunks::reg_registrar, str(host), false, false);
        return t;
    }
    // The call ports the test's legs made (all but the caller's, whose port
    // is the given one) go.
    void erase_leg_ports(int kept_port) {
        for (int l : legs.all_ids()) {
            str id = legs.get(l, leg_col::port_key);
            if (id.is_integer() && id.to_int() != kept_port) call_port_erase(id.to_int());
        }
    }
    int add_call(const char* type = "attendant") {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, tenant);
        cobjs.set(c, cobj_col::app_name, str(type));
        return c;
    }
    int add_leg(int call, int port, int ext = 0, bool inbound = false) {
        int l = legs.new_row();
        legs.set(l, leg_col::port_key, str(port));
        legs.set(l, leg_col::call, call);
        legs.set(l, leg_col::domain, tenant);
        legs.set(l, leg_col::state, str("connected"));
        if (ext) legs.set(l, leg_col::account, ext);
        if (inbound) legs.set(l, leg_col::inbound, str("true"));
        return l;
    }
};
