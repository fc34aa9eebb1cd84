/*
 * Writes, parses and lists the files that hold one table row each, in a binary or an XML form. The
 * first bytes of a text choose its reader, and both readers hand each cell as stored to a visitor,
 * so decoding and decrypting are left to row_file_plain_value. row_file_writer builds the same two
 * forms: the constructor writes the opening, the add methods append cells and finish closes the
 * text. row_file_reader returns the files of an id list in order, and for long lists helper
 * threads read ahead of it into slots guarded by atomics.
 */
#include "storage/row_file.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "storage/cell_crypt.h"
#include "util/encoding.h"
#include "util/xml.h"
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char binary_magic[] = "TLVB";
constexpr int magic_length = 4;
constexpr int max_name_length = 0x7FFF;      // the 15 bits of the cell header
constexpr int object_id_groups = 18;         // one line for 12 bytes
constexpr int cell_groups = 65536;           // never breaks in practice

const str object_id_name("_id");
const str row_tag("row");
const str encrypted_attribute("encrypted");

// A text shorter than the four bytes is not binary and goes to the XML reader.
bool is_binary(const str& text) {
    return text.length() >= magic_length && memcmp(text.data(), binary_magic, magic_length) == 0;
}

void put_u16(char* w, uint32_t v) {
    w[0] = static_cast<char>(v >> 8);
    w[1] = static_cast<char>(v);
}

void put_u32(char* w, uint32_t v) {
    w[0] = static_cast<char>(v >> 24);
    w[1] = static_cast<char>(v >> 16);
    w[2] = static_cast<char>(v >> 8);
    w[3] = static_cast<char>(v);
}

// A damaged file never stops the walk: names and values that run past the end
// are cut there, and every cell consumes at least its two header bytes.
void read_binary(const str& text, row_file_visitor visit, void* context) {
    const unsigned char* s = text.udata();
    // Positions have 64 bits, so adding a length read from the file cannot overflow even near the
    // end of a very large text.
    int64_t n = text.length();
    int64_t pos = magic_length;
    while (pos < n) {
        uint32_t header = uint32_t(s[pos]) << 8;
        // When a single byte is left, the header's low byte counts as zero.
        if (pos + 1 < n) header |= s[pos + 1];
        bool encrypted = (header & 0x8000) != 0;
        int64_t name_length = header & 0x7FFF;
        int64_t name_start = pos + 2;
        int64_t name_end = name_start + name_length < n ? name_start + name_length : n;
        str name = name_start < n ? text.substr(int(name_start), int(name_end - name_start)) : str();
        pos = name_start + name_length;

        uint32_t raw = 0;
        // Length bytes past the end count as zero.
        for (int i = 0; i < 4; i++) raw = (raw << 8) | (pos + i < n ? s[pos + i] : 0u);
        // The length is signed: with the top bit set it is negative, and the cell gets an empty
        // value.
        int64_t m = int32_t(raw);
        str value;
        int64_t value_start = pos + 4;
        if (m > 0 && value_start < n) {
            int64_t value_end = value_start + m < n ? value_start + m : n;
            value = text.substr(int(value_start), int(value_end - value_start));
        }
        // A length of -4 or less adds nothing, so pos stays behind the name and does not move
        // back.
        if (4 + m > 0) pos += 4 + m;
        if (!visit(context, row_file_binary, name, value, encrypted)) return;
    }
}

// The generic reader: the XML element code cuts the children one by one.
bool read_xml_elements(const str& text, row_file_visitor visit, void* context) {
    xml_element root(text, 1);
    if (!root.tag_name().equals(row_tag)) return false;
    str rest = root.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        str name = child.tag_name();
        if (name.empty()) continue;
        bool encrypted = child.attribute(encrypted_attribute).equals(true_str);
        if (!visit(context, row_file_xml, name, child.content(), encrypted)) break;
    }
    return true;
}

// Offsets into the text instead of copies, so parse_simple_xml can reject a file late without
// having made a string.
struct xml_cell_span {
    int name_start, name_length, body_start, body_length;
    bool encrypted;
};

// The spans stand on the stack of read_xml; a file with more children is left to the element
// reader.
constexpr int simple_cells_most = 256;

