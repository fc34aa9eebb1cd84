// The printf-like formatter behind nearly every text the system composes. Each
// argument is first stored with its kind in a slot of the calling thread's slot
// stack (format_arg_*), and the formatting call receives only the slot numbers.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

class str;

// What a slot holds; fixed by the argument operation, so a format cannot misread it.
enum format_kind {
    format_kind_int = 0,        // signed 32-bit
    format_kind_uint = 1,       // unsigned 32-bit
    format_kind_char = 2,       // one character as a number
    format_kind_str = 3,        // copy of a str
    format_kind_cstr = 4,       // C string pointer, not copied
    format_kind_bool = 5,
    format_kind_int64 = 6,
    format_kind_uint64 = 7,
    format_kind_ip_port = 8,    // address text "a.b.c.d:port" or "[v6]:port"
    format_kind_list_text = 9   // comma-separated JSON items
};

// Taking arguments: each stores its value in the next slot of the calling thread
// and returns that slot's number. The slot stack grows as needed, so no pending
// argument is ever overwritten.
int format_take_slot();
int format_arg_int(int value);
int format_arg_long(long value);             // all 64 bits are kept
int format_arg_uint(unsigned value);
int format_arg_char(char value);             // sign-extended
int format_arg_uchar(unsigned char value);   // 0 to 255
int format_arg_str(const str& value);
int format_arg_cstr(const char* value);      // must stay valid until formatted
int format_arg_bool(bool value);
int format_arg_int64(int64_t value);
int format_arg_uint64(uint64_t value);
int format_arg_list_text(const str& items);
// A text-holding slot of the given kind (format_kind_str, _ip_port or _list_text);
// lets higher layers store their values as text without core knowing their types.
int format_arg_kind_str(int kind, const str& text);

// Number of slots in use on the calling thread (the top of its slot stack).
int format_slots_in_use();

// Builds out from the format and n slot numbers, then releases n slots from the
// top of the calling thread's slot stack. Conversions: %d %u %s %x %X (upper-case
// hex) with width and zero fill, %j (JSON), %m (XML-escaped), %r (percent-encoded).
void format_slots(str& out, const char* format, int n, const int* slots);
// The same grammar with a str format (zero bytes are literal text); releases
// exactly the slots named in the vector.
void format_slots_str(str& out, const str& format, const std::vector<int>& slots);
// Converts one argument by its letter and appends the text to out.
void format_convert(int letter, int width, bool zero_fill, int slot, str& out);

// Decimal text of value written backwards so that it ends just before end;
// returns its first byte. Up to 20 bytes before end are written. For the
// callers that build names in fixed buffers, where a formatting call would cost
// more than the name.
char* format_decimal_before(char* end, int64_t value);

// Convenience: the formatted text as a value, e.g.
//   str s = format_text("%s:%d", {format_arg_str(host), format_arg_int(port)});
str format_text(const char* format, std::initializer_list<int> slots = {});

// The fixed-count entries used throughout the system.
inline void str_format_0(str& out, const char* format) {
    format_slots(out, format, 0, nullptr);
}
inline void str_format_1(str& out, const char* format, int a0) {
    const int s[1] = {a0}; format_slots(out, format, 1, s);
}
inline void str_format_2(str& out, const char* format, int a0, int a1) {
    const int s[2] = {a0, a1}; format_slots(out, format, 2, s);
}
inline void str_format_3(str& out, const char* format, int a0, int a1, int a2) {
    const int s[3] = {a0, a1, a2}; format_slots(out, format, 3, s);
}
inline void str_format_4(str& out, const char* format, int a0, int a1, int a2, int a3) {
    const int s[4] = {a0, a1, a2, a3}; format_slots(out, format, 4, s);
}
inline void str_format_5(str& out, const char* format, int a0, int a1, int a2, int a3, int a4) {
    const int s[5] = {a0, a1, a2, a3, a4}; format_slots(out, format, 5, s);
}
inline void str_format_6(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5) {
    const int s[6] = {a0, a1, a2, a3, a4, a5}; format_slots(out, format, 6, s);
}
inline void str_format_7(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6) {
    const int s[7] = {a0, a1, a2, a3, a4, a5, a6}; format_slots(out, format, 7, s);
}
inline void str_format_8(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) {
    const int s[8] = {a0, a1, a2, a3, a4, a5, a6, a7}; format_slots(out, format, 8, s);
}
inline void str_format_9(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8) {
    const int s[9] = {a0, a1, a2, a3, a4, a5, a6, a7, a8}; format_slots(out, format, 9, s);
}
inline void str_format_10(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9) {
    const int s[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}; format_slots(out, format, 10, s);
}
inline void str_format_11(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10) {
    const int s[11] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10}; format_slots(out, format, 11, s);
}
inline void str_format_12(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11) {
    const int s[12] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11}; format_slots(out, format, 12, s);
}
inline void str_format_13(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12) {
    const int s[13] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12}; format_slots(out, format, 13, s);
}
inline void str_format_14(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13) {
    const int s[14] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13}; format_slots(out, format, 14, s);
}
inline void str_format_15(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14) {
    const int s[15] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14}; format_slots(out, format, 15, s);
}
inline void str_format_16(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15) {
    const int s[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15}; format_slots(out, format, 16, s);
}
inline void str_format_17(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16) {
    const int s[17] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16}; format_slots(out, format, 17, s);
}
inline void str_format_18(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17) {
    const int s[18] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17}; format_slots(out, format, 18, s);
}
inline void str_format_19(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18) {
    const int s[19] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18}; format_slots(out, format, 19, s);
}
inline void str_format_22(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21) {
    const int s[22] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21}; format_slots(out, format, 22, s);
}
inline void str_format_24(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23) {
    const int s[24] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23}; format_slots(out, format, 24, s);
}
inline void str_format_30(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29) {
    const int s[30] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29}; format_slots(out, format, 30, s);
}
inline void str_format_31(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, int a30) {
    const int s[31] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30}; format_slots(out, format, 31, s);
}
inline void str_format_32(str& out, const char* format, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, int a30, int a31) {
    const int s[32] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31}; format_slots(out, format, 32, s);
}
