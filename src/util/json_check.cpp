#include "util/json_check.h"
#include "core/str.h"
#include "util/json.h"
#include <vector>

namespace {

bool is_char(const json_token& t, char c) { return !t.quoted && t.text.length() == 1 && t.text.at(0) == c; }

bool is_scalar(const json_token& t) {
    if (t.quoted) return true;
    if (t.text == "true" || t.text == "false" || t.text == "null") return true;
    if (t.text.empty()) return false;
    char first = t.text.at(0);
    return first == '-' || (first >= '0' && first <= '9');
}

// Iterative, so that the nesting a text chooses never chooses the stack depth.
bool tokens_complete(const std::vector<json_token>& tokens) {
    enum expect { value, name, colon, after_value };
    std::vector<char> open;   // '{' or '['
    expect want = value;
    size_t i = 0;
    for (; i < tokens.size(); i++) {
        const json_token& t = tokens[i];
        switch (want) {
        case value:
            if (is_char(t, '{') || is_char(t, '[')) {
                open.push_back(t.text.at(0));
                want = open.back() == '{' ? name : value;
                // An empty container closes at once.
                if (i + 1 < tokens.size() && is_char(tokens[i + 1], open.back() == '{' ? '}' : ']')) {
                    i++;
                    open.pop_back();
                    want = after_value;
                }
            } else if (is_scalar(t)) {
                want = after_value;
            } else {
                return false;
            }
            break;
        case name:
            if (!t.quoted) return false;
            want = colon;
            break;
        case colon:
            if (!is_char(t, ':')) return false;
            want = value;
            break;
        case after_value:
            if (open.empty()) return false;   // something after the whole value
            if (is_char(t, ',')) {
                want = open.back() == '{' ? name : value;
            } else if (is_char(t, open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                want = after_value;
            } else {
                return false;
            }
            break;
        }
    }
    return want == after_value && open.empty();
}

}  // namespace

bool json_text_is_complete(const str& text) { return tokens_complete(json_tokenize(text).tokens); }

bool json_text_is_object(const str& text) {
    json_token_list list = json_tokenize(text);
    return !list.tokens.empty() && is_char(list.tokens[0], '{') && tokens_complete(list.tokens);
}
