/*
 * Works out the header values of one INVITE toward a trunk. generate_trunk_headers takes one of
 * two ways: a trunk with header code gets its values from the script provider, while another trunk
 * has its template columns expanded against a map of named variables. For the second way the
 * helpers fill that one shared map in turn, and some steps read back or overwrite entries that
 * earlier ones wrote, so their order matters. The facts of the call are read once and handed to
 * the helpers. Both ways run the outbound caller-ID rules and keep the number these return.
 */
#include "calls/trunk_headers.h"
#include "calls/number_formats.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/constants.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"

// The slot itself, declared extern in the header. It is optional, and script_way, its caller here,
// is entered only for a trunk whose code column is not empty.
provider<bool(int, int, int, bool, const str&, const str&, const str&, const str&, std::map<str, str>&)>
    trunk_header_script("trunk_header_script", provider_need::optional);

namespace {

const str col_leg("leg"), col_from("from"), col_to("to"), col_trunk("trunk"), col_registrar("reg_registrar"), value_true("true"), value_false("false");

str trunk_cell(int trunk, column field) { return trunks::rows.get(trunk, field); }

str global_number(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// What every variable set of one call reads: its flags and its first leg.
struct call_facts {
    // A first_leg of 0 means that the call object names no leg; first_trunk and first_from then
    // stay empty.
    int call = 0, trunk = 0, tenant = 0;
    str glob;
    int first_leg = 0;
    bool emergency = false, fax = false, disa = false;
    str first_trunk, first_from;

    // Flags and first-leg texts are read once here and not refreshed, so an instance describes the
    // call as it was at construction.
    call_facts(int call_object, int trunk_id, int tenant_id) : call(call_object), trunk(trunk_id), tenant(tenant_id) {
        glob = trunk_cell(trunk, trunks::glob);
        emergency = cobjs.get(call, cobj_col::priority) == "911";
        str flag = cobjs.get(call, cobj_col::special_kind);
        fax = flag == "fax";
        disa = flag == "disa";
        first_leg = cobjs.get(call, cobj_col::primary_leg);
        // A non-empty first_trunk is how add_set and the from-trunk variable recognise a call that
        // came in from a trunk.
        if (first_leg > 0) {
            first_trunk = legs.get(first_leg, leg_col::trunk);
            first_from = legs.get(first_leg, leg_col::from);
        }
    }
    // Gives empty text instead of reading the table when there is no first leg, so the ppi, pai
    // and rpi sets can be built without a check at the call.
    str leg_cell(leg_field column) const { return first_leg > 0 ? legs.get(first_leg, column) : str(); }
    str in_trunk_format(const str& number) const { return trunk_number_format(trunk, glob, number); }
};

const char* flag(bool b) { return b ? "true" : "false"; }

// The five forms of one number: the trunk's, then "noplus", "nanpa", "plus"
// and "row", under the names base, base-e164, base-nanpa, base-plus, base-row.
void number_forms(header_variables& v, const call_facts& f, const char* base, const str& number) {
    str name(base);
    // The bare name follows the trunk's own glob, the suffixed names do not: a template can ask
    // for ani-plus whatever format the trunk is set to.
    v[name] = f.in_trunk_format(number);
    v[name + "-e164"] = trunk_number_format(f.trunk, str("noplus"), number);
    v[name + "-nanpa"] = trunk_number_format(f.trunk, str("nanpa"), number);
    v[name + "-plus"] = trunk_number_format(f.trunk, str("plus"), number);
    v[name + "-row"] = trunk_number_format(f.trunk, str("row"), number);
}

// reg_registrar as host and port: an IPv6 address without its brackets, the
// port after the first ":" outside them.
void registrar_parts(const str& registrar, str& host, str& port) {
    // Both outputs are cleared first, so an empty registrar or one without a port leaves no old
    // value in the caller's strings.
    host.clear();
    port.clear();
    if (registrar.empty()) return;
    const str blanks(" \t");
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket. In "[::1]:5060" the bracket is at 4, the host is the 3 characters from 1, "::1",
    // and the rest, ":5060", gives the port "5060". Without a closing bracket all after the
    // opening one is the host.
    if (registrar.at(0) == '[') {
        int close = registrar.find(']');
        host = close < 0 ? registrar.substr(1) : registrar.substr(1, close - 1);
        str rest = close < 0 ? str() : registrar.substr(close + 1);
        if (rest.starts_with(":")) port = rest.substr(1);
    } else {
        // "pbx.example.com:5070" has its colon at 15 and splits into "pbx.example.com" and "5070";
        // without a colon the whole text is the host and the port stays empty.
        int colon = registrar.find(':');
        host = colon < 0 ? registrar : registrar.left(colon);
        if (colon >= 0) port = registrar.substr(colon + 1);
    }
    host = host.trim(blanks);
    port = port.trim(blanks);
}

// Has to run before the caller-ID rules and the "to" set, because generate_trunk_headers reads
// global-uri-number back from the map for both.
void general_variables(header_variables& v, const call_facts& f, const str& destination) {
    // Braces delimit tags, so a template that needs a literal brace in its output writes {open} or
    // {close}.
    v[str("open")] = str("{");
    v[str("close")] = str("}");
    v[str("replacement")] = destination;
    sip_uri uri = sip_uri::from_text(destination);
    // The user part of the destination is first made global by the tenant's rules, and that
    // result, not the dialled text, is put into the trunk's format. Setting it back into the
    // parsed URI changes just the user, so request-uri keeps the destination's other parts, while
    // replacement is the destination untouched.
    str global = global_number(f.tenant, uri.get_user());
    v[str("global-uri-number")] = global;
    str local = f.in_trunk_format(global);
    v[str("local-uri-number")] = local;
    uri.set_user(local);
    v[str("request-uri")] = uri.to_text();
    v[str("version")] = version_string();
    str name = domain_name(f.tenant);
    v[str("domain")] = name;
    v[str("orig-ioi")] = name;
    v[str("domain-display")] = domains::rows.get(f.tenant, domains::display);
    v[str("domain-param1")] = domains::rows.get(f.tenant, domains::parm1);
    v[str("domain-param2")] = domains::rows.get(f.tenant, domains::parm2);
    v[str("domain-param3")] = domains::rows.get(f.tenant, domains::parm3);
    number_forms(v, f, "dom-ani", domains::rows.get(f.tenant, domains::ani));
}

// An account's parameters 1 to 3, and its tenant's that stand in for them.
const column account_parameters[] = {users::param1, users::param2, users::param3};
const column tenant_parameters[] = {domains::parm1, domains::parm2, domains::parm3};

void caller_variables(header_variables& v, const call_facts& f, int account) {
    str display, uri_text;
    // With a known account the caller is described from its configuration. Account 0, or an id
    // whose row is gone, falls back to the From stored with the call, and the parameters then come
    // from the tenant alone.
    if (account > 0 && users::rows.exists(account)) {
        v[str("ext-user")] = account_name(account);
        uri_text = account_sip_uri(account, 0);
        display = account_display_name(account);
        for (int i = 1; i <= 3; i++) {
            str own = users::rows.get(account, account_parameters[i - 1]);
            // Falls back for each parameter separately: an account with only param2 set gets its
            // own ext-param2 but the tenant's ext-param1 and ext-param3.
            v[str("ext-param") + str(i)] = own.empty() ? domains::rows.get(f.tenant, tenant_parameters[i - 1]) : own;
        }
        v[str("ext-epid")] = users::rows.get(account, users::epid);
    } else {
        name_addr from = name_addr::from_text(cobjs.get(f.call, cobj_col::from));
        v[str("ext-user")] = from.uri.get_user();
        uri_text = from.uri.to_text();
        display = from.display_name;
        for (int i = 1; i <= 3; i++) v[str("ext-param") + str(i)] = domains::rows.get(f.tenant, tenant_parameters[i - 1]);
    }
    v[str("ext-uri")] = uri_text;
    v[str("ext-display")] = display;
    v[str("ext")] = format_text("\"%s\" <%s>", {format_arg_str(display), format_arg_str(uri_text)});
}

// Publishes the number and name that validate_outbound_ani returned under two prefixes with equal
// values, so ext-ani-e164 and ani-e164 are the same text. The caller URI built later needs the
// "ani" entry written here.
void ani_variables(header_variables& v, const call_facts& f, const str& ani, const str& cnam) {
    for (const char* prefix : {"ext-ani", "ani"}) {
        str p(prefix);
        v[p + "-raw"] = ani;
        v[p + "-cnam"] = cnam;
        number_forms(v, f, prefix, ani);
    }
}

void trunk_variables(header_variables& v, const call_facts& f) {
    str registrar = trunk_cell(f.trunk, trunks::reg_registrar), user = trunk_cell(f.trunk, trunks::reg_user),
        display = trunk_cell(f.trunk, trunks::reg_display);
    v[str("trunk-account")] = trunk_cell(f.trunk, trunks::reg_account);
    v[str("trunk-password")] = trunk_cell(f.trunk, trunks::reg_pass);
    v[str("trunk-display")] = display;
    v[str("trunk-user")] = user;
    v[str("trunk-uuid")] = trunk_cell(f.trunk, trunks::uuid);
    v[str("trunk-outbound-proxy")] = trunk_cell(f.trunk, trunks::outbound_proxy);
    v[str("trunk-ani")] = trunk_cell(f.trunk, trunks::remote_party);
    v[str("trunk-registrar")] = registrar;
    v[str("icid-value")] = trunk_cell(f.trunk, trunks::icid);
    str host, port;
    registrar_parts(registrar, host, port);
    v[str("trunk-host")] = host;
    v[str("trunk-port")] = port;
    str uri_text, trunk_text;
    // Without a registrar there is no host to build a URI from. trunk-uri and trunk are still set,
    // but to empty text, so their tags expand to nothing instead of being copied as unknown ones.
    if (!registrar.empty()) {
        // registrar_parts took the brackets off an IPv6 address; they are put back here, since
        // "::1" with a port appended could not be told from a longer address.
        sip_uri uri = sip_uri::from_parts(str("sip"), user, host.contains(':') ? "[" + host + "]" : host, port);
        uri_text = uri.to_text();
        name_addr na = name_addr::from_uri(uri);
        na.display_name = display;
        trunk_text = na.to_text_compact();
    }
    v[str("trunk-uri")] = uri_text;
    v[str("trunk")] = trunk_text;
    // The value is the text of another tag, not an address, and no variable of that name is set in
    // this map.
    v[str("ip-address")] = str("{x-pre-adr}");
}

void call_variables(header_variables& v, const call_facts& f, bool withheld) {
    // Flags are written as the words "true" and "false" because template blocks compare text, as
    // in {if fax true}.
    v[str("from-trunk")] = str(flag(!f.first_trunk.empty()));
    v[str("from-extension")] = str(flag(f.first_leg > 0 && legs.has_value(f.first_leg, leg_col::account)));
    // An emergency overrides the special kinds: a withheld emergency call has clip "false" and
    // emergency "true", so blocks that depend on disa, fax or clip do not take effect for it.
    v[str("disa")] = str(flag(f.disa && !f.emergency));
    v[str("fax")] = str(flag(f.fax && !f.emergency));
    v[str("clip")] = str(flag(withheld && !f.emergency));
    v[str("emergency")] = str(flag(f.emergency));
    v[str("in-reply-to")] = f.leg_cell(leg_col::sip_call_id);
}

// Splits one name-addr text into variables under a prefix and builds a fresh URI from the parts.
// The -raw entries keep the user and URI as parsed, while -user and -uri carry numbers meant for
// the trunk. Empty text, as for a leg without that identity, still defines the entries, so the
// tags are known to the expander.
void add_set(const str& prefix, const str& text, header_variables& v, const call_facts& f, bool anonymous,
             const str& number, bool use_number) {
    name_addr na = name_addr::from_text(text);
    str display = na.display_name;
    str scheme = na.uri.get_scheme().empty() ? str("sip") : na.uri.get_scheme();
    str raw_user = na.uri.get_user();
    str user = f.in_trunk_format(raw_user);
    str host = na.uri.get_host_lower();
    v[prefix + "-display"] = display;
    v[prefix + "-scheme"] = scheme;
    v[prefix + "-user-raw"] = raw_user;
    v[prefix + "-user"] = user;
    v[prefix + "-host"] = host;
    v[prefix + "-hostport"] = na.uri.host_port();
    v[prefix + "-uri-raw"] = na.uri.to_text();
    if (use_number) v[prefix + "-number"] = number;
    v[prefix + "-port"] = str();
    // A call that came in from a trunk keeps presenting its first caller.
    str uri_user = use_number ? number
                   : !f.first_trunk.empty() && !(f.disa && !f.emergency)
                       ? f.in_trunk_format(name_addr::from_text(f.first_from).uri.get_user())
                       : user;
    sip_uri uri = sip_uri::from_parts(scheme, uri_user, host, str());
    uri.set_parameter(str("user"), str("phone"));
    str uri_text = uri.to_text();
    v[prefix + "-uri"] = uri_text;
    str noclip = format_text("\"%s\" <%s>", {format_arg_str(display), format_arg_str(uri_text)});
    v[prefix + "-noclip"] = noclip;
    // Anonymity changes only the bare prefix; -display, -uri and -noclip keep the caller's
    // identity, so a template decides by the tags it uses which of them is sent.
    v[prefix] = anonymous ? anonymous_from_str : noclip;
}

void location_variables(header_variables& v, const call_facts& f, int account, int location) {
    v[str("location")] = str(location ? "true" : "false");
    // With no location only the "false" flag exists and the other location tags stay unknown,
    // which the expander copies as written. A template therefore puts them inside an {if location
    // true} block.
    if (!location) return;
    for (const column& c : {locations::name, locations::comment, locations::street, locations::apartment, locations::city,
                            locations::state, locations::zip, locations::country, locations::latitude,
                            locations::longitude, locations::url})
        v[str("location-") + c.text] = locations::rows.get(location, c);
    v[str("location-callback")] = f.in_trunk_format(locations::rows.get(location, locations::callback));
    // The room belongs to the account, not to the location row, so users who share one location
    // can have different rooms.
    v[str("location-room")] = users::rows.get(account, users::room);
}

// Geolocation of an emergency call with a location; also location-geo.
str emergency_geolocation(header_variables& v, const call_facts& f, int account, int location) {
    str pidflo = trunk_cell(f.trunk, trunks::pidflo);
    // An empty setting carries the location: an emergency service without it
    // has to ask the caller where he is.
    if (pidflo == value_false) return str();
    str url = locations::rows.get(location, locations::url);
    if (url.empty()) {
        LOG_AT_WITH_DOMAIN(log_general, 1, f.tenant,
                           format_text("Could not find geolocation for emergency call from user %s",
                                       {format_arg_str(account_name(account))}));
        return str();
    }
    str room = users::rows.get(account, users::room);
    if (pidflo == "loc" && !room.empty()) {
        str value = format_text("<%s;loc=%s>", {format_arg_str(url), format_arg_str(url_encode(room))});
        v[str("location-geo")] = value;
        return value;
    }
    if (pidflo == "loc")
        LOG_AT_WITH_DOMAIN(log_general, 4, f.tenant,
                           format_text("No room information available for user %s",
                                       {format_arg_str(account_name(account))}));
    v[str("location-geo")] = url;
    return format_text("<%s>", {format_arg_str(url)});
}

void log_variables(const header_variables& v, int trunk, int tenant) {
    // The system log and the tenant's own log have separate levels, so either, both or neither may
    // want the text; the listing is built only if one does.
    bool global = log_enabled(log_trunk, 9);
    bool own = tenant > 0 && log_enabled_for_domain(log_trunk, 9, tenant);
    if (!global && !own) return;
    str lines;
    for (const auto& [name, value] : v) {
        // The trunk's password is a variable for templates but is left out of the listing.
        if (name == "trunk-password") continue;
        if (!lines.empty()) lines += ",\n";
        lines += format_text("  %j:%j", {format_arg_str(name), format_arg_str(value)});
    }
    str text = format_text("Variables for %s", {format_arg_str(trunk_cell(trunk, trunks::name))});
    str detail = "{\n" + lines + "\n}";
    if (global) log_message(log_trunk, 9, tenant, text, detail);
    if (own) log_message_for_domain(log_trunk, 9, tenant, text, detail);
}

// Gives a configured address the "sip" scheme if it has none; a scheme that is present is kept.
str uri_with_sip_scheme(const str& text) {
    sip_uri uri = sip_uri::from_text(text);
    if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
    return uri.to_text();
}

// Rewrites the stored diversion for the trunk: the host becomes the trunk's registrar and the old
// port is dropped. A user that is an alias in the tenant is replaced by that account's caller
// number in the trunk's format; without an account or a number it stays as it was.
str rfc_trunk_diversion(int call, int trunk, int tenant, const call_facts& f) {
    str stored = cobjs.get(call, cobj_col::diversion);
    if (stored.empty()) return stored;
    name_addr d = name_addr::from_text(stored);
    d.uri.set_host(trunk_cell(trunk, trunks::reg_registrar));
    d.uri.set_port(str());
    // The lookup needs the original user, so it has to come before set_user.
    int account = account_find_by_alias(tenant, d.uri.get_user());
    str ani = account ? account_ani(account) : str();
    if (!ani.empty()) d.uri.set_user(f.in_trunk_format(ani));
    return d.to_text_compact();
}

void script_way(int trunk, int tenant, int account, int call, const str& destination, bool withheld,
                const call_facts& f, trunk_header_values& out) {
    str user = sip_uri::from_text(destination).get_user();
    str number = phone_number_forms::domain_trunk_global_number(tenant, trunk, user);
    outbound_ani_request request{tenant, account, trunk, call, f.emergency, withheld};
    str ani, cnam;
    // Runs before the script because the allowed number and name are among the script's arguments.
    validate_outbound_ani(request, number, ani, cnam);
    out.allowed_ani = ani;
    std::map<str, str> headers;
    trunk_header_script(trunk, account, call, withheld, destination, ani, cnam, user, headers);
    // Maps the header names a script may return to the fields of the result. A new header for
    // scripts needs a row here, since the loop below drops names that are not in the table.
    struct target {
        const char* name;
        str trunk_header_values::*value;
    } static const targets[] = {
        {"from", &trunk_header_values::from},
        {"to", &trunk_header_values::to},
        {"p-asserted-identity", &trunk_header_values::p_asserted_identity},
        {"p-preferred-identity", &trunk_header_values::p_preferred_identity},
        {"remote-party-id", &trunk_header_values::remote_party_id},
        {"privacy", &trunk_header_values::privacy},
        {"p-charging-vector", &trunk_header_values::charging_vector},
        {"uri", &trunk_header_values::request_uri},
        {"other", &trunk_header_values::user_defined},
        {"diversion", &trunk_header_values::diversion},
        {"outbound", &trunk_header_values::outbound_proxy},
    };
    // Names match without regard to case. Should a script return both "From" and "from", the map's
    // order decides and the later one overwrites the earlier.
    for (const auto& [name, value] : headers) {
        str lower = name.to_lower();
        for (const target& t : targets)
            if (lower == t.name) out.*t.value = value;
    }
}

}  // namespace

void add_name_addr_variables(const str& prefix, const str& name_addr_text, header_variables& variables, int call,
                             int trunk, bool anonymous, const str& number, bool use_number) {
    // The tenant is not a parameter here but is taken from the trunk's own row.
    call_facts f(call, trunk, trunks::rows.get(trunk, trunks::domain).to_int());
    add_set(prefix, name_addr_text, variables, f, anonymous, number, use_number);
}

int account_location(int tenant, int account) {
    // Accepts a stored value only if it is a positive id of an existing row that belongs to this
    // tenant. An id left over from a deleted location, or one of another tenant, counts as none.
    auto qualifies = [tenant](const str& value) {
        int id = value.to_int();
        return id > 0 && locations::rows.exists(id) && locations::rows.get(id, locations::domain).to_int() == tenant ? id : 0;
    };
    // An extension whose own location does not qualify still gets the tenant's default; other
    // accounts go straight to the default.
    if (account_is_extension(account))
        if (int own = qualifies(users::rows.get(account, users::location))) return own;
    return qualifies(domains::rows.get(tenant, domains::default_location));
}

sip_uri sip_uri_from_destination(const str& text, int tenant) {
    int at = text.find('@');
    // The "@" must have something after it. "100@" has it at 3, the last position, so the whole
    // text becomes the user at the tenant's name, just as "100" does.
    if (at >= 0 && at < text.length() - 1) {
        sip_uri uri = sip_uri::from_text(text);
        if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
        return uri;
    }
    return sip_uri::from_parts(str("sip"), text, domain_name(tenant), str());
}

void generate_trunk_headers(int trunk, int tenant, int account, int call, const str& destination, bool withheld,
                            trunk_header_values& out) {
    // Starts from empty values, since an empty one means that the header is not sent and out may
    // hold those of an earlier call.
    out = trunk_header_values();
    call_facts f(call, trunk, tenant);
    if (!trunk_cell(trunk, trunks::code).empty()) {
        script_way(trunk, tenant, account, call, destination, withheld, f, out);
        return;
    }
    header_variables v;
    general_variables(v, f, destination);
    caller_variables(v, f, account);
    outbound_ani_request request{tenant, account, trunk, call, f.emergency, withheld};
    str ani, cnam;
    validate_outbound_ani(request, v[str("global-uri-number")], ani, cnam);
    out.allowed_ani = ani;
    trunk_variables(v, f);
    call_variables(v, f, withheld);
    str to_number = f.in_trunk_format(v[str("global-uri-number")]);
    // The from set reads the call's From, and the three identity sets read the first leg. Only
    // from can become anonymous, and only to gets its number handed in.
    add_set(str("from"), cobjs.get(call, cobj_col::from), v, f, withheld, str(), false);
    add_set(str("to"), cobjs.get(call, cobj_col::to), v, f, false, to_number, true);
    add_set(str("ppi"), f.leg_cell(leg_col::preferred_identity), v, f, false, str(), false);
    add_set(str("pai"), f.leg_cell(leg_col::asserted_identity), v, f, false, str(), false);
    add_set(str("rpi"), f.leg_cell(leg_col::remote_party_id), v, f, false, str(), false);
    // Saves the value add_set made, anonymous when the caller is withheld, because "from" is
    // overwritten below with the allowed number at the trunk's registrar.
    v[str("from-clip")] = v[str("from")];
    v[str("anonymous")] = dict_translate(str("usr_core_files"), str("anonymous"), domain_web_language(tenant));
    v[str("privacy-id")] = withheld ? str("id") : str();
    ani_variables(v, f, ani, cnam);
    name_addr caller;
    caller.display_name = cnam;
    // Reads the "ani" entry and so depends on ani_variables having run just before.
    caller.uri = sip_uri::from_parts(str("sip"), v[str("ani")], trunk_cell(trunk, trunks::reg_registrar), str());
    caller.uri.set_parameter(str("user"), str("phone"));
    v[str("from")] = caller.to_text();
    // The location variables must be in the map before the first template is expanded, as must
    // location-geo, which emergency_geolocation adds.
    int location = account ? account_location(tenant, account) : 0;
    location_variables(v, f, account, location);
    if (f.emergency && account) {
        if (location)
            out.geolocation = emergency_geolocation(v, f, account, location);
        else
            LOG_AT_WITH_DOMAIN(log_general, 1, tenant,
                               format_text("Could not find geolocation for emergency call from user %s",
                                           {format_arg_str(account_name(account))}));
    }
    out.from = trunk_header_from_template(trunk, v, str("\"{from-display}\" <{from-uri}>"), trunks::hf);
    out.to = trunk_header_from_template(trunk, v, str("\"{to-display}\" <{to-uri}>"), trunks::ht);
    out.p_asserted_identity = trunk_header_from_template(trunk, v, str(), trunks::hpai);
    out.p_preferred_identity = trunk_header_from_template(trunk, v, str(), trunks::hppi);
    out.remote_party_id = trunk_header_from_template(trunk, v, str(), trunks::hrpi);
    log_variables(v, trunk, tenant);
    out.privacy = expand_header_template(v, trunk_cell(trunk, trunks::hpr));
    out.charging_vector = expand_header_template(v, trunk_cell(trunk, trunks::hcv));
    str user_defined = trunk_cell(trunk, trunks::user_defined_hdr);
    if (!user_defined.empty()) out.user_defined = expand_header_template(v, user_defined);
    // Three cases: {rfc} passes the stored diversion on unchanged, {rfc-trunk} rewrites it for the
    // trunk, and other text is an ordinary template. An empty column leaves the header out.
    str hd = trunk_cell(trunk, trunks::hd);
    if (hd == "{rfc}") out.diversion = cobjs.get(call, cobj_col::diversion);
    else if (hd == "{rfc-trunk}") out.diversion = rfc_trunk_diversion(call, trunk, tenant, f);
    else if (!hd.empty()) out.diversion = trunk_header_from_template(trunk, v, str(), trunks::hd);
    str hru = trunk_cell(trunk, trunks::hru);
    // Without a template the request URI is the URI of the call's To, not the request-uri
    // variable.
    if (hru.empty()) out.request_uri = name_addr::from_text(cobjs.get(call, cobj_col::to)).uri.to_text();
    else out.request_uri = uri_with_sip_scheme(expand_header_template(v, hru));
    str proxy = trunk_cell(trunk, trunks::outbound_proxy);
    if (!proxy.empty()) out.outbound_proxy = uri_with_sip_scheme(proxy);
}