bool starts_at(const unsigned char* s, int n, int i, const char* word, int length) {
    // The length is tested first, so memcmp does not read past the text.
    return i + length <= n && memcmp(s + i, word, size_t(length)) == 0;
}

int skip_blanks(const unsigned char* s, int n, int i) {
    while (i < n && xml_is_blank(s[i])) i++;
    return i;
}

// The files this system writes, and most others: an optional declaration, then
// <row> with children <name>text</name>, <name/> or <name encrypted="true">...
// and nothing after </row> but blanks. Such a file is read here in one pass
// over its bytes and gives what the element reader gives; any other shape is
// left to the element reader (false, and nothing visited).
bool parse_simple_xml(const str& text, xml_cell_span* cells, int& count) {
    const unsigned char* s = text.udata();
    int n = text.length();
    count = 0;
    int i = skip_blanks(s, n, 0);
    if (starts_at(s, n, i, "<?", 2)) {
        int j = i + 2;
        while (j + 1 < n && !(s[j] == '?' && s[j + 1] == '>')) {
            // An angle bracket before the closing ?> makes the declaration unusual enough for the
            // element reader.
            if (s[j] == '<' || s[j] == '>') return false;
            j++;
        }
        if (j + 1 >= n) return false;
        i = skip_blanks(s, n, j + 2);
    }
    if (starts_at(s, n, i, "<row/>", 6)) return skip_blanks(s, n, i + 6) == n;
    if (!starts_at(s, n, i, "<row>", 5)) return false;
    i += 5;
    for (;;) {
        i = skip_blanks(s, n, i);
        // Tested before the count, so a row of exactly 256 children is still accepted here.
        if (starts_at(s, n, i, "</row>", 6)) return skip_blanks(s, n, i + 6) == n;
        if (i >= n || s[i] != '<' || count == simple_cells_most) return false;
        xml_cell_span& c = cells[count];
        c.name_start = ++i;
        while (i < n && xml_is_name_char(s[i])) i++;
        c.name_length = i - c.name_start;
        // A "->" would end the element early for the element reader.
        if (c.name_length == 0 || s[i - 1] == '-') return false;
        c.encrypted = false;
        // Just this spelling is known, with one blank and double quotes. Any other attribute fails
        // the test for > below and leads to the element reader.
        if (starts_at(s, n, i, " encrypted=\"true\"", 17)) {
            c.encrypted = true;
            i += 17;
        }
        if (starts_at(s, n, i, "/>", 2)) {
            c.body_start = i + 2;
            c.body_length = 0;
            i += 2;
            count++;
            continue;
        }
        if (i >= n || s[i] != '>') return false;
        // The body ends at either bracket, but the next test demands an end tag. A bare > in the
        // text, a nested element or a comment is thereby rejected.
        c.body_start = ++i;
        while (i < n && s[i] != '<' && s[i] != '>') i++;
        c.body_length = i - c.body_start;
        // The end tag has to repeat the name byte for byte, directly followed by >.
        if (!starts_at(s, n, i, "</", 2) || !starts_at(s, n, i + 2, text.data() + c.name_start, c.name_length) ||
            !starts_at(s, n, i + 2 + c.name_length, ">", 1))
            return false;
        i += 3 + c.name_length;
        count++;
    }
}

bool read_xml(const str& text, row_file_visitor visit, void* context) {
    xml_cell_span cells[simple_cells_most];
    int count;
    if (!parse_simple_xml(text, cells, count)) return read_xml_elements(text, visit, context);
    const char* d = text.data();
    // Visiting starts after the whole text has been accepted, so a fallback to the element reader
    // cannot show the visitor a cell twice.
    for (int k = 0; k < count; k++) {
        const xml_cell_span& c = cells[k];
        str body = text.substr(c.body_start, c.body_length);
        // Most of the work of unescaping is spared for a body without an ampersand, which has
        // nothing to replace.
        if (memchr(d + c.body_start, '&', size_t(c.body_length))) body = xml_unescape(body);
        if (!visit(context, row_file_xml, str(d + c.name_start, c.name_length), body, c.encrypted)) break;
    }
    return true;
}

