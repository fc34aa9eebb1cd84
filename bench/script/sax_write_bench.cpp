// system.saxWrite over a 1 MB document fed in 4 KiB chunks (no handler, so
// only the parsing counts) against libxml2's push parser with empty SAX
// callbacks on the same document and chunks. MB/s of each.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "script/js_engine.h"
#include <duktape.h>
#include <libxml/parser.h>
#include <cstdio>
#include <string>

namespace {

// Entries are added until the text reaches 1,048,376 bytes. An entry is shorter than 200 bytes
// even with the closing tag added, so the whole stays just under 1 MiB. Both quote styles,
// entities, a comment and an empty element are in each entry.
std::string document() {
    std::string d = "<?xml version=\"1.0\"?>\n<feed xmlns=\"urn:bench\">";
    for (int i = 0; d.size() < 1024 * 1024 - 200; i++) {
        d += "\n  <entry id=\"" + std::to_string(i) + "\" kind='call'><from>sip:" + std::to_string(1000 + i % 97) +
             "@example.com</from><text>Call &amp; text &lt;" + std::to_string(i) +
             "&gt; with some words in it</text><!-- note --><empty/></entry>";
    }
    d += "\n</feed>\n";
    return d;
}

// The script text in main repeats this size as the literal 4096; change both together, or the two
// parsers get different chunks.
const int chunk = 4096;

}  // namespace

int main() {
    std::string doc = document();
    duk_context* ctx = js_new_heap();
    if (!ctx) bench::fail("the script engine did not start");
    duk_push_global_object(ctx);
    duk_push_lstring(ctx, doc.data(), doc.size());
    duk_put_prop_string(ctx, -2, "doc");
    duk_pop(ctx);
    // st is handed from call to call, so markup cut at a chunk border can go on in the next one.
    // The document is plain ASCII, so 4096 characters here are the 4096 bytes libxml2 gets.
    const char* pass = "(function () { var st = {}; for (var i = 0; i < doc.length; i += 4096) "
                       "st = system.saxWrite(st, doc.substring(i, i + 4096), null); return st.closedRoot; })()";
    // closedRoot is tested in this untimed pass only; the timed passes drop their result.
    if (duk_peval_string(ctx, pass) != 0 || !duk_get_boolean(ctx, -1)) {
        fprintf(stderr, "sax_write: the document did not parse to its end\n");
        return 1;
    }
    duk_pop(ctx);
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            duk_peval_string(ctx, pass);
            duk_pop(ctx);
        }
    });
    // Zeroing leaves the callbacks null; the magic value marks the table as a SAX2 one.
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            xmlParserCtxtPtr p = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
            for (size_t at = 0; at < doc.size(); at += chunk) {
                int size = int(std::min(doc.size() - at, size_t(chunk)));
                xmlParseChunk(p, doc.data() + at, size, 0);
            }
            // The data calls pass 0 as their last argument; this empty chunk with 1 tells the
            // parser that the document has ended.
            xmlParseChunk(p, nullptr, 0, 1);
            xmlFreeParserCtxt(p);
        }
    });
    // One operation is a whole document, so documents per second times this size gives MB/s.
    double mb = double(doc.size()) / (1024.0 * 1024.0);
    bench::print_ratio("sax_write", ours * mb, "libxml2-push", peer * mb, "MB/s", 1.0);
    js_context_unref(ctx, "Context");
    return 0;
}
