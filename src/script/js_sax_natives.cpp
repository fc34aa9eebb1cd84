#include "script/js_sax_natives.h"
#include "script/js_engine.h"
#include "script/script_memory.h"
#include <duktape.h>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum : int {
    s_begin = 0, s_text, s_text_entity, s_open_angle, s_sgml_decl, s_sgml_decl_quoted, s_doctype,
    s_doctype_quoted, s_doctype_dtd, s_doctype_dtd_quoted, s_comment_starting, s_comment, s_comment_ending,
    s_comment_ended, s_cdata, s_cdata_ending, s_cdata_ending_2, s_proc_inst, s_proc_inst_body,
    s_proc_inst_ending, s_open_tag, s_open_tag_slash, s_attrib, s_attrib_name, s_attrib_name_saw_white,
    s_attrib_value, s_attrib_value_quoted, s_attrib_value_closed, s_attrib_value_unquoted,
    s_attrib_value_entity_q, s_attrib_value_entity_u, s_close_tag, s_close_tag_saw_white
};

// The byte classes, one table look-up each.
enum : uint8_t { c_white = 1, c_quote = 2, c_name_start = 4, c_name = 8, c_entity = 16 };

struct byte_classes {
    uint8_t of[256];
    constexpr byte_classes() : of{} {
        for (int c = 0; c < 256; c++) {
            bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'), digit = c >= '0' && c <= '9';
            bool start = c == ':' || c == '_' || alpha;
            of[c] = uint8_t((c == '\t' || c == '\n' || c == '\r' || c == ' ' ? c_white : 0) |
                            (c == '"' || c == '\'' ? c_quote : 0) | (start ? c_name_start : 0) |
                            (start || digit || c == '-' || c == '.' ? c_name : 0) |
                            (c == '#' || digit || alpha ? c_entity : 0));
        }
    }
};
constexpr byte_classes classes;

inline bool is_white(unsigned char c) { return classes.of[c] & c_white; }
inline bool is_quote(unsigned char c) { return classes.of[c] & c_quote; }
inline bool is_name_start(unsigned char c) { return classes.of[c] & c_name_start; }
inline bool is_name_byte(unsigned char c) { return classes.of[c] & c_name; }
inline bool is_entity_byte(unsigned char c) { return classes.of[c] & c_entity; }

// Names are short: compared in place rather than by a call.
inline bool same_bytes(const char* p, const char* q, size_t n) {
    if (n > 16) return __builtin_memcmp(p, q, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return false;
    return true;
}
inline bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// The tests as objects, so that a run taken with one is inlined.
struct name_bytes {
    bool operator()(unsigned char c) const { return is_name_byte(c); }
};
struct entity_bytes {
    bool operator()(unsigned char c) const { return is_entity_byte(c); }
};

// Where the first of the two bytes a or b lies from p on, end when neither does.
const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (hit) return p + __builtin_ctz(unsigned(hit));
    }
#endif
    for (; p < end; p++)
        if (*p == a || *p == b) return p;
    return end;
}

// The text of an entity's name; the five names are told apart in place.
std::string entity_text(const std::string& name) {
    auto is = [&name](const char* word, size_t n) { return name.size() == n && same_bytes(name.data(), word, n); };
    if (is("amp", 3)) return "&";
    if (is("gt", 2)) return ">";
    if (is("lt", 2)) return "<";
    if (is("quot", 4)) return "\"";
    if (is("apos", 4)) return "'";
    return name;
}

struct machine {
    sax_parser_state& s;
    sax_event_fn emit_fn;
    void* udata;

    void emit(const char* name, const std::string* const* args = nullptr, int count = 0) {
        if (!s.textNode.empty()) {
            const std::string* text = &s.textNode;
            emit_fn(udata, "ontext", &text, 1);
            s.textNode.clear();
        }
        emit_fn(udata, name, args, count);
    }
    void emit1(const char* name, const std::string& a) {
        const std::string* args[1] = {&a};
        emit(name, args, 1);
    }
    void emit2(const char* name, const std::string& a, const std::string& b) {
        const std::string* args[2] = {&a, &b};
        emit(name, args, 2);
    }

