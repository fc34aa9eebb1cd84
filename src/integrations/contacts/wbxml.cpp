#include "integrations/contacts/wbxml.h"
#include "util/xml.h"
#include <vector>

namespace {

struct tag_entry {
    int token;
    const char* name;
};

const tag_entry airsync[] = {
    {0x05, "Sync"}, {0x06, "Responses"}, {0x07, "Add"}, {0x08, "Change"}, {0x09, "Delete"}, {0x0A, "Fetch"},
    {0x0B, "SyncKey"}, {0x0D, "ServerId"}, {0x0E, "Status"}, {0x0F, "Collection"}, {0x10, "Class"},
    {0x12, "CollectionId"}, {0x13, "GetChanges"}, {0x14, "MoreAvailable"}, {0x15, "WindowSize"},
    {0x16, "Commands"}, {0x17, "Options"}, {0x18, "FilterType"}, {0x1B, "Conflict"}, {0x1C, "Collections"},
    {0x1D, "ApplicationData"}, {0x1E, "DeletesAsMoves"}, {0x20, "Supported"}, {0x21, "SoftDelete"},
    {0x22, "MIMESupport"}, {0x23, "MIMETruncation"}, {0x24, "Wait"}, {0x25, "Limit"}, {0x26, "Partial"},
    {0x27, "ConversationMode"}, {0x28, "MaxItems"}, {0x29, "HeartbeatInterval"},
};
const tag_entry contacts[] = {
    {0x05, "Anniversary"}, {0x06, "AssistantName"}, {0x07, "AssistantPhoneNumber"}, {0x08, "Birthday"},
    {0x0C, "Business2PhoneNumber"}, {0x0D, "BusinessAddressCity"}, {0x0E, "BusinessAddressCountry"},
    {0x0F, "BusinessAddressPostalCode"}, {0x10, "BusinessAddressState"}, {0x11, "BusinessAddressStreet"},
    {0x12, "BusinessFaxNumber"}, {0x13, "BusinessPhoneNumber"}, {0x14, "CarPhoneNumber"}, {0x15, "Categories"},
    {0x16, "Category"}, {0x17, "Children"}, {0x18, "Child"}, {0x19, "CompanyName"}, {0x1A, "Department"},
    {0x1B, "Email1Address"}, {0x1C, "Email2Address"}, {0x1D, "Email3Address"}, {0x1E, "FileAs"},
    {0x1F, "FirstName"}, {0x20, "Home2PhoneNumber"}, {0x21, "HomeAddressCity"}, {0x22, "HomeAddressCountry"},
    {0x23, "HomeAddressPostalCode"}, {0x24, "HomeAddressState"}, {0x25, "HomeAddressStreet"},
    {0x26, "HomeFaxNumber"}, {0x27, "HomePhoneNumber"}, {0x28, "JobTitle"}, {0x29, "LastName"},
    {0x2A, "MiddleName"}, {0x2B, "MobilePhoneNumber"}, {0x2C, "OfficeLocation"}, {0x2D, "OtherAddressCity"},
    {0x2E, "OtherAddressCountry"}, {0x2F, "OtherAddressPostalCode"}, {0x30, "OtherAddressState"},
    {0x31, "OtherAddressStreet"}, {0x32, "PagerNumber"}, {0x33, "RadioPhoneNumber"}, {0x34, "Spouse"},
    {0x35, "Suffix"}, {0x36, "Title"}, {0x37, "WebPage"}, {0x38, "YomiCompanyName"}, {0x39, "YomiFirstName"},
    {0x3A, "YomiLastName"}, {0x3C, "Picture"}, {0x3D, "Alias"}, {0x3E, "WeightedRank"},
};
const tag_entry calendar[] = {
    {0x05, "TimeZone"}, {0x06, "AllDayEvent"}, {0x07, "Attendees"}, {0x08, "Attendee"}, {0x09, "Email"},
    {0x0A, "Name"}, {0x0D, "BusyStatus"}, {0x0E, "Categories"}, {0x0F, "Category"}, {0x11, "DtStamp"},
    {0x12, "EndTime"}, {0x13, "Exception"}, {0x14, "Exceptions"}, {0x15, "Deleted"},
    {0x16, "ExceptionStartTime"}, {0x17, "Location"}, {0x18, "MeetingStatus"}, {0x19, "OrganizerEmail"},
    {0x1A, "OrganizerName"}, {0x1B, "Recurrence"}, {0x1C, "Type"}, {0x1D, "Until"}, {0x1E, "Occurrences"},
    {0x1F, "Interval"}, {0x20, "DayOfWeek"}, {0x21, "DayOfMonth"}, {0x22, "WeekOfMonth"}, {0x23, "MonthOfYear"},
    {0x24, "Reminder"}, {0x25, "Sensitivity"}, {0x26, "Subject"}, {0x27, "StartTime"}, {0x28, "UID"},
    {0x29, "AttendeeStatus"}, {0x2A, "AttendeeType"}, {0x33, "DisallowNewTimeProposal"},
    {0x34, "ResponseRequested"}, {0x35, "AppointmentReplyTime"}, {0x36, "ResponseType"},
    {0x37, "CalendarType"}, {0x38, "IsLeapMonth"}, {0x39, "FirstDayOfWeek"}, {0x3A, "OnlineMeetingConfLink"},
    {0x3B, "OnlineMeetingExternalLink"},
};
const tag_entry folder_hierarchy[] = {
    {0x07, "DisplayName"}, {0x08, "ServerId"}, {0x09, "ParentId"}, {0x0A, "Type"}, {0x0C, "Status"},
    {0x0E, "Changes"}, {0x0F, "Add"}, {0x10, "Delete"}, {0x11, "Update"}, {0x12, "SyncKey"},
    {0x13, "FolderCreate"}, {0x14, "FolderDelete"}, {0x15, "FolderUpdate"}, {0x16, "FolderSync"}, {0x17, "Count"},
};
const tag_entry contacts2[] = {
    {0x05, "CustomerId"}, {0x06, "GovernmentId"}, {0x07, "IMAddress"}, {0x08, "IMAddress2"}, {0x09, "IMAddress3"},
    {0x0A, "ManagerName"}, {0x0B, "CompanyMainPhone"}, {0x0C, "AccountName"}, {0x0D, "NickName"}, {0x0E, "MMS"},
};
const tag_entry airsync_base[] = {
    {0x06, "Type"}, {0x0A, "Body"}, {0x0B, "Data"}, {0x0C, "EstimatedDataSize"}, {0x0D, "Truncated"},
    {0x16, "NativeBodyType"}, {0x1B, "Status"},
};

constexpr int page_total = 18;
constexpr int token_total = 0x40;

// The names by page and token, with their lengths: the decode looks a tag up
// with one index, and appends its name without measuring it.
struct code_pages {
    const char* names[page_total][token_total] = {};
    int lengths[page_total][token_total] = {};

