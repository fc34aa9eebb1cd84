#include "util/xml_check.h"
#include "core/format.h"
#include "util/xml.h"
#include <cstring>
#include <vector>

bool xml_span::is(const str& word) const { return n == word.length() && memcmp(p, word.data(), size_t(n)) == 0; }

namespace {

class scanner {
public:
    scanner(const str& text, const xml_scan_rules& rules, const xml_scan_handlers& handlers)
        : s_(text.udata()), n_(text.length()), rules_(rules), h_(handlers) {}

    xml_scan_result run() {
        i_ = rules_.start;
        // A byte-order mark that an editor put first.
        if (rules_.byte_order_mark && i_ == 0 && n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) i_ = 3;
        for (;;) {
            int lt = i_;
            while (lt < n_ && s_[lt] != '<') lt++;
            if (open_.empty()) {
                for (int k = i_; k < lt; k++)
                    if (!xml_is_blank(s_[k])) return fail(done_ ? xml_scan_fault::text_after_root : xml_scan_fault::text_before_root, k);
            } else if (lt > i_ && h_.text && !h_.text(h_.context, span(i_, lt - i_))) {
                return fail(xml_scan_fault::stopped, i_);
            }
            if (lt >= n_) return at_end();
            i_ = lt;
            bool inside = !open_.empty();
            if (starts("<!--")) {
                if (!skip_past(i_ + 4, "-->")) return fail(xml_scan_fault::comment_open, i_);
            } else if (starts("<![CDATA[")) {
                if (!inside) return fail(xml_scan_fault::cdata_outside, i_);
                if (!rules_.markup_inside) return fail(xml_scan_fault::markup_inside, i_);
                if (!skip_past(i_ + 9, "]]>")) return fail(xml_scan_fault::cdata_open, i_);
            } else if (starts("<?")) {
                if (inside && !rules_.markup_inside) return fail(xml_scan_fault::markup_inside, i_);
                if (!skip_past(i_ + 2, "?>")) return fail(xml_scan_fault::instruction_open, i_);
            } else if (starts("<!")) {
                if (inside || done_) return fail(xml_scan_fault::declaration_inside, i_);
                if (!rules_.declarations_outside) return fail(xml_scan_fault::declaration_outside, i_);
                if (!skip_past(i_ + 2, ">")) return fail(xml_scan_fault::declaration_open, i_);
            } else if (starts("</")) {
                if (!closing_tag()) return result_;
            } else if (!opening_tag()) {
                return result_;
            }
        }
    }

private:
    const unsigned char* s_;
    int n_;
    int i_ = 0;
    const xml_scan_rules& rules_;
    const xml_scan_handlers& h_;
    std::vector<xml_span> open_;
    xml_span root_;
    bool done_ = false;
    xml_scan_result result_;

    xml_span span(int from, int length) const { return xml_span{s_ + from, length}; }

    xml_scan_result fail(xml_scan_fault fault, int at) {
        result_.fault = fault;
        result_.at = at;
        if (!open_.empty()) result_.expected = open_.back();
        else if (done_) result_.expected = root_;
        return result_;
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
        if (rules_.names_begin_with_letter && from < n_ &&
            (s_[from] == '-' || s_[from] == '.' || (s_[from] >= '0' && s_[from] <= '9')))
            return from;
        int k = from;
        while (k < n_ && xml_is_name_char(s_[k])) k++;
        return k;
    }

    int skip_blanks(int from) const {
        while (from < n_ && xml_is_blank(s_[from])) from++;
        return from;
    }

    xml_scan_result at_end() {
        if (!open_.empty()) return fail(xml_scan_fault::end_inside_element, n_);
        if (!done_) return fail(xml_scan_fault::no_element, n_);
        return result_;
    }

    bool stop(xml_scan_fault fault, int at) {
        fail(fault, at);
        return false;
    }

