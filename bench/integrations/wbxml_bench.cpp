// Exchange ActiveSync Sync answers of 200 contacts decoded to XML text per
// CPU-second, against libwbxml2's WBXML-to-XML conversion (compact output,
// the ActiveSync language) of the same bytes.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "integrations/contacts/wbxml.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <wbxml/wbxml.h>
#include <wbxml/wbxml_conv.h>

namespace {

void tag(std::string& out, int token, const std::string& text) {
    out += char(token | 0x40);
    out += '\x03';
    out += text;
    out += '\0';
    out += '\x01';
}

// A Sync answer as an Exchange server writes it: one collection whose
// commands add 200 contacts with names, company and three numbers.
std::string sync_answer() {
    std::string out("\x03\x01\x6a\x00", 4);
    out += "\x45\x5c\x4f";   // Sync, Collections, Collection
    tag(out, 0x0b, "1234567890");
    tag(out, 0x12, "2");
    tag(out, 0x0e, "1");
    out += '\x56';   // Commands
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        out += '\x47';   // Add
        tag(out, 0x0d, "2:" + n);
        out += '\x5d';   // ApplicationData
        out += std::string("\x00\x01", 2);
        tag(out, 0x1f, "First" + n);
        tag(out, 0x29, "Last" + n);
        tag(out, 0x19, "Company & Partners " + n);
        tag(out, 0x13, "+49 30 1234 " + n);
        tag(out, 0x2b, "+49 170 555 " + n);
        tag(out, 0x27, "030 999 " + n);
        tag(out, 0x1b, "\"First Last\" <first" + n + "@example.com>");
        out += std::string("\x00\x00", 2);
        out += "\x01\x01";   // ApplicationData, Add
    }
    out += "\x01\x01\x01\x01";
    return out;
}

}  // namespace

int main() {
    std::string doc = sync_answer();
    str document(doc.data(), int(doc.size()));
    str decoded = wbxml_to_xml(document);
    if (decoded.empty()) {
        fprintf(stderr, "wbxml_bench: our decoder refused the answer\n");
        return 1;
    }
    WBXMLConvWBXML2XML* conv = nullptr;
    if (wbxml_conv_wbxml2xml_create(&conv) != WBXML_OK) bench::fail("libwbxml's converter could not be made");
    wbxml_conv_wbxml2xml_set_gen_type(conv, WBXML_GEN_XML_COMPACT);
    wbxml_conv_wbxml2xml_set_language(conv, WBXML_LANG_ACTIVESYNC);
    auto peer_once = [&]() -> size_t {
        WB_UTINY* xml = nullptr;
        WB_ULONG xml_len = 0;
        WBXMLError e = wbxml_conv_wbxml2xml_run(conv, reinterpret_cast<WB_UTINY*>(doc.data()),
                                                static_cast<WB_ULONG>(doc.size()), &xml, &xml_len);
        if (e != WBXML_OK) return 0;
        size_t n = xml_len;
        free(xml);
        return n;
    };
    if (peer_once() == 0) {
        fprintf(stderr, "wbxml_bench: libwbxml2 refused the answer\n");
        return 1;
    }
    volatile size_t sink = 0;
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + size_t(wbxml_to_xml(document).length());
    });
    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) sink = sink + peer_once();
    });
    wbxml_conv_wbxml2xml_destroy(conv);
    bench::print_ratio("wbxml_decode", ours, "libwbxml2", peer, "answers/cpu-s", 1.0);
    return 0;
}
