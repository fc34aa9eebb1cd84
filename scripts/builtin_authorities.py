#!/usr/bin/python3
"""Writes src/crypto/builtin_authorities_data.cpp: the root authorities the
system trusts out of the box, taken from Debian's ca-certificates bundle
(/usr/share/ca-certificates/mozilla), in the order of the list below, and the
maker's own root (scripts/data/quilm_root_ca.pem, whose key was discarded).
Authorities of the list that the bundle lacks (expired or distrusted ones) are
left out and named on standard error. Run it again after a bundle update and
commit the output."""
import os
import sys

BUNDLE = "/usr/share/ca-certificates/mozilla"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "crypto", "builtin_authorities_data.cpp")

# (name in the list, label of the bundle file or None when the bundle has none)
AUTHORITIES = [
    ("Autoridad de Certificacion Firmaprofesional CIF A62634068", "Autoridad_de_Certificacion_Firmaprofesional_CIF_A62634068"),
    ("Chambers of Commerce Root - 2008", None),
    ("Global Chambersign Root - 2008", None),
    ("ACCVRAIZ1", "ACCVRAIZ1"),
    ("Actalis Authentication Root CA", "Actalis_Authentication_Root_CA"),
    ("AffirmTrust Commercial", "AffirmTrust_Commercial"),
    ("AffirmTrust Networking", "AffirmTrust_Networking"),
    ("AffirmTrust Premium", "AffirmTrust_Premium"),
    ("AffirmTrust Premium ECC", "AffirmTrust_Premium_ECC"),
    ("EC-ACC", None),
    ("Amazon Root CA 1", "Amazon_Root_CA_1"),
    ("Amazon Root CA 2", "Amazon_Root_CA_2"),
    ("Amazon Root CA 3", "Amazon_Root_CA_3"),
    ("Amazon Root CA 4", "Amazon_Root_CA_4"),
    ("Atos TrustedRoot 2011", "Atos_TrustedRoot_2011"),
    ("Baltimore CyberTrust Root", "Baltimore_CyberTrust_Root"),
    ("Buypass Class 2 Root CA", "Buypass_Class_2_Root_CA"),
    ("Buypass Class 3 Root CA", "Buypass_Class_3_Root_CA"),
    ("certSIGN ROOT CA", "certSIGN_ROOT_CA"),
    ("certSIGN ROOT CA G2", "certSIGN_Root_CA_G2"),
    ("CFCA EV ROOT", "CFCA_EV_ROOT"),
    ("ePKI Root Certification Authority", "ePKI_Root_Certification_Authority"),
    ("COMODO Certification Authority", "COMODO_Certification_Authority"),
    ("COMODO ECC Certification Authority", "COMODO_ECC_Certification_Authority"),
    ("COMODO RSA Certification Authority", "COMODO_RSA_Certification_Authority"),
    ("AAA Certificate Services", "Comodo_AAA_Services_root"),
    ("Cybertrust Global Root", None),
    ("D-TRUST Root Class 3 CA 2 2009", "D-TRUST_Root_Class_3_CA_2_2009"),
    ("D-TRUST Root Class 3 CA 2 EV 2009", "D-TRUST_Root_Class_3_CA_2_EV_2009"),
    ("Certigna", "Certigna"),
    ("Certigna Root CA", "Certigna_Root_CA"),
    ("DigiCert Assured ID Root CA", "DigiCert_Assured_ID_Root_CA"),
    ("DigiCert Assured ID Root G2", "DigiCert_Assured_ID_Root_G2"),
    ("DigiCert Assured ID Root G3", "DigiCert_Assured_ID_Root_G3"),
    ("DigiCert Global Root CA", "DigiCert_Global_Root_CA"),
    ("DigiCert Global Root G2", "DigiCert_Global_Root_G2"),
    ("DigiCert Global Root G3", "DigiCert_Global_Root_G3"),
    ("DigiCert High Assurance EV Root CA", "DigiCert_High_Assurance_EV_Root_CA"),
    ("DigiCert Trusted Root G4", "DigiCert_Trusted_Root_G4"),
    ("CA Disig Root R2", "CA_Disig_Root_R2"),
    ("E-Tugra Certification Authority", "E-Tugra_Certification_Authority"),
    ("emSign ECC Root CA - C3", "emSign_ECC_Root_CA_-_C3"),
    ("emSign Root CA - C1", "emSign_Root_CA_-_C1"),
    ("emSign ECC Root CA - G3", "emSign_ECC_Root_CA_-_G3"),
    ("emSign Root CA - G1", "emSign_Root_CA_-_G1"),
    ("Entrust Root Certification Authority - G2", "Entrust_Root_Certification_Authority_-_G2"),
    ("Entrust Root Certification Authority - EC1", "Entrust_Root_Certification_Authority_-_EC1"),
    ("Entrust Root Certification Authority - G4", "Entrust_Root_Certification_Authority_-_G4"),
    ("Entrust Root Certification Authority", "Entrust_Root_Certification_Authority"),
    ("Entrust.net Certification Authority (2048)", "Entrust.net_Premium_2048_Secure_Server_CA"),
    ("AC RAIZ FNMT-RCM", "AC_RAIZ_FNMT-RCM"),
    ("GeoTrust Global CA", None),
    ("GeoTrust Primary Certification Authority - G2", None),
    ("GlobalSign ECC Root CA - R4", "GlobalSign_ECC_Root_CA_-_R4"),
    ("GlobalSign ECC Root CA - R5", "GlobalSign_ECC_Root_CA_-_R5"),
    ("GlobalSign Root CA - R2", None),
    ("GlobalSign Root CA - R3", "GlobalSign_Root_CA_-_R3"),
    ("GlobalSign Root CA - R6", "GlobalSign_Root_CA_-_R6"),
    ("GlobalSign Root CA", "GlobalSign_Root_CA"),
    ("Go Daddy Root Certificate Authority - G2", "Go_Daddy_Root_Certificate_Authority_-_G2"),
    ("GTS Root R1", "GTS_Root_R1"),
    ("GTS Root R2", "GTS_Root_R2"),
    ("GTS Root R3", "GTS_Root_R3"),
    ("GTS Root R4", "GTS_Root_R4"),
    ("GDCA TrustAUTH R5 ROOT", "GDCA_TrustAUTH_R5_ROOT"),
    ("Hellenic Academic and Research Institutions ECC RootCA 2015", "Hellenic_Academic_and_Research_Institutions_ECC_RootCA_2015"),
    ("Hellenic Academic and Research Institutions RootCA 2015", "Hellenic_Academic_and_Research_Institutions_RootCA_2015"),
    ("Hellenic Academic and Research Institutions RootCA 2011", None),
    ("Hongkong Post Root CA 1", "Hongkong_Post_Root_CA_1"),
    ("Hongkong Post Root CA 3", "Hongkong_Post_Root_CA_3"),
    ("IdenTrust Commercial Root CA 1", "IdenTrust_Commercial_Root_CA_1"),
    ("IdenTrust Public Sector Root CA 1", "IdenTrust_Public_Sector_Root_CA_1"),
    ("ISRG Root X1", "ISRG_Root_X1"),
    ("Izenpe.com", "Izenpe.com"),
    ("SecureSign RootCA11", "SecureSign_RootCA11"),
    ("SZAFIR ROOT CA2", "SZAFIR_ROOT_CA2"),
    ("e-Szigno Root CA 2017", "e-Szigno_Root_CA_2017"),
    ("Microsec e-Szigno Root CA 2009", "Microsec_e-Szigno_Root_CA_2009"),
    ("Microsoft ECC Root Certificate Authority 2017", "Microsoft_ECC_Root_Certificate_Authority_2017"),
    ("Microsoft RSA Root Certificate Authority 2017", "Microsoft_RSA_Root_Certificate_Authority_2017"),
    ("NAVER Global Root Certification Authority", "NAVER_Global_Root_Certification_Authority"),
    ("NetLock Arany (Class Gold) root", "NetLock_Arany_=Class_Gold=_F\u0151tan\u00fas\u00edtv\u00e1ny"),
    ("Network Solutions Certificate Authority", None),
    ("QuoVadis Root CA 1 G3", "QuoVadis_Root_CA_1_G3"),
    ("QuoVadis Root CA 2", "QuoVadis_Root_CA_2"),
    ("QuoVadis Root CA 2 G3", "QuoVadis_Root_CA_2_G3"),
    ("QuoVadis Root CA 3", "QuoVadis_Root_CA_3"),
    ("QuoVadis Root CA 3 G3", "QuoVadis_Root_CA_3_G3"),
    ("QuoVadis Root Certification Authority", None),
    ("Security Communication RootCA2", "Security_Communication_RootCA2"),
    ("Security Communication RootCA1", "Security_Communication_Root_CA"),
    ("Secure Global CA", "Secure_Global_CA"),
    ("SecureTrust CA", "SecureTrust_CA"),
    ("Sonera Class2 CA", None),
    ("SSL.com EV Root Certification Authority ECC", "SSL.com_EV_Root_Certification_Authority_ECC"),
    ("SSL.com EV Root Certification Authority RSA R2", "SSL.com_EV_Root_Certification_Authority_RSA_R2"),
    ("SSL.com Root Certification Authority ECC", "SSL.com_Root_Certification_Authority_ECC"),
    ("SSL.com Root Certification Authority RSA", "SSL.com_Root_Certification_Authority_RSA"),
    ("Staat der Nederlanden EV Root CA", None),
    ("Staat der Nederlanden Root CA - G3", None),
    ("Starfield Class 2 Certification Authority", "Starfield_Class_2_CA"),
    ("Starfield Root Certificate Authority - G2", "Starfield_Root_Certificate_Authority_-_G2"),
    ("Starfield Services Root Certificate Authority - G2", "Starfield_Services_Root_Certificate_Authority_-_G2"),
    ("SwissSign Gold CA - G2", "SwissSign_Gold_CA_-_G2"),
    ("SwissSign Silver CA - G2", "SwissSign_Silver_CA_-_G2"),
    ("T-TeleSec GlobalRoot Class 2", "T-TeleSec_GlobalRoot_Class_2"),
    ("T-TeleSec GlobalRoot Class 3", "T-TeleSec_GlobalRoot_Class_3"),
    ("TWCA Global Root CA", "TWCA_Global_Root_CA"),
    ("TWCA Root Certification Authority", "TWCA_Root_Certification_Authority"),
    ("TeliaSonera Root CA v1", "TeliaSonera_Root_CA_v1"),
    ("Go Daddy Class 2 Certification Authority", "Go_Daddy_Class_2_CA"),
    ("USERTrust ECC Certification Authority", "USERTrust_ECC_Certification_Authority"),
    ("USERTrust RSA Certification Authority", "USERTrust_RSA_Certification_Authority"),
    ("TrustCor ECA-1", "TrustCor_ECA-1"),
    ("TrustCor RootCert CA-1", "TrustCor_RootCert_CA-1"),
    ("TrustCor RootCert CA-2", "TrustCor_RootCert_CA-2"),
    ("Trustis FPS Root CA", None),
    ("Trustwave Global Certification Authority", "Trustwave_Global_Certification_Authority"),
    ("Trustwave Global ECC P256 Certification Authority", "Trustwave_Global_ECC_P256_Certification_Authority"),
    ("Trustwave Global ECC P384 Certification Authority", "Trustwave_Global_ECC_P384_Certification_Authority"),
    ("TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1", "TUBITAK_Kamu_SM_SSL_Kok_Sertifikasi_-_Surum_1"),
    ("UCA Extended Validation Root", "UCA_Extended_Validation_Root"),
    ("UCA Global G2 Root", "UCA_Global_G2_Root"),
    ("Certum Trusted Network CA", "Certum_Trusted_Network_CA"),
    ("VeriSign Universal Root Certification Authority", None),
    ("OISTE WISeKey Global Root GB CA", "OISTE_WISeKey_Global_Root_GB_CA"),
    ("OISTE WISeKey Global Root GC CA", "OISTE_WISeKey_Global_Root_GC_CA"),
    ("XRamp Global Certification Authority", "XRamp_Global_CA_Root"),
    ("Shared Business CA 4", None),
    ("Deutsche Telekom Root CA 2", None),
]


