/*
 * Compiles each plan's CSV text into entries plus one prefix index per direction, and answers rate
 * lookups from the shared rate_tables map rather than from the text. A changed plan must therefore
 * be built again before lookups see it. The credit functions work apart from the tables, directly
 * on the user and tenant rows: the account's own credit is used when set, otherwise the tenant's,
 * and the test and the charge choose in the same order.
 */
#include "calls/rate_tables.h"
#include "config/accounts.h"
#include "config/columns/billcfg.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"

std::map<int, rate_table> rate_tables;

provider<void(int, int, const str&, const str&)> script_bill_account("script_bill_account", provider_need::optional);

namespace {


bool is_comment(const str& line) { return line.starts_with("#"); }

bool prefix_valid(const str& prefix) {
    return prefix == "*" || prefix.is_integer() || (prefix.starts_with("+") && prefix.substr(1).is_integer());
}

// A decimal number, or two joined by "."; and one that fits a money amount.
bool price_valid(const str& price, money_amount& value) {
    // "12.50" is split at the point into "12" and "50", which must both be integers; "1.2.3" fails
    // because "2.3" is not one.
    int point = price.find('.');
    bool form = point < 0 ? price.is_integer() : price.left(point).is_integer() && price.substr(point + 1).is_integer();
    return form && money_amount::parse_checked(price, value);
}

void bill_log(const char* form, const str& destination) {
    LOG_AT(log_bill, 7, 0, format_text(form, {format_arg_str(destination)}));
}

void ask_refill(int tenant) { script_bill_account(0, tenant, str("refill"), str()); }

}  // namespace

void rate_entry::copy_out(money_amount& connect_charge_out, int& increment_out, money_amount& price_out,
                          str& rate_name_out) const {
    connect_charge_out = connect_charge;
    increment_out = increment;
    price_out = price;
    rate_name_out = rate_name;
}

// The indexes hold positions in entries, so all three must be emptied together.
void rate_table::clear() {
    entries.clear();
    inbound_index.clear();
    outbound_index.clear();
}

void rate_tables_load_all() {
    rate_tables.clear();
    for (int plan : billcfg::rows.all_ids()) rate_table_build(plan, billcfg::rows.get(plan, billcfg::rates));
}

void rate_table_build(int plan, const str& rates) {
    // This first pass only sizes the reservation; it also counts lines that the second pass may
    // reject.
    int lines = 0;
    for (str rest = rates; !rest.empty();)
        if (!is_comment(csv_take_line(rest))) lines++;
    // The table is created even for empty rates, so such a plan has a table in which no lookup
    // matches.
    rate_table& table = rate_tables[plan];
    table.clear();
    table.entries.reserve(size_t(lines));
    for (str rest = rates; !rest.empty();) {
        str line = csv_take_line(rest);
        if (is_comment(line)) continue;
        str name = csv_take_field(line, ',');
        str prefix = csv_take_field(line, ',');
        str price = csv_take_field(line, ',');
        str increment = csv_take_field(line, ',');
        str connect = csv_take_field(line, ',');
        str direction = csv_take_field(line, ',');
        rate_entry e;
        if (!prefix_valid(prefix) || !price_valid(price, e.price)) continue;
        e.rate_name = name;
        e.prefix = prefix;
        e.increment = increment.to_int();
        // An increment that reads as 0 becomes 60 seconds, so later code never gets a zero
        // increment from a table.
        if (e.increment == 0) e.increment = 60;
        e.connect_charge = money_amount::parse(connect);
        // Only "i" or "I" marks an inbound rate; any other text, or none, makes it outbound.
        e.inbound = direction.to_lower() == "i";
        table.entries.push_back(e);
    }
    // Indexing follows once entries is complete. If outbound lines at positions 0 and 3 share the
    // prefix "49", the index ends with 3, and entry 0 stays stored but is no longer reached.
    for (int i = 0; i < int(table.entries.size()); i++) {
        const rate_entry& e = table.entries[size_t(i)];
        (e.inbound ? table.inbound_index : table.outbound_index)[e.prefix] = i;
    }
}

