// The call detail document: its JSON text read back by Python's json module
// and its BSON form decoded by the bson module of python3-bson.
#include "calls/cdr_document.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>

namespace cdr_document_test {

using cdr_test::add_row;
using cdr_test::python;
using cdr_test::text;

namespace {

// Fixture over a loaded data directory. Tests share one tenant row, made anew in SetUp, whose name
// must come out as the document's domain. full_call fills the tables for one call and returns the
// id of its cdr row, which both the JSON and the BSON test render, so a changed cell here has to
// be followed in both Python checks.
class cdr_document_test : public loaded_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    }
    // A call with two trunk legs stored B then A (A starting earlier), one
    // extension leg with a DTMF history, a state and a recording.
    int full_call() {
        // The quotes inside the name force escaping in the JSON text. The Python side expects them
        // back unescaped.
        int trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("Carrier \"One\""), false, false);
        // Empty cells are part of the check: the empty k has to come out as the number 0 under
        // code, and trunk 77, which is not the row made above, has to give an empty trunk-name
        // instead of dropping the key.
        add_row(cdrt::rows, {{"cid", "c1@pbx"}, {"id", "B@x"}, {"o", "O"}, {"i", "77"}, {"s", "12.123500"},
                       {"k", ""}, {"dtmf", ""}});
        std::string trunk_id = std::to_string(trunk);
        // The two starts differ by 44 microseconds and straddle a rounding step. In milliseconds
        // 12.123456 becomes 12123 and 12.123500 becomes 12124, so the BSON test can tell rounding
        // from cutting off as well as check the order of the legs.
        add_row(cdrt::rows, {{"cid", "c1@pbx"}, {"id", "A@x"}, {"o", "O"}, {"i", trunk_id.c_str()},
                       {"s", "12.123456"}, {"k", "200"}, {"mos", "43"}});
        // The dtmf cell is a list of key:time pairs parted by a space, here 5 at 12.250 and # at
        // 15.020. The id 999 stands for an extension whose number and name are expected empty.
        add_row(cdre::rows, {{"cid", "c1@pbx"}, {"i", "E@x"}, {"o", "I"}, {"u", "999"}, {"s", "1700000000"},
                       {"idle", "12"}, {"dtmf", "5:12.250 #:15.020"}, {"trace", "p.pcap"}});
        // The empty dr shows how the two forms differ on a missing duration: JSON keeps the empty
        // text, while BSON has a number there and gives 0.
        add_row(cdri::rows, {{"cid", "c1@pbx"}, {"y", "ivr"}, {"s", "11.000000"}, {"di", "1500"}, {"dr", ""}});
        add_row(recs::rows, {{"c", "c1@pbx"}, {"t", "13.000000"}, {"f", "recordings/a.wav"}, {"a", "0"}});
        // A leg of another call. It must stay out of the document, which the check for exactly one
        // extension leg proves.
        add_row(cdre::rows, {{"cid", "other@pbx"}, {"i", "X@x"}});
        // The a and l cells hold JSON objects joined by commas without the surrounding brackets,
        // so the document has to add these itself. The empty t1 is a call without a connect time.
        return add_row(cdr::rows, {{"i", "c1@pbx"}, {"d", "1"}, {"f", "\"Al\" <sip:41@example.com>"}, {"t", "42"},
                             {"t0", "10.000000"}, {"t1", ""}, {"t2", "20.500000"},
                             {"a", "{\"p\":1,\"t\":\"hello\"},{\"p\":2,\"t\":\"world\"}"},
                             {"l", "{\"x\":1}"}});
    }
};

}  // namespace

