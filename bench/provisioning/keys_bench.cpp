// The programmable keys of provisioned phones. xml_key_render: the Auerswald
// and Unify key text of 1,000 phones of 36 keys each per CPU-second; both
// sides take each phone's layout and labels from the same code and differ
// only in the writing: ours the renderers' formats, the peer libxml2's
// xmlTextWriter writing the same elements (indented like ours, values escaped
// by the writer) into a memory buffer. phone_key_layout: the CPU microseconds
// to resolve the layout and labels of one 36-key phone whose keys come from
// its tenant's model defaults and its button template, against a budget of
// 50 us (a morning when every phone of a large tenant re-provisions).
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/btmpl.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/log.h"
#include "core/str.h"
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/buttons/key_labels.h"
#include "provisioning/buttons/renderers/key_renderers.h"
#include "storage/table.h"
#include <cstdio>
#include <cstdlib>
#include <libxml/xmlwriter.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int phones = 1000;
constexpr int keys_per_phone = 36;

int tenant = 0;
std::vector<int> accounts;
std::vector<std::string> macs_of;

int add_account(const std::string& name, const char* type, table& rows) {
    int row = rows.new_row(false);
    int account = users::rows.new_row(false);
    users::rows.set(account, users::domain, str(tenant), false, false);
    users::rows.set(account, users::type, str(type), false, false);
    users::rows.set(account, users::id, str(row), false, false);
    int alias = user_alias::rows.new_row(false);
    user_alias::rows.set(alias, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(alias, user_alias::name, str(name.c_str()), false, false);
    user_alias::rows.set(alias, user_alias::type, str("acc"), false, false);
    user_alias::rows.set(alias, user_alias::user, str(account), false, false);
    users::rows.set(account, users::alias, str(alias), false, false);
    return account;
}

// 36 keys: lamps on other extensions, speed dials, a line key and DND, every
// fourth label left for the default.
std::string key_list(int phone) {
    std::string out = "{\"buttons\":[";
    for (int k = 1; k <= keys_per_phone; k++) {
        const char* type = k == 1 ? "private" : k == 2 ? "dnd" : k % 3 ? "extension" : "speed";
        std::string parameter = std::to_string(100 + (phone + k) % phones);
        std::string label = k % 4 ? "Key " + std::to_string(k) + " & more" : "";
        if (k > 1) out += ",";
        out += "{\"number\":\"keys " + std::to_string(k) + "\",\"type\":\"" + type + "\",\"parameter\":\"" + parameter +
               "\",\"label\":\"" + label + "\"}";
    }
    return out + "]}";
}

void make_rows() {
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("bench.test"), false, false);
    int templ = btmpl::rows.new_row(false);
    int defaults = btmpl::rows.new_row(false);
    btmpl::rows.set(templ, btmpl::domain, str(tenant), false, false);
    btmpl::rows.set(defaults, btmpl::domain, str(tenant), false, false);
    buttons_template_profile(defaults, str(key_list(0).c_str()));
    std::string numbers = "[{\"vendor\":\"Auerswald\",\"model\":\"D400\",\"buttons\":{\"buttons\":[";
    for (int k = 1; k <= keys_per_phone; k++) numbers += (k > 1 ? ",{\"number\":\"keys " : "{\"number\":\"keys ") + std::to_string(k) + "\"}";
    buttons_model_defaults(tenant, defaults, str((numbers + "]}}]").c_str()));
    buttons_template_profile(templ, str("{\"buttons\":[{\"number\":\"keys 5\",\"type\":\"speed\",\"parameter\":\"*97\"}]}"));
    for (int i = 0; i < phones; i++) {
        int account = add_account(std::to_string(100 + i), "extensions", extensions::rows);
        accounts.push_back(account);
        char mac[16];
        snprintf(mac, sizeof mac, "000413%06X", i);
        macs_of.push_back(mac);
        int phone = macs::rows.new_row(false);
        macs::rows.set(phone, macs::adr, str(mac), false, false);
        macs::rows.set(phone, macs::domain, str(tenant), false, false);
        macs::rows.set(phone, macs::vendor, str("Auerswald"), false, false);
        macs::rows.set(phone, macs::model, str("D400"), false, false);
        // Half the phones have a profile of their own, the others the
        // template over the model defaults.
        if (i % 2) mac_buttons_profile_load(phone, str(key_list(i).c_str()));
        else macs::rows.set(phone, macs::templ, str(templ), false, false);
    }
}