void rate_table_drop(int plan) { rate_tables.erase(plan); }

bool rate_lookup(int tenant, bool outbound, const str& destination, money_amount& connect_charge, int& increment,
                 money_amount& price, str& rate_name) {
    int plan = domains::rows.get(tenant, domains::bill_plan).to_int();
    // The plan's row is required as well as its table, so a table that outlives its row gives no
    // rate.
    if (!billcfg::rows.exists(plan)) return false;
    auto table = rate_tables.find(plan);
    if (table == rate_tables.end()) return false;
    const std::map<str, int>& index = outbound ? table->second.outbound_index : table->second.inbound_index;
    const rate_entry* found = nullptr;
    // The destination is shortened from the right until a prefix matches exactly. With "49" and
    // "4930" in the table, "4930123" is tried at 7, 6 and 5 characters and stops at 4 with "4930".
    // An empty destination skips the loop and goes straight to the wildcard.
    for (int n = destination.length(); n >= 1 && !found; n--) {
        auto it = index.find(destination.left(n));
        if (it == index.end()) continue;
        bill_log("Found rate for destination %s", destination);
        found = &table->second.entries[size_t(it->second)];
    }
    if (!found) {
        auto wildcard = index.find(str("*"));
        if (wildcard == index.end()) {
            bill_log("Found no rate for destination %s", destination);
            return false;
        }
        bill_log("Found wildcard rate for destination %s", destination);
        found = &table->second.entries[size_t(wildcard->second)];
    }
    found->copy_out(connect_charge, increment, price, rate_name);
    return true;
}

str billing_currency(int tenant) {
    int plan = domains::rows.get(tenant, domains::bill_plan).to_int();
    if (plan <= 0 || !billcfg::rows.exists(plan)) return str();
    return json_value::from_text(billcfg::rows.get(plan, billcfg::data)).get_string(str("currency"));
}

bool credit_sufficient(int account, const money_amount& amount) {
    str credit = users::rows.get(account, users::credit);
    // Only an empty own credit falls back to the tenant's; an own credit of "0" is a set value and
    // counts as nothing left.
    if (credit.empty()) credit = domains::rows.get(account_domain_id(account), domains::credit);
    if (credit.empty()) return true;
    money_amount left;
    if (!money_amount::parse_checked(credit, left)) {
        LOG_AT(log_bill, 2, 0, format_text("Money amount overflow (%s)", {format_arg_str(credit)}));
        return false;
    }
    // Credit equal to the amount still covers it.
    return left >= amount;
}

void credit_charge(int account, const money_amount& amount) {
    str own = users::rows.get(account, users::credit);
    if (!own.empty()) {
        // An account that pays from its own credit returns here, so neither the tenant's credit
        // nor the refill is touched.
        users::rows.set(account, users::credit, (money_amount::parse(own) - amount).to_text(), true, true);
        return;
    }
    int tenant = account_domain_id(account);
    str credit = domains::rows.get(tenant, domains::credit);
    if (credit.empty()) return;
    money_amount left = money_amount::parse(credit) - amount;
    domains::rows.set(tenant, domains::credit, left.to_text(), true, true);
    str recharge = domains::rows.get(tenant, domains::recharge);
    // The new credit is stored before the refill is asked for. The comparison is strict: with a
    // recharge of 10, a remainder of 10 asks for nothing and 9.99 does.
    if (!recharge.empty() && left < money_amount::parse(recharge)) ask_refill(tenant);
}

// The template names the currency before the amount, so the arguments are passed in the reverse of
// the parameter order.
str aoc_d_body(const str& amount, const str& currency) {
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<aoc><aoc-d><charging-info>subtotal</charging-info><recorded-charges>"
                       "<recorded-currency-units><currency-id>%m</currency-id><currency-amount>%m</currency-amount>"
                       "</recorded-currency-units></recorded-charges><billing-id>normal-charging</billing-id>"
                       "</aoc-d></aoc>",
                       {format_arg_str(currency), format_arg_str(amount)});
}
