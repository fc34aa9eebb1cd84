#include "util/html_text.h"
#include "core/format.h"
#include "core/str.h"

str html_escape_text(const str& text) {
    str out;
    const unsigned char* s = text.udata();
    int n = text.length();
    bool line_start = true;
    for (int i = 0; i < n; i++) {
        unsigned char b = s[i];
        if (b == '\r' || b == '\n') {
            out += "<br>\n";
            if (i + 1 < n && (s[i + 1] == '\r' || s[i + 1] == '\n')) i++;
            line_start = true;
        } else if (b == ' ') {
            if (line_start) out += "&nbsp;";
            else out += ' ';
        } else if (b == '<' || b == '>' || b == '&') {
            out += html_char_ref(b);
            line_start = false;
        } else {
            out.append_char(char(b));
            line_start = false;
        }
    }
    return out;
}

str html_char_ref(unsigned char byte) { return format_text("&#%d;", {format_arg_int(byte)}); }