    // The bytes from i on while keep(byte) holds, appended in one piece; i is
    // left on the last of them.
    template <typename keep_fn>
    __attribute__((always_inline)) void take_run(std::string& into, const char* data, size_t& i, size_t n,
                                                 keep_fn keep) {
        size_t end = i + 1;
        while (end < n && keep(static_cast<unsigned char>(data[end]))) end++;
        into.append(data + i, end - i);
        i = end - 1;
    }

    // Whether the declaration read so far followed by c is the word, in any
    // case when folded (only the ASCII letters fold).
    bool sgml_decl_is(unsigned char c, const char* word, bool folded) const {
        size_t n = __builtin_strlen(word), have = s.sgmlDecl.size();
        if (have + 1 != n) return false;
        auto fold = [folded](unsigned char b) { return folded && b >= 'a' && b <= 'z' ? char(b - 'a' + 'A') : char(b); };
        for (size_t k = 0; k < have; k++)
            if (fold(static_cast<unsigned char>(s.sgmlDecl[k])) != word[k]) return false;
        return fold(c) == word[have];
    }

    void end_attribute() {
        emit2("onattribute", s.attribName, s.attribValue);
        s.attribName.clear();
        s.attribValue.clear();
    }
    void open_tag(bool self_closing) {
        s.tags.push_back(s.tagName);
        s.sawRoot = true;
        emit1("onopentag", s.tagName);
        if (!self_closing) {
            s.tagName.clear();
            s.state = s_text;
        }
        s.attribName.clear();
        s.attribValue.clear();
    }
    void close_tag() {
        if (s.tagName.empty()) {
            s.textNode += "</>";
            s.state = s_text;
            return;
        }
        while (!s.tags.empty()) {
            emit1("onclosetag", s.tags.back());
            bool matched = same_text(s.tags.back(), s.tagName);
            s.tags.pop_back();
            if (matched) break;
        }
        if (s.tags.empty()) s.closedRoot = true;
        s.tagName.clear();
        s.attribValue.clear();
        s.attribName.clear();
        s.state = s_text;
    }

