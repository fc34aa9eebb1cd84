// Dial by name over 1,000 extensions: the time of one search for three typed
// keypad digits, against a budget (no PBX of the distribution offers the
// search to compare with).
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/catalogue.h"
#include "config/columns/attendants.h"
#include "config/columns/extensions.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "features/call_handler.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include <cstdio>
#include <string>
#include <stdlib.h>
#include <unistd.h>

int main() {
    // The tables' columns come from the schema, read in a directory of its own.
    if (bench::enter_scratch_folder("quilm_dial_by_name_bench_").empty()) bench::fail("no scratch folder under /tmp");
    settings_file_name = str("pbx.xml");
    settings_clear();
    settings_load();
    schema_load_tables();
    int tenant = account_rows::add_tenant("example.com");
    int attendant = account_rows::add_account(tenant, "attendants", attendants::rows.new_row(false), {"800"});
    const char* firsts[] = {"Mary", "John", "Anna", "Peter", "Lisa", "Mark", "Eva", "Paul", "Nina", "Omar"};
    const char* lasts[] = {"Smith", "Jones", "Brown", "Miller", "Davis", "Wilson", "Moore", "Taylor", "White", "Clark"};
    for (int i = 0; i < 1000; i++) {
        int row = extensions::rows.new_row(false);
        std::string number = std::to_string(1000 + i);
        account_rows::add_account(tenant, "extensions", row, {number.c_str()});
        std::string first = std::string(firsts[i % 10]) + char('a' + i / 100);
        extensions::rows.set(row, extensions::first_name, str(first.c_str()), false, false);
        extensions::rows.set(row, extensions::display_name, str(lasts[(i / 10) % 10]), false, false);
    }
    size_t found = 0;
    const char* typed[] = {"627", "764", "566", "272", "729"};
    double per_second = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) found += dial_by_name_matches(attendant, tenant, str(typed[i % 5])).size();
    });
    if (found == 0) {
        fprintf(stderr, "dial by name found nothing\n");
        return 1;
    }
    bench::print_budget("dial_by_name_1000", 1e6 / per_second, 50, "us");
    return 0;
}
