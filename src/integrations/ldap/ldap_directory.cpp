#include "integrations/ldap/ldap_directory.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/format.h"
#include "core/str.h"
#include "integrations/ldap/ldap_server.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/text.h"
#include "net/tcp_connection.h"

namespace {

const str col_department("department"), col_building("building"), col_room("room");
const str value_black("black"), value_true("true"), value_person("person"), value_user("user"),
    value_contact("contact"), value_picture("picture"), value_150("150x150");

// How an attribute's value reads for a filter: not defined for the kind (no
// comparison passes), or the text.
struct attribute_value {
    bool defined = false;
    str text;
};

attribute_value defined(const str& text) { return attribute_value{true, text}; }

str name_in_order(int tenant, const str& first, const str& last) {
    if (first.empty()) return last;
    if (last.empty()) return first;
    str order = domains::rows.get(tenant, domains::display_format);
    if (order.empty()) order = setting_value(setting_nameformat);
    if (order == "l_space_f") return format_text("%s %s", {format_arg_str(last), format_arg_str(first)});
    if (order == "f_comma_l") return format_text("%s, %s", {format_arg_str(first), format_arg_str(last)});
    if (order == "l_comma_f") return format_text("%s, %s", {format_arg_str(last), format_arg_str(first)});
    return format_text("%s %s", {format_arg_str(first), format_arg_str(last)});
}

str local_form(int tenant, const str& number) {
    return number.empty() ? number : phone_number_forms::domain_local_number(tenant, number);
}

int extension_row(int account) { return users::rows.get(account, users::id).to_int(); }

str extension_cell_number(int tenant, int account) {
    if (!domains::rows.get(tenant, domains::show_cell).equals(value_true)) return str();
    int row = cells::rows.find_first(cells::user, str(account));
    return row > 0 ? local_form(tenant, cells::rows.get(row, cells::number)) : str();
}

// The filter table: what each attribute reads for each kind of candidate.
attribute_value filter_value(int tenant, const str& a, const directory_candidate& d) {
    if (d.kind == candidate_account) {
        int account = d.row;
        bool extension = account_is_extension(account);
        int row = extension ? extension_row(account) : 0;
        str first, last;
        if (a == "sn" || a == "surname" || a == "gn" || a == "givenname") {
            if (extension) extension_names(row, first, last);
            else account_names(account, first, last);
            return defined(a == "sn" || a == "surname" ? last : first);
        }
        if (a == "cn" || a == "commonname")
            return defined(extension ? ldap_extension_display_name(tenant, row) : account_display_name(account));
        if (a == "telephonenumber") return defined(account_name(account));
        if (a == "mobile" || a == "mobiletelephonenumber") {
            if (!extension) return attribute_value();
            return defined(extension_cell_number(tenant, account));
        }
        if (a == "company") return defined(domains::rows.get(tenant, domains::display));
        if (a == "mail" && extension) return defined(first_email_address(extensions::rows.get(row, extensions::email_address)));
        if (a == "title" && extension) return defined(extensions::rows.get(row, extensions::position));
        if (a == "department" || a == "building" || a == "room") return defined(users::rows.get(account, column_named(users::rows, a)));
        if (a == "xmpp" && extension) return defined(extensions::rows.get(row, extensions::xmpp_adr));
        if (a == "objectcategory") return defined(value_person);
        if (a == "objectclass") return defined(value_user);
        return attribute_value();
    }
    if (d.kind == candidate_adrbook) {
        int row = d.row;
        str first, last;
        if (a == "sn" || a == "surname" || a == "gn" || a == "givenname") {
            adrbook_entry_names(row, first, last);
            return defined(a == "sn" || a == "surname" ? last : first);
        }
        if (a == "cn" || a == "commonname") return defined(adrbook_display_name(tenant, row));
        if (a == "telephonenumber") return defined(local_form(tenant, adrbook::rows.get(row, adrbook::number)));
        if (a == "mobile" || a == "mobiletelephonenumber") return defined(local_form(tenant, adrbook::rows.get(row, adrbook::mobile)));
        if (a == "fax") return defined(local_form(tenant, adrbook::rows.get(row, adrbook::fax)));
        if (a == "company") return defined(adrbook::rows.get(row, adrbook::company));
        if (a == "category") return defined(adrbook::rows.get(row, adrbook::category));
        if (a == "mail") return defined(adrbook::rows.get(row, adrbook::email));
        if (a == "title") return defined(adrbook::rows.get(row, adrbook::position));
        if (a == "objectcategory") return defined(value_person);
        if (a == "objectclass") return defined(value_contact);
        return attribute_value();
    }
    if (d.kind == candidate_synced) {
        int row = d.row;
        if (a == "sn" || a == "surname") {
            str name = syncedcontacts::rows.get(row, syncedcontacts::name);
            return defined(name.empty() ? syncedcontacts::rows.get(row, syncedcontacts::first) : name);
        }
        if (a == "gn" || a == "givenname") return defined(syncedcontacts::rows.get(row, syncedcontacts::first));
        if (a == "cn" || a == "commonname") return defined(synced_contact_display_name(tenant, row));
        if (a == "telephonenumber") return defined(local_form(tenant, syncedcontacts::rows.get(row, syncedcontacts::number)));
        if (a == "mobile" || a == "mobiletelephonenumber")
            return defined(local_form(tenant, syncedcontacts::rows.get(row, syncedcontacts::mobile)));
        if (a == "objectcategory") return defined(value_person);
        if (a == "objectclass") return defined(value_contact);
    }
    return attribute_value();
}

// An attribute description and an assertion value, as equalityMatch and its
// neighbours carry them.
bool read_assertion(const str& value, str& attribute, str& assertion) {
    str rest = value;
    unsigned char tag = 0;
    return ber_read_element(rest, tag, attribute) && ber_read_element(rest, tag, assertion);
}

// The first substring of a substrings filter: its choice and value.
bool read_first_substring(const str& value, str& attribute, int& choice, str& part) {
    str rest = value, list;
    unsigned char tag = 0;
    if (!ber_read_element(rest, tag, attribute) || !ber_read_element(rest, tag, list)) return false;
    if (!ber_read_element(list, tag, part)) return false;
    choice = tag & 31;
    return true;
}

}  // namespace