// A cell without a name is skipped and the walk goes on. If a name occurs twice, the later value
// replaces the earlier one.
bool collect_cell(void* context, row_file_form form, const str& name, const str& value, bool encrypted) {
    if (name.empty()) return true;
    auto& map = *static_cast<std::map<str, str>*>(context);
    // The object id is passed on as stored: base64 text from an XML file, plain bytes from a
    // binary one.
    map[name] = name.equals(object_id_name) ? value : row_file_plain_value(form, value, encrypted);
    return true;
}

}  // namespace

row_file_name::row_file_name(int id) {
    // Named for every row read, written and removed.
    char digits[24];
    char* end = digits + sizeof digits;
    // The digits are written backwards to end at the buffer's end, so their start and number are
    // known afterwards. The id 42 gives 42.xml.
    char* first = format_decimal_before(end, id);
    size_t n = size_t(end - first);
    memcpy(text, first, n);
    // Five bytes, so the terminating zero is copied with the suffix.
    memcpy(text + n, ".xml", 5);
}

str row_file_path(const str& directory, int id) {
    str path;
    // The slash, up to 11 characters of a number and the four of the suffix make at most 16.
    path.reserve(directory.length() + 16);
    path += directory;
    path += slash_str;
    path += str(id);
    path.append(".xml", 4);
    return path;
}

row_file_writer::row_file_writer(bool binary_form) : binary(binary_form) {
    if (binary) {
        text.append(binary_magic, magic_length);
    } else {
        // The root's opening tag stays unfinished: the first cell closes it with >, or finish
        // turns it into <row/> when no cell came.
        static const char declaration_and_root[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row";
        text.append(declaration_and_root, int(sizeof declaration_and_root) - 1);
    }
}

void row_file_writer::add_object_id(const str& object_id) {
    if (binary) {
        add_cell(object_id_name, object_id, false);
        return;
    }
    // Base64 turns the 12 bytes into 16 characters that XML can hold. The cell is not marked as
    // encrypted, since the value is merely encoded.
    add_cell(object_id_name, base64_encode(object_id, object_id_groups), false);
}

void row_file_writer::add_cell(const str& name, const str& stored, bool encrypted) {
    int n = name.length();
    // A name above 32767 bytes would run into the header's encryption bit. Such a cell is left
    // out, as is one without a name.
    if (n == 0 || n > max_name_length) return;
    if (binary) {
        // Six bytes are the two of the header and the four of the value length.
        char* w = text.writable(6 + n + stored.length());
        put_u16(w, uint32_t(n) | (encrypted ? 0x8000u : 0u));
        memcpy(w + 2, name.data(), size_t(n));
        put_u32(w + 2 + n, uint32_t(stored.length()));
        if (!stored.empty()) memcpy(w + 6 + n, stored.data(), size_t(stored.length()));
        return;
    }
    // Encrypted bytes can have any value, so XML gets them as base64; plain text needs just its
    // markup characters escaped.
    str body = encrypted ? base64_encode(stored, cell_groups) : xml_escape_keeping_bytes(stored);
    static const char encrypted_attribute[] = " encrypted=\"true\"";
    int attribute = encrypted ? int(sizeof encrypted_attribute) - 1 : 0;
    // The length requested below has to equal the bytes written after it. A first cell a with the
    // body 1 makes 1 + 1 + 1 + 0 + 6 = 9, the length of ><a>1</a>; an empty body takes the two
    // bytes of /> instead of body and end tag.
    int b = body.length();
    // The element is made in one piece: a row of twenty cells grew its text
    // six times a cell.
    char* w = text.writable((any_child ? 0 : 1) + 1 + n + attribute + (b == 0 ? 2 : 1 + b + 2 + n + 1));
    // The first child finishes the root's opening tag, one byte that later cells do not ask for.
    if (!any_child) {
        *w++ = '>';
        any_child = true;
    }
    *w++ = '<';
    memcpy(w, name.data(), size_t(n));
    w += n;
    if (attribute) {
        memcpy(w, encrypted_attribute, size_t(attribute));
        w += attribute;
    }
    if (b == 0) {
        memcpy(w, "/>", 2);
        return;
    }
    *w++ = '>';
    memcpy(w, body.data(), size_t(b));
    w += b;
    memcpy(w, "</", 2);
    memcpy(w + 2, name.data(), size_t(n));
    w[2 + n] = '>';
}

// Hands over the text and leaves the writer empty. The opening is written by the constructor
// alone, so the next row needs a new writer.
str row_file_writer::finish() {
    if (!binary) {
        if (any_child) text.append("</row>", 6);
        else text.append("/>", 2);
    }
    str done = static_cast<str&&>(text);
    text.clear();
    any_child = false;
    return done;
}

// A binary text reports its form even if it is cut short or the visitor stops early. Empty text
// and XML with another root give row_file_none.
row_file_form row_file_read(const str& text, row_file_visitor visit, void* context) {
    if (text.empty()) return row_file_none;
    if (is_binary(text)) {
        read_binary(text, visit, context);
        return row_file_binary;
    }
    return read_xml(text, visit, context) ? row_file_xml : row_file_none;
}

str row_file_plain_value(row_file_form form, const str& value, bool encrypted) {
    if (!encrypted) return value;
    // XML holds encrypted bytes as base64, which has to be undone before decryption; the binary
    // form holds them directly.
    return cell_decrypt(form == row_file_xml ? base64_decode(value) : value);
}

// A text that cannot be read gives an empty map, just as a row without cells does.
std::map<str, str> row_file_parse(const str& text) {
    std::map<str, str> map;
    row_file_read(text, collect_cell, &map);
    return map;
}

// Appends to the list without emptying it, in the order the directory yields, which is not sorted.
// A directory that cannot be opened adds nothing.
void list_row_file_ids(const str& directory, std::vector<int>& list) {
    // Only names are needed, so the directory is read without a stat per entry.
    str path = normalize_path(directory);
    if (path.empty()) return;
    str z = path;
    z += zero_byte_str;
    DIR* dir = opendir(z.data());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        int len = int(strlen(e->d_name));
        // The shortest name accepted has one digit before the suffix, five characters in all.
        if (len < 5 || memcmp(e->d_name + len - 4, ".xml", 4) != 0) continue;
        str name(e->d_name, len);
        // The part before the first dot has to be all that precedes the suffix: for 12.5.xml it is
        // 12, and 2 + 4 is not 8.
        str part = name.field(0, '.');
        if (!part.is_integer() || part.length() + 4 != len || memcmp(part.data(), e->d_name, size_t(part.length())) != 0)
            continue;
        int64_t value = part.to_long();
        // Keeps ids from 1 to INT32_MAX - 1.
        if (value > 0 && value < INT32_MAX) list.push_back(int(value));
    }
    closedir(dir);
}

