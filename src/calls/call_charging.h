// Charging of calls while they run: one tick when charging starts and one at
// the end of every period debits the paying account, adds the period's price
// to the leg's cost, arms the next tick, beeps, sends advice of charge and
// disconnects with 402 when the credit is used up (never an emergency call).
#pragma once
#include "calls/money_amount.h"
#include "core/registry.h"
#include "core/str.h"

// The advice-of-charge INFO to the phones' legs: the call port's send of an
// INFO with that body. Without it no advice of charge goes out.
extern provider<void(const str& port_key, const str& content_type, const str& body)> callid_send_aoc_info;

void charge_tick(int call, int leg, const str& port_key, const money_amount& connect_charge, bool first, bool debit);
