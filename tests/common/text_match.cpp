/*
 * Matches text against ECMAScript regular expressions, whole or in part, and hands the groups back
 * as copied strings that outlive the match.
 */
#include "tests/common/text_match.h"
#include <regex>

namespace {

// After a failed match m is empty, so the caller's old groups are cleared; an optional group that
// took no part stays as an empty string, keeping the numbering.
void keep_groups(const std::smatch& m, std::vector<std::string>* groups) {
    if (!groups) return;
    groups->clear();
    for (size_t i = 0; i < m.size(); ++i) groups->push_back(m[i].str());
}

}  // namespace

bool text_matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups) {
    std::smatch m;
    bool found = std::regex_match(text, m, std::regex(pattern));
    keep_groups(m, groups);
    return found;
}

bool text_search(const std::string& text, const std::string& pattern, std::vector<std::string>* groups, bool icase) {
    std::smatch m;
    std::regex re(pattern, icase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    bool found = std::regex_search(text, m, re);
    keep_groups(m, groups);
    return found;
}

// Matches do not overlap: "a1 a2" with "a([0-9])" and group 1 gives "1", "2"; group 0 gives "a1",
// "a2".
std::vector<std::string> text_search_all(const std::string& text, const std::string& pattern, int group) {
    std::vector<std::string> out;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[group].str());
    return out;
}
