#include "calls/call_charging.h"
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/json.h"

provider<void(const str&, const str&, const str&)> callid_send_aoc_info("callid_send_aoc_info", provider_need::optional);

// ---- money ----

money_amount money_amount::parse(const str& text) {
    money_amount m;
    int i = 0, n = text.length();
    while (i < n && text.at(i) == ' ') i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    bool point = false;
    for (; i < n; i++) {
        int c = text.at(i);
        if (c == '.' && !point) { point = true; continue; }
        if (c < '0' || c > '9') break;
        if (m.units > (INT64_MAX - 9) / 10 || m.decimals >= 12) break;   // more precision than money needs
        m.units = m.units * 10 + (c - '0');
        if (point) m.decimals++;
    }
    if (negative) m.units = -m.units;
    return m;
}

str money_amount::to_text() const {
    int64_t v = units < 0 ? -units : units;
    str digits = str(long(v));
    while (digits.length() <= decimals) digits = str('0') + digits;
    str out = units < 0 ? str("-") : str();
    if (decimals == 0) return out + digits;
    return out + digits.left(digits.length() - decimals) + str(".") + digits.right(decimals);
}

void money_amount::align(money_amount& a, money_amount& b) {
    while (a.decimals < b.decimals) { a.units *= 10; a.decimals++; }
    while (b.decimals < a.decimals) { b.units *= 10; b.decimals++; }
}

money_amount money_amount::operator+(const money_amount& o) const {
    money_amount a = *this, b = o;
    align(a, b);
    a.units += b.units;
    return a;
}

money_amount money_amount::operator-(const money_amount& o) const {
    money_amount a = *this, b = o;
    align(a, b);
    a.units -= b.units;
    return a;
}

bool money_amount::operator>(int value) const {
    money_amount a = *this, b;
    b.units = value;
    align(a, b);
    return a.units > b.units;
}

bool money_amount::operator==(int value) const {
    money_amount a = *this, b;
    b.units = value;
    align(a, b);
    return a.units == b.units;
}

bool money_amount::operator<(const money_amount& o) const {
    money_amount a = *this, b = o;
    align(a, b);
    return a.units < b.units;
}

// ---- credit ----

namespace {

const str col_credit("credit");

// The table and row whose credit pays for the account; false when unlimited.
bool credit_cell(int account, table*& where, int& row) {
    if (!users.get(account, col_credit).empty()) {
        where = &users;
        row = account;
        return true;
    }
    int tenant = account_domain_id(account);
    if (tenant > 0 && !domains.get(tenant, col_credit).empty()) {
        where = &domains;
        row = tenant;
        return true;
    }
    return false;
}

}  // namespace

bool account_has_credit(int account, const money_amount& amount) {
    table* where = nullptr;
    int row = 0;
    if (!credit_cell(account, where, row)) return true;
    return !(money_amount::parse(where->get(row, col_credit)) < amount);
}

void account_debit(int account, const money_amount& amount) {
    table* where = nullptr;
    int row = 0;
    if (!credit_cell(account, where, row)) return;
    money_amount left = money_amount::parse(where->get(row, col_credit)) - amount;
    where->set(row, col_credit, left.to_text(), true, true);
}

// ---- ticks ----

namespace {

void bill_log(int call, int tenant, const str& text) { call_object_log(call, log_bill, 8, tenant, text, str()); }

// The AOC-D document of a running total.
str aoc_d_body(const str& currency, const str& amount) {
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<aoc xmlns=\"http://uri.etsi.org/aoc\"><aoc-d><charging-info>subtotal</charging-info>"
                       "<recorded-charges><recorded-currency-units><currency-id>%m</currency-id>"
                       "<currency-amount>%m</currency-amount></recorded-currency-units></recorded-charges>"
                       "</aoc-d></aoc>\r\n",
                       {format_arg_str(currency), format_arg_str(amount)});
}

// The currency of the tenant's billing plan (the plan's data is JSON).
str tenant_currency(int tenant) {
    int plan = domains.get(tenant, str("bill_plan")).to_int();
    if (plan <= 0) return str();
    return json_value::from_text(billcfg.get(plan, str("data"))).get_string(str("currency"));
}

void disconnect(int call, int tenant, const char* text) {
    call_object_log(call, log_app, 5, tenant, str(text), str());
    cobj_hangup(call, 402, str("Payment Required"), false);
}

}  // namespace

void charge_tick(int call, int leg, const str& port_key, const money_amount& connect_charge, bool first, bool debit) {
    int tenant = cobj_domain(call);
    bill_log(call, tenant, str("Charge tick"));
    int charged = leg;
    if (legs.get(leg, str("cd")).empty()) {
        charged = 0;
        for (int other : cobj_active_legs(call))
            if (other != leg) { charged = other; break; }
    }
    if (!charged) {
        bill_log(call, tenant, str("No trunk for charge"));
        return;
    }
    int period = legs.get(charged, str("cd")).to_int();
    // A period of 0 or less would re-arm the tick at once, on every pass of the
    // loop: charging ends instead.
    if (period <= 0) {
        bill_log(call, tenant, str("No duration for charge"));
        return;
    }
    int account = legs.get(charged, str("cu")).to_int();
    money_amount price = money_amount::parse(legs.get(charged, str("cp")));
    str rate = legs.get(charged, str("rate"));
    bool emergency = cobjs.get(call, str("priority")) == cobj_priority_emergency;
    if (first && debit && connect_charge > 0) {
        if (account_has_credit(account, connect_charge)) {
            account_debit(account, connect_charge);
        } else if (emergency) {
            bill_log(call, tenant, str("No charge for emergency call"));
            return;
        } else {
            disconnect(call, tenant, "Disconnect call because account does not have enough money left for connect charge");
            return;
        }
    }
    if (!(connect_charge > 0) && !account_has_credit(account, price)) {
        if (emergency) bill_log(call, tenant, str("No charge for emergency call"));
        else disconnect(call, tenant, "Disconnect call because account does not have enough money left");
        return;
    }
    if (debit && connect_charge == 0) account_debit(account, price);
    money_amount cost = money_amount::parse(legs.get(charged, str("cc"))) + price;
    legs.set(charged, str("cc"), cost.to_text());
    bill_log(call, tenant, format_text("Set cost to %s", {format_arg_str(cost.to_text())}));
    cobj_set_leg_callback(call, leg, period * 1000, str("tocrg"), str(debit ? "true" : "false"), true);
    if (!first) {
        str beep = domains.get(tenant, str("charge_beep"));
        if (beep != "never") {
            if (!account_has_credit(account, price))
                port_play_files(port_key, str("$m/bi_charge3.wav"), false, false, str());
            else if (beep == "always")
                port_play_files(port_key, str("$m/bi_charge1.wav"), false, false, str());
        }
    }
    str policy = setting_value(setting_aoc_policy);
    bool aoc = policy == "true" || (rate.find('/') < 0 && policy != "false");
    if (!aoc) return;
    str body = aoc_d_body(tenant_currency(tenant), cost.to_text());
    for (int phone : cobj_active_legs(call))
        if (legs.get(phone, str("trunk")).empty())
            callid_send_aoc_info(legs.get(phone, str("id")), str("application/vnd.etsi.aoc+xml"), body);
}
