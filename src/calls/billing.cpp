/*
 * Collects what a tenant used and turns a month of it into an invoice. billing_daily_readout adds
 * the day's counts to one row per tenant and month, and billing_record_add stores one record per
 * charged call. The first readout of a new month invoices the month before: billing_invoice_object
 * averages the counts, sums the calls by rate and writes JSON, which billing_invoice_run hands to
 * the script. The call records are deleted only after the script accepts. Months follow the
 * tenant's time zone wherever they are worked out here.
 */
#include "calls/billing.h"
#include "calls/money_amount.h"
#include "config/accounts.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/domains.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <cstdio>
#include <map>
#include <vector>

provider<str(const str&, bool)> script_bill_invoice("script_bill_invoice", provider_need::optional);
provider<void(int, int)> billing_http_error_reply("billing_http_error_reply", provider_need::optional);

namespace {

// The order is shared with count_at and with the fixed indexes in billing_invoice_object and
// billing_readouts_json: 0 is the count from which 1 to 8 are subtracted, 9 and 10 stand apart. A
// column added or moved here has to change in those places too, and in count_number.
const column count_columns[] = {billdata::ext,  billdata::extm, billdata::exth, billdata::extr,
                                billdata::exta, billdata::extc, billdata::extl, billdata::extq,
                                billdata::exto, billdata::acd,  billdata::conf};
constexpr int count_number = 11;

int count_at(const billing_counts& c, int i) {
    const int values[] = {c.ext, c.extm, c.exth, c.extr, c.exta, c.extc, c.extl, c.extq, c.exto, c.acd, c.conf};
    return values[i];
}

// Gives 0 when the tenant has no row for the month, as row ids start at 1. Month and year are
// compared as text, so March has to be stored as "3" and not "03".
int find_month_row(int tenant, int month, int year) {
    str t(tenant), m(month), y(year);
    for (int row : billdata::rows.find_all(billdata::domain, t))
        if (billdata::rows.get(row, billdata::month) == m && billdata::rows.get(row, billdata::year) == y) return row;
    // The tenant column is not indexed: a plain walk finds older rows.
    for (int row = 1; row < billdata::rows.next_id(); row++)
        if (billdata::rows.exists(row) && billdata::rows.get(row, billdata::domain) == t && billdata::rows.get(row, billdata::month) == m &&
            billdata::rows.get(row, billdata::year) == y)
            return row;
    return 0;
}

// The sum of one rate's calls in a month. price_text is the price they share, or empty once two
// calls differ or one has no price.
struct rate_group {
    long units = 0;
    money_amount cost;
    str price_text;
};

// The day of billing_start when it lies in that year and month, else 0.
int prorate_start_day(int tenant, int year, int month) {
    str start = domains::rows.get(tenant, domains::billing_start);
    // An empty billing_start reads as year 0 and month 0; the test for year 0 keeps it from
    // matching.
    if (start.field(0, '-').to_int() == year && start.field(1, '-').to_int() == month && year != 0)
        return start.field(2, '-').to_int();
    return 0;
}

str number_text(double v) {
    // Plain JSON numbers: integers without a fraction, others with enough digits.
    if (v == double(int64_t(v))) return str(long(int64_t(v)));
    // Ten significant digits without trailing zeros: a third becomes 0.3333333333 and 2.50 becomes
    // 2.5.
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.10g", v);
    return str(buffer);
}

}  // namespace

// Fourteen digits of fixed width with the year first, so that sorting the texts sorts the times.
str local_time_digits(int64_t seconds, const str& zone) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    return format_text("%04d%02d%02d%02d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month),
                                                   format_arg_int(f.day), format_arg_int(f.hour),
                                                   format_arg_int(f.minute), format_arg_int(f.second)});
}

str local_time_text(int64_t seconds, const str& zone) {
    // 0 stands for no time and must not show up as a date in 1970.
    if (seconds == 0) return str();
    local_time_fields f = time_to_local_fields(seconds, zone);
    return format_text("%04d-%02d-%02d %02d:%02d:%02d", {format_arg_int(f.year), format_arg_int(f.month),
                                                        format_arg_int(f.day), format_arg_int(f.hour),
                                                        format_arg_int(f.minute), format_arg_int(f.second)});
}

