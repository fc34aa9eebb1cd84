"""A SAML identity provider made of pysaml2 (Debian python3-pysaml2, signing
with xmlsec1): writes responses for the HTTP-POST binding, one per line of
the plan, as "name<TAB>base64 XML" lines on standard output.
Arguments: key, certificate, then name:audience:e-mail:lifetime-minutes:form
for each response; form is "signed" or "unsigned" (the same response with
its signature element taken out: pysaml2 makes no unsigned response without
the service provider's metadata)."""
import base64
import re
import sys

try:
    from saml2 import BINDING_HTTP_POST, saml, xmldsig
    from saml2.config import IdPConfig
    from saml2.saml import NAMEID_FORMAT_EMAILADDRESS, NameID
    from saml2.server import Server
except ImportError:
    sys.exit("FAIL: pysaml2 is missing: apt-get install python3-pysaml2 xmlsec1")


def server(key, cert, minutes):
    conf = IdPConfig()
    conf.load({
        "entityid": "https://idp.test/saml",
        "service": {"idp": {
            "endpoints": {"single_sign_on_service": [("https://idp.test/sso", BINDING_HTTP_POST)]},
            "policy": {"default": {"lifetime": {"minutes": minutes}, "name_form": saml.NAME_FORMAT_URI}}}},
        "key_file": key, "cert_file": cert, "xmlsec_binary": "/usr/bin/xmlsec1", "metadata": {},
    })
    return Server(config=conf)


servers = {}


def response(key, cert, audience, email, minutes, signed):
    idp = servers.get(minutes) or servers.setdefault(minutes, server(key, cert, minutes))
    xml = str(idp.create_authn_response(
        {"mail": [email]}, in_response_to=None, destination=audience, sp_entity_id=audience,
        name_id=NameID(format=NAMEID_FORMAT_EMAILADDRESS, text=email),
        authn={"class_ref": saml.AUTHN_PASSWORD, "authn_auth": "https://idp.test"},
        sign_response=False, sign_assertion=True,
        sign_alg=xmldsig.SIG_RSA_SHA256, digest_alg=xmldsig.DIGEST_SHA256))
    if signed:
        return xml
    unsigned = re.sub(r"<ns2:Signature .*</ns2:Signature>", "", xml, flags=re.S)
    if unsigned == xml:
        sys.exit("FAIL: no signature to take out of the response")
    return unsigned


def main():
    key, cert = sys.argv[1:3]
    for item in sys.argv[3:]:
        name, rest = item.split(":", 1)
        audience, email, minutes, form = rest.rsplit(":", 3)
        xml = response(key, cert, audience, email, int(minutes), form == "signed")
        print("%s\t%s" % (name, base64.b64encode(xml.encode()).decode()))


main()