TEST_F(cdr_document_test, json_of_a_full_call_reads_back_in_order) {
    int id = full_call();
    cdr_test::write("doc.json", text(cdr_document(tenant, id)));
    // The hook turns each JSON object into a list of pairs, which keeps the key order visible and
    // lets the list of top-level names be compared exactly. The inner objects need dict() for the
    // same reason. A failed assert ends Python with a non-zero exit, which python() reports.
    std::string out = python(R"(
import json, sys
d = json.load(open('doc.json'), object_pairs_hook=lambda p: p)
top = [k for k, v in d]
assert top == ['version','system','domain','callid','from','to','cmc','comment','category','rating',
  'abandoned','available','start','connect','end','transcription','recordings','trunklegs',
  'extensionlegs','states','logs'], top
d = dict(d)
assert d['domain'] == 'example.com' and d['callid'] == 'c1@pbx' and d['from'] == '"Al" <sip:41@example.com>'
assert len(d['system']) == 32 and all(c in '0123456789abcdef' for c in d['system'])
assert d['start'] == '10.000000' and d['connect'] == '' and d['end'] == '20.500000'
assert [dict(t)['t'] for t in d['transcription']] == ['hello', 'world']
t = [dict(x) for x in d['trunklegs']]
assert [x['callid'] for x in t] == ['B@x', 'A@x']
assert t[0]['code'] == 0 and t[0]['trunk'] == '77' and t[0]['trunk-name'] == ''
assert t[1]['code'] == 200 and t[1]['trunk-name'] == 'Carrier "One"'
assert 'packets' in t[0] and 'final_to_dialed' in t[0]
e = dict(d['extensionlegs'][0])
assert len(d['extensionlegs']) == 1
assert e['extension'] == '' and e['extension-name'] == '' and e['idle'] == '12'
assert [dict(x) for x in e['dtmf']] == [{'date':'12.250','dtmf':'5'},{'date':'15.020','dtmf':'#'}]
r = d['recordings'][0]
assert [k for k, v in r] == ['id','time','file','log','account','account-name','extension','extension-name'], r
assert dict(r)['id'] == 1
s = dict(d['states'][0])
assert s['durationivr'] == '1500' and s['durationring'] == ''
assert [dict(x) for x in d['logs']] == [{'x': 1}]
print('ok')
)");
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST_F(cdr_document_test, a_call_without_rows_gives_empty_arrays) {
    // The call id is empty and the a cell is left unset, so no leg, state or recording belongs to
    // the call.
    int id = add_row(cdr::rows, {{"i", ""}, {"d", "1"}, {"f", "agent"}, {"t", "*64"}});
    str doc = cdr_document(tenant, id);
    std::string s = text(doc);
    EXPECT_NE(s.find("\"callid\":\"\""), std::string::npos);
    // The transcription key is left out altogether without entries, unlike the other lists, which
    // stay as empty arrays.
    EXPECT_EQ(s.find("transcription"), std::string::npos);
    // One long search text also pins that these keys follow each other directly and that logs
    // closes the document.
    EXPECT_NE(s.find("\"end\":\"\",\"recordings\":[],\"trunklegs\":[],\"extensionlegs\":[],\"states\":[],\"logs\":[]}"),
              std::string::npos)
        << s;
    cdr_test::write("doc.json", s);
    // The output is not looked at here, because python() itself fails the test when the parser
    // rejects the text.
    python("import json; json.load(open('doc.json')); print('ok')");
}

TEST_F(cdr_document_test, one_transcription_entry_is_an_array_too) {
    // A single object has no comma in the cell, so a document that told a list by its comma would
    // write a bare object here.
    int id = add_row(cdr::rows, {{"i", "t@pbx"}, {"a", "{\"p\":1,\"t\":\"only\"}"}});
    cdr_test::write("doc.json", text(cdr_document(tenant, id)));
    python("import json\nd = json.load(open('doc.json'))\nassert d['transcription'] == [{'p':1,'t':'only'}]");
}

TEST_F(cdr_document_test, the_system_value_stays_and_is_no_digest_of_the_secret) {
    str first = cdr_system_id();
    // 32 characters is also the length of an MD5 digest in hex, so the length alone would not tell
    // the value from one. The comparisons below rule out the digests of the random setting and of
    // the empty text.
    EXPECT_EQ(first.length(), 32);
    EXPECT_EQ(cdr_system_id(), first);
    EXPECT_NE(first, md5_hex(setting_value(setting_random)));
    EXPECT_NE(first, md5_hex(str()));
}

TEST(cdr_dtmf, json_entries_keep_their_order) {
    EXPECT_EQ(text(cdr_dtmf_json(str(""))), "");
    // Entries are joined by commas without brackets, leaving the array to the caller. Empty input
    // gives empty text, which then becomes an empty array.
    EXPECT_EQ(text(cdr_dtmf_json(str("5:12.250 #:15.020"))),
              "{\"date\":\"12.250\",\"dtmf\":\"5\"},{\"date\":\"15.020\",\"dtmf\":\"#\"}");
    // A key a peer named itself stays inside its JSON string.
    EXPECT_EQ(text(cdr_dtmf_json(str("1\"}x:1.0"))), "{\"date\":\"1.0\",\"dtmf\":\"1\\\"}x\"}");
}

TEST_F(cdr_document_test, bson_form_holds_the_same_facts_with_typed_values) {
    int id = full_call();
    // The third argument comes back as the ip member, which the JSON form does not have.
    cdr_test::write("doc.bson", text(cdr_bson_document(tenant, id, str("127.0.0.1"))));
    // Dates are decoded as zone-aware values and turned back into milliseconds, with 0.5 added
    // before the cut because the seconds are a float. Compared with JSON, the trunk legs are
    // ordered by start (A before B), empty times are the epoch, codes and durations are numbers,
    // and the transcription and logs members are absent.
    std::string out = python(R"(
import bson, datetime
raw = open('doc.bson','rb').read()
d = bson.decode(raw, codec_options=bson.CodecOptions(document_class=dict, tz_aware=True))
def ms(v): return int((v - datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)).total_seconds() * 1000 + 0.5)
assert list(d) == ['version','system','domain','callid','from','to','cmc','comment','category','rating',
  'abandoned','available','start','connect','end','ip','recordings','trunklegs','extensionlegs','states'], list(d)
assert d['ip'] == '127.0.0.1' and ms(d['start']) == 10000 and ms(d['connect']) == 0 and ms(d['end']) == 20500
t = d['trunklegs']
assert [x['callid'] for x in t] == ['A@x', 'B@x']
assert ms(t[0]['start']) == 12123 and ms(t[1]['start']) == 12124
assert t[1]['code'] == 0 and t[0]['code'] == 200 and isinstance(t[0]['code'], int)
assert list(t[0])[-2:] == ['codec', 'mos'] and 'packets' not in t[0] and 'final_to_dialed' not in t[0]
e = d['extensionlegs'][0]
assert ms(e['start']) == 0 and e['idle'] == 12 and list(e)[-1] == 'codec'
assert [(ms(x['date']), x['dtmf']) for x in e['dtmf']] == [(12250, '5'), (15020, '#')]
s = d['states'][0]
assert s['durationivr'] == 1500 and s['durationring'] == 0 and ms(s['start']) == 11000
r = d['recordings'][0]
assert r['id'] == 1 and ms(r['time']) == 13000 and 'url' not in r
print('ok')
)");
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

}  // namespace cdr_document_test