void adrbook_entry_names(int row, str& first, str& last) {
    last = adrbook::rows.get(row, adrbook::name);
    first = adrbook::rows.get(row, adrbook::first);
    if (last.empty()) {
        last = first;
        first.clear();
    }
}

void extension_names(int row, str& first, str& last) {
    last = extensions::rows.get(row, extensions::display_name);
    first = extensions::rows.get(row, extensions::first_name);
    if (last.empty()) {
        last = first;
        first.clear();
    }
}

void account_names(int account, str& first, str& last) {
    str name = account_display_name(account);
    first.clear();
    last.clear();
    std::list<str> words = str_split_list(name, ' ');
    if (words.empty()) return;
    last = words.back();
    words.pop_back();
    for (const str& w : words) {
        if (!first.empty()) first += ' ';
        first += w;
    }
}

str adrbook_display_name(int tenant, int row) {
    if (adrbook::rows.get(row, adrbook::type).equals(value_black)) return str();
    str first = adrbook::rows.get(row, adrbook::first), last = adrbook::rows.get(row, adrbook::name);
    if (first.empty() && last.empty()) return adrbook::rows.get(row, adrbook::company);
    return name_in_order(tenant, first, last);
}

str synced_contact_display_name(int tenant, int row) {
    return name_in_order(tenant, syncedcontacts::rows.get(row, syncedcontacts::first), syncedcontacts::rows.get(row, syncedcontacts::name));
}

str ldap_extension_display_name(int tenant, int row) {
    return name_in_order(tenant, extensions::rows.get(row, extensions::first_name), extensions::rows.get(row, extensions::display_name));
}

str ldap_account_display_name(int, int account) { return account_display_name(account); }

str candidate_display_name(int tenant, const directory_candidate& d) {
    switch (d.kind) {
    case candidate_account:
        return account_is_extension(d.row) ? ldap_extension_display_name(tenant, extension_row(d.row))
                                           : ldap_account_display_name(tenant, d.row);
    case candidate_adrbook: return adrbook_display_name(tenant, d.row);
    case candidate_synced: return synced_contact_display_name(tenant, d.row);
    default: return str();
    }
}

str first_email_address(const str& text) {
    for (const str& item : str_split_list(text, ';')) {
        str name, address;
        if (parse_email_address(item, name, address)) return address;
    }
    return str();
}

str ldap_entry_value(int tenant, const str& a, const directory_candidate& d) {
    if (a == "department" || a == "building" || a == "room") return str();
    if (d.kind == candidate_account) {
        int account = d.row;
        if (a == "jpegphoto") {
            for (int image : images::rows.find_all(images::user, str(account)))
                if (images::rows.get(image, images::category).equals(value_picture) &&
                    images::rows.get(image, images::resolution).equals(value_150))
                    return images::rows.get(image, images::content);
            return str();
        }
        bool extension = account_is_extension(account);
        if (a == "title") return extension ? account_setting(account, extensions::position) : str();
        if (a == "mail") return extension ? first_email_address(account_setting(account, extensions::email_address)) : str();
        if (a == "xmpp") return extension ? account_setting(account, extensions::xmpp_adr) : str();
    } else if (a == "jpegphoto") {
        return str();
    } else if (d.kind == candidate_adrbook && a == "title") {
        return str();
    } else if (d.kind == candidate_synced) {
        if (a == "sn" || a == "surname") return syncedcontacts::rows.get(d.row, syncedcontacts::name);
        if (a == "telephonenumber") return syncedcontacts::rows.get(d.row, syncedcontacts::number);
    }
    return filter_value(tenant, a, d).text;
}

