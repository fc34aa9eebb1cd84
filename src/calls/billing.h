// What a tenant is billed for each month: the daily readouts of its account
// counts (billdata), the billing records of its charged calls (billcdr, three
// calendar months kept), the invoice run that hands both to system.bill of
// "billing.js", the readouts as JSON, and the local time texts of the CDRs.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

// ---- what the invoice reaches above the calls ----
// Calls system.bill with the invoice object (JSON text); api adds the answer
// callback. Empty when the function was called (whatever it did), else why not.
// Filled by the JavaScript hooks.
extern provider<str(const str& invoice, bool api)> script_bill_invoice;
// Answers a waiting web request with a bare error status, when it still exists.
// Filled by the web server.
extern provider<void(int connection, int status)> billing_http_error_reply;

struct billing_counts {
    int ext = 0, extm = 0, exth = 0, extr = 0, exta = 0, extc = 0, extl = 0, extq = 0, exto = 0, acd = 0, conf = 0;
};

void billing_daily_readout(int tenant, int month, int day, int year, const billing_counts& counts);
void billing_invoice_run(int tenant, int row, int year, int month, bool test, const str& provider_name,
                         int connection);
void billing_invoice_test(int tenant);
void billing_invoice_api(int tenant, bool test, int connection);
str billing_readouts_json(int tenant, int year, int month);
void billing_record_add(int tenant, const str& start, const str& from, const str& to, const str& cost,
                        const str& price, const str& rate_name, int increments);
// The invoice object as system.bill receives it (the invoice run builds it).
str billing_invoice_object(int tenant, int row, int year, int month, bool test, const str& provider_name,
                           int connection);
// 14 digits of the local time; "%04d-%02d-%02d %02d:%02d:%02d", empty for 0.
str local_time_digits(int64_t seconds, const str& zone);
str local_time_text(int64_t seconds, const str& zone);
