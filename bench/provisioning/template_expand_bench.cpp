// One phone's configuration generated from a template of 200 placeholders:
// account, tenant, device, network and system values, a conditional section
// and the phone's 36 programmable keys. CPU milliseconds per generated file
// against a budget of 2 ms (no other program expands these templates).
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "provisioning/buttons/button_records.h"
#include "provisioning/template_expansion.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int keys_per_phone = 36;

int add_account(int tenant, const std::string& name) {
    int row = extensions::rows.new_row(false);
    extensions::rows.set(row, extensions::password, str(("sip-" + name).c_str()), false, false);
    extensions::rows.set(row, extensions::web_pass, str(("Web-" + name).c_str()), false, false);
    extensions::rows.set(row, extensions::codecs, str("9 0 8"), false, false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str("extensions"), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str(name.c_str()), false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    return account;
}

std::string key_list() {
    std::string out = "{\"buttons\":[";
    for (int k = 1; k <= keys_per_phone; k++) {
        const char* type = k == 1 ? "private" : k % 3 ? "extension" : "speed";
        if (k > 1) out += ",";
        out += "{\"number\":\"keys " + std::to_string(k) + "\",\"type\":\"" + type + "\",\"parameter\":\"" +
               std::to_string(100 + k) + "\",\"label\":\"Key " + std::to_string(k) + "\"}";
    }
    return out + "]}";
}

// 199 value placeholders and the key section: 200.
std::string template_text() {
    const char* const rows[] = {
        "account.{lc 1}.user = {account}\n", "account.{lc 1}.label = {display-name}\n",
        "account.{lc 1}.password = {password}\n", "account.{lc 1}.server = {ip-adr}:{sip-port}\n",
        "account.{lc 1}.codecs = {codec-priority 0=PCMU 8=PCMA 9=G722 seperator=comma}\n",
        "account.{lc 1}.mwi = {mwicallback}\n", "device.mac = {mac colon}\n", "device.name = {mac-name}\n",
        "web.pass = {web-pass}\n", "lang = {language}\n", "time = {timeformat 0 1}\n",
        "backup = {backup-ip}:{backup-port}\n", "tos = {global tos_rtp int}\n",
        "outbound = {outbound-secure udp:udp/tls 1 0}\n", "domain = {domain}\n",
    };
    std::string out = "#!version:1.0.0.1\n";
    int placeholders = 0;
    const int per_row[] = {2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 2, 1, 1, 1};
    for (int i = 0; placeholders + per_row[i % 15] <= 199; i++) {
        out += rows[i % 15];
        placeholders += per_row[i % 15];
    }
    for (; placeholders < 199; placeholders++) out += "x = {mac}\n";
    return out + "{auerswald-buttons}\n";
}

}  // namespace

int main() {
    std::string folder = bench::scratch_installation("quilm_template_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.test"), false, false);
    domains::rows.set(tenant, domains::mb_prefix, str("8"), false, false);
    int account = add_account(tenant, "100");
    for (int k = 1; k <= keys_per_phone; k++) add_account(tenant, std::to_string(100 + k));
    int phone = macs::rows.new_row(false);
    macs::rows.set(phone, macs::adr, str("000413000001"), false, false);
    macs::rows.set(phone, macs::domain, str(tenant), false, false);
    macs::rows.set(phone, macs::vendor, str("Auerswald"), false, false);
    mac_buttons_profile_load(phone, str(key_list().c_str()));
    str text(template_text().c_str());
    std::vector<int> accounts{account};
    auto generate = [&]() {
        request_parameters p;
        p[str("mac")] = str("000413000001");
        p[str("ip")] = str("\x7f\x00\x00\x01", 4);
        secret_positions secrets;
        return expand_provisioning_template(tenant, text, str("phone.cfg"), str("cfg"), accounts, p, 0, secrets);
    };
    str sample = generate();
    if (sample.length() < 2000 || sample.find(str("<key")) < 0) {
        fprintf(stderr, "unexpected output (%d bytes): %.400s\n", sample.length(), sample.data());
        return 1;
    }
    volatile size_t sink = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + size_t(generate().length());
    });
    bench::print_budget("template_expand_phone", us / 1000.0, 2.0, "cpu-ms/file");
    return 0;
}