bool ldap_compare_value(ldap_match_kind kind, const str& candidate_value, const str& filter_value) {
    if (kind == ldap_match_present) return !candidate_value.empty();
    str c = candidate_value.to_lower(), f = filter_value.to_lower();
    switch (kind) {
    case ldap_match_prefix: return c.left(f.length()).equals(f);
    case ldap_match_contains: return c.find(f) >= 0;
    case ldap_match_suffix: return c.length() >= f.length() ? c.right(f.length()).equals(f) : c.equals(f);
    case ldap_match_equal: return c.equals(f);
    case ldap_match_greater_or_equal: return c.compare(f) >= 0;
    case ldap_match_less_or_equal: return c.compare(f) <= 0;
    default: return false;
    }
}

bool ldap_attribute_match(tcp_connection& connection, ldap_match_kind kind, const str& attribute,
                          const str& filter_value_text, const directory_candidate& candidate) {
    attribute_value v = filter_value(connection.domain_id, attribute.to_lower(), candidate);
    return v.defined && ldap_compare_value(kind, v.text, filter_value_text);
}

bool ldap_filter_match(tcp_connection& c, unsigned char tag, const str& value, const directory_candidate& d) {
    int choice = tag & 31;
    switch (choice) {
    case 0:
    case 1: {
        str rest = value, inner;
        unsigned char inner_tag = 0;
        while (!rest.empty()) {
            if (!ber_read_element(rest, inner_tag, inner)) return false;
            bool m = ldap_filter_match(c, inner_tag, inner, d);
            if (choice == 0 && !m) return false;
            if (choice == 1 && m) return true;
        }
        return choice == 0;
    }
    case 2: {
        str rest = value, inner;
        unsigned char inner_tag = 0;
        if (!ber_read_element(rest, inner_tag, inner)) return false;
        return !ldap_filter_match(c, inner_tag, inner, d);
    }
    case 3:
    case 5:
    case 6: {
        str attribute, assertion;
        if (!read_assertion(value, attribute, assertion)) return false;
        ldap_match_kind kind = choice == 3   ? ldap_match_equal
                               : choice == 5 ? ldap_match_greater_or_equal
                                             : ldap_match_less_or_equal;
        return ldap_attribute_match(c, kind, attribute, assertion, d);
    }
    case 4: {
        str attribute, part;
        int sub = 0;
        if (!read_first_substring(value, attribute, sub, part)) return false;
        if (sub > 2) {
            // Asked for every entry of the directory, of every search.
            static const log_limit_site site{};
            if (ldap_log_wanted(3, c.domain_id))
                ldap_log_limited(site, c, 3, format_text("LDAP substring request %d", {format_arg_int(sub)}));
            return false;
        }
        if (part.empty()) return false;
        ldap_match_kind kind = sub == 0 ? ldap_match_prefix : sub == 1 ? ldap_match_contains : ldap_match_suffix;
        return ldap_attribute_match(c, kind, attribute, part, d);
    }
    case 7: return ldap_attribute_match(c, ldap_match_present, value, str(), d);
    default:
        static const log_limit_site site{};
        if (ldap_log_wanted(3, c.domain_id))
            ldap_log_limited(site, c, 3, format_text("Received LDAP request type %d", {format_arg_int(choice)}));
        return false;
    }
}

str ldap_filter_text(tcp_connection& c, unsigned char tag, const str& value) {
    int choice = tag & 31;
    switch (choice) {
    case 0:
    case 1:
    case 2: {
        str out(choice == 0 ? "(&" : choice == 1 ? "(|" : "(!");
        str rest = value, inner;
        unsigned char inner_tag = 0;
        while (!rest.empty() && ber_read_element(rest, inner_tag, inner)) {
            out += '(';
            out += ldap_filter_text(c, inner_tag, inner);
            out += ')';
        }
        out += ')';
        return out;
    }
    case 3:
    case 5:
    case 6: {
        str attribute, assertion;
        if (!read_assertion(value, attribute, assertion)) return str("???");
        const char* op = choice == 3 ? "%s=%s" : choice == 5 ? "%s>=%s" : "%s<=%s";
        return format_text(op, {format_arg_str(attribute), format_arg_str(assertion)});
    }
    case 4: {
        str attribute, part;
        int sub = 0;
        if (!read_first_substring(value, attribute, sub, part)) return str("???");
        const char* op = part.empty() || sub > 2 ? "%s=???" : sub == 0 ? "%s=%s*" : sub == 1 ? "%s=*%s*" : "%s=*%s";
        if (part.empty() || sub > 2) return format_text(op, {format_arg_str(attribute)});
        return format_text(op, {format_arg_str(attribute), format_arg_str(part)});
    }
    case 7: return format_text("%s=*", {format_arg_str(value)});
    default: return str("???");
    }
}