    bool closing_tag() {
        int start = i_;
        int end = name_end(start + 2);
        result_.name = span(start + 2, end - start - 2);
        if (end == start + 2) return stop(xml_scan_fault::close_without_name, start);
        int k = skip_blanks(end);
        if (k >= n_) return stop(xml_scan_fault::close_cut, start);
        if (s_[k] != '>') return stop(xml_scan_fault::close_not_ended, start);
        if (open_.empty()) return stop(xml_scan_fault::close_nothing, start);
        xml_span name = result_.name;
        if (open_.back().n != name.n || memcmp(open_.back().p, name.p, size_t(name.n)) != 0)
            return stop(xml_scan_fault::close_mismatch, start);
        if (h_.close && !h_.close(h_.context, name)) return stop(xml_scan_fault::stopped, start);
        open_.pop_back();
        if (open_.empty()) done_ = true;
        i_ = k + 1;
        return true;
    }

    bool opening_tag() {
        int start = i_;
        if (done_) return stop(xml_scan_fault::element_after_root, start);
        int end = name_end(start + 1);
        xml_span name = span(start + 1, end - start - 1);
        result_.name = name;
        if (name.n == 0) return stop(xml_scan_fault::open_without_name, start);
        if (open_.empty()) root_ = name;
        if (h_.open && !h_.open(h_.context, name, start)) return stop(xml_scan_fault::stopped, start);
        int k = end;
        for (;;) {
            int before = k;
            k = skip_blanks(k);
            if (k >= n_) return stop(xml_scan_fault::open_cut, start);
            if (s_[k] == '>' || (s_[k] == '/' && k + 1 < n_ && s_[k + 1] == '>')) {
                bool empty = s_[k] == '/';
                if (h_.open_end && !h_.open_end(h_.context, empty)) return stop(xml_scan_fault::stopped, k);
                if (!empty) open_.push_back(name);
                else if (open_.empty()) done_ = true;
                i_ = k + (empty ? 2 : 1);
                return true;
            }
            if (rules_.blank_between_attributes && k == before) return stop(xml_scan_fault::blank_missing, k);
            if (s_[k] == '<') return stop(xml_scan_fault::tag_not_ended, start);
            int attr_end = name_end(k);
            result_.attribute = span(k, attr_end - k);
            if (attr_end == k) return stop(xml_scan_fault::stray_byte, k);
            int eq = skip_blanks(attr_end);
            if (eq >= n_ || s_[eq] != '=') return stop(xml_scan_fault::attribute_without_value, k);
            int q = skip_blanks(eq + 1);
            if (q >= n_ || (s_[q] != '"' && s_[q] != '\'')) return stop(xml_scan_fault::attribute_without_quotes, k);
            const void* close = memchr(s_ + q + 1, s_[q], size_t(n_ - q - 1));
            if (!close) return stop(xml_scan_fault::attribute_not_closed, k);
            int value_end = int(static_cast<const unsigned char*>(close) - s_);
            if (h_.attribute && !h_.attribute(h_.context, result_.attribute, span(q + 1, value_end - q - 1)))
                return stop(xml_scan_fault::stopped, k);
            k = value_end + 1;
        }
    }
};

// The settings file's words for a fault.
str check_problem(const xml_scan_result& r) {
    str name = r.name.text(), attribute = r.attribute.text(), expected = r.expected.text();
    switch (r.fault) {
    case xml_scan_fault::text_before_root: return str("text before the first element");
    case xml_scan_fault::text_after_root:
        return format_text("text after the end of <%s>", {format_arg_str(expected)});
    case xml_scan_fault::element_after_root:
        return format_text("an element after the end of <%s>", {format_arg_str(expected)});
    case xml_scan_fault::comment_open: return str("a comment begun here is not closed");
    case xml_scan_fault::cdata_outside: return str("a CDATA section outside the elements");
    case xml_scan_fault::cdata_open: return str("a CDATA section begun here is not closed");
    case xml_scan_fault::instruction_open: return str("a declaration begun here is not ended by \"?>\"");
    case xml_scan_fault::declaration_inside:
    case xml_scan_fault::declaration_outside:
    case xml_scan_fault::markup_inside: return str("a \"<!\" that begins no comment");
    case xml_scan_fault::declaration_open: return str("a declaration begun here is not ended by \">\"");
    case xml_scan_fault::close_without_name: return str("a closing tag without a name");
    case xml_scan_fault::close_cut:
        return format_text("the file ends inside the closing tag </%s (it may be cut short)", {format_arg_str(name)});
    case xml_scan_fault::close_not_ended:
        return format_text("the closing tag </%s is not ended by \">\"", {format_arg_str(name)});
    case xml_scan_fault::close_nothing: return format_text("</%s> closes no element", {format_arg_str(name)});
    case xml_scan_fault::close_mismatch:
        return format_text("</%s> stands where </%s> was expected", {format_arg_str(name), format_arg_str(expected)});
    case xml_scan_fault::open_without_name: return str("a \"<\" that begins no tag (a value writes it as &lt;)");
    case xml_scan_fault::open_cut:
        return format_text("the file ends inside the tag <%s (it may be cut short)", {format_arg_str(name)});
    case xml_scan_fault::tag_not_ended:
    case xml_scan_fault::blank_missing:
        return format_text("the tag <%s is not ended by \">\"", {format_arg_str(name)});
    case xml_scan_fault::stray_byte:
        return format_text("the tag <%s holds a stray \"%s\"", {format_arg_str(name), format_arg_str(str(char(*r.attribute.p)))});
    case xml_scan_fault::attribute_without_value:
        return format_text("the attribute %s of <%s has no value", {format_arg_str(attribute), format_arg_str(name)});
    case xml_scan_fault::attribute_without_quotes:
        return format_text("the value of the attribute %s of <%s is not in quotes",
                           {format_arg_str(attribute), format_arg_str(name)});
    case xml_scan_fault::attribute_not_closed:
        return format_text("the value of the attribute %s of <%s is not closed",
                           {format_arg_str(attribute), format_arg_str(name)});
    case xml_scan_fault::end_inside_element:
        return format_text("the file ends inside <%s> (it may be cut short)", {format_arg_str(expected)});
    case xml_scan_fault::no_element: return str("the file holds no element (it may be cut short)");
    case xml_scan_fault::none:
    case xml_scan_fault::stopped: break;
    }
    return str();
}

struct root_rule {
    const str& root_name;
    bool first = true;
    str found;
};

bool root_named(void* context, xml_span name, int) {
    root_rule& r = *static_cast<root_rule*>(context);
    if (!r.first) return true;
    r.first = false;
    if (r.root_name.empty() || name.is(r.root_name)) return true;
    r.found = name.text();
    return false;
}

}  // namespace

xml_scan_result xml_scan(const str& text, const xml_scan_rules& rules, const xml_scan_handlers& handlers) {
    return scanner(text, rules, handlers).run();
}

bool xml_document_check(const str& text, const str& root_name, xml_fault& fault) {
    fault = xml_fault();
    root_rule rule{root_name, true, str()};
    xml_scan_handlers handlers;
    handlers.context = &rule;
    handlers.open = root_named;
    xml_scan_result r = xml_scan(text, xml_scan_rules(), handlers);
    if (r.fault == xml_scan_fault::none) return true;
    fault.problem = r.fault == xml_scan_fault::stopped
                        ? format_text("the element is <%s>, not <%s>", {format_arg_str(rule.found), format_arg_str(root_name)})
                        : check_problem(r);
    fault.line = 1;
    int line_start = 0;
    const unsigned char* s = text.udata();
    for (int k = 0; k < r.at && k < text.length(); k++)
        if (s[k] == '\n') {
            fault.line++;
            line_start = k + 1;
        }
    fault.column = r.at - line_start + 1;
    return false;
}
