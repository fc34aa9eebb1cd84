#include "config/cdr_file.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

namespace {

const char* const header_columns[] = {"domain", "primary_cid", "call_id", "from", "to", "dir", "type",
                                      "start", "connect", "end", "trunk", "local", "remote", "recloc",
                                      "cmc", "ipadr", "cqdr", "ivr_ext", "ivr_user"};

}  // namespace

str cdr_file_header() {
    str separator = setting_value(setting_cdr_field_seperator);
    str out;
    for (const char* column : header_columns) {
        if (!out.empty()) out += separator;
        out += column;
    }
    out += "\r\n";
    return out;
}

bool cdr_file_append(const str& file_name, const str& line) {
    str name = file_name.trim(str(" \t\r\n"));
    if (name.empty()) return false;
    // An absolute name is the administrator's choice of a system path; a
    // relative one stays below the root directory.
    if (normalize_path(name).empty()) {
        LOG_AT(log_general, 1, 0, format_text("Refusing CDR file %s outside the root directory", {format_arg_str(name)}));
        return false;
    }
    if (!file_not_empty(name)) append_file(cdr_file_header(), name);
    return append_file(line, name);
}
