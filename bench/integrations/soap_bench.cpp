// SOAP management requests (a DBGet of a tenant row and a GetForwarding of an
// extension) parsed and answered per CPU-second by the dispatcher, against
// libxml2 parsing the same envelopes, walking them by local name, reading the
// same row and settings, and writing the same answers with xmlTextWriter. And
// bulk provisioning: CreateAccount of an extension with ten settings, 10,000
// in a row into a tenant of 10,000 accounts and its default group, in CPU
// milliseconds of the whole process per request (its saves through the
// tables' logs, as in the daemon) against a budget of 0.3 ms; a replay of the
// row files and log records it makes is printed for information, no floor.
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "bench/integrations/soap_create_account_floor.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/tenant_create.h"
#include "core/log.h"
#include "core/str.h"
#include "integrations/csta/csta_features.h"
#include "integrations/soap/soap_dispatch.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "web/web_session.h"
#include <cstdio>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <time.h>
#include <vector>

namespace {

const char* const db_get =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\" xmlns:sns=\"urn:quilm:soap\"><soapenv:Header/><soapenv:Body><sns:DBGet><Table>domains</Table>"
    "<Index>1</Index><Column><Name>name</Name></Column><Column><Name>display</Name></Column><Column><Name>"
    "cfn_timeout</Name></Column></sns:DBGet></soapenv:Body></soapenv:Envelope>";
const char* const get_forwarding =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\" xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><soapenv:Body>"
    "<csta:getforwarding><csta:device>201@pbx.example.com</csta:device></csta:getforwarding></soapenv:Body>"
    "</soapenv:Envelope>";

const char* local(const xmlChar* name) {
    const char* s = reinterpret_cast<const char*>(name);
    const char* colon = strchr(s, ':');
    return colon ? colon + 1 : s;
}

xmlNode* child_named(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcasecmp(local(c->name), name) == 0) return c;
    return nullptr;
}