namespace {

constexpr int prefetch_threshold = 256;   // shorter lists are read in line
constexpr int prefetch_threads = 3;
// Has to exceed 64, because next() wakes the waiting helpers once per 64 files: a helper that
// holds the index next() needs must have been let through by the last wake-up.
constexpr int prefetch_window = 512;      // files read but not yet taken, at most (> 64)

// One file relative to the directory descriptor, into a malloc'd buffer (the
// helper threads must not use the pool); size -1 when there is nothing.
void read_relative(int dir_fd, int id, char*& data, int& size) {
    data = nullptr;
    size = -1;
    char name[24];
    char digits[12];
    int n = 0, k = 0;
    // The digits come out last first and are reversed by the next loop: 42 is collected as 2, 4.
    for (unsigned v = unsigned(id); v; v /= 10) digits[k++] = char('0' + v % 10);
    while (k) name[n++] = digits[--k];
    memcpy(name + n, ".xml", 5);
    int file = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    struct stat st;
    if (fstat(file, &st) == 0 && st.st_size > 0 && st.st_size < INT32_MAX) {
        int want = int(st.st_size);
        data = static_cast<char*>(malloc(size_t(want)));
        int got = 0;
        while (data && got < want) {
            ssize_t r = read(file, data + got, size_t(want - got));
            // A signal may interrupt the read before it delivers a byte; it is then simply
            // repeated.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += int(r);
        }
        size = data ? got : -1;
    }
    close(file);
}

}  // namespace

struct row_file_reader::state {
    struct slot {
        char* data;
        int size;
        std::atomic<int> ready;   // 1 once data and size are set
    };
    int dir_fd = -1;
    // Points into the caller's vector, which has to stay alive and unchanged as long as the reader
    // exists.
    const int* ids = nullptr;
    int count = 0;
    int position = 0;                 // next index handed out by next()
    slot* slots = nullptr;            // calloc'd, one per id, when threads run
    std::atomic<int> claimed{0};      // next index a helper thread reads
    std::atomic<int> taken{0};        // indexes handed out so far
    std::atomic<bool> stop{false};
    pthread_t threads[prefetch_threads];
    int thread_count = 0;
};

