#include "util/xml_check.h"
#include "core/format.h"
#include "util/xml.h"
#include <cstring>
#include <vector>

namespace {

class document_scan {
public:
    document_scan(const str& text, const str& root_name, xml_fault& fault)
        : text_(text), s_(text.udata()), n_(text.length()), root_name_(root_name), fault_(fault) {}

    bool run() {
        // A byte-order mark that an editor put first.
        if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) i_ = 3;
        for (;;) {
            int lt = i_;
            while (lt < n_ && s_[lt] != '<') lt++;
            if (open_.empty())
                for (int k = i_; k < lt; k++)
                    if (!xml_is_blank(s_[k]))
                        return fail(k, done_ ? format_text("text after the end of <%s>", {format_arg_str(root_)})
                                             : str("text before the first element"));
            if (lt >= n_) return at_end();
            i_ = lt;
            if (starts("<!--")) {
                if (!skip_past(i_ + 4, "-->")) return fail(i_, str("a comment begun here is not closed"));
            } else if (starts("<![CDATA[")) {
                if (open_.empty()) return fail(i_, str("a CDATA section outside the elements"));
                if (!skip_past(i_ + 9, "]]>")) return fail(i_, str("a CDATA section begun here is not closed"));
            } else if (starts("<?")) {
                if (!skip_past(i_ + 2, "?>")) return fail(i_, str("a declaration begun here is not ended by \"?>\""));
            } else if (starts("<!")) {
                if (!open_.empty() || done_) return fail(i_, str("a \"<!\" that begins no comment"));
                if (!skip_past(i_ + 2, ">")) return fail(i_, str("a declaration begun here is not ended by \">\""));
            } else if (starts("</")) {
                if (!closing_tag()) return false;
            } else if (!opening_tag()) {
                return false;
            }
        }
    }

private:
    const str& text_;
    const unsigned char* s_;
    int n_;
    int i_ = 0;
    const str& root_name_;
    xml_fault& fault_;
    std::vector<str> open_;
    str root_;
    bool done_ = false;

    bool fail(int at, const str& problem) {
        fault_.problem = problem;
        fault_.line = 1;
        int line_start = 0;
        for (int k = 0; k < at && k < n_; k++)
            if (s_[k] == '\n') {
                fault_.line++;
                line_start = k + 1;
            }
        fault_.column = at - line_start + 1;
        return false;
    }

    bool starts(const char* what) const {
        int len = int(strlen(what));
        return i_ + len <= n_ && memcmp(s_ + i_, what, size_t(len)) == 0;
    }

    bool skip_past(int from, const char* end) {
        int len = int(strlen(end));
        if (from > n_) return false;
        const void* at = memmem(s_ + from, size_t(n_ - from), end, size_t(len));
        if (!at) return false;
        i_ = int(static_cast<const unsigned char*>(at) - s_) + len;
        return true;
    }

    int name_end(int from) const {
        int k = from;
        while (k < n_ && xml_is_name_char(s_[k])) k++;
        return k;
    }

    int skip_blanks(int from) const {
        while (from < n_ && xml_is_blank(s_[from])) from++;
        return from;
    }

    bool at_end() {
        if (!open_.empty())
            return fail(n_, format_text("the file ends inside <%s> (it may be cut short)", {format_arg_str(open_.back())}));
        if (!done_) return fail(n_, str("the file holds no element (it may be cut short)"));
        return true;
    }

    bool closing_tag() {
        int start = i_;
        int end = name_end(start + 2);
        str name = text_.substr(start + 2, end - start - 2);
        if (name.empty()) return fail(start, str("a closing tag without a name"));
        int k = skip_blanks(end);
        if (k >= n_)
            return fail(start, format_text("the file ends inside the closing tag </%s (it may be cut short)",
                                           {format_arg_str(name)}));
        if (s_[k] != '>')
            return fail(start, format_text("the closing tag </%s is not ended by \">\"", {format_arg_str(name)}));
        if (open_.empty()) return fail(start, format_text("</%s> closes no element", {format_arg_str(name)}));
        if (open_.back() != name)
            return fail(start, format_text("</%s> stands where </%s> was expected",
                                           {format_arg_str(name), format_arg_str(open_.back())}));
        open_.pop_back();
        if (open_.empty()) done_ = true;
        i_ = k + 1;
        return true;
    }

    bool opening_tag() {
        int start = i_;
        if (done_) return fail(start, format_text("an element after the end of <%s>", {format_arg_str(root_)}));
        int end = name_end(start + 1);
        str name = text_.substr(start + 1, end - start - 1);
        if (name.empty()) return fail(start, str("a \"<\" that begins no tag (a value writes it as &lt;)"));
        if (open_.empty()) {
            root_ = name;
            if (!root_name_.empty() && name != root_name_)
                return fail(start, format_text("the element is <%s>, not <%s>",
                                               {format_arg_str(name), format_arg_str(root_name_)}));
        }
        int k = end;
        for (;;) {
            k = skip_blanks(k);
            if (k >= n_)
                return fail(start, format_text("the file ends inside the tag <%s (it may be cut short)",
                                               {format_arg_str(name)}));
            if (s_[k] == '>') {
                open_.push_back(name);
                i_ = k + 1;
                return true;
            }
            if (s_[k] == '/' && k + 1 < n_ && s_[k + 1] == '>') {
                if (open_.empty()) done_ = true;
                i_ = k + 2;
                return true;
            }
            if (s_[k] == '<')
                return fail(start, format_text("the tag <%s is not ended by \">\"", {format_arg_str(name)}));
            int attr_end = name_end(k);
            if (attr_end == k)
                return fail(k, format_text("the tag <%s holds a stray \"%s\"",
                                           {format_arg_str(name), format_arg_str(text_.substr(k, 1))}));
            str attr = text_.substr(k, attr_end - k);
            int eq = skip_blanks(attr_end);
            if (eq >= n_ || s_[eq] != '=')
                return fail(k, format_text("the attribute %s of <%s has no value",
                                           {format_arg_str(attr), format_arg_str(name)}));
            int q = skip_blanks(eq + 1);
            if (q >= n_ || (s_[q] != '"' && s_[q] != '\''))
                return fail(k, format_text("the value of the attribute %s of <%s is not in quotes",
                                           {format_arg_str(attr), format_arg_str(name)}));
            const void* close = memchr(s_ + q + 1, s_[q], size_t(n_ - q - 1));
            if (!close)
                return fail(k, format_text("the value of the attribute %s of <%s is not closed",
                                           {format_arg_str(attr), format_arg_str(name)}));
            k = int(static_cast<const unsigned char*>(close) - s_) + 1;
        }
    }
};

}  // namespace

bool xml_document_check(const str& text, const str& root_name, xml_fault& fault) {
    fault = xml_fault();
    return document_scan(text, root_name, fault).run();
}
