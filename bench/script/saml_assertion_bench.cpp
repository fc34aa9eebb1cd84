// The check of an identity provider's SAML response: saml.js parses and
// canonicalises it in the global script context, then the signature
// (RSA-2048), the digest and the assertion's terms are checked. The peer is
// python3-xmlsec verifying the same pysaml2 responses in its own process.
// Responses per CPU second.
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/time_policy.h"
#include "core/file.h"
#include "core/str.h"
#include "crypto/saml_check.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "util/encoding.h"
#include "util/json.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Used three times: as the number of responses requested, as the count the file must decode to,
// and as the modulus of the timed loop. With 16, round 17 takes response 1 again, so the index
// stays inside the vector.
constexpr int response_count = 16;

// The environment variable wins over the path compiled in. main has already changed to its scratch
// folder when this is called, so a relative path would be resolved there; give an absolute one.
std::string source_dir() {
    const char* s = getenv("QUILM_SOURCE_DIR");
    return s ? s : QUILM_BENCH_SOURCE_DIR;
}

// Read once, as the daemon holds its built-in files in memory.
str script_file(const str& name) {
    // The static is filled on the first call, whatever name is asked for, and later calls reuse
    // it. A name other than saml.js gets an empty str.
    static str text = load_file(str((source_dir() + "/web/saml.js").c_str()), true);
    return name == "saml.js" ? text : str();
}

// A file that can't be opened gives an empty string, not an error; for the responses file main
// then stops because it counts 0 responses instead of 16.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// python3-xmlsec: the assertion's enveloped signature checked with the
// certificate, the responses read once and verified in a loop; responses per
// CPU second of the process on standard output.
const char peer_driver[] = R"py(
import base64, sys, time
try:
    import xmlsec
    from lxml import etree
except ImportError:
    sys.exit("python3-xmlsec is missing: apt-get install python3-xmlsec")
cert, path = sys.argv[1:3]
docs = [base64.b64decode(l.split("\t")[1]) for l in open(path) if l.strip()]
key = xmlsec.Key.from_file(cert, xmlsec.constants.KeyDataFormatCertPem)
NS = {"ds": "http://www.w3.org/2000/09/xmldsig#", "saml": "urn:oasis:names:tc:SAML:2.0:assertion"}
def verify(data):
    root = etree.fromstring(data)
    assertion = root.find("saml:Assertion", NS)
    xmlsec.tree.add_ids(assertion, ["ID"])
    ctx = xmlsec.SignatureContext()
    ctx.key = key
    ctx.verify(assertion.find("ds:Signature", NS))
n, t0 = 0, time.process_time()
while time.process_time() - t0 < 0.5:
    for d in docs:
        verify(d)
    n += len(docs)
print(n / (time.process_time() - t0))
)py";

}  // namespace

int main() {
    // mkdtemp writes the final name over the X's, so this must be a writable array. After the
    // chdir, the relative names used below (idp.key, responses, pbx.xml, peer.py) all land in this
    // folder.
    char dir[] = "/tmp/quilm_saml_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) bench::fail("no scratch folder under /tmp");
    std::string d(dir);
    // The && makes the shell's status non-zero if either openssl step fails. The PEM form serves
    // the signing helper and the peer; the DER form goes into our own settings.
    if (system("openssl req -x509 -newkey rsa:2048 -nodes -keyout idp.key -out idp.pem -days 2 -subj /CN=idp.test"
                " >/dev/null 2>&1 && openssl x509 -in idp.pem -outform der -out idp.der") != 0) {
        fprintf(stderr, "saml_assertion_check: openssl made no certificate\n");
        return 1;
    }
    // The same string is given to the helper that makes the responses and later to
    // saml_terms_hold, so the two must stay equal for the check to pass.
    std::string audience = "https://pbx.test/rest/system/samllogin";
    std::string idp = "/usr/bin/python3 -B " + source_dir() + "/tests/e2e/saml_idp.py idp.key idp.pem";
    // One argument per response: for i = 3 it starts with r3 and names user3, so the sixteen
    // documents differ.
    for (int i = 0; i < response_count; i++)
        idp += " r" + std::to_string(i) + ":" + audience + ":user" + std::to_string(i) + "@mail.example:5:signed";
    // The output is kept in a file because both sides read it: the loop below and the peer script.
    // They work on the same bytes.
    if (system((idp + " > responses").c_str()) != 0) {
        fprintf(stderr, "saml_assertion_check: pysaml2 made no responses (python3-pysaml2, xmlsec1)\n");
        return 1;
    }
    std::vector<str> responses;
    std::istringstream lines(read_text(d + "/responses"));
    for (std::string line; std::getline(lines, line);) {
        // The text after the first tab is the base64 response. A line without a tab is skipped,
        // and the count check below then catches a shortfall. Decoding happens here, before the
        // timing, as it does in the peer.
        size_t tab = line.find('\t');
        if (tab != std::string::npos) responses.push_back(base64_decode(str(line.substr(tab + 1).c_str())));
    }
    if (int(responses.size()) != response_count)
        bench::fail("the responses file holds " + std::to_string(responses.size()) + " responses, not " +
                    std::to_string(response_count));

    settings_file_name = str("pbx.xml");
    settings_clear();
    settings_load();
    schema_load_tables();
    system_file_read.provide(script_file);
    js_init_global();
    if (!js_global_context) bench::fail("the script engine did not start");
    saml_response_parser.provide(js_saml_parse);
    json_value config = json_value::from_text(str("{}"));
    config.set_string("saml_idp_cert", base64_encode(load_file(str((d + "/idp.der").c_str()), true), -1));
    str settings = json_value::to_text(config);
    str audience_text(audience.c_str());
    // The terms are looked at only when the assertion check has succeeded and filled them. The
    // time passed is one past the response's own not_before, not the clock, so this step doesn't
    // depend on how long the run takes.
    auto check = [&](const str& xml) {
        str name_id, subject;
        saml_assertion_terms terms;
        return saml_check_assertion(xml, settings, name_id, subject, &terms) &&
               saml_terms_hold(terms, terms.not_before + 1, audience_text);
    };
    // An untimed pass over every response: one failure ends the run before any figure is made, and
    // work done only on first use stays out of the timing.
    for (const str& r : responses)
        if (!check(r)) {
            fprintf(stderr, "saml_assertion_check: a pysaml2 response did not pass\n");
            return 1;
        }
    long passed = 0;
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) passed += check(responses[size_t(i % response_count)]) ? 1 : 0;
    });

    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before popen starts Python on it.
    std::ofstream(d + "/peer.py") << peer_driver;
    FILE* p = popen("/usr/bin/python3 peer.py idp.pem responses", "r");
    double peer = 0;
    // If the peer exits early, for example because xmlsec can't be imported, its standard output
    // is empty, fscanf reads no number, and the 0 leads to the error below.
    if (!p || fscanf(p, "%lf", &peer) != 1) peer = 0;
    if (p) pclose(p);
    if (peer <= 0) {
        fprintf(stderr, "saml_assertion_check: the python3-xmlsec peer gave no figure\n");
        return 1;
    }
    bench::print_ratio("saml_assertion_check", ours, "python3-xmlsec", peer, "responses/cpu-s", 0.5);
    bench::remove_folder(d);
    if (passed <= 0) bench::fail("no response passed the check");
    return 0;
}
