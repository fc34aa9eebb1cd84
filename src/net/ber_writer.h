// The BER element writer that the SNMP agent and the LDAP server share: one
// identifier byte, the definite length in its shortest form, the value.
#pragma once

class str;

// Lengths below 128 in one byte; then 0x81, 0x82 or 0x84 and one, two or four
// length bytes, most significant first.
str ber_element(int tag, const str& value);
