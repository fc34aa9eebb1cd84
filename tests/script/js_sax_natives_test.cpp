/*
 * Checks system.saxWrite, which takes a state object, a piece of text and a handler, and returns
 * the state for the next piece. Script helpers defined in a fresh heap feed a document in one
 * piece, in two or in fixed chunks, and turn the handler's calls into text that can be compared.
 * The tests pin the events of odd input, then show that the place of a split does not matter, and
 * last compare the events with those of Python's expat reader. The generated sample documents
 * serve the last two.
 */
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/script/script_test_util.h"
#include <cstdlib>
#include <fstream>
#include <string>

namespace js_sax_natives_test {

using script_test::eval;

namespace {

// Feeds the document in chunks of the given size (0: whole) and lists the
// events as name(arg,arg) joined by blanks.
const char* sax_helpers = R"(
function saxEvents(doc, size, cuts) {
    var ev = [], st = {};
    function h(name, a, b) { ev.push(name + '(' + (a === undefined ? '' : a) + (b === undefined ? '' : ',' + b) + ')'); }
    if (cuts) { st = system.saxWrite(st, doc.substring(0, cuts), h); st = system.saxWrite(st, doc.substring(cuts), h); }
    else if (!size) st = system.saxWrite(st, doc, h);
    else for (var i = 0; i < doc.length; i += size) st = system.saxWrite(st, doc.substring(i, i + size), h);
    return ev.join(' ');
}
// The events a SAX reader of the standard sees: text inside the root only, one
// text for each run of text and CDATA, attributes at their element, no XML declaration.
function saxNormal(doc, size) {
    var out = [], depth = 0, text = null, st = {};
    function flush() { if (text !== null && depth > 0) out.push(['T', text]); text = null; }
    function h(name, a, b) {
        if (name === 'ontext' || name === 'oncdata') { if (depth > 0) text = (text === null ? '' : text) + a; return; }
        if (name === 'onopencdata' || name === 'onclosecdata') return;
        flush();
        if (name === 'onattribute') out.push(['A', a, b]);
        else if (name === 'onopentag') { out.push(['S', a]); depth++; }
        else if (name === 'onclosetag') { out.push(['E', a]); depth--; }
        else if (name === 'oncomment') out.push(['C', a]);
        else if (name === 'onprocessinginstruction' && a !== 'xml') out.push(['P', a, b]);
    }
    for (var i = 0; i < doc.length; i += size) st = system.saxWrite(st, doc.substring(i, i + size), h);
    flush();
    return JSON.stringify(out);
}
)";

// Gives each test a heap of its own with the two helper functions as globals, so documents set as
// globals by one test are not seen by another.
class js_sax_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
        eval(ctx, sax_helpers);
    }
    void TearDown() override {
        // SetUp can stop before a heap exists, hence the test for null. The context goes before
        // the base class is torn down.
        if (ctx) js_context_unref(ctx, "Context");
        script_engine_test::TearDown();
    }
    // Passes the text as a value and not as script source, so quotes, line breaks and markup need
    // no escaping. The property call takes the string off the stack and the pop removes the global
    // object, which leaves the stack as it was.
    void set_global(const char* name, const std::string& value) {
        duk_push_global_object(ctx);
        duk_push_lstring(ctx, value.data(), value.size());
        duk_put_prop_string(ctx, -2, name);
        duk_pop(ctx);
    }
};