void billing_daily_readout(int tenant, int month, int day, int year, const billing_counts& counts) {
    // The first readout ever fixes the day billing starts; prorate_start_day later uses it to
    // shorten that first month.
    if (domains::rows.get(tenant, domains::billing_start).empty())
        domains::rows.set(tenant, domains::billing_start,
                    format_text("%04d-%02d-%02d", {format_arg_int(year), format_arg_int(month), format_arg_int(day)}),
                    true, true);
    int row = find_month_row(tenant, month, year);
    // A missing row marks the first readout of the month, so the previous month is invoiced here,
    // before the new row exists. In January that is December of the year before. Without a row for
    // the previous month there is nothing to invoice.
    if (row == 0) {
        int pm = month == 1 ? 12 : month - 1, py = month == 1 ? year - 1 : year;
        int previous = find_month_row(tenant, pm, py);
        if (previous != 0) billing_invoice_run(tenant, previous, py, pm, false, str(), 0);
        row = billdata::rows.new_row(false);
    }
    // A second readout on the same day would count the day twice, so it ends here.
    if (billdata::rows.get(row, billdata::year).to_int() == year && billdata::rows.get(row, billdata::month).to_int() == month &&
        billdata::rows.get(row, billdata::day).to_int() == day)
        return;
    billdata::rows.set(row, billdata::domain, str(tenant), false, true);
    billdata::rows.set(row, billdata::month, str(month), false, true);
    billdata::rows.set(row, billdata::year, str(year), false, true);
    billdata::rows.set(row, billdata::day, str(day), false, true);
    // The columns hold sums over all readouts, and this is the number to divide them by for an
    // average.
    billdata::rows.set(row, billdata::read, str(billdata::rows.get(row, billdata::read).to_int() + 1), false, true);
    for (int i = 0; i < count_number; i++) {
        column count = count_columns[i];
        billdata::rows.set(row, count, str(billdata::rows.get(row, count).to_int() + count_at(counts, i)), i == count_number - 1,
                           true);
    }
}

void billing_record_add(int tenant, const str& start, const str& from, const str& to, const str& cost,
                        const str& price, const str& rate_name, int increments) {
    // Calls without a rate are not charged and leave no record.
    if (rate_name.empty()) return;
    str from_user = name_addr::from_text(from).uri.get_user();
    str to_user = name_addr::from_text(to).uri.get_user();
    // The month is that of the call's start in the tenant's time zone, so a call around midnight
    // on the last day counts where the tenant sees it.
    local_time_fields f =
        time_to_local_fields(int64_t(usec_time::from_seconds_text(start).seconds()), timezone_of_domain(tenant));
    str line = format_text("%04d-%02d-%02d;%02d:%02d:%02d;%s;%s;%s;%s\n",
                           {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day),
                            format_arg_int(f.hour), format_arg_int(f.minute), format_arg_int(f.second),
                            format_arg_str(from_user), format_arg_str(to_user), format_arg_str(price),
                            format_arg_str(cost)});
    // March 2025 gives 202503, the same text that the invoice functions build with "%04d%02d" to
    // find the records.
    int month_key = f.year * 100 + f.month;
    disk_cell cells[] = {{"d", str(tenant)},         {"s", start},           {"y", str(month_key)},
                         {"m", str(increments)},      {"c", cost},            {"r", price},
                         {"t", rate_name},            {"l", line}};
    billcdr::rows.add_row(cells, 8);
    // Months are counted through so that differences hold across a new year: March 2025 is 24303
    // and December 2024 is 24300, three apart and therefore dropped, while January 2025 is two
    // apart and stays.
    int index = f.year * 12 + f.month;
    int_set drop;
    // Walks from the first record and stops at the first one recent enough, which relies on
    // records lying in the order they were added. Records of all tenants are dropped, at most 100
    // per call, which bounds the work added to one call.
    for (int row = billcdr::rows.first(); row > 0 && drop.size() < 100; row = billcdr::rows.next(row)) {
        int y = billcdr::rows.get(row, billcdr::y).to_int();
        if (index - ((y / 100) * 12 + y % 100) < 3) break;
        drop.insert(row);
    }
    if (!drop.empty()) {
        LOG_AT(log_bill, 7, tenant, format_text("Dropping %d records", {format_arg_int(int(drop.size()))}));
        billcdr::rows.delete_ids(drop);
    }
}

