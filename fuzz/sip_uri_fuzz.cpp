// libFuzzer target: SIP URIs, name-addr values and the URI escaping on arbitrary
// bytes: read, change, print, read the print again, compare.
#include "core/str.h"
#include "sip/char_classes.h"
#include "sip/name_addr.h"
#include "sip/uri.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));

    sip_uri u = sip_uri::from_text(text);
    // The comparison's result is dropped, since arbitrary text need not survive printing
    // unchanged; the point is to run the reader, the printer and the operators.
    sip_uri same = sip_uri::from_text(u.to_text());
    (void)(u == same);
    (void)u.host_port();
    (void)u.get_user();
    u.set_port(str("5080"));
    u.set_parameter(str("transport"), str("tcp"));
    // The whole input becomes a header value, so the print read back below has to carry arbitrary
    // bytes.
    u.set_header(str("subject"), text);
    sip_uri rebuilt = sip_uri::from_text(u.to_text());
    (void)(rebuilt != u);

    name_addr a = name_addr::from_text(text);
    (void)a.to_text();
    (void)a.to_text_compact();
    name_addr b = name_addr::from_text(a.to_text());
    (void)b.to_text();
    a.set_display_name(text);
    a.replace_parameter(str("expires"), text);
    (void)a.to_text();
    a.set_text(text);

    for (const char_set* cls : {&user_chars, &param_chars, &header_chars}) {
        str escaped = uri_escape(text, *cls);
        uri_unescape(escaped);
    }
    // uri_unescape changes its argument in place, hence the copy: text is still needed below.
    // Unlike the escaped strings above, raw input can hold broken percent sequences.
    str raw = text;
    uri_unescape(raw);
    (void)address_host_part(text);
    (void)address_port_part(text);
    return 0;
}