def pem_of(path):
    with open(path, encoding="ascii") as f:
        text = f.read()
    begin = text.index("-----BEGIN CERTIFICATE-----")
    end = text.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")
    return "\r\n".join(text[begin:end].split("\n")) + "\r\n"


def literal(pem):
    return "\n".join('    "%s"' % line.replace("\r", "\\r").replace("\n", "\\n")
                     for line in pem.splitlines(keepends=True))


def main():
    if len(AUTHORITIES) != 130:
        sys.exit("the list must name 130 authorities, it names %d" % len(AUTHORITIES))
    kept, missing = [], []
    for name, label in AUTHORITIES:
        path = os.path.join(BUNDLE, (label or "") + ".crt")
        if label is None or not os.path.exists(path):
            missing.append(name)
            continue
        kept.append((name, pem_of(path)))
    maker = pem_of(os.path.join(HERE, "data", "quilm_root_ca.pem"))
    out = ["// Generated by scripts/builtin_authorities.py from Debian's ca-certificates",
           "// bundle; do not edit. Authorities of the list that the bundle lacks:"]
    out += ["//   " + name for name in missing] or ["//   none"]
    out += ['#include "crypto/builtin_authorities.h"', "", "namespace {", "",
           "const char* const roots[] = {"]
    for name, pem in kept:
        out.append("    // " + name)
        out.append(literal(pem) + ",")
    out += ["};", "", "const char* const maker_root =", literal(maker) + ";", "", "}  // namespace", "",
            "int builtin_root_count() { return int(sizeof roots / sizeof roots[0]); }", "",
            "const char* builtin_root_pem(int index) {",
            "    return index >= 0 && index < builtin_root_count() ? roots[index] : nullptr;", "}", "",
            "const char* maker_root_pem() { return maker_root; }", ""]
    with open(OUT, "w", encoding="ascii") as f:
        f.write("\n".join(out))
    print("%d authorities written, %d left out" % (len(kept), len(missing)))
    for name in missing:
        print("left out: " + name, file=sys.stderr)


main()
