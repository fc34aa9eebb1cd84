// libFuzzer target: recording names from templates with arbitrary texts of
// the call. The input's lines are the caller, callee, client code, Call-ID,
// extension name and direction; each is expanded with the templates below,
// and the name must stay inside the folder the template names: no more "/"
// than the template has, no ".." part, no backslash or control character, and
// the template's leading folder kept.
#include "calls/recording_names.h"
#include "config/columns/domains.h"
#include "fuzz_check.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

int tenant = 0, account = 0;

void setup() {
    if (tenant) return;
    for (const char* c : {"name", "rec_custid", "rec_siteid"}) domains::rows.declare_column(str(c));
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    domains::rows.set(tenant, domains::rec_custid, str("c1"), false, false);
    domains::rows.set(tenant, domains::rec_siteid, str("s1"), false, false);
    timezones_read(str("<timezones><zone name=\"GMT\"><description>GMT</description></zone></timezones>"));
}

const char* const templates[] = {"$r/$o/$a/$d-$t-$i-$n.wav", "$r/$n/$u/$c/$x/$l.wav", "$r/a.$n.b/$u-$p.wav",
                                 "$r/$k$s/$p$*$g$y$m$w$h$b$e", "$r/x-$x/$c.$l"};

int slashes(const str& s) {
    int n = 0;
    for (int i = 0; i < s.length(); i++) n += s.at(i) == '/';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 14)) return 0;
    setup();
    str text(reinterpret_cast<const char*>(data), int(size));
    std::vector<str> lines = str_split(text, '\n', 6);
    while (lines.size() < 6) lines.push_back(str());
    for (const char* t : templates) {
        str tmpl(t);
        for (recording_name_form form : {recording_name_form::full, recording_name_form::local}) {
            str name = recording_file_name_at(tmpl, tenant, account, lines[5], lines[0], lines[1], str("GMT"),
                                              lines[2], lines[3], lines[4], form, 1709622249);
            fuzz_require(name.starts_with("recordings/"), "the template's folder leads");
            fuzz_require(slashes(name) <= slashes(tmpl), "no folder from a text of the call");
            for (const str& part : str_split(name, '/', -1)) fuzz_require(part != "..", "no parent folder");
            for (int i = 0; i < name.length(); i++) {
                int c = name.at(i);
                fuzz_require(c != '\\' && c >= 0x20 && c != 0x7f, "no backslash or control character");
            }
        }
    }
    return 0;
}
