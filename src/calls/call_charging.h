// Charging of calls while they run: one tick when charging starts and one at
// the end of every period debits the paying account, adds the period's price
// to the leg's cost, arms the next tick, beeps, sends advice of charge and
// disconnects with 402 when the credit is used up (never an emergency call).
// Also the money amounts and account credit the ticks use.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

// A decimal money amount, added exactly and compared after aligning the
// decimals; printed with the most decimals of the amounts it was made from.
// (Least form until billing owns it.)
class money_amount {
public:
    money_amount() = default;
    static money_amount parse(const str& text);
    str to_text() const;
    money_amount operator+(const money_amount& o) const;
    money_amount operator-(const money_amount& o) const;
    bool operator>(int value) const;
    bool operator==(int value) const;
    bool operator<(const money_amount& o) const;

private:
    int64_t units = 0;   // the amount times 10^decimals
    int decimals = 0;
    static void align(money_amount& a, money_amount& b);
};

// Whether the account (else its tenant) has credit for the amount; no credit
// cell on either means unlimited. (Least form until billing owns it.)
bool account_has_credit(int account, const money_amount& amount);
// Takes the amount from the account's credit when it has one, else from the
// tenant's when that has one.
void account_debit(int account, const money_amount& amount);

// The advice-of-charge INFO to the phones' legs: the call port's send of an
// INFO with that body. Without it no advice of charge goes out.
extern provider<void(const str& port_key, const str& content_type, const str& body)> callid_send_aoc_info;

void charge_tick(int call, int leg, const str& port_key, const money_amount& connect_charge, bool first, bool debit);