    __attribute__((always_inline)) void byte(unsigned char c, const char* data, size_t& i, size_t n) {
        switch (s.state) {
            case s_begin:
                if (c == '<') s.state = s_open_angle;
                else if (!is_white(c)) {
                    s.textNode.assign(1, char(c));
                    s.state = s_text;
                }
                break;
            case s_text:
                if (c == '<') s.state = s_open_angle;
                else if (c == '&') s.state = s_text_entity;
                else if (s.sawRoot && !s.closedRoot) {
                    // A run of text goes in one piece.
                    size_t end = size_t(find_either(data + i + 1, data + n, '<', '&') - data);
                    s.textNode.append(data + i, end - i);
                    i = end - 1;
                } else s.textNode += char(c);
                break;
            case s_open_angle:
                if (c == '!') {
                    s.sgmlDecl.clear();
                    s.state = s_sgml_decl;
                } else if (is_white(c)) {
                } else if (is_name_start(c)) {
                    // The name's run is the open tag state's first step: taken here,
                    // it costs no second dispatch.
                    s.tagName.clear();
                    take_run(s.tagName, data, i, n, name_bytes());
                    s.state = s_open_tag;
                } else if (c == '/') {
                    s.tagName.clear();
                    s.state = s_close_tag;
                } else if (c == '?') {
                    s.procInstName.clear();
                    s.procInstBody.clear();
                    s.state = s_proc_inst;
                } else {
                    s.textNode += '<';
                    s.textNode += char(c);
                    s.state = s_text;
                }
                break;
            case s_sgml_decl: {
                if (sgml_decl_is(c, "[CDATA[", true)) {
                    emit("onopencdata");
                    s.sgmlDecl.clear();
                    s.cdata.clear();
                    s.state = s_cdata;
                } else if (sgml_decl_is(c, "--", false)) {
                    s.comment.clear();
                    s.sgmlDecl.clear();
                    s.state = s_comment;
                } else if (sgml_decl_is(c, "DOCTYPE", true)) {
                    s.state = s_doctype;
                } else if (c == '>') {
                    emit1("onsgmldeclaration", s.sgmlDecl);
                    s.sgmlDecl.clear();
                    s.state = s_text;
                } else if (is_quote(c)) {
                    s.sgmlDecl += char(c);
                    s.q = c;
                    s.state = s_sgml_decl_quoted;
                } else {
                    s.sgmlDecl += char(c);
                }
                break;
            }
            case s_sgml_decl_quoted:
                if (c == s.q && s.q != 0) {
                    s.q = 0;
                    s.state = s_sgml_decl;
                }
                s.sgmlDecl += char(c);
                break;
            case s_doctype:
                if (c == '>') {
                    s.state = s_text;
                    emit1("ondoctype", s.doctype);
                } else {
                    s.doctype += char(c);
                    if (c == '[') s.state = s_doctype_dtd;
                    else if (is_quote(c)) {
                        s.q = c;
                        s.state = s_doctype_quoted;
                    }
                }
                break;
            case s_doctype_quoted:
                s.doctype += char(c);
                if (c == s.q) {
                    s.q = 0;
                    s.state = s_doctype;
                }
                break;
            case s_doctype_dtd:
                s.doctype += char(c);
                if (c == ']') s.state = s_doctype;
                else if (is_quote(c)) {
                    s.q = c;
                    s.state = s_doctype_dtd_quoted;
                }
                break;
            case s_doctype_dtd_quoted:
                s.doctype += char(c);
                if (c == s.q) {
                    s.q = 0;
                    s.state = s_doctype_dtd;
                }
                break;
            case s_comment_starting: break;
            case s_comment:
                if (c == '-') s.state = s_comment_ending;
                else take_run(s.comment, data, i, n, [](unsigned char b) { return b != '-'; });
                break;
            case s_comment_ending:
                if (c == '-') {
                    s.state = s_comment_ended;
                    if (!s.comment.empty()) emit1("oncomment", s.comment);
                    s.comment.clear();
                } else {
                    s.comment += '-';
                    s.comment += char(c);
                    s.state = s_comment;
                }
                break;
            case s_comment_ended:
                if (c == '>') s.state = s_text;
                else {
                    s.comment += "--";
                    s.comment += char(c);
                    s.state = s_comment;
                }
                break;
            case s_cdata:
                if (c == ']') s.state = s_cdata_ending;
                else take_run(s.cdata, data, i, n, [](unsigned char b) { return b != ']'; });
                break;
            case s_cdata_ending:
                if (c == ']') s.state = s_cdata_ending_2;
                else {
                    s.cdata += ']';
                    s.cdata += char(c);
                    s.state = s_cdata;
                }
                break;
            case s_cdata_ending_2:
                if (c == '>') {
                    if (!s.cdata.empty()) emit1("oncdata", s.cdata);
                    emit("onclosecdata");
                    s.cdata.clear();
                    s.state = s_text;
                } else if (c == ']') {
                    s.cdata += ']';
                } else {
                    s.cdata += "]]";
                    s.cdata += char(c);
                    s.state = s_cdata;
                }
                break;
            case s_proc_inst:
                if (c == '?') s.state = s_proc_inst_ending;
                else if (is_white(c)) s.state = s_proc_inst_body;
                else s.procInstName += char(c);
                break;
            case s_proc_inst_body:
                if (is_white(c) && s.procInstBody.empty()) {
                } else if (c == '?') s.state = s_proc_inst_ending;
                else s.procInstBody += char(c);
                break;
            case s_proc_inst_ending:
                if (c == '>') {
                    emit2("onprocessinginstruction", s.procInstName, s.procInstBody);
                    s.procInstName.clear();
                    s.procInstBody.clear();
                    s.state = s_text;
                } else {
                    s.procInstBody += '?';
                    s.procInstBody += char(c);
                    s.state = s_proc_inst_body;
                }
                break;
            case s_open_tag:
                if (is_name_byte(c)) take_run(s.tagName, data, i, n, name_bytes());
                else if (c == '>') open_tag(false);
                else if (c == '/') s.state = s_open_tag_slash;
                else s.state = s_attrib;
                break;
            case s_open_tag_slash:
                if (c == '>') {
                    open_tag(true);
                    close_tag();
                } else s.state = s_attrib;
                break;
            case s_attrib:
                if (is_white(c)) {
                } else if (c == '>') open_tag(false);
                else if (c == '/') s.state = s_open_tag_slash;
                else if (is_name_start(c)) {
                    s.attribName.clear();
                    take_run(s.attribName, data, i, n, name_bytes());
                    s.attribValue.clear();
                    s.state = s_attrib_name;
                }
                break;
            case s_attrib_name:
                if (c == '=') s.state = s_attrib_value;
                else if (c == '>') {
                    s.attribValue = s.attribName;
                    end_attribute();
                    open_tag(false);
                } else if (is_white(c)) s.state = s_attrib_name_saw_white;
                else if (is_name_byte(c)) take_run(s.attribName, data, i, n, name_bytes());
                break;
            case s_attrib_name_saw_white:
                if (c == '=') s.state = s_attrib_value;
                else if (is_white(c)) {
                } else {
                    s.attribValue.clear();
                    emit2("onattribute", s.attribName, s.attribValue);
                    s.attribName.clear();
                    if (c == '>') open_tag(false);
                    else if (is_name_start(c)) {
                        s.attribName.assign(1, char(c));
                        s.state = s_attrib_name;
                    } else s.state = s_attrib;
                }
                break;
            case s_attrib_value:
                if (is_white(c)) {
                } else if (is_quote(c)) {
                    s.q = c;
                    s.state = s_attrib_value_quoted;
                    // The value's run, as the quoted state would take it.
                    size_t end = i + 1;
                    while (end < n && static_cast<unsigned char>(data[end]) != c && data[end] != '&') end++;
                    s.attribValue.append(data + i + 1, end - i - 1);
                    i = end - 1;
                } else {
                    s.attribValue.assign(1, char(c));
                    s.state = s_attrib_value_unquoted;
                }
                break;
            case s_attrib_value_quoted:
                if (c == s.q) {
                    end_attribute();
                    s.q = 0;
                    s.state = s_attrib_value_closed;
                } else if (c == '&') s.state = s_attrib_value_entity_q;
                else {
                    unsigned char q = static_cast<unsigned char>(s.q);
                    take_run(s.attribValue, data, i, n, [q](unsigned char b) { return b != q && b != '&'; });
                }
                break;
            case s_attrib_value_closed:
                if (is_white(c)) s.state = s_attrib;
                else if (c == '>') open_tag(false);
                else if (c == '/') s.state = s_open_tag_slash;
                else if (is_name_start(c)) {
                    s.attribName.clear();
                    take_run(s.attribName, data, i, n, name_bytes());
                    s.attribValue.clear();
                    s.state = s_attrib_name;
                }
                break;
            case s_attrib_value_unquoted:
                if (!is_white(c) && c != '>') {
                    if (c == '&') s.state = s_attrib_value_entity_u;
                    else s.attribValue += char(c);
                } else {
                    end_attribute();
                    if (c == '>') open_tag(false);
                    else s.state = s_attrib;
                }
                break;
            case s_close_tag:
                if (!s.tagName.empty()) {
                    if (c == '>') close_tag();
                    else if (is_name_byte(c)) take_run(s.tagName, data, i, n, name_bytes());
                    else s.state = s_close_tag_saw_white;
                } else if (is_name_start(c)) {
                    s.tagName.clear();
                    take_run(s.tagName, data, i, n, name_bytes());
                }
                break;
            case s_close_tag_saw_white:
                if (c == '>') close_tag();
                break;
            case s_text_entity:
            case s_attrib_value_entity_q:
            case s_attrib_value_entity_u: {
                s.returnState = s.state == s_text_entity       ? s_text
                                : s.state == s_attrib_value_entity_q ? s_attrib_value_quoted
                                                                     : s_attrib_value_unquoted;
                s.entityState = s.state;
                std::string& target = s.entityState == s_text_entity ? s.textNode : s.attribValue;
                if (c == ';') {
                    target += entity_text(s.entity);
                    s.entity.clear();
                    s.state = s.returnState;
                } else if (is_entity_byte(c)) {
                    take_run(s.entity, data, i, n, entity_bytes());
                } else {
                    target += '&';
                    target += s.entity;
                    target += char(c);
                    s.entity.clear();
                    s.state = s.returnState;
                }
                break;
            }
            default: break;
        }
    }
};