std::string text_of(xmlNode* node) {
    xmlChar* t = xmlNodeGetContent(node);
    std::string out(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return out;
}

#define W(x) reinterpret_cast<const xmlChar*>(x)

size_t peer_answer(const char* request, int tenant) {
    xmlDoc* doc = xmlReadMemory(request, int(strlen(request)), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return 0;
    xmlNode* body = child_named(xmlDocGetRootElement(doc), "Body");
    xmlNode* req = nullptr;
    for (xmlNode* c = body ? body->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) req = c;
    xmlBuffer* buffer = xmlBufferCreate();
    xmlTextWriter* w = xmlNewTextWriterMemory(buffer, 0);
    if (req && strcasecmp(local(req->name), "DBGet") == 0) {
        std::string table_name = text_of(child_named(req, "Table"));
        int index = atoi(text_of(child_named(req, "Index")).c_str());
        std::set<std::string> names;
        for (xmlNode* c = req->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && strcasecmp(local(c->name), "Column") == 0)
                names.insert(text_of(child_named(c, "Name")));
        std::map<str, str> row;
        table_by_name(str(table_name.c_str())).get_row(index, row);
        xmlTextWriterStartElement(w, W("env:Envelope"));
        xmlTextWriterWriteAttribute(w, W("xmlns:env"), W("http://schemas.xmlsoap.org/soap/envelope/"));
        xmlTextWriterWriteAttribute(w, W("xmlns:sns"), W("urn:quilm:soap"));
        xmlTextWriterStartElement(w, W("env:Body"));
        xmlTextWriterStartElement(w, W("sns:DBGetResponse"));
        for (const std::string& n : names) {
            auto it = row.find(str(n.c_str()));
            if (it == row.end()) continue;
            std::string v(it->second.data(), size_t(it->second.length()));
            xmlTextWriterStartElement(w, W("Column"));
            xmlTextWriterWriteElement(w, W("Name"), W(n.c_str()));
            xmlTextWriterWriteElement(w, W("Value"), W(v.c_str()));
            xmlTextWriterEndElement(w);
        }
        xmlTextWriterEndDocument(w);
    } else if (req) {
        std::string device = text_of(child_named(req, "device"));
        device = device.substr(0, device.find('@'));
        int account = account_find_by_alias(tenant, str(device.c_str()));
        xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr);
        xmlTextWriterStartElement(w, W("SOAP-ENV:Envelope"));
        xmlTextWriterWriteAttribute(w, W("xmlns:SOAP-ENV"), W("http://schemas.xmlsoap.org/soap/envelope"));
        xmlTextWriterWriteAttribute(w, W("xmlns:csta"), W("http://www.ecma-international.org/standards/ecma-323/csta/ed4"));
        xmlTextWriterStartElement(w, W("SOAP-ENV:Body"));
        xmlTextWriterStartElement(w, W("csta:GetForwardingResponse"));
        xmlTextWriterStartElement(w, W("csta:forwardingList"));
        for (const csta_forward_item& i : csta_forward_items(account)) {
            std::string type(i.type.data(), size_t(i.type.length()));
            std::string dn(i.destination.data(), size_t(i.destination.length()));
            xmlTextWriterStartElement(w, W("csta:forwardListItem"));
            xmlTextWriterWriteElement(w, W("csta:forwardingType"), W(type.c_str()));
            xmlTextWriterWriteElement(w, W("csta:forwardStatus"), W("true"));
            xmlTextWriterWriteElement(w, W("csta:forwardDN"), W(dn.c_str()));
            if (i.rings) xmlTextWriterWriteFormatElement(w, W("csta:ringCount"), "%d", i.rings);
            xmlTextWriterEndElement(w);
        }
        xmlTextWriterEndDocument(w);
    }
    xmlFreeTextWriter(w);
    size_t n = size_t(xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
    return n;
}

// CPU milliseconds of every thread of the process so far.
double process_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    std::string folder = bench::scratch_installation("quilm_soap_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");

    int tenant = account_rows::add_tenant("pbx.example.com");
    domains::rows.set(tenant, domains::display, str("Example & Co"), false, false);
    domains::rows.set(tenant, domains::cfn_timeout, str("20"), false, false);
    int account = account_rows::add_extension(tenant, "201", "pw");
    int row = users::rows.get(account, users::id).to_int();
    extensions::rows.set(row, extensions::cfb, str("+4930123456"), false, false);
    extensions::rows.set(row, extensions::cfn, str("300"), false, false);
    extensions::rows.set(row, extensions::cfn_timeout, str("20"), false, false);
    web_session root;
    root.level = session_level_root;
    root.attributes[str("domain")] = str(tenant);

    str requests[] = {str(db_get), str(get_forwarding)};
    for (const str& r : requests) {
        int status = 200;
        str reason, reply;
        soap_request_dispatch(root, r, status, reason, reply);
        if (status != 200 || reply.empty() || peer_answer(r.data(), tenant) == 0) {
            fprintf(stderr, "soap_bench: a request was not answered\n");
            return 1;
        }
    }
    size_t sink = 0;
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++)
            for (const str& r : requests) {
                int status = 200;
                str reason, reply;
                soap_request_dispatch(root, r, status, reason, reply);
                sink += size_t(reply.length());
            }
    });
    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            sink += peer_answer(db_get, tenant);
            sink += peer_answer(get_forwarding, tenant);
        }
    });
    bench::print_ratio("soap_request_dispatch", ours * 2, "libxml2", peer * 2, "requests/cpu-s", 1);

    const int accounts = bench::sized(10000, 100);
    int bulk = account_rows::add_tenant("bulk.example.com");
    char name[32];
    for (int i = 0; i < accounts; i++) {
        snprintf(name, sizeof name, "%d", 100000 + i);
        account_rows::add_extension(bulk, name, "pw");
    }
    // The group every new tenant gets (all its extensions, with the everyday
    // rights), its cache built over the accounts as at a start.
    domain_default_group_create(bulk);
    std::vector<str> creates;
    for (int i = 0; i < accounts; i++) {
        std::string n = std::to_string(200000 + i);
        creates.push_back(str(("<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/"
                               "soap/envelope/\"><soapenv:Body><CreateAccount><Domain>bulk.example.com</Domain><Type>"
                               "extensions</Type><Name>" + n + "</Name><password>pw" + n + "x</password><first_name>"
                               "Ann</first_name><last_name>Lee " + n + "</last_name><email_address>a" + n +
                               "@bulk.example.com</email_address><dnd>false</dnd><cfn_timeout>20</cfn_timeout><mb_pin>"
                               "4711</mb_pin><comment>desk</comment><ename>Sales</ename><credit>5</credit>"
                               "</CreateAccount></soapenv:Body></soapenv:Envelope>").c_str()));
    }
    int before = users::rows.size();
    // As in the daemon, the saves go through the tables' logs, whose applier
    // writes the row files on threads of its own: the CPU time counted is the
    // whole process's, until every file is written.
    save_log_settle();
    save_log_set_enabled(true);
    double caller_t0 = bench::thread_cpu_ms();
    double t0 = process_cpu_ms();
    for (const str& r : creates) {
        int status = 200;
        str reason, reply;
        soap_request_dispatch(root, r, status, reason, reply);
        sink += size_t(reply.length());
    }
    double caller_ms = bench::thread_cpu_ms() - caller_t0;
    save_log_settle();
    double per_request = (process_cpu_ms() - t0) / double(creates.size());
    save_log_set_enabled(false);
    printf("soap_create_account: %.3f ms of the requesting thread's CPU, %.3f ms of the process's per request\n",
           caller_ms / double(creates.size()), per_request);
    if (users::rows.size() != before + int(creates.size())) {
        fprintf(stderr, "soap_bench: %d of %zu accounts were created\n", users::rows.size() - before, creates.size());
        return 1;
    }
    // Every row of a creation is a file of its own: a replay making those
    // files and syncs, for information. It makes the files the way quilmd
    // does, so it is no floor, and never the budget.
    double floor_ms = create_account_floor::floor_ms();
    if (floor_ms <= 0) bench::fail("no floor figure (its reason above)");
    printf("soap_create_account replayed: %.3f ms per request for a replay making its row files and log records "
           "(the least of three rounds of %d; information, no floor)\n",
           floor_ms, create_account_floor::round_creations());
    bench::print_budget("soap_create_account", per_request, 0.3, "ms/request");
    return sink == 0;
}
