/*
 * Turns table rows into the XML of a tenant backup and back, enciphers and opens the document, and
 * checks documents and archives before a restore relies on them. A backup is written by fixing
 * unreadable encrypted columns, turning ids into names, writing rows as XML, enciphering the
 * result and making a check over the stored bytes. Reading goes the other way: the check's digest
 * is compared first, then the password is tried, then the XML is scanned. The writer and the
 * parser of a check share the labels, first lines and line formats below, so a change to one side
 * must be made on the other.
 */
#include "integrations/backup/backup_document.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/mohs.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls.h"
#include "net/chunk_buffer.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include "util/xml.h"
#include "util/xml_check.h"
#include <cstring>
#include <vector>

// Its 21 bytes also tell a plain document from an enciphered one and a right password from a wrong
// one, so a document must begin with exactly this text.
const str backup_declaration("<?xml version=\"1.0\"?>");
const str backup_check_member("domain.xml.check");
// Serves both as the name of the archive's member and as the value of the root's check attribute
// that announces it.
const str backup_members_member("members.check");
// The attribute as it stands in the root's start tag; name and value must stay what
// document_check::attribute looks for.
const char backup_members_mark[] = "check=\"members.check\"";

namespace {

// A character reference ("&#46;", "&#x2e;") at the front of the bytes: its
// length with the ";", the code point in cp; 0 for none. Only a character
// XML text may hold counts (no control byte but tab and line ends, no
// surrogate, nothing past U+10FFFF): another is no character of a text.
int char_reference_at(const unsigned char* t, int n, uint32_t& cp) {
    // Four bytes is the shortest reference there is, such as "&#9;".
    if (n < 4 || t[0] != '&' || t[1] != '#') return 0;
    bool hex = t[2] == 'x';
    int k = hex ? 3 : 2, digits = 0;
    uint64_t value = 0;
    // Reads up to nine digits so that a ninth can be seen and refused below; even nine hex digits
    // are 36 bits, so the 64-bit value does not overflow. For "&#x2e;" the digits 2 and e give 46,
    // k stops at the ";" and the result is 6.
    for (; k < n && digits <= 8; k++, digits++) {
        int c = t[k], d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                       : -1;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + uint64_t(d);
    }
    if (digits == 0 || digits > 8 || k >= n || t[k] != ';') return 0;
    bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                   (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    if (!allowed) return 0;
    cp = uint32_t(value);
    return k + 1;
}

// An element's text with its character references made the characters they
// stand for and its entities resolved.
str text_with_references(const str& raw) {
    // Without "&#" there are no numbered characters, and the ordinary unescape does the whole job.
    if (raw.find(str("&#")) < 0) return xml_unescape(raw);
    str out;
    const unsigned char* t = raw.udata();
    int n = raw.length(), from = 0;
    for (int k = 0; k < n; k++) {
        uint32_t cp = 0;
        int length = t[k] == '&' ? char_reference_at(t + k, n - k, cp) : 0;
        if (length == 0) continue;
        // The stretch before a reference is unescaped on its own, so a character made from a
        // reference cannot join its neighbours into a new entity: "&#38;lt;" gives the text "&lt;"
        // and not "<".
        out += xml_unescape(raw.substr(from, k - from));
        out += utf8_encode_codepoint(cp);
        from = k + length;
        // The loop's own step then lands on the first byte after the reference.
        k = from - 1;
    }
    out += xml_unescape(raw.substr(from));
    return out;
}

constexpr int backup_key_bytes = 16;
constexpr int backup_iv_bytes = 16;
constexpr int check_salt_bytes = 16;

// The first 16 of the digest's 32 bytes, the size an AES-128 key needs. Writing and reading both
// derive it here, so a change would leave existing backups unreadable.
str backup_key(const str& password) { return sha256_digest(password).left(backup_key_bytes); }

// The document of a member at least an IV long, as the password deciphers it.
str decipher(const str& member, const str& password) {
    // CFB needs no padding and reports no error for a wrong key: it just yields other bytes. The
    // callers therefore judge the result by the declaration at its front or by the HMAC.
    aes_context aes;
    aes.init(128, aes_mode_cfb);
    aes.set_decrypt_key(backup_key(password), member.left(backup_iv_bytes));
    return aes.decrypt(member.substr(backup_iv_bytes), str(), str());
}

// A check's key: HKDF of the password under the check's own salt and label,
// so that it shares nothing with the cipher's key, which older readers fix,
// and the two checks' labels differ: neither key opens the other's HMAC.
const char check_label[] = "quilm tenant backup check";
const char members_label[] = "quilm tenant backup members";
// The salt goes into the extract step and the label into the expand step; the result is 32 bytes
// long. Reading must pass the salt found in the check and the same label as writing.
str drawn_key(const str& password, const str& salt, const char* label) {
    return hkdf_expand(hkdf_extract(salt, password, 32), str(label), 32);
}

// The first lines name the kind of check and its number; the parsers want them to match exactly,
// so one kind is not taken for the other.
const char check_first_line[] = "quilm tenant backup check 1";
const char members_first_line[] = "quilm tenant backup members 1";

// Whether the text is lower-case hex of exactly that many bytes.
bool hex_of(const str& text, int bytes) {
    // Decoding and encoding again must give the same text, which also refuses upper-case digits:
    // "AB" would come back as "ab".
    return text.length() == 2 * bytes && hex_encode(hex_decode(text), false) == text;
}

// The lines of a check whose last line, "check sha256 <hex>", holds the
// digest of all before it (body); false for anything else.
bool sealed_lines(const str& text, std::vector<str>& lines, str& body) {
    if (!text.ends_with("\n")) return false;
    lines = str_split(text.left(text.length() - 1), '\n', -1);
    const str& own = lines.back();
    // Cuts off the last line and its newline. The newline before it stays in body, because
    // sealed_text took the digest of the text with that newline.
    body = text.left(text.length() - own.length() - 1);
    // The 13 skipped characters are "check sha256 ", and the 64 after them are the digest in hex.
    return own.starts_with("check sha256 ") && hex_of(own.substr(13), 32) &&
           constant_time_equal(hex_decode(own.substr(13)), sha256_digest(body));
}

// "password hmac-sha256 <salt> <mac>": the salt and HMAC, raw.
bool password_line(const str& line, str& salt, str& mac) {
    // Exactly four words with single blanks: a doubled blank makes an empty word, which changes
    // the count and fails the line.
    std::vector<str> words = str_split(line, ' ', -1);
    if (words.size() != 4 || words[0] != "password" || words[1] != "hmac-sha256" ||
        !hex_of(words[2], check_salt_bytes) || !hex_of(words[3], 32))
        return false;
    salt = hex_decode(words[2]);
    mac = hex_decode(words[3]);
    return true;
}

// The password line a check is keyed by, then the line sealing it all.
str password_line_text(const str& salt, const str& mac) {
    return format_text("password hmac-sha256 %s %s\n",
                       {format_arg_str(hex_encode(salt, false)), format_arg_str(hex_encode(mac, false))});
}
str sealed_text(const str& text) {
    // The digest covers the text up to and including its last newline. It needs no password, so it
    // shows damage but not who wrote the text.
    return text + format_text("check sha256 %s\n", {format_arg_str(hex_encode(sha256_digest(text), false))});
}

// What parse_check reads from a document's check: the digest, and for a keyed one the salt and
// HMAC.
struct parsed_check {
    str digest, salt, mac;   // raw bytes
    // Set when the check has a password line; salt and mac are filled only then.
    bool keyed = false;
};

// The check as backup_check wrote it, its own digest holding; false for
// anything else.
bool parse_check(const str& text, parsed_check& out) {
    std::vector<str> lines;
    str body;
    // Three lines are a check made without a password (first line, document, seal), four have the
    // password line before the seal. Another count is refused.
    if (!sealed_lines(text, lines, body) || (lines.size() != 3 && lines.size() != 4)) return false;
    // The 16 skipped characters are "document sha256 ".
    if (lines[0] != check_first_line || !lines[1].starts_with("document sha256 ") || !hex_of(lines[1].substr(16), 32))
        return false;
    out.digest = hex_decode(lines[1].substr(16));
    if (lines.size() == 4) {
        if (!password_line(lines[2], out.salt, out.mac)) return false;
        out.keyed = true;
    }
    return true;
}

// What the member check says of one member, and what the archive's own sums are compared with.
struct members_line {
    int64_t size = 0;
    str digest;   // raw bytes
    // False for a line that begins with "short"; such members must still match their size and
    // digest, and are reported in not_whole.
    bool whole = true;
};

// The member check taken apart, with the members by name so that a second line for a name can be
// noticed and the archive compared in both directions.
struct parsed_members {
    std::map<str, members_line> members;
    str body;                // the lines the HMAC is of
    str salt, mac;           // raw bytes
    bool keyed = false;
};

// Takes a number only as the writer prints it: "0" is accepted, "007" and signs are not. The limit
// of 15 digits keeps the value well inside 64 bits and is the one backup_members_check_most
// reckons with.
bool decimal_of(const str& text, int64_t& value) {
    if (text.empty() || text.length() > 15 || (text.length() > 1 && text.at(0) == '0')) return false;
    value = 0;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The member check as backup_members_check wrote it, its own digest holding;
// false for anything else, a name listed twice too.
bool parse_members(const str& text, parsed_members& out) {
    std::vector<str> lines;
    str sealed;
    if (!sealed_lines(text, lines, sealed) || lines.size() < 2 || lines[0] != members_first_line) return false;
    // One past the last member line: it begins at the seal and moves up by one if there is a
    // password line.
    size_t end = lines.size() - 1;
    out.body = sealed;
    if (end >= 2 && lines[end - 1].starts_with("password ")) {
        if (!password_line(lines[end - 1], out.salt, out.mac)) return false;
        out.keyed = true;
        // The HMAC was made before its own line was added, so that line and its newline are taken
        // off again; otherwise the HMAC would not match.
        out.body = sealed.left(sealed.length() - lines[end - 1].length() - 1);
        end--;
    }
    for (size_t k = 1; k < end; k++) {
        std::vector<str> words = str_split(lines[k], ' ', -1);
        members_line m;
        // A name with a blank in it makes five words and is refused, as is a line with an unknown
        // first word.
        if (words.size() != 4 || (words[0] != "member" && words[0] != "short") || !decimal_of(words[1], m.size) ||
            !hex_of(words[2], 32) || words[3].empty() || out.members.count(words[3]))
            return false;
        m.digest = hex_decode(words[2]);
        m.whole = words[0] == "member";
        out.members[words[3]] = m;
    }
    return true;
}

// Text the restore reads back byte for byte: UTF-8 without the control bytes
// that XML text may not hold (xml_escape would drop them).
bool plain_xml_text(const str& value) {
    // Unsigned, so that the bytes of UTF-8 sequences from 0x80 up are not taken for negative
    // values below 0x20.
    const unsigned char* b = value.udata();
    for (int i = 0; i < value.length(); i++)
        if (b[i] < 0x20 && b[i] != '\t' && b[i] != '\n' && b[i] != '\r') return false;
    return is_valid_utf8(value);
}

// The text must be exactly what the encoder makes with the argument the writer uses, so text the
// decoder would merely tolerate does not pass.
bool canonical_base64(const str& text) { return base64_encode(base64_decode(text), -1) == text; }

// One row of the word lists below. Their use of the fields differs: column_words is looked up by
// element and column, record_tables ties a table to its element's name in column, and
// section_words leaves column empty.
struct words_entry {
    const char* element;
    const char* column;
    const char* words;
};

// The record elements' columns, whose names are letters rather than words.
const words_entry column_words[] = {
    {"obj", "i", "call id"},          {"obj", "f", "caller"},             {"obj", "t", "called party"},
    {"obj", "p", "capture file"},     {"obj", "t0", "start time"},        {"obj", "t1", "connect time"},
    {"obj", "t2", "end time"},        {"obj", "y", "day"},                {"obj", "n", "private mark"},
    {"obj", "cb", "missed mark"},     {"obj", "ab", "abandoned mark"},    {"obj", "av", "available agents"},
    {"obj", "u", "accounts"},         {"obj", "tr", "trunks"},            {"obj", "cm", "client matter code"},
    {"obj", "co", "comment"},         {"obj", "ca", "category"},          {"obj", "l", "call log"},
    {"obj", "a", "transcription"},    {"obj", "r", "rating"},
    {"ext", "cid", "call id"},        {"ext", "i", "leg call id"},        {"ext", "f", "caller"},
    {"ext", "t", "called party"},     {"ext", "o", "direction"},          {"ext", "u", "account"},
    {"ext", "r", "redirection"},      {"ext", "idle", "idle time"},       {"ext", "s", "start time"},
    {"ext", "sd", "start day"},       {"ext", "c", "connect time"},       {"ext", "e", "end time"},
    {"ext", "p", "address"},          {"ext", "vq", "voice quality report"}, {"ext", "ct", "call type"},
    {"ext", "dtmf", "DTMF digits"},   {"ext", "y", "leg type"},           {"ext", "xc", "codec"},
    {"ext", "dl", "hidden mark"},     {"ext", "ua", "user agent"},        {"ext", "rp", "peer key"},
    {"ext", "trace", "SIP trace"},
    {"trunk", "cid", "call id"},      {"trunk", "id", "leg call id"},     {"trunk", "f", "caller"},
    {"trunk", "t", "called party"},   {"trunk", "final_t", "final called party"}, {"trunk", "o", "direction"},
    {"trunk", "r", "remote party"},   {"trunk", "l", "local party"},      {"trunk", "i", "trunks"},
    {"trunk", "u", "cost"},           {"trunk", "s", "start time"},       {"trunk", "c", "connect time"},
    {"trunk", "e", "end time"},       {"trunk", "k", "status code"},      {"trunk", "p", "address"},
    {"trunk", "vq", "voice quality report"}, {"trunk", "dtmf", "DTMF digits"}, {"trunk", "y", "leg type"},
    {"trunk", "x", "extension"},      {"trunk", "tc", "codec"},           {"trunk", "mos", "MOS"},
    {"trunk", "trace", "SIP trace"},
    {"ivr", "cid", "call id"},        {"ivr", "y", "service"},            {"ivr", "u", "account"},
    {"ivr", "e", "extension"},        {"ivr", "f", "caller"},             {"ivr", "t", "called party"},
    {"ivr", "l", "language"},         {"ivr", "c", "status code"},        {"ivr", "s", "start time"},
    {"ivr", "ds", "start day"},       {"ivr", "di", "waiting time"},      {"ivr", "dr", "ringing time"},
    {"ivr", "dt", "talking time"},    {"ivr", "dh", "holding time"},      {"ivr", "dl", "idle time"},
    {"ivr", "r", "end reason"},       {"ivr", "im", "missed by"},
    {"rec", "c", "call id"},          {"rec", "t", "start time"},         {"rec", "r", "day"},
    {"rec", "f", "file"},             {"rec", "a", "account"},            {"rec", "e", "extension"},
    {"rec", "s", "status"},           {"rec", "F", "caller"},             {"rec", "T", "called party"},
    {"rec", "D", "duration"},         {"rec", "C", "codec"},              {"rec", "n", "note"},
    {"rec", "l", "access log"},       {"rec", "p", "preview"},
};

// The tables whose rows the document holds as record elements.
const words_entry record_tables[] = {
    {"cdr", "obj", "call record"},          {"cdre", "ext", "extension leg record"},
    {"cdrt", "trunk", "trunk leg record"},  {"cdri", "ivr", "call state record"},
    {"recs", "rec", "recording"},
};

// Looked up by element alone. The words fit both a number after them, as in "trunk 2", and "the"
// before them for the sections a document holds once.
const words_entry section_words[] = {
    {"domains", "", "tenant settings"},   {"alias", "", "tenant name"},       {"locations", "", "location"},
    {"admins", "", "administrator"},      {"weblogin", "", "web sign-in"},    {"adrbook", "", "address book entry"},
    {"webpages", "", "web page"},         {"btmpl", "", "button template"},   {"smsprovider", "", "SMS provider"},
    {"smspolicy", "", "SMS policy"},      {"smsnumber", "", "SMS number"},    {"smsopting", "", "SMS opt-in"},
    {"did", "", "DID"},                   {"users", "", "account"},           {"macs", "", "phone"},
    {"mohs", "", "music on hold"},        {"ipeis", "", "DECT handset"},      {"images", "", "image"},
    {"audiofiles", "", "audio file"},     {"trunks", "", "trunk"},            {"dial_plan", "", "dial plan"},
    {"group", "", "group"},               {"apptokens", "", "app token"},     {"cdr", "", "call records"},
    {"recordings", "", "recordings"},
};

// A section not in the list is still told by its own name, so a problem in it can be located.
str section_in_words(const str& name) {
    for (const words_entry& w : section_words)
        if (name == w.element) return str(w.words);
    return format_text("section %s", {format_arg_str(name)});
}

// Compares with column, where the list keeps the element's name: "obj" gives "call record", while
// the table's name "cdr" is not found here.
str record_in_words(const str& name) {
    for (const words_entry& w : record_tables)
        if (name == w.column) return str(w.words);
    return format_text("record %s", {format_arg_str(name)});
}

// The document read as the writer writes it, through the one XML scanner:
// the declaration, comments and processing instructions before the root,
// elements with quoted attributes, and text. What is the backup's own: the
// record or section each problem is told with, the text a value may hold,
// and the values marked Base64.
class document_check {
public:
    // Keeps a reference to the document, and the frames point into its bytes, so the document must
    // outlive this object.
    explicit document_check(const str& d) : doc(d) {}

    // Set once the root's start tag has ended: a tag cut short announces
    // nothing.
    bool announces_members = false;

    // Scans the document once and returns the first problem in words, or an empty text. It is
    // meant for a single call, since the stack and the problem found are kept in the object.
    str problem() {
        if (!doc.starts_with(backup_declaration)) return str("the document does not begin with the XML declaration");
        xml_scan_rules rules;
        // The declaration has just been compared byte for byte, so the scan begins after it.
        rules.start = backup_declaration.length();
        rules.byte_order_mark = false;
        rules.declarations_outside = false;
        rules.markup_inside = false;
        rules.blank_between_attributes = true;
        rules.names_begin_with_letter = true;
        xml_scan_handlers h;
        // The handlers are lambdas without captures, so the object reaches them through the
        // context pointer. They return false to stop at a problem.
        h.context = this;
        h.open = [](void* c, xml_span name, int) { return static_cast<document_check*>(c)->open(name); };
        h.attribute = [](void* c, xml_span name, xml_span value) {
            return static_cast<document_check*>(c)->attribute(name, value);
        };
        h.open_end = [](void* c, bool empty) { return static_cast<document_check*>(c)->open_end(empty); };
        h.close = [](void* c, xml_span) { return static_cast<document_check*>(c)->close_frame(); };
        h.text = [](void* c, xml_span text) { return static_cast<document_check*>(c)->text_run(text); };
        xml_scan_result r = xml_scan(doc, rules, h);
        // A handler's own reason comes before the scanner's fault, because it is the first problem
        // and names the place more closely.
        if (!why.empty() || r.fault == xml_scan_fault::none) return why;
        if (r.fault == xml_scan_fault::no_element) return str("the document holds no root element");
        return malformed(structure_words(r));
    }

private:
    struct frame {
        // One open element. Its name is a stretch of the document and not a copy; its text is
        // gathered only for a Base64 value, which can be judged only as a whole when the element
        // closes.
        xml_span name;                   // in the document
        int ordinal = 1;                 // among the parent's children of that name
        std::map<str, int> children;
        bool base64 = false;
        str text;                        // of a Base64 value
    };

    const str& doc;
    // The open elements from the root inwards: index 0 is the root, 1 the section, and 2 a record
    // where the section is cdr or recordings.
    std::vector<frame> stack;
    // The root's attributes: the first "check" counts, as the element reader has it.
    bool check_seen = false, announces = false;
    // The first problem found. malformed and fault do not overwrite it, and it stays empty for a
    // sound document.
    str why;

    // The scanner's faults in the words of the restore's line.
    const char* structure_words(const xml_scan_result& r) const {
        switch (r.fault) {
        case xml_scan_fault::element_after_root: return "markup after the root element";
        case xml_scan_fault::comment_open: return "a comment does not end";
        case xml_scan_fault::instruction_open: return "a processing instruction does not end";
        case xml_scan_fault::declaration_inside:
        case xml_scan_fault::markup_inside: return "a declaration inside the document";
        case xml_scan_fault::close_cut:
        case xml_scan_fault::open_cut: return "the document ends inside a tag (cut short)";
        case xml_scan_fault::close_without_name: {
            // "</" with nothing but blanks after it is a tag cut short.
            int k = r.at + 2;
            while (k < doc.length() && xml_is_blank(doc.at(k))) k++;
            return k >= doc.length() ? "the document ends inside a tag (cut short)"
                                     : "a closing tag with a byte out of place";
        }
        case xml_scan_fault::close_not_ended: return "a closing tag with a byte out of place";
        case xml_scan_fault::close_mismatch: return "an element is closed by another's closing tag";
        case xml_scan_fault::open_without_name: return "an element without a name";
        case xml_scan_fault::tag_not_ended:
        case xml_scan_fault::stray_byte:
        case xml_scan_fault::blank_missing:
        case xml_scan_fault::attribute_without_value: return "a tag with a byte out of place";
        case xml_scan_fault::attribute_without_quotes: return "an attribute without quotes";
        case xml_scan_fault::attribute_not_closed: return "an attribute's value does not end";
        case xml_scan_fault::end_inside_element: return "the document ends before its elements close (cut short)";
        default: return "text outside the root element";
        }
    }

    // The record or section the reader stands in, and the element inside it.
    str subject() const {
        // Works out the place from the depth. With the root, cdr, its third obj and t0 open, the
        // holder is obj at index 2 and the result is "the start time of call record 3". At the
        // root or before it the place is just "the document".
        size_t d = stack.size();
        str section = d >= 2 ? stack[1].name.text() : str();
        bool records = d >= 3 && (section == "cdr" || section == "recordings");
        size_t holder = records ? 2 : 1;
        if (d <= holder) return str("the document");
        str h = stack[holder].name.text();
        // The sections a document holds once are named without a number.
        bool single = !records && (h == "domains" || h == "cdr" || h == "recordings");
        str where = single ? "the " + section_in_words(h)
                           : format_text("%s %d", {format_arg_str(records ? record_in_words(h) : section_in_words(h)),
                                                   format_arg_int(stack[holder].ordinal)});
        if (d == holder + 1) return where;
        return format_text("the %s of %s",
                           {format_arg_str(backup_column_words(h, stack.back().name.text())), format_arg_str(where)});
    }

    // For broken markup, where fault is for content the restore cannot take. The place is taken
    // from the stack, so it must be called while the element concerned is still open.
    str malformed(const char* what) {
        if (why.empty()) {
            str where = subject();
            why = where == "the document" ? format_text("the document is malformed: %s", {format_arg_cstr(what)})
                                          : format_text("the document is malformed in %s: %s",
                                                        {format_arg_str(where), format_arg_cstr(what)});
        }
        return why;
    }

    // Returns false so that a handler can record a problem and stop the scan in one statement.
    bool fault(const char* what) {
        if (why.empty()) why = format_text("%s %s", {format_arg_str(subject()), format_arg_cstr(what)});
        return false;
    }

    // Entities resolve to what the writer escaped; the text is UTF-8.
    bool text_ok(xml_span text, bool in_attribute) {
        const unsigned char* t = text.p;
        int m = text.n;
        for (int k = 0; k < m; k++) {
            if (t[k] < 0x20 && t[k] != '\t' && t[k] != '\n' && t[k] != '\r')
                return fault("holds a control byte that XML text may not hold");
            if (in_attribute && t[k] == '<') {
                malformed("an attribute holds \"<\"");
                return false;
            }
            if (t[k] != '&') continue;
            static const char* const known[] = {"&apos;", "&quot;", "&amp;", "&lt;", "&gt;", "&aquot;"};
            bool found = false;
            for (const char* e : known) {
                // The bound is tested before the comparison, so an entity cut off at the end of
                // the text is not read past.
                int len = int(__builtin_strlen(e));
                if (k + len <= m && memcmp(t + k, e, size_t(len)) == 0) found = true;
            }
            if (found) continue;
            // A text may name its characters by number, as other writers
            // than the backup's do; an attribute is only the backup's own.
            uint32_t cp = 0;
            // Uses the same function that later turns the reference into its character, so what
            // passes here is what backup_element_value can read.
            if (!in_attribute && char_reference_at(t + k, m - k, cp) > 0) continue;
            if (k + 1 < m && t[k + 1] == '#')
                return fault(in_attribute ? "holds a character reference in an attribute, which the restore does not read"
                                          : "holds a character reference that is malformed or names no character XML text may hold");
            return fault("holds an entity the restore does not read");
        }
        if (!is_valid_utf8(text.p, text.n)) return fault("is not UTF-8");
        return true;
    }

    bool text_run(xml_span text) {
        if (!text_ok(text, false)) return false;
        // Appended and not assigned, so that a value handed over in several runs is judged as one.
        if (stack.back().base64) stack.back().text.append(reinterpret_cast<const char*>(text.p), text.n);
        return true;
    }

    bool open(xml_span name) {
        frame f;
        f.name = name;
        if (!stack.empty()) {
            frame& parent = stack.back();
            // Checked before the new element goes on the stack, so the problem is told of the
            // Base64 element and not of its child.
            if (parent.base64) return fault("is marked Base64 but holds elements");
            // Only sections and records are named by their number: the
            // columns of a record are not counted.
            if (stack.size() <= 2) f.ordinal = ++parent.children[name.text()];
        }
        // The reference to the parent has gone out of scope by now, which matters because adding a
        // frame may move the others in memory.
        stack.push_back(static_cast<frame&&>(f));
        return true;
    }

    // Runs with the element's frame already on the stack. Encoding is looked at on elements at any
    // depth, check only on the root.
    bool attribute(xml_span name, xml_span value) {
        if (!text_ok(value, true)) return false;
        if (name.n == 8 && memcmp(name.p, "encoding", 8) == 0) {
            // base64 is the one encoding the writer uses; with another the value would be read as
            // plain text, so it is refused here.
            if (xml_unescape(value.text()) != "base64") return fault("is in an encoding the restore does not read");
            stack.back().base64 = true;
        } else if (stack.size() == 1 && name.n == 5 && memcmp(name.p, "check", 5) == 0 && !check_seen) {
            check_seen = true;
            // Noted for now only; open_end makes it public when the tag has come to its end.
            announces = stack.back().name.is(str("domain")) && xml_unescape(value.text()) == backup_members_member;
        }
        return true;
    }

    bool open_end(bool empty) {
        if (stack.size() == 1) announces_members = announces;
        // An element that ends in its own start tag is closed here, so that its frame leaves the
        // stack.
        return !empty || close_frame();
    }

    bool close_frame() {
        frame& f = stack.back();
        // Judged before the frame is removed, so that subject still finds the element to name.
        if (f.base64 && !canonical_base64(f.text)) return fault("is marked Base64 but is not Base64");
        stack.pop_back();
        return true;
    }
};

// Every table the writer fixes, hidden ones too: a lookup that missed one
// would leave undecryptable credentials in the document.
table& table_for_fix(const str& name) {
    table* t = memory_table_for_copy(name);
    return t ? *t : table_by_name(name);
}

// The name of the row of that table the value names as an id; empty when none.
str row_name(table& t, const str& value, const str& column) {
    int id = value.to_int();
    if (id <= 0 || !t.exists(id)) return str();
    return t.get(id, column_named(t, column));
}


}  // namespace

// Accepts the table's name as well as the element's: "cdr" is first turned into "obj", so both
// give "start time" for t0. A column without an entry comes back under its own name.
str backup_column_words(const str& table, const str& column) {
    str element = table;
    for (const words_entry& r : record_tables)
        if (table == r.element) element = r.column;
    for (const words_entry& w : column_words)
        if (element == w.element && column == w.column) return str(w.words);
    return column;
}

// Base64 is used only where escaped text would not come back byte for byte. The encoding attribute
// it sets is what backup_element_value decides by when reading.
str backup_value_xml(const str& name, const str& value) {
    if (plain_xml_text(value))
        return format_text("<%s>%m</%s>", {format_arg_str(name), format_arg_str(value), format_arg_str(name)});
    return format_text("<%s encoding=\"base64\">%s</%s>",
                       {format_arg_str(name), format_arg_str(base64_encode(value, -1)), format_arg_str(name)});
}

str backup_element_value(const xml_element& e) {
    if (e.attribute(str("encoding")) == "base64") return base64_decode(e.content_raw());
    // Covers plain values, whether their special characters are written as entities or by number.
    return text_with_references(e.content_raw());
}

// One scan answers both questions. announces_members can be true beside a problem, when the root's
// start tag was whole and the trouble came later.
backup_document_read backup_read_document(const str& document) {
    document_check c(document);
    backup_document_read r;
    r.problem = c.problem();
    r.announces_members = c.announces_members;
    return r;
}

str backup_document_problem(const str& document) { return backup_read_document(document).problem; }

// A tar member is a header of 512 bytes and its data rounded up to blocks of 512: a size of 513
// takes 2 blocks and so 1536 bytes, a size of 0 just the header.
int tar_member_size(int size) {
    int blocks = (size + 511) / 512;
    return 512 + blocks * 512;
}

// Empty columns are left out, so an empty value and a column that was never there look the same in
// the document. Without a wrapper the columns stand bare for the caller to enclose; what and
// row_id serve the log line.
str backup_row_xml(const column_map& row, const str& wrapper, const str& what, int row_id) {
    str out;
    if (!wrapper.empty()) out += format_text("<%s>", {format_arg_str(wrapper)});
    for (const auto& [name, value] : row) {
        if (value.empty()) continue;
        if (!plain_xml_text(value)) {
            str table = what.empty() ? wrapper : what;
            LOG_AT(log_general, 5, 0,
                   format_text("Backup: %s of %s row %d is %s, kept in Base64",
                               {format_arg_str(backup_column_words(table, name)), format_arg_str(table),
                                format_arg_int(row_id),
                                format_arg_cstr(is_valid_utf8(value) ? "text with control bytes" : "not UTF-8")}));
        }
        out += backup_value_xml(name, value);
    }
    if (!wrapper.empty()) out += format_text("</%s>", {format_arg_str(wrapper)});
    return out;
}

// Has to run before backup_row_xml, which would otherwise keep the undecipherable bytes in Base64.
// A value in an encrypted column that is valid UTF-8 counts as readable and stays.
void backup_fix_encrypted(column_map& row, const str& table_name) {
    table& t = table_for_fix(table_name);
    for (auto& [name, value] : row) {
        if (value.empty() || is_valid_utf8(value) || !t.is_encrypted(column_named(t, name))) continue;
        // These columns are emptied, and backup_row_xml then leaves them out; the other encrypted
        // columns get a new random value in place of the unreadable one.
        if (name.starts_with("acturl_") || name == "connect") value.clear();
        else value = random_base36_string(16);
    }
}

// The result is the IV followed by the enciphered document, 16 bytes longer than the plain one.
// Without a password the document is returned as it is.
str backup_encrypt(const str& document, const str& password) {
    if (password.empty()) return document;
    // Drawn anew for each document, so that the same text under the same password does not give
    // the same bytes twice.
    str iv = random_bytes_string(backup_iv_bytes);
    aes_context aes;
    aes.init(128, aes_mode_cfb);
    aes.set_encrypt_key(backup_key(password), iv);
    return iv + aes.encrypt(document, str(), str());
}

// The caller may pass no place for the reason. An empty result goes with a reason other than ok,
// which tells a password that was not given from a wrong one and from a member that is too short.
str backup_decrypt(const str& member, const str& password, backup_open* why) {
    backup_open ignored;
    backup_open& result = why ? *why : ignored;
    result = backup_open::ok;
    // A plain document is returned whether or not a password was given.
    if (member.starts_with(backup_declaration)) return member;
    if (password.empty()) {
        LOG_AT(log_general, 3, 0, str("Need the password to decrypt the backup file"));
        result = backup_open::password_needed;
        return str();
    }
    // Must come before deciphering, which takes the first 16 bytes as the IV.
    if (member.length() < backup_iv_bytes) {
        LOG_AT(log_general, 3, 0, str("Corrupted backup file"));
        result = backup_open::damaged;
        return str();
    }
    str plain = decipher(member, password);
    if (!plain.starts_with(backup_declaration)) {
        LOG_AT(log_general, 3, 0, str("Decryption of backup file failed, check password"));
        result = backup_open::wrong_password;
        return str();
    }
    return plain;
}

// Takes the member as stored, after backup_encrypt, and the same password: digest and HMAC are
// both made over those bytes. A keyed check goes with an enciphered document, and
// backup_open_member refuses the other pairings.
str backup_check(const str& member, const str& password) {
    str digest = hex_encode(sha256_digest(member), false);
    str text = format_text("%s\ndocument sha256 %s\n", {format_arg_cstr(check_first_line), format_arg_str(digest)});
    if (!password.empty()) {
        // The salt is written into the check beside the HMAC, since the reader needs it to draw
        // the same key.
        str salt = random_bytes_string(check_salt_bytes);
        text += password_line_text(salt, hmac_sha256(drawn_key(password, salt, check_label), member));
    }
    return sealed_text(text);
}

// Opens a document in fixed order: its check is parsed, the digest compared, the kinds matched,
// and only then the password used. Thus damage is not reported as a wrong password. A null check
// means the archive has none, and then the declaration alone decides.
backup_opened backup_open_member(const str& member, const str* check, const str& password) {
    backup_opened o;
    // Empties the document with each refusal, so that text which was deciphered but not accepted
    // does not reach the caller.
    auto refused = [&](backup_open result, const char* why) {
        o.document.clear();
        o.result = result;
        o.why = str(why);
        return o;
    };
    if (!check) {
        o.document = backup_decrypt(member, password, &o.result);
        if (o.result == backup_open::password_needed)
            return refused(o.result, "the document is enciphered and no password was given");
        if (o.result == backup_open::wrong_password)
            return refused(o.result, "the password does not decipher the document");
        if (o.result == backup_open::damaged) return refused(o.result, "the document is damaged or cut short");
        // Opened without a check, so checked is not set on this path.
        return o;
    }
    parsed_check c;
    if (!parse_check(*check, c)) return refused(backup_open::damaged, "the check of the document is damaged");
    // Damage shows here whatever the password: an enciphered document's
    // digest is of the bytes as stored.
    if (!constant_time_equal(sha256_digest(member), c.digest))
        return refused(backup_open::damaged, "the document does not match its check: it is damaged");
    bool plain = member.starts_with(backup_declaration);
    if (!c.keyed) {
        // Without a password line in the check, the document must be a plain one; if it is not,
        // the two do not belong together.
        if (!plain) return refused(backup_open::damaged, "the document is not the plain one its check was made for");
        o.document = member;
        o.checked = true;
        return o;
    }
    // The reverse case: a keyed check stands beside a plain document, or beside one too short to
    // hold an IV.
    if (plain || member.length() < backup_iv_bytes)
        return refused(backup_open::damaged, "the document is not the enciphered one its check was made for");
    if (password.empty()) {
        LOG_AT(log_general, 3, 0, str("Need the password to decrypt the backup file"));
        return refused(backup_open::password_needed, "the document is enciphered and no password was given");
    }
    // Deciphered before the HMAC is compared, because a failed comparison needs the deciphered
    // front to tell a changed document from a wrong password.
    o.document = decipher(member, password);
    if (!constant_time_equal(hmac_sha256(drawn_key(password, c.salt, check_label), member), c.mac)) {
        // The digests hold, so someone wrote them again. A password that
        // deciphers the declaration is the right one (a wrong one gives those
        // 21 bytes by chance once in 2^168): the document was changed.
        if (o.document.starts_with(backup_declaration))
            return refused(backup_open::changed,
                           "the document does not match the HMAC of its check, though the password deciphers it: the "
                           "document or its check was changed after the backup was written (its digests written "
                           "again)");
        LOG_AT(log_general, 3, 0, str("Decryption of backup file failed, check password"));
        return refused(backup_open::wrong_password_or_changed,
                       "the password does not match the document's check: a wrong password, or a document changed "
                       "after the backup was written (its digests written again)");
    }
    // The HMAC holds at this point, so the password fits and the bytes are those the check was
    // made for, yet they do not decipher to a document.
    if (!o.document.starts_with(backup_declaration))
        return refused(backup_open::damaged, "the deciphered document does not begin with the XML declaration");
    o.checked = true;
    return o;
}

// Draws the key of the member check ahead of time, so that writing it later needs no password. The
// 48 bytes are the salt and then the key, as backup_members_check takes them apart; an empty
// password gives an empty seal.
str backup_members_seal(const str& password) {
    if (password.empty()) return str();
    str salt = random_bytes_string(check_salt_bytes);
    return salt + drawn_key(password, salt, members_label);
}

// An upper bound on the check's length, known before its contents are. Ten members with names of
// at most 20 bytes give 10 * 148 + 512 = 1992.
int64_t backup_members_check_most(int64_t members, int64_t longest_name) {
    // A member's line: its word, a size of at most 15 digits, the digest's
    // 64 hex digits, the name and three spaces and the newline, under 90
    // bytes with the name; the first, password and last lines under 240.
    return members * (longest_name + 128) + 512;
}

// Names must be unique and hold neither blanks nor newlines, because parse_members splits lines
// and words there and refuses a name listed twice.
str backup_members_check(const str& seal, const std::vector<sent_member>& sent) {
    str text = format_text("%s\n", {format_arg_cstr(members_first_line)});
    for (const sent_member& m : sent)
        text += format_text("%s %s %s %s\n", {format_arg_cstr(m.whole ? "member" : "short"),
                                               format_arg_int64(m.size),
                                               format_arg_str(hex_encode(m.sha256, false)), format_arg_str(m.name)});
    // The length alone tells a seal from an empty one. The HMAC is made over the first line and
    // the member lines, just before its own line is added, which is the body parse_members
    // restores.
    if (seal.length() == check_salt_bytes + 32)
        text += password_line_text(seal.left(check_salt_bytes), hmac_sha256(seal.substr(check_salt_bytes), text));
    return sealed_text(text);
}

// For an archive held in memory: takes size and digest of the members and leaves the judgement to
// backup_check_member_sums, which also serves callers that have only the sums.
backup_members_result backup_check_members(const std::map<str, str>& members, const str& password, bool announced) {
    std::map<str, sent_member> sums;
    for (const auto& [name, bytes] : members) sums[name] = sent_member{name, bytes.length(), sha256_digest(bytes), true};
    auto found = members.find(backup_members_member);
    auto document = members.find(str("domain.xml"));
    // An archive without domain.xml counts as not enciphered, so a keyed member check is then
    // refused.
    bool enciphered = document != members.end() && !document->second.starts_with(backup_declaration);
    return backup_check_member_sums(sums, found == members.end() ? nullptr : &found->second, enciphered, password,
                                    announced);
}

// Compares the archive with its member check in both directions, so that a member taken away,
// changed or added is noticed, and looks at the HMAC last. The password is expected to have opened
// the document already.
backup_members_result backup_check_member_sums(const std::map<str, sent_member>& members, const str* members_check,
                                               bool enciphered, const str& password, bool announced) {
    backup_members_result r;
    auto refused = [&](const str& why) {
        r.why = why;
        r.not_whole.clear();
        return r;
    };
    // An archive without a member check is accepted unless its document announces one, but checked
    // is then not set.
    if (!members_check) {
        if (announced)
            return refused(str("the archive has no check of its members, though its document says it was written "
                               "with one"));
        return r;
    }
    parsed_members c;
    if (!parse_members(*members_check, c)) return refused(str("the check of the archive's members is damaged"));
    // Damage shows before the key is drawn: every digest is of the bytes as
    // stored, whatever the password.
    for (const auto& [name, line] : c.members) {
        auto member = members.find(name);
        if (member == members.end())
            return refused(format_text("member %s, which the check of the archive's members names, is not in the "
                                       "archive",
                                       {format_arg_str(name)}));
        if (member->second.size != line.size || !constant_time_equal(member->second.sha256, line.digest))
            return refused(format_text("member %s of the archive does not match its check: it is damaged",
                                       {format_arg_str(name)}));
    }
    for (const auto& [name, sum] : members)
        if (name != backup_members_member && !c.members.count(name))
            return refused(format_text("member %s of the archive is not in the check of its members",
                                       {format_arg_str(name)}));
    // Check and document must agree on whether a password was used; otherwise one of them comes
    // from another backup or was replaced.
    if (c.keyed != enciphered)
        return refused(str(enciphered ? "the check of the archive's members is not keyed by the password that "
                                        "enciphers its document"
                                      : "the check of the archive's members is keyed, but its document is plain"));
    // The password has opened the document by now: an HMAC it does not make
    // is a check changed by someone without it.
    if (c.keyed && !constant_time_equal(hmac_sha256(drawn_key(password, c.salt, members_label), c.body), c.mac))
        return refused(str("the check of the archive's members does not match the password: it was changed by "
                           "someone without it"));
    // Members marked short are no reason to refuse: their bytes match the check, and the caller
    // learns their names.
    for (const auto& [name, line] : c.members)
        if (!line.whole) r.not_whole.push_back(name);
    r.checked = true;
    return r;
}

// Scans the document anew; a caller that also wants the problem gets both from
// backup_read_document at the cost of one scan.
bool backup_document_announces_members(const str& document) {
    return backup_read_document(document).announces_members;
}

bool backup_reference_kept(int tenant, const str& path) {
    if (path.starts_with("$s/")) return true;
    // The colon must have something before it. Paths without one are answered here and never reach
    // the lookup of cloud locations.
    int colon = path.find(':');
    return colon > 0 && is_cloud_location(tenant, path);
}

// Ids hold only within one system, so the document carries names. A column whose id leads to no
// account is erased, so that no number is later read as a name.
void backup_account_to_name(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int id = it->second.to_int();
    if (id > 0 && users::rows.exists(id)) it->second = account_name(id);
    else row.erase(it);
}

// Ids without an account fall out of the list while the others stay in order; the column goes when
// none is left.
void backup_accounts_to_names(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    std::vector<str> names;
    for (const str& part : str_split(it->second, ' ', -1)) {
        int id = part.to_int();
        if (id > 0 && users::rows.exists(id)) names.push_back(account_name(id));
    }
    if (names.empty()) row.erase(it);
    else it->second = str_join(names, ' ');
}

// The same for trunks: ids that lead to no row, or to one without a name, are dropped from the
// list.
void backup_trunks_to_names(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    std::vector<str> names;
    for (const str& part : str_split(it->second, ' ', -1)) {
        str name = row_name(trunks::rows, part, str("name"));
        if (!name.empty()) names.push_back(name);
    }
    if (names.empty()) row.erase(it);
    else it->second = str_join(names, ' ');
}

// The reverse of what resolve_moh does for an account's body when it is restored.
void backup_moh_to_name(column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    str name = row_name(mohs::rows, it->second, str("name"));
    if (name.empty()) row.erase(it);
    else it->second = name;
}

// The way back from backup_account_to_name: the name is looked up among the given tenant's
// aliases, and a column whose name is unknown there is erased instead of keeping a name where an
// id belongs.
void backup_name_to_account(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int id = account_find_by_alias(tenant, it->second);
    if (id > 0 && users::rows.exists(id)) it->second = str(id);
    else row.erase(it);
}

void backup_names_to_accounts(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    // A set, so two aliases of one account in the list give its id once.
    int_set ids;
    for (const str& part : str_split(it->second, ' ', -1)) {
        int id = part.empty() ? 0 : account_find_by_alias(tenant, part);
        if (id > 0 && users::rows.exists(id)) ids.insert(id);
    }
    if (ids.empty()) row.erase(it);
    else it->second = ids.to_text();
}

void backup_names_to_trunks(int tenant, column_map& row, const str& column) {
    auto it = row.find(column);
    if (it == row.end()) return;
    int_set ids;
    for (const str& part : str_split(it->second, ' ', -1)) {
        if (part.empty()) continue;
        // A trunk of the tenant itself goes first; only if there is none does a trunk of that name
        // elsewhere count.
        int id = trunks::rows.find(trunks::name, part, trunks::domain, str(tenant));
        if (id <= 0) id = trunks::rows.find(trunks::name, part);
        if (id > 0) ids.insert(id);
    }
    if (ids.empty()) row.erase(it);
    else it->second = ids.to_text();
}