TEST_F(js_sax_test, edge_cases_give_their_events) {
    // Many rows pin leniency that a strict reader would not show. An attribute without a value
    // takes its own name before ">" but is empty before another attribute. "</z>" matches nothing
    // open, and c, b and a are closed at the end of the text. Unknown entities lose their "&" and
    // ";", so "&copy;" gives "copy" and "&#65;" gives "#65". Names stop at the first non-ASCII
    // letter, while text and values keep it.
    struct row {
        const char* doc;
        const char* events;
    } rows[] = {
        {"<a x=\"1\" y='2'>t</a>", "onattribute(x,1) onattribute(y,2) onopentag(a) ontext(t) onclosetag(a)"},
        {"<a b>", "onattribute(b,b) onopentag(a)"},
        {"<a b c=\"1\">", "onattribute(b,) onattribute(c,1) onopentag(a)"},
        {"<r>x<e/></r>", "onopentag(r) ontext(x) onopentag(e) onclosetag(e) onclosetag(r)"},
        {"<a><b><c></z>", "onopentag(a) onopentag(b) onopentag(c) onclosetag(c) onclosetag(b) onclosetag(a)"},
        {"<r>&amp;&lt;&gt;&quot;&apos;&copy;&#65; & x</r>", "onopentag(r) ontext(&<>\"'copy#65 & x) onclosetag(r)"},
        {"<!FOO \"a>b\" c>", "onsgmldeclaration(FOO \"a>b\" c)"},
        {"<!----><!--a--b-->", "oncomment(a) oncomment(--b)"},
        {"<r><![CDATA[x]]]></r>", "onopentag(r) onopencdata() oncdata(x]) onclosecdata() onclosetag(r)"},
        {"  \n<r/>", "onopentag(r) onclosetag(r)"},
        {"\xef\xbb\xbfhi<r/>", "ontext(\xef\xbb\xbfhi) onopentag(r) onclosetag(r)"},
        {"<a\xc3\xa9 v='\xc3\xa9'>\xc3\xa9</a\xc3\xa9>",
         "onattribute(v,\xc3\xa9) onopentag(a) ontext(\xc3\xa9) onclosetag(a)"},
        {"<?pi  body ?x?>", "onprocessinginstruction(pi,body ?x)"},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "ondoctype( r [<!ELEMENT r ANY>]) onopentag(r) onclosetag(r)"},
        {"<a v=x&amp;y w=z>", "onattribute(v,x&y) onattribute(w,z) onopentag(a)"},
        {"<1 x<r/>", "ontext(<1 x) onopentag(r) onclosetag(r)"},
    };
    for (const row& r : rows) {
        set_global("doc", r.doc);
        EXPECT_EQ(eval(ctx, "saxEvents(doc, 0)"), r.events) << r.doc;
    }
    // A null handler is allowed, and the returned state shows where reading stopped: "te" is held
    // as unfinished text, a and b are still open.
    EXPECT_EQ(eval(ctx, "var s = system.saxWrite({}, '<a><b>te', null); s.state + ' ' + s.textNode + ' ' + "
                        "s.tags.join('/') + ' ' + s.sawRoot + ' ' + s.closedRoot"),
              "1 te a/b true false");
    // The state passed in stays untouched, so a caller has to carry on with the returned object.
    EXPECT_EQ(eval(ctx, "var o = {}; system.saxWrite(o, '<a>', 0); Object.keys(o).length"), "0");
    // An exception thrown by the handler neither reaches the caller nor stops the reading: the
    // root still gets closed.
    EXPECT_EQ(eval(ctx, "system.saxWrite({}, '<a>x</a>', function () { throw 1; }).closedRoot"), "true");
    EXPECT_EQ(eval(ctx, "try { system.saxWrite(null, 'x'); 'no' } catch (e) { e.name }"), "TypeError");
    EXPECT_EQ(eval(ctx, "try { system.saxWrite({}, 5); 'no' } catch (e) { e.name }"), "TypeError");
    // A state number the reader does not know comes back unchanged instead of raising an error.
    EXPECT_EQ(eval(ctx, "system.saxWrite({state: 99}, '<a>').state"), "99");
}

// Builds a well-formed document whose pieces depend on the remainders of the variant. Variant 0
// has a document type and three items: item 1 gets the CDATA section and the note, item 2 the
// instruction.
std::string sample_document(int variant) {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (variant % 3 == 0) d += "<!DOCTYPE root [\n<!ELEMENT root ANY>\n<!ELEMENT item ANY>\n]>\n";
    d += "<!-- head " + std::to_string(variant) + " -->\n";
    d += "<root xmlns=\"urn:a\" xmlns:p=\"urn:p" + std::to_string(variant) + "\">";
    for (int i = 0; i < 3 + variant % 5; i++) {
        d += "\n  <item id=\"" + std::to_string(i) + "\" p:k='v&amp;" + std::to_string(variant) + "'>";
        d += "text &lt;" + std::to_string(i) + "&gt; &quot;q&quot; &apos;s&apos; \xc3\xa9";
        if ((i + variant) % 2) d += "<![CDATA[raw <b> & ]]>";
        if ((i + variant) % 3 == 1) d += "<!-- note " + std::to_string(i) + " -->";
        if ((i + variant) % 4 == 2) d += "<?proc data=\"" + std::to_string(i) + "\"?>";
        d += "<p:empty/></item>";
    }
    d += "\n</root>\n<!-- tail -->\n";
    return d;
}