// The property names are literals: the engine's literal cache finds their
// interned keys without hashing them again, twenty times a chunk.
template <size_t size>
std::string prop_text(duk_context* ctx, int index, const char (&name)[size]) {
    duk_get_prop_literal_raw(ctx, index, name, size - 1);
    std::string out;
    if (duk_is_string(ctx, -1)) {
        duk_size_t n = 0;
        const char* p = duk_get_lstring(ctx, -1, &n);
        out.assign(p, n);
    }
    duk_pop(ctx);
    return out;
}

template <size_t size>
int prop_int(duk_context* ctx, int index, const char (&name)[size]) {
    duk_get_prop_literal_raw(ctx, index, name, size - 1);
    int v = duk_is_number(ctx, -1) ? int(duk_get_int(ctx, -1)) : 0;
    duk_pop(ctx);
    return v;
}

template <size_t size>
bool prop_bool(duk_context* ctx, int index, const char (&name)[size]) {
    duk_get_prop_literal_raw(ctx, index, name, size - 1);
    bool v = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
    duk_pop(ctx);
    return v;
}

template <size_t size>
void put_text(duk_context* ctx, const char (&name)[size], const std::string& v) {
    duk_push_lstring(ctx, v.data(), v.size());
    duk_put_prop_literal_raw(ctx, -2, name, size - 1);
}

