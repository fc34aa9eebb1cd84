#include "util/template_variables.h"
#include "core/str.h"

str expand_template_variables(const str& text, const std::map<str, str>& values) {
    str out;
    int pos = 0;
    while (pos < text.length()) {
        int open = text.find(str("{"), pos);
        int close = open < 0 ? -1 : text.find(str("}"), open + 1);
        if (open < 0 || close < 0) break;
        // A name holds no brace: in "{"n":"{cnam}"}" (a JSON body) the variable
        // is the innermost pair, and the text before it stays as written.
        for (int inner = text.find(str("{"), open + 1); inner >= 0 && inner < close;
             inner = text.find(str("{"), inner + 1))
            open = inner;
        out += text.substr(pos, open - pos);
        str inside = text.substr(open + 1, close - open - 1);
        int slash = inside.find('/');
        str name = slash < 0 ? inside : inside.left(slash);
        auto it = values.find(name);
        str value = it == values.end() ? str() : it->second;
        if (value.empty() && slash >= 0) value = inside.substr(slash + 1);
        if (value.empty() && it == values.end() && slash < 0) value = text.substr(open, close - open + 1);
        out += value;
        pos = close + 1;
    }
    return out + text.substr(pos);
}