TEST_F(js_sax_test, every_split_of_a_document_gives_the_same_events) {
    std::string doc;
    // The XML declaration and its line break are 39 characters, so substr(39) drops them; a change
    // to that first line must change this number too. The wrapping elements r0, r1 and so on let
    // several samples follow each other.
    for (int v = 0; doc.size() < 2048; v++) doc += "<r" + std::to_string(v) + ">" + sample_document(v).substr(39) + "</r" + std::to_string(v) + ">";
    // The cut may leave elements open, which does no harm here because the document is only
    // compared with its own reading.
    doc.resize(2048);
    set_global("doc", doc);
    std::string whole = eval(ctx, "saxEvents(doc, 0)");
    // Guards against a reader that reports next to nothing, for which every split would agree.
    ASSERT_GT(whole.size(), 1000u);
    set_global("whole", whole);
    // Cuts run from 1 because saxEvents takes 0 as no cut. The positions that differ are joined,
    // so a failure names them.
    EXPECT_EQ(eval(ctx, "var bad = []; for (var c = 1; c < doc.length; c++) if (saxEvents(doc, 0, c) !== whole) "
                        "bad.push(c); bad.join(',')"),
              "");
}

// Builds the same list as saxNormal: text is held until another event, so text and CDATA that
// touch become one entry, and attributes come before their element. The empty methods must stay,
// as Python's reader looks them up on the lexical handler. Each list is dumped to JSON and the
// array of those strings is dumped again.
const char* expat_reader = R"(
import json, sys, xml.sax, xml.sax.handler
class H(xml.sax.handler.ContentHandler):
    def __init__(self): self.out = []; self.text = None
    def flush(self):
        if self.text is not None: self.out.append(['T', self.text]); self.text = None
    def startElement(self, name, attrs):
        self.flush()
        for k in attrs.getNames(): self.out.append(['A', k, attrs.getValue(k)])
        self.out.append(['S', name])
    def endElement(self, name): self.flush(); self.out.append(['E', name])
    def characters(self, c): self.text = (self.text or '') + c
    def processingInstruction(self, t, d): self.flush(); self.out.append(['P', t, d])
    def comment(self, c): self.flush(); self.out.append(['C', c])
    def startCDATA(self): pass
    def endCDATA(self): pass
    def startDTD(self, *a): pass
    def endDTD(self): pass
    def startEntity(self, n): pass
    def endEntity(self, n): pass
size = int(sys.argv[1])
results = []
for path in sys.argv[2:]:
    doc = open(path, encoding='utf-8').read()
    h = H()
    p = xml.sax.make_parser()
    p.setContentHandler(h)
    p.setProperty(xml.sax.handler.property_lexical_handler, h)
    for i in range(0, len(doc), size): p.feed(doc[i:i + size])
    p.close()
    h.flush()
    results.append(json.dumps(h.out, ensure_ascii=False, separators=(',', ':')))
print(json.dumps(results, ensure_ascii=False))
)";

TEST_F(js_sax_test, expat_reads_the_same_events) {
    ASSERT_TRUE(test_peer::python3());
    // mkdtemp writes the final name into its argument, so this has to be an array that can be
    // changed.
    char tmpl[] = "/tmp/quilm_sax_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string files;
    for (int v = 0; v < 30; v++) {
        std::string path = dir + "/d" + std::to_string(v) + ".xml";
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // Python opens it.
        std::ofstream(path) << sample_document(v);
        files += " " + path;
    }
    std::ofstream(dir + "/reader.py") << expat_reader;
    // Both readers get chunks of this many characters, small enough to split tags, entities and
    // CDATA marks.
    const int size = 13;
    std::string out;
    ASSERT_EQ(test_shell::run(std::string(test_peer::python3_path) + " " + dir + "/reader.py " +
                                  std::to_string(size) + files,
                              out),
              0)
        << out;
    set_global("expat", out);
    for (int v = 0; v < 30; v++) {
        set_global("doc", sample_document(v));
        // Their list is parsed and written again by the script engine, so differences in how the
        // two JSON writers escape or space do not count. On a mismatch the result holds both
        // lists.
        std::string code = "var theirs = JSON.parse(expat)[" + std::to_string(v) + "]; var ours = saxNormal(doc, " +
                           std::to_string(size) + "); ours === JSON.stringify(JSON.parse(theirs)) ? 'same' : ours + "
                           "'\\n' + theirs";
        EXPECT_EQ(eval(ctx, code.c_str()), "same") << v;
    }
    test_shell::run("rm -rf '" + dir + "'");
}

}  // namespace

}  // namespace js_sax_natives_test
