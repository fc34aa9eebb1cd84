/*
 * Signs a call's numbers for the trunk. stir_shaken_sign picks a certificate row, checks that a
 * web address can be formed, loads the certificate, brings the numbers into one common form and
 * chooses the attestation. stir_shaken_identity then writes the two JSON parts, signs them and
 * assembles the header value. Each failure before that is logged for the tenant and ends with
 * false, leaving the outputs empty. The current time is read once and serves the expiry check, the
 * "iat" claim and the issue time returned to the caller.
 */
#include "calls/stir_shaken.h"
#include "calls/web_links.h"
#include "config/accounts.h"
#include "config/columns/certificates.h"
#include "config/columns/trunks.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/certificate.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/random.h"

namespace {

constexpr int one_line = 32768;

void trunk_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_trunk, level, tenant, text); }

// Global form in the trunk tenant's context without its "+".
str signed_number(int trunk, const str& user) {
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    str global = phone_number_forms::domain_trunk_global_number(tenant, trunk, user);
    // "+49301234567" becomes "49301234567"; a number that did not get a "+" stays as it is.
    return global.starts_with("+") ? global.substr(1) : global;
}

str left_padded(const str& bytes, int size) {
    // An ES256 signature holds r and s as 32 bytes each. A shorter value gets zero bytes in front,
    // and of a longer one the low-order bytes at the right end are kept.
    if (bytes.length() >= size) return bytes.right(size);
    return str('\0', size - bytes.length()) + bytes;
}

int certificate_row(int tenant) {
    // A row for the tenant's own domain name wins; the system default serves only when there is
    // none. Row 0 means that neither exists.
    int row = certificates::rows.find_first(certificates::subject, domain_name(tenant), certificates::type, str("ss-domain"));
    return row ? row : certificates::rows.find_first(certificates::type, str("ss-default"));
}

}  // namespace

int64_t certificate_days_left(const certificate& cert, uint64_t now_seconds) {
    // To the nearest second, halves up, also for a validity that has ended.
    int64_t us = usec_time::diff_us(cert.not_after_time(), usec_time::from_seconds(now_seconds)) + 500000;
    // Integer division rounds toward zero, so negative values are rounded down by hand: 1.6
    // seconds past the end is -1100000 after the half second was added, which gives -2.
    int64_t seconds = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    // This division also rounds toward zero: less than a full day on either side of the end is 0
    // days.
    return seconds / 86400;
}

str stir_shaken_identity(const str& calling, const str& called, const str& address, uint64_t issued,
                         const certificate& cert, const str& origination_id, const char* attest) {
    // The keys of both objects stand in alphabetical order without blanks, as a PASSporT needs, so
    // keep that when adding one. The format puts no quotes around a %j value and leaves them to
    // the conversion; attest goes in through plain %s, so it must be text that needs no escaping.
    str header = format_text("{\"alg\":\"ES256\",\"ppt\":\"shaken\",\"typ\":\"passport\",\"x5u\":%j}",
                             {format_arg_str(address)});
    str claims = format_text("{\"attest\":\"%s\",\"dest\":{\"tn\":[%j]},\"iat\":%u,\"orig\":{\"tn\":%j},\"origid\":%j}",
                             {format_arg_cstr(attest), format_arg_str(called), format_arg_uint64(issued),
                              format_arg_str(calling), format_arg_str(origination_id)});
    // The signature covers exactly these encoded bytes, and the same string is sent below.
    // Formatting the JSON a second time for sending could break the match.
    str signed_part = base64url_encode(header, one_line, false) + "." + base64url_encode(claims, one_line, false);
    ec_key key;
    key.set_curve(0);
    key.set_private_key(cert.ec_private_key());
    str r, s;
    key.sign(sha256_digest(signed_part), r, s);
    // The raw 64 bytes of r followed by s, not a DER structure. Without the padding, a 31-byte r
    // would shift s and spoil the signature.
    str signature = base64url_encode(left_padded(r, 32) + left_padded(s, 32), one_line, false);
    return format_text("%s.%s;info=<%s>;alg=ES256;ppt=shaken",
                       {format_arg_str(signed_part), format_arg_str(signature), format_arg_str(address)});
}

bool stir_shaken_sign(int tenant, int trunk, const str& request_uri, const str& from, const str& allowed_ani,
                      str& identity, int64_t& issued) {
    // Cleared before the first check, so no false return leaves values of an earlier call in the
    // outputs.
    identity.clear();
    issued = 0;
    int row = certificate_row(tenant);
    if (!row) {
        trunk_log(4, tenant, str("No certificate found for STIR/SHAKEN"));
        return false;
    }
    str scheme, host, port;
    web_link_address(tenant, scheme, host, port);
    // Tested even if the certificate row has an address of its own, which is read only further
    // down.
    if (host.empty()) {
        trunk_log(4, tenant, str("Cannot generate certificate path for STIR/SHAKEN certificate"));
        return false;
    }
    certificate cert;
    certificate_load_pem(cert, certificates::rows.get(row, certificates::type), certificates::rows.get(row, certificates::public_),
                         certificates::rows.get(row, certificates::private_));
    if (cert.is_empty()) {
        trunk_log(4, tenant, str("Certificate for STIR/SHAKEN missing"));
        return false;
    }
    uint64_t now = usec_time::now().seconds();
    int64_t days = certificate_days_left(cert, now);
    // Only a notice: 27 days or fewer are logged and the signing goes on.
    if (days <= 27)
        trunk_log(2, tenant,
                  format_text("STIR/SHAKEN Certificate for %s will expire in %d days",
                              {format_arg_str(certificates::rows.get(row, certificates::subject)), format_arg_int64(days)}));
    // All three numbers pass through signed_number, so the comparison below does not depend on how
    // each was written.
    str called = signed_number(trunk, sip_uri::from_text(request_uri).get_user());
    str calling = signed_number(trunk, name_addr::from_text(from).uri.get_user());
    str allowed = allowed_ani.empty() ? str() : signed_number(trunk, allowed_ani);
    // Without the test for an empty calling number, an unreadable caller and an absent allowed
    // number would be equal and earn an "A".
    const char* attest = !calling.empty() && calling == allowed ? "A" : "C";
    // Derived from the private key alone, so calls signed with the same key carry the same
    // origination id.
    str origination = format_uuid_v4(sha1_digest(cert.private_key_der()).left(16));
    str address = certificates::rows.get(row, certificates::url);
    // Without a stored address the certificate is named by its row number under the tenant's web
    // address.
    if (address.empty())
        address = format_text("%s/rest/system/certs/%d",
                              {format_arg_str(web_link_base_url(scheme, host, port)), format_arg_int(row)});
    identity = stir_shaken_identity(calling, called, address, now, cert, origination, attest);
    issued = int64_t(now);
    return true;
}