template <size_t size>
void put_int(duk_context* ctx, const char (&name)[size], int v) {
    duk_push_int(ctx, v);
    duk_put_prop_literal_raw(ctx, -2, name, size - 1);
}

template <size_t size>
void put_bool(duk_context* ctx, const char (&name)[size], bool v) {
    duk_push_boolean(ctx, v);
    duk_put_prop_literal_raw(ctx, -2, name, size - 1);
}

struct call_handler {
    duk_context* ctx;
    int handler;
};

void handler_event(void* udata, const char* name, const std::string* const* args, int count) {
    call_handler& h = *static_cast<call_handler*>(udata);
    duk_context* ctx = h.ctx;
    duk_idx_t top = duk_get_top(ctx);
    duk_dup(ctx, h.handler);
    duk_push_string(ctx, name);
    for (int i = 0; i < count; i++) duk_push_lstring(ctx, args[i]->data(), args[i]->size());
    int nargs = count + 1;
    // A throw in the handler is ignored: parsing goes on.
    duk_pcall(ctx, nargs);
    duk_set_top(ctx, top);
}

void drop_event(void*, const char*, const std::string* const*, int) {}

}  // namespace

void sax_parse(sax_parser_state& s, const char* data, size_t n, sax_event_fn emit, void* udata) {
    machine m{s, emit, udata};
    for (size_t i = 0; i < n; i++) m.byte(static_cast<unsigned char>(data[i]), data, i, n);
}

