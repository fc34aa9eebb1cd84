// sip_uri: one SIP, SIPS or tel URI (Request-URIs, address headers, URI texts of
// settings), kept as its text and split into unescaped parts. An unchanged value
// prints its original text; a changed one is rebuilt from the parts.
#pragma once
#include "core/str.h"
#include <vector>

// One name=value pair of a URI or header parameter list; a parameter written
// without "=" has an empty value.
struct sip_param {
    str name;
    str value;
};

// Value of the first pair whose name equals the name without regard to ASCII
// case; nullptr when there is none.
const sip_param* sip_param_find(const std::vector<sip_param>& list, const str& name);

class sip_uri {
public:
    str text;              // authoritative while changed is false
    bool changed = true;   // a part was set since the text was parsed or built
    str scheme;            // "sip", "sips", "tel", ... without the colon
    str user;              // unescaped
    str password;          // unescaped
    str host;              // as written; IPv6 keeps its brackets; a tel URI's number
    str port;              // digits; empty when absent
    std::vector<sip_param> parameters;   // unescaped, in order
    std::vector<sip_param> headers;      // after "?", unescaped, in order

    sip_uri() = default;
    static sip_uri from_text(const str& text);
    static sip_uri from_parts(const str& scheme, const str& user, const str& host, const str& port);

    void set_text(const str& text);
    void clear();

    // The text, rebuilt from the parts first when one of them was changed.
    str to_text();

    str get_scheme() const { return scheme; }
    str get_user() const;   // the number of a tel URI, else the user
    str get_password() const { return password; }
    str get_port() const { return port; }
    str get_host_lower() const;
    str host_port() const;   // lower-cased host, then ":" and the port when there is one
    bool is_empty() const;

    void set_scheme(const str& value);
    void set_user(const str& value);
    void set_host(const str& value);
    void set_port(const str& value);

    str get_parameter(const str& name) const;
    bool has_parameter(const str& name) const;
    int parameter_count() const { return int(parameters.size()); }
    void set_parameter(const str& name, const str& value);
    str get_header(const str& name) const;
    void set_header(const str& name, const str& value);

    bool operator==(const sip_uri& other) const;
    bool operator!=(const sip_uri& other) const { return !(*this == other); }

    // Splits text into the parts (the parts are replaced); text loses the
    // blanks around it. set_text is this after storing the text.
    void parse();

private:
    void rebuild();
};