    template <size_t n>
    void fill(int page, const tag_entry (&entries)[n]) {
        for (const tag_entry& e : entries) {
            names[page][e.token] = e.name;
            lengths[page][e.token] = int(__builtin_strlen(e.name));
        }
    }
    code_pages() {
        fill(0, airsync);
        fill(1, contacts);
        fill(4, calendar);
        fill(7, folder_hierarchy);
        fill(12, contacts2);
        fill(17, airsync_base);
    }
};

const code_pages& pages() {
    static const code_pages table;
    return table;
}

}  // namespace

void wbxml_fill_code_pages() { pages(); }

str wbxml_tag_name(int page, int token) {
    if (page < 0 || page >= page_total || token < 0 || token >= token_total) return str();
    const char* name = pages().names[page][token];
    return name ? str(name) : str();
}

str wbxml_to_xml(const str& document) {
    const code_pages& table = pages();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(document.data());
    int n = document.length();
    if (n <= 4) return str();
    str out;
    out.reserve(n * 3);
    struct open_tag {
        const char* name;
        int length;
    };
    std::vector<open_tag> open;
    int page = 0;
    for (int i = 4; i < n; i++) {
        int b = bytes[i];
        if (b == 0x00) {
            if (i + 1 >= n) return str();
            page = bytes[++i];
        } else if (b == 0x01) {
            if (!open.empty()) {
                out += "</";
                out.append(open.back().name, open.back().length);
                out += '>';
                open.pop_back();
            }
        } else if (b == 0x03) {
            int start = i + 1;
            int end = start;
            while (end < n && bytes[end] != 0) end++;
            if (end >= n) return str();
            // Escaped whole: a string holding markup must stay text.
            int k = start;
            while (k < end && bytes[k] != '<' && bytes[k] != '>' && bytes[k] != '&' && bytes[k] != '"' &&
                   bytes[k] != '\'' && bytes[k] >= 0x20)
                k++;
            if (k == end) out.append(document.data() + start, end - start);
            else out += xml_escape(document.substr(start, end - start));
            i = end;
        } else {
            int token = b >= 0x45 ? b - 0x40 : b;
            const char* name = page < page_total && token < token_total ? table.names[page][token] : nullptr;
            if (!name) return str();
            int length = table.lengths[page][token];
            out += '<';
            out.append(name, length);
            // A tag without content has no END (WAP-192): written as an empty
            // element, it encloses nothing that follows it.
            if (b < 0x45) {
                out += "/>";
                continue;
            }
            out += '>';
            open.push_back({name, length});
        }
    }
    return out;
}