void sax_parser_state::load(duk_context* ctx, int index) {
    state = prop_int(ctx, index, "state");
    textNode = prop_text(ctx, index, "textNode");
    sgmlDecl = prop_text(ctx, index, "sgmlDecl");
    tagName = prop_text(ctx, index, "tagName");
    procInstName = prop_text(ctx, index, "procInstName");
    procInstBody = prop_text(ctx, index, "procInstBody");
    cdata = prop_text(ctx, index, "cdata");
    comment = prop_text(ctx, index, "comment");
    doctype = prop_text(ctx, index, "doctype");
    attribName = prop_text(ctx, index, "attribName");
    attribValue = prop_text(ctx, index, "attribValue");
    entity = prop_text(ctx, index, "entity");
    returnState = prop_int(ctx, index, "returnState");
    entityState = prop_int(ctx, index, "entityState");
    sawRoot = prop_bool(ctx, index, "sawRoot");
    closedRoot = prop_bool(ctx, index, "closedRoot");
    q = prop_int(ctx, index, "q") & 255;
    tags.clear();
    duk_get_prop_string(ctx, index, "tags");
    if (duk_is_array(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            std::string t;
            if (duk_is_string(ctx, -1)) {
                duk_size_t len = 0;
                const char* p = duk_get_lstring(ctx, -1, &len);
                t.assign(p, len);
            }
            tags.push_back(t);
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
}

void sax_parser_state::store(duk_context* ctx) const {
    duk_push_object(ctx);
    put_int(ctx, "state", state);
    put_text(ctx, "textNode", textNode);
    put_text(ctx, "sgmlDecl", sgmlDecl);
    put_text(ctx, "tagName", tagName);
    put_text(ctx, "procInstName", procInstName);
    put_text(ctx, "procInstBody", procInstBody);
    put_text(ctx, "cdata", cdata);
    put_text(ctx, "comment", comment);
    put_text(ctx, "doctype", doctype);
    put_text(ctx, "attribName", attribName);
    put_text(ctx, "attribValue", attribValue);
    put_text(ctx, "entity", entity);
    put_int(ctx, "returnState", returnState);
    put_int(ctx, "entityState", entityState);
    put_bool(ctx, "sawRoot", sawRoot);
    put_bool(ctx, "closedRoot", closedRoot);
    put_int(ctx, "q", q);
    duk_push_array(ctx);
    for (size_t i = 0; i < tags.size(); i++) {
        duk_push_lstring(ctx, tags[i].data(), tags[i].size());
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "tags");
}

namespace {

int64_t state_bytes(const sax_parser_state& s) {
    int64_t n = 0;
    for (const std::string* t : {&s.textNode, &s.sgmlDecl, &s.tagName, &s.procInstName, &s.procInstBody, &s.cdata,
                                 &s.comment, &s.doctype, &s.attribName, &s.attribValue, &s.entity})
        n += int64_t(t->size());
    for (const std::string& t : s.tags) n += int64_t(t.size()) + 32;
    return n;
}

}  // namespace

duk_ret_t js_sax_write(duk_context* ctx) {
    duk_require_object(ctx, 0);
    duk_size_t n = 0;
    const char* data = duk_require_lstring(ctx, 1, &n);
    sax_parser_state s;
    s.load(ctx, 0);
    // The machine's texts grow from the data while it runs, beside the heap,
    // until they are stored back into it.
    script_memory_hold parsing(ctx, "saxWrite", state_bytes(s) + int64_t(n));
    bool handled = duk_is_function(ctx, 2);
    call_handler h{ctx, 2};
    // The data goes in slices with the time looked at between them: one
    // write of a long text must not outlast the script's run.
    constexpr size_t slice = 65536;
    for (size_t at = 0; at < n; at += slice) {
        if (at > 0) js_require_time(ctx);
        size_t len = n - at < slice ? n - at : slice;
        if (handled) sax_parse(s, data + at, len, handler_event, &h);
        else sax_parse(s, data + at, len, drop_event, nullptr);
    }
    s.store(ctx);
    return 1;
}
