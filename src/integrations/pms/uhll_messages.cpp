/*
 * Builds and reads UHLL messages: a fixed header of 15 characters followed by fields that each
 * carry a code, a length and a value. The header and field builders serve the postings as well as
 * the reply sent here. An incoming message is acknowledged first, then its fields are collected by
 * code, and the message type decides which room action or account setting follows; several types
 * only write a log line. The transaction counter is shared by the links of all tenants.
 */
#include "integrations/pms/uhll_messages.h"
#include "config/account_change.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "features/do_not_disturb.h"
#include "integrations/pms/pms_actions.h"
#include "integrations/pms/pms_link.h"
#include <map>

namespace {

int transaction_counter = 0;

void bill_log(int tenant, int level, const str& text) { LOG_AT(log_bill, level, tenant, text); }

// Reads the leading digits and stops at the first other character: "12a" gives 12, while an empty
// text or one starting with a blank gives 0.
int number(const str& text) {
    int n = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; ++i) n = n * 10 + (text.at(i) - '0');
    return n;
}

// A text of blanks only comes out empty, as the two ends meet.
str trimmed(const str& text) {
    int a = 0, b = text.length();
    auto blank = [](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && blank(text.at(a))) ++a;
    while (b > a && blank(text.at(b - 1))) --b;
    return text.substr(a, b - a);
}

// Serves the log text alone; a null makes the caller print the bare code instead.
const char* field_name(int code) {
    switch (code) {
    case 1: return " TextString=";
    case 8: return " FullName=";
    case 18: return " BusinessName=";
    case 23: return " ZipCode=";
    case 89: return " RestrictionLimit=";
    case 106: return " AccountNumber=";
    case 144: return " GenericStatus=";
    case 163: return " GuestId=";
    case 164: return " Language=";
    case 165: return " NewstationNumber=";
    case 166: return " VoiceDid=";
    case 167: return " DataDid=";
    case 168: return " Resync=";
    case 169: return " NewRoomNumber=";
    case 171: return " UnreadMessageCount=";
    case 174: return " StationNumber=";
    case 175: return " RoomNumber=";
    case 177: return " Inhibit=";
    case 178: return " Dmm=";
    case 182: return " Password=";
    case 183: return " AccessLevel=";
    case 200: return " Rate=";
    case 201: return " VendorSpecificField=";
    default: return nullptr;
    }
}

// A value outside the table gets the first name, so the first entry doubles as the default. The
// order of the tables below is the numbering used in the messages.
const char* enum_name(const char* const* names, int count, int value) {
    return value >= 0 && value < count ? names[value] : names[0];
}
const char* const language_names[] = {"en", "sp", "fr", "it", "jp", "de"};
const char* const restriction_names[] = {"All Allowed", "All Restricted", "Toll Restricted", "Local Only",
                                         "Internal Only"};
const char* const on_off_names[] = {"false", "true"};
const char* const inhibit_names[] = {"allowed", "disallowed"};
const char* const vip_names[] = {"Not a VIP", "VIP"};

}  // namespace

// Runs from 1 to 9999 and then starts again at 1, which skips 0 and keeps the number within the
// four digits of the header.
int uhll_next_transaction() {
    transaction_counter = transaction_counter >= 9999 ? 1 : transaction_counter + 1;
    return transaction_counter;
}

// The receiving side cuts by position, so the widths must add up to 15: type 2, DMM 3, "00" 2,
// transaction 4, sequence 4. Type 67 with DMM "qlx", transaction 12 and sequence 9999 gives
// "67qlx0000129999". The remainders keep larger numbers within their width.
str uhll_header(const pms_connection& link, int type, int transaction, int sequence) {
    str dmm = link.dmm;
    // A DMM of another length would shift the numbers behind it, so it is replaced as a whole and
    // not cut or padded.
    if (dmm.length() != 3) {
        bill_log(link.tenant, 8, format_text("PMS: DMM should be three characters. DMM = %s. Assigning 'qlx'.",
                                             {format_arg_str(link.dmm)}));
        dmm = str("qlx");
    }
    return str(type % 100, 2) + dmm + str("00") + str(transaction % 10000, 4) + str(sequence % 10000, 4);
}

// Code 174 with value "101" becomes "174003101". STX and ETX are left out because they would end
// or restart the frame early, and the value stops at 999 characters, the most three digits of
// length can state. The length is counted after this cleaning.
str uhll_field(int code, const str& value) {
    str clean;
    for (int i = 0; i < value.length() && clean.length() < 999; ++i)
        if (value.at(i) != 0x02 && value.at(i) != 0x03) clean += char(value.at(i));
    return str(code % 1000, 3) + str(clean.length(), 3) + clean;
}

// Cuts one field off the front: "174003101175003205" yields code 174 and value "101" and leaves
// "175003205".
bool uhll_take_field(str& text, int& code, str& value) {
    if (text.empty()) return false;
    code = number(text.left(3));
    int length = number(text.substr(3, 3));
    value = text.substr(6, length);
    // At least the six header characters go with each call, and a length reaching past the end
    // empties the text, so a loop over this function comes to an end.
    int rest = 6 + length;
    text = rest >= text.length() ? str() : text.substr(rest);
    return true;
}

str uhll_fields_text(int, const str& fields) {
    str out;
    int at = 0;
    // Six characters are the smallest field, a header with an empty value.
    while (fields.length() - at > 5) {
        int code = number(fields.substr(at, 3));
        int length = number(fields.substr(at + 3, 3));
        // A field cut short ends the listing, so the log can show fewer fields than
        // uhll_take_field delivers.
        if (fields.length() - at < length + 6) break;
        const char* name = field_name(code);
        out += name ? str(name) : format_text(" %d=", {format_arg_int(code)});
        out += fields.substr(at + 6, length);
        out += str("\r\n");
        at += 6 + length;
    }
    return out;
}

