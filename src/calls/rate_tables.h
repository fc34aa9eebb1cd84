// Billing plans compiled into rate tables: a plan's rates text (CSV lines of
// name, destination prefix, price per increment, increment, connect charge and
// direction) becomes a table whose lookup takes the longest matching prefix,
// else the "*" wildcard. Also the credit that pays for an account's calls, its
// test and charge with the billing script's refill, the plan's currency and
// the AOC-D charging text.
#pragma once
#include "calls/money_amount.h"
#include "core/registry.h"
#include "core/str.h"
#include <map>
#include <vector>

struct rate_entry {
    str rate_name;
    str prefix;
    money_amount price;          // per increment
    int increment = 60;          // seconds
    money_amount connect_charge;
    bool inbound = false;

    rate_entry() = default;
    void copy_out(money_amount& connect_charge_out, int& increment_out, money_amount& price_out,
                  str& rate_name_out) const;
};

struct rate_table {
    std::vector<rate_entry> entries;
    // Prefix -> position in entries; the last line of a prefix wins.
    std::map<str, int> inbound_index, outbound_index;
    void clear();
};

// Plan id (row of billcfg) -> its compiled table.
extern std::map<int, rate_table> rate_tables;

// Compiles every plan anew.
void rate_tables_load_all();
// (Re)compiles one plan; lines with a prefix or price that is no number are left out.
void rate_table_build(int plan, const str& rates);
void rate_table_drop(int plan);
// The rate of the destination in the tenant's plan: true with the four outputs
// filled, false (outputs untouched) without plan, table or matching entry.
bool rate_lookup(int tenant, bool outbound, const str& destination, money_amount& connect_charge, int& increment,
                 money_amount& price, str& rate_name);
// The "currency" of the tenant's plan; empty without one.
str billing_currency(int tenant);
// Whether the credit that pays for the account's calls (its own, else its
// tenant's; none set means unlimited) covers the amount. A credit too large to
// read counts as none left.
bool credit_sufficient(int account, const money_amount& amount);
// Takes the amount from that credit; a tenant credit left below the tenant's
// recharge asks the billing script to refill, after every such charge.
void credit_charge(int account, const money_amount& amount);
// The AOC-D body of a running total, both values XML-escaped.
str aoc_d_body(const str& amount, const str& currency);

// The billing script: (account id, tenant id, action, JSON text) to system.bill
// of "billing.js". Without it no refill is asked for.
extern provider<void(int account, int tenant, const str& action, const str& json)> script_bill_account;