// Builds the invoice text. Unless test is set it also deletes the month's records, so
// billing_invoice_run passes true and deletes them itself later.
str billing_invoice_object(int tenant, int row, int year, int month, bool test, const str& provider_name,
                           int connection) {
    str key = format_text("%04d%02d", {format_arg_int(year), format_arg_int(month)});
    std::map<str, rate_group> groups;
    int_set month_rows = billcdr::rows.find_all(billcdr::d, str(tenant), billcdr::y, key);
    for (int r : month_rows) {
        str price = billcdr::rows.get(r, billcdr::r), name = billcdr::rows.get(r, billcdr::t);
        auto [it, fresh] = groups.try_emplace(name);
        rate_group& g = it->second;
        if (fresh) g.price_text = price;
        g.units += long(billcdr::rows.get(r, billcdr::m).to_long());
        g.cost = g.cost + money_amount::parse(billcdr::rows.get(r, billcdr::c));
        // Once cleared, the text stays empty: a later price no longer equals it and clears it
        // again.
        if (!(g.price_text == price) || price.empty()) g.price_text = str();
    }
    // A rate name may carry an allowance after slashes: the included units, then the amount they
    // are worth. For "basic/100/5" with 250 units costing 12.50, 150 units and 7.50 remain.
    // Without the amount, the first word of the price text times the units is taken off, so a
    // price of "0.05 USD" also gives 5.
    for (auto& [name, g] : groups) {
        str included = name.field(1, '/');
        if (included.empty()) continue;
        int u = included.to_int();
        g.units -= u;
        str amount = name.field(2, '/');
        if (!amount.empty()) g.cost = g.cost - money_amount::parse(amount);
        else g.cost = g.cost - money_amount::parse(g.price_text.word(0, str(" "))) * u;
    }
    int read = billdata::rows.get(row, billdata::read).to_int();
    // Averages per readout: a sum of 600 over 30 readouts is 20. A row without readouts gives 0
    // instead of a division by zero.
    double values[count_number];
    for (int i = 0; i < count_number; i++)
        values[i] = read == 0 ? 0.0 : double(billdata::rows.get(row, count_columns[i]).to_int()) / double(read);
    // What is left of the first count after the eight kinds at 1 to 8 are taken off; the last two
    // counts are not part of it.
    double extf = values[0];
    for (int i = 1; i <= 8; i++) extf -= values[i];
    double parameters[3];
    const column parameter_columns[3] = {domains::parm1, domains::parm2, domains::parm3};
    for (int i = 0; i < 3; i++) parameters[i] = domains::rows.get(tenant, parameter_columns[i]).to_double();
    int start_day = prorate_start_day(tenant, year, month);
    if (start_day > 0) {
        double n = month_length(year, month);
        // The start day itself is charged: starting on the 17th of a 31-day month leaves 15 days,
        // a factor of 15/31. It applies to the averages and the parameters, not to the calls,
        // which are charged as made.
        double factor = (n - start_day + 1) / n;
        for (double& v : values) v *= factor;
        extf *= factor;
        for (double& p : parameters) p *= factor;
    }
    if (!test) billcdr::rows.delete_ids(month_rows);
    int plan = domains::rows.get(tenant, domains::bill_plan).to_int();
    // The parameters appear twice: here as the stored text, and further down as numbers after the
    // proration.
    str out = format_text(
        "{\"customer\":{\"name\":%j,\"config\":%j,\"description\":%j,\"parameter1\":%j,\"parameter2\":%j,"
        "\"parameter3\":%j},\"settings\":{\"year\":%d,\"month\":%d}",
        {format_arg_str(domain_name(tenant)), format_arg_str(billcfg::rows.get(plan, billcfg::data)),
         format_arg_str(domains::rows.get(tenant, domains::display)), format_arg_str(domains::rows.get(tenant, domains::parm1)),
         format_arg_str(domains::rows.get(tenant, domains::parm2)), format_arg_str(domains::rows.get(tenant, domains::parm3)),
         format_arg_int(year), format_arg_int(month)});
    auto member = [&](const char* name, double v) { out += format_text(",\"%s\":", {format_arg_cstr(name)}) + number_text(v); };
    member("ext", values[0]);
    member("extf", extf);
    member("extm", values[1]);
    member("extr", values[3]);
    member("exta", values[4]);
    member("extc", values[5]);
    member("extl", values[6]);
    member("extq", values[7]);
    member("exto", values[8]);
    member("acd", values[9]);
    member("conf", values[10]);
    member("parameter1", parameters[0]);
    member("parameter2", parameters[1]);
    member("parameter3", parameters[2]);
    out += str(",\"minutes\":[");
    bool first = true;
    // The map keeps the groups sorted by rate name, so the same records give the same order each
    // time.
    for (const auto& [name, g] : groups) {
        if (!first) out.append_char(',');
        first = false;
        out += format_text("{\"name\":%j,\"minutes\":%s,\"cost\":%s,\"rate\":%j}",
                           {format_arg_str(name), format_arg_str(str(g.units)),
                            format_arg_str(number_text(g.cost.to_double())), format_arg_str(g.price_text)});
    }
    out += format_text("],\"domain\":%j,\"action\":\"month\"", {format_arg_str(domain_name(tenant))});
    if (!provider_name.empty()) out += format_text(",\"provider\":%j", {format_arg_str(provider_name)});
    // The connection id is passed on only for an API request, the one case where an HTTP client
    // waits.
    if (provider_name == "api") out += format_text(",\"id\":%d", {format_arg_int(connection)});
    out.append_char('}');
    return out;
}

