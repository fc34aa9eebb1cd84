/*
 * Parses address texts into a display name and a URI, then looks the host up as a tenant's domain;
 * the result helps decide whether a number is written alone or with an "@" part. Masking edits the
 * same parsed form and writes the address back from it. No state is kept between calls.
 */
#include "sip/address_texts.h"
#include "config/account_list.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "util/timezone.h"


namespace {

int host_tenant(const sip_uri& uri) {
    str host = uri.get_host_lower();
    return host.empty() ? 0 : domain_find_by_name(host);
}

bool user_is_phone(const sip_uri& uri) { return uri.get_parameter(str("user")).equals_nocase("phone"); }

str number_at_host(int tenant, const sip_uri& uri) {
    return format_text("%s@%s", {format_arg_str(domain_display_number(tenant, uri.get_user())),
                                 format_arg_str(uri.get_host_lower())});
}

str anonymous_text(int tenant) {
    str word = dict_translate(str("usr_core_files"), str("anonymous"), domain_web_language(tenant));
    return word.empty() ? str("Unknown") : word;
}

}  // namespace

str caller_display_text(const str& address, int tenant, const str& note) {
    name_addr na = name_addr::from_text(address);
    const sip_uri& uri = na.uri;
    int own = host_tenant(uri);
    str user = uri.get_user();
    if (!na.display_name.empty()) {
        // host_tenant also gives 0 for an address without a host, so equality alone does not prove
        // a match here.
        str number = own == tenant && tenant != 0 ? domain_display_number(tenant, user) : number_at_host(tenant, uri);
        if (na.display_name == number) return na.display_name;
        return format_text("%s (%s)", {format_arg_str(na.display_name), format_arg_str(number)});
    }
    if (user.empty()) return anonymous_text(tenant);
    // A URI marked user=phone holds a phone number whatever its host, so the host is left out.
    if (user_is_phone(uri) || own == tenant) return number_with_note(domain_display_number(tenant, user), note);
    return number_at_host(tenant, uri);
}

str address_party_text(const str& address, int tenant) {
    name_addr na = name_addr::from_text(address);
    str user = na.uri.get_user();
    if (user_is_phone(na.uri) || host_tenant(na.uri) == tenant) {
        if (!user.starts_with("+")) return user;
        return phone_number_forms::domain_local_number(tenant, user);
    }
    return format_text("%s@%s", {format_arg_str(user), format_arg_str(domain_name(tenant))});
}

str address_user_part(const str& address, int) { return name_addr::from_text(address).uri.get_user(); }

str mask_number_digits(const str& address, int n) {
    if (n <= 0) return address;
    name_addr na = name_addr::from_text(address);
    str user = na.uri.get_user();
    bool plus = user.starts_with("+");
    // With n 3 a number without "+" needs at least 6 digits, so that 3 or more stay visible:
    // "123456" becomes "123XXX", "12345" is returned unchanged.
    if (!plus && !(user.length() >= n + 3 && user.is_integer())) return address;
    // A "+" number shorter than n has only what there is to hide.
    int k = n < user.length() ? n : user.length();
    str hidden('X', k);
    str tail = user.right(k);
    const str& display = na.display_name;
    // A display name that repeats the number would show what the URI hides: "Anna 123456" becomes
    // "Anna 123XXX".
    if (display.length() >= k && display.right(k) == tail) na.set_display_name(display.left(display.length() - k) + hidden);
    str masked = user.left(user.length() - k) + hidden;
    // For a tel URI the masked number is written to the host field, although get_user is what read
    // it.
    if (na.uri.get_scheme().equals_nocase("tel")) na.uri.set_host(masked);
    else na.uri.set_user(masked);
    return na.to_text_compact();
}