void* row_file_reader::read_ahead(void* argument) {
    auto* s = static_cast<state*>(argument);
    for (;;) {
        // The atomic increment gives each index to exactly one thread, so no two helpers write to
        // the same slot.
        int i = s->claimed.fetch_add(1);
        if (i >= s->count) return nullptr;
        // Stay within the window ahead of the reader.
        for (int t = s->taken.load(); i - t >= prefetch_window; t = s->taken.load()) {
            if (s->stop.load()) return nullptr;
            // Sleeps while taken still equals t. With index 600 claimed, the helper may go on once
            // 89 files are taken, as 600 - 89 is 511; in practice the wake-up at 128 lets it
            // through.
            s->taken.wait(t);
        }
        if (s->stop.load()) return nullptr;
        auto& slot = s->slots[i];
        read_relative(s->dir_fd, s->ids[i], slot.data, slot.size);
        // Stored after data and size are set: next() looks at them once it has seen the 1.
        slot.ready.store(1);
        slot.ready.notify_all();
    }
}

row_file_reader::row_file_reader(const str& directory, const std::vector<int>& ids) : st(new state) {
    st->ids = ids.data();
    st->count = int(ids.size());
    str path = normalize_path(directory);
    // dir_fd is still -1 here, so every next() gives an empty text.
    if (path.empty()) return;
    path += zero_byte_str;
    st->dir_fd = open(path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (st->dir_fd < 0 || st->count < prefetch_threshold) return;
    // Zeroed memory gives each slot a null buffer and ready 0, the state that next() and the
    // destructor expect.
    st->slots = static_cast<state::slot*>(calloc(size_t(st->count), sizeof(state::slot)));
    if (!st->slots) return;
    for (int t = 0; t < prefetch_threads; t++)
        if (pthread_create(&st->threads[st->thread_count], nullptr, read_ahead, st) == 0) st->thread_count++;
    // Without a helper nothing would set ready and next() would wait for ever, so the slots are
    // dropped and the files read in line.
    if (st->thread_count == 0) {
        free(st->slots);
        st->slots = nullptr;
    }
}

row_file_reader::~row_file_reader() {
    // Set before taken changes, so that a helper woken by the change sees it and ends.
    st->stop.store(true);
    // The value itself has to change: an atomic wait goes back to sleep if it finds the old one.
    st->taken.fetch_add(prefetch_window);   // wakes the threads that wait for room
    st->taken.notify_all();
    // The helpers use the slots and the directory descriptor, so both are released after the last
    // one has ended.
    for (int t = 0; t < st->thread_count; t++) pthread_join(st->threads[t], nullptr);
    if (st->slots) {
        // Frees the files that were read ahead but not taken; taken slots hold nullptr, which free
        // ignores.
        for (int i = 0; i < st->count; i++) free(st->slots[i].data);
        free(st->slots);
    }
    if (st->dir_fd >= 0) close(st->dir_fd);
    delete st;
}

// Each call stands for the next id of the list. A missing or empty file gives an empty text and
// still uses up its turn, so the caller can pair texts with ids by position.
str row_file_reader::next() {
    if (st->position >= st->count) return str();
    int i = st->position++;
    char* data;
    int size;
    if (st->slots) {
        auto& slot = st->slots[i];
        while (slot.ready.load() == 0) slot.ready.wait(0);
        data = slot.data;
        size = slot.size;
        // The buffer now belongs to this call, which frees it below; otherwise the destructor
        // would free it again.
        slot.data = nullptr;
        // Moves the window on: helpers may now claim files up to 511 past this count.
        st->taken.store(i + 1);
        // The helpers wait only at the window's edge: waking them now and then
        // spares a system call per file.
        if ((i & 63) == 63) st->taken.notify_all();
    } else {
        if (st->dir_fd < 0) return str();
        read_relative(st->dir_fd, st->ids[i], data, size);
    }
    str text = size > 0 ? str(data, size) : str();
    // Null when nothing was read, which free accepts.
    free(data);
    return text;
}