size_t ours(int i) {
    str mac(macs_of[size_t(i)].c_str());
    return size_t(auerswald_buttons(accounts[size_t(i)], mac).length() + unify_buttons(accounts[size_t(i)], mac).length());
}

void element(xmlTextWriterPtr w, const char* name, const char* text) {
    xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST text);
}

void peer_key(xmlTextWriterPtr w, const button_entry& e, const str& key, const str& label) {
    std::string number(key.data(), size_t(key.length())), text(label.data(), size_t(label.length()));
    std::string target(e.parameter.data(), size_t(e.parameter.length()));
    bool line = e.type == "private", dnd = e.type == "dnd", blf = e.type == "extension";
    xmlTextWriterStartElement(w, BAD_CAST "key");
    xmlTextWriterWriteAttribute(w, BAD_CAST "info", BAD_CAST "");
    xmlTextWriterWriteAttribute(w, BAD_CAST "icon", BAD_CAST(line ? "@drawable/line" : dnd ? "@drawable/dnd" : "@drawable/invite"));
    xmlTextWriterWriteAttribute(w, BAD_CAST "keyNumber", BAD_CAST number.c_str());
    xmlTextWriterWriteAttribute(w, BAD_CAST "label", BAD_CAST text.c_str());
    element(w, "templateName", line ? "@string/line_title" : dnd ? "@string/do_not_disturb_title" : "@string/speed_dial_title");
    xmlTextWriterStartElement(w, BAD_CAST "keyConfiguration");
    if (line) {
        xmlTextWriterStartElement(w, BAD_CAST "line");
        element(w, "id", "1");
        xmlTextWriterEndElement(w);
    } else if (dnd) {
        xmlTextWriterStartElement(w, BAD_CAST "function");
        xmlTextWriterStartElement(w, BAD_CAST "invocations");
        xmlTextWriterStartElement(w, BAD_CAST "invocation");
        xmlTextWriterStartElement(w, BAD_CAST "setting");
        xmlTextWriterWriteAttribute(w, BAD_CAST "path", BAD_CAST "/telephony/doNotDisturb/active");
        for (const char* v : {"true", "false"}) {
            xmlTextWriterStartElement(w, BAD_CAST "values");
            element(w, "value", v);
            xmlTextWriterStartElement(w, BAD_CAST "led");
            xmlTextWriterWriteAttribute(w, BAD_CAST "ledColor", BAD_CAST(v[0] == 't' ? "red" : "off"));
            xmlTextWriterEndElement(w);
            xmlTextWriterEndElement(w);
        }
        for (int i = 0; i < 4; i++) xmlTextWriterEndElement(w);
    } else {
        xmlTextWriterStartElement(w, BAD_CAST "function");
        xmlTextWriterStartElement(w, BAD_CAST "invocations");
        xmlTextWriterStartElement(w, BAD_CAST "invocation");
        xmlTextWriterStartElement(w, BAD_CAST "invite");
        element(w, "uri", target.c_str());
        xmlTextWriterStartElement(w, BAD_CAST "line");
        element(w, "id", "1");
        for (int i = 0; i < 4; i++) xmlTextWriterEndElement(w);
        if (blf) {
            xmlTextWriterStartElement(w, BAD_CAST "reactions");
            xmlTextWriterStartElement(w, BAD_CAST "reaction");
            xmlTextWriterStartElement(w, BAD_CAST "presence");
            xmlTextWriterStartElement(w, BAD_CAST "subscribe");
            xmlTextWriterWriteAttribute(w, BAD_CAST "type", BAD_CAST "dialog");
            element(w, "uri", target.c_str());
            xmlTextWriterStartElement(w, BAD_CAST "line");
            element(w, "id", "1");
            for (int i = 0; i < 6; i++) xmlTextWriterEndElement(w);
        }
        xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
}

void peer_item(xmlTextWriterPtr w, const char* name, const std::string& index, const std::string& value) {
    xmlTextWriterStartElement(w, BAD_CAST "Item");
    xmlTextWriterWriteAttribute(w, BAD_CAST "name", BAD_CAST name);
    xmlTextWriterWriteAttribute(w, BAD_CAST "index", BAD_CAST index.c_str());
    xmlTextWriterWriteString(w, BAD_CAST value.c_str());
    xmlTextWriterEndElement(w);
}

size_t peer(int i) {
    int account = accounts[size_t(i)];
    str mac(macs_of[size_t(i)].c_str());
    size_t total = 0;
    for (bool unify : {false, true}) {
        button_layout layout;
        device_button_layout(tenant, account, mac, layout);
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
        xmlTextWriterSetIndent(w, 1);
        xmlTextWriterSetIndentString(w, BAD_CAST "  ");
        xmlTextWriterStartElement(w, BAD_CAST(unify ? "items" : "keys"));
        for (const button_entry& e : layout) {
            str label = button_label(account, tenant, e);
            if (!unify) {
                peer_key(w, e, e.number.substr(5), label);
                continue;
            }
            std::string index(e.number.data(), size_t(e.number.length()));
            std::string text(label.data(), size_t(label.length())), target(e.parameter.data(), size_t(e.parameter.length()));
            if (e.type == "speed") {
                peer_item(w, "function-key-def", index, "1");
                peer_item(w, "key-label-unicode", index, text);
                peer_item(w, "select-dial", index, target);
            } else if (e.type == "extension") {
                peer_item(w, "function-key-def", index, "59");
                peer_item(w, "key-label-unicode", index, text);
                peer_item(w, "blf-audible", index, "false");
                peer_item(w, "blf-popup", index, "false");
                peer_item(w, "stimulus-led-control-uri", index, target);
            }
        }
        xmlTextWriterEndDocument(w);
        xmlFreeTextWriter(w);
        total += size_t(xmlBufferLength(buffer));
        xmlBufferFree(buffer);
    }
    return total;
}

}  // namespace

int main() {
    std::string folder = bench::scratch_installation("quilm_keys_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    make_rows();
    size_t our_bytes = 0, peer_bytes = 0;
    for (int i = 0; i < phones; i++) {
        our_bytes += ours(i);
        peer_bytes += peer(i);
    }
    if (our_bytes < size_t(phones) * 10000 || peer_bytes < our_bytes / 2) {
        fprintf(stderr, "unexpected output sizes: ours %zu, libxml2 %zu\n", our_bytes, peer_bytes);
        return 1;
    }
    volatile size_t sink = 0;
    double our_rate = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + ours(int(i % phones));
    });
    double peer_rate = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + peer(int(i % phones));
    });
    bench::print_ratio("xml_key_render", our_rate, "libxml2-xmlTextWriter", peer_rate, "phones/cpu-s", 1.0);

    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            int p = int(i % phones) & ~1;   // the phones with template and model defaults
            button_layout layout;
            device_button_layout(tenant, accounts[size_t(p)], str(macs_of[size_t(p)].c_str()), layout);
            for (const button_entry& e : layout) sink = sink + size_t(button_label(accounts[size_t(p)], tenant, e).length());
        }
    });
    bench::print_budget("phone_key_layout", us, 50.0, "us/phone");
    return 0;
}
