// libFuzzer target: e-mail templates as arbitrary bytes, as a tenant may upload
// them. Every file the template includes is the template itself, so that
// includes nest as deep as they can. Rendering ends, the body carries no blanks
// or line ends at either end, and without a brace the body is the trimmed text.
#include "clients/email_template.h"
#include "core/str.h"
#include "fuzz_check.h"
#include <cstddef>
#include <cstdint>
#include <map>

namespace {

str current_input;
str same_file(const str&, int) { return current_input; }

bool edge_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    current_input = str(data, int(size));
    domain_file_read.provide(same_file);
    std::map<str, str> variables;
    variables[str("n")] = str("<b>&\n x");
    variables[str("a")] = str("1");
    variables[str("user")] = str("7");
    email_header_list headers;
    str body = email_render_template(current_input, 0, variables, str("fuzz.htm"), headers);
    if (!body.empty()) {
        fuzz_require(!edge_blank(body.at(0)) && !edge_blank(body.at(body.length() - 1)), "the body is trimmed");
    }
    if (!current_input.contains('{')) {
        fuzz_require_equal(body, current_input.trim(str(" \t\r\n")), "text without braces stays as it is");
        fuzz_require(headers.empty(), "no header without a directive");
    }
    return 0;
}