void billing_invoice_run(int tenant, int row, int year, int month, bool test, const str& provider_name,
                         int connection) {
    // Without an existing bill plan no invoice is made. A waiting connection gets a 404; the
    // scheduled run passes connection 0 and ends silently.
    if (!billcfg::rows.exists(domains::rows.get(tenant, domains::bill_plan).to_int())) {
        if (connection != 0) billing_http_error_reply(connection, 404);
        return;
    }
    str key = format_text("%04d%02d", {format_arg_int(year), format_arg_int(month)});
    // The object is built with the test flag set, so that the month's records
    // are deleted only once system.bill has had them: an invoice that could
    // not be made must not lose the calls it is made of.
    str invoice = billing_invoice_object(tenant, row, year, month, true, provider_name, connection);
    // An empty result means that the script took the invoice; any other text is the reason it did
    // not, and the records then stay. Having no script engine counts as a refusal.
    str refused = script_bill_invoice.provided() ? script_bill_invoice(invoice, provider_name == "api")
                                                 : str("no script engine");
    if (!refused.empty()) {
        LOG_AT(log_bill, 2, tenant,
               format_text("Invoice for %s not generated: %s",
                           {format_arg_str(domain_name(tenant)), format_arg_str(refused)}));
        return;
    }
    if (!test) billcdr::rows.delete_rows(billcdr::d, str(tenant), billcdr::y, key);
}

void billing_invoice_test(int tenant) {
    local_time_fields f = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_domain(tenant));
    int row = find_month_row(tenant, f.month, f.year);
    // billing_invoice_run needs a row to read from, so one is made if the month has had no readout
    // yet. Its read count is unset, which makes the averages 0.
    if (row == 0) {
        row = billdata::rows.new_row(false);
        billdata::rows.set(row, billdata::domain, str(tenant), false, true);
        billdata::rows.set(row, billdata::month, str(f.month), false, true);
        billdata::rows.set(row, billdata::year, str(f.year), false, true);
        billdata::rows.set(row, billdata::day, str(f.day), true, true);
    }
    billing_invoice_run(tenant, row, f.year, f.month, true, str(), 0);
}

// Invoices the current month on request. Unlike billing_invoice_test it can be a real run: with
// test false the month's records are deleted once the script accepts.
void billing_invoice_api(int tenant, bool test, int connection) {
    local_time_fields f = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_domain(tenant));
    int row = find_month_row(tenant, f.month, f.year);
    if (row == 0) {
        row = billdata::rows.new_row(false);
        billdata::rows.set(row, billdata::domain, str(tenant), false, true);
        billdata::rows.set(row, billdata::month, str(f.month), false, true);
        billdata::rows.set(row, billdata::year, str(f.year), false, true);
        billdata::rows.set(row, billdata::day, str(f.day), true, true);
    }
    billing_invoice_run(tenant, row, f.year, f.month, test, str("api"), connection);
}

// Reports the plain sums with the number of readouts, not averages, and the proration as day
// counts instead of applying it. Without a row for the month the text is "false", which is valid
// JSON too.
str billing_readouts_json(int tenant, int year, int month) {
    int row = find_month_row(tenant, month, year);
    if (row == 0) return str("false");
    int sums[count_number];
    for (int i = 0; i < count_number; i++) sums[i] = billdata::rows.get(row, count_columns[i]).to_int();
    int extf = sums[0];
    for (int i = 1; i <= 8; i++) extf -= sums[i];
    int start_day = prorate_start_day(tenant, year, month);
    int total = month_length(year, month);
    // Counts the start day as well: from the 17th of a 31-day month, 15 days.
    int count = start_day > 0 ? total - start_day + 1 : total;
    return format_text(
        "{\"readouts\":%d,\"prorate\":%s,\"days\":{\"total\":%d,\"count\":%d},\"sum\":{\"extf\":%d,\"extm\":%d,"
        "\"exth\":%d,\"extr\":%d,\"exta\":%d,\"extc\":%d,\"extl\":%d,\"extq\":%d,\"exto\":%d,\"acd\":%d,\"conf\":%d}}",
        {format_arg_int(billdata::rows.get(row, billdata::read).to_int()), format_arg_cstr(start_day > 0 ? "true" : "false"),
         format_arg_int(total), format_arg_int(count), format_arg_int(extf), format_arg_int(sums[1]),
         format_arg_int(sums[2]), format_arg_int(sums[3]), format_arg_int(sums[4]), format_arg_int(sums[5]),
         format_arg_int(sums[6]), format_arg_int(sums[7]), format_arg_int(sums[8]), format_arg_int(sums[9]),
         format_arg_int(sums[10])});
}