void uhll_receive(pms_connection& link, const str& message) {
    // Copied because a handler below may remove the link; after the reply only the number is used.
    int tenant = link.tenant;
    int type = number(message.left(2));
    // Type 45 is the reply sent below. Answering a reply would have both sides acknowledging each
    // other without end.
    if (type == 45 || type == 46) return;
    int transaction = number(message.substr(7, 4));
    int sequence = number(message.substr(11, 4));
    str rest = message.substr(15);
    // The reply repeats the sender's transaction and sequence so it can be matched. It goes out
    // before the message is applied, so it confirms receipt and not success.
    link.send_uhll(uhll_header(link, 45, transaction, sequence));
    bill_log(tenant, 8, format_text("PMS: Receive Type=%d Transaction=%d Sequence=%d%s",
                                    {format_arg_int(type), format_arg_int(transaction), format_arg_int(sequence),
                                     format_arg_str(uhll_fields_text(tenant, rest))}));
    // A code that occurs twice keeps its last value, and one that is missing reads as empty text.
    std::map<int, str> f;
    int code = 0;
    str value;
    while (uhll_take_field(rest, code, value)) f[code] = value;
    auto text = [&](int c) { return trimmed(f[c]); };
    str station = text(174), room = text(175);
    switch (type) {
    case 14:
        // The station number is used as the extension here; the room field is not looked at.
        pms_check_in(tenant, text(8), station);
        pms_set_access_level(tenant, station, text(183));
        break;
    case 15: pms_check_out(tenant, station, room); break;
    case 18:
        LOG_AT(log_bill, 6, tenant,
               format_text("PMS: room_move. Name=%s, account=%s, new station=%s, new room=%s, old station=%s, old room=%s",
                           {format_arg_str(text(8)), format_arg_str(text(106)), format_arg_str(text(165)),
                            format_arg_str(text(169)), format_arg_str(station), format_arg_str(room)}));
        // The move goes by the room numbers, fields 175 and 169; the station numbers appear only
        // in the log line.
        pms_room_change(tenant, room, text(169), text(8), str(), pms_move_kind::uhll);
        break;
    case 19: {
        // Only 1 turns do-not-disturb on; 0, a missing field or another number turns it off. The
        // change is not reported back, because pms_on_input has marked this tenant as being
        // applied.
        int state = number(text(144));
        LOG_AT(log_bill, 6, tenant, format_text("PMS: dnd %s on station %s",
                                                {format_arg_cstr(enum_name(on_off_names, 2, state)),
                                                 format_arg_str(station)}));
        int account = account_find_by_alias(tenant, station);
        if (account > 0)
            account_set_dnd(account, str("admin"), str(state == 1 ? "true" : "false"), str(), str("eot"), str());
        break;
    }
    // Types 47, 48 and 49 are logged without touching an account; check-in and check-out are
    // carried out by types 14 and 15.
    case 47:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: Directed Message Text=%s, DMM=%s",
                                                {format_arg_str(text(1)), format_arg_str(text(178))}));
        break;
    case 48:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: Checking in guest %s account=%s to room %s station=%s",
                                                {format_arg_str(text(8)), format_arg_str(text(106)),
                                                 format_arg_str(room), format_arg_str(station)}));
        break;
    case 49:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: Checking out guest %s from room %s station=%s",
                                                {format_arg_str(text(8)), format_arg_str(room), format_arg_str(station)}));
        break;
    case 52:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: swapped guest from room %s station=%s to room %s station %s",
                                                {format_arg_str(room), format_arg_str(station),
                                                 format_arg_str(text(169)), format_arg_str(text(165))}));
        break;
    case 54:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: station %s has %s as credit limit, inhibit = %s",
                                                {format_arg_str(station), format_arg_str(f[89]),
                                                 format_arg_cstr(enum_name(inhibit_names, 2, number(text(177))))}));
        // The credit is handed on as received, without the trimming the other fields get.
        pms_set_credit(tenant, station, f[89]);
        break;
    case 60:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: Access level %s has been set on extension %s",
                                                {format_arg_cstr(enum_name(restriction_names, 5, number(text(183)))),
                                                 format_arg_str(station)}));
        break;
    case 63: {
        int language = number(text(164));
        // Language 5 selects "de" and 1 selects "sp"; 0, 4, a missing field and unknown numbers
        // all fall back to "en".
        const char* audio = language == 1 ? "sp" : language == 2 ? "fr" : language == 3 ? "it" : language == 5 ? "de" : "en";
        int account = account_find_by_alias(tenant, station);
        if (account > 0) account_set_setting(account, extensions::lang_audio, str(audio));
        LOG_AT(log_bill, 3, tenant, format_text("PMS: station %s is set to use language %s",
                                                {format_arg_str(station),
                                                 format_arg_cstr(enum_name(language_names, 6, language))}));
        break;
    }
    case 64:
        LOG_AT(log_bill, 3, tenant, format_text("PMS: station %s is set to %s status",
                                                {format_arg_str(station),
                                                 format_arg_cstr(enum_name(vip_names, 2, number(text(144))))}));
        break;
    // An unknown type has already been acknowledged above, so here it only leaves a log line.
    default: LOG_AT(log_bill, 5, tenant, format_text("PMS: Unknown message type %d", {format_arg_int(type)})); break;
    }
}
