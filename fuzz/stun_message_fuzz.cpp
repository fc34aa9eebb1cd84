// libFuzzer target: STUN datagrams as arbitrary bytes, parsed in both forms
// (the sanitizers catch any read past the datagram), checked, and the parsed
// slots built again: the rebuilt message must parse to the same slots and
// carry a valid integrity and fingerprint.
#include "core/str.h"
#include "fuzz_check.h"
#include "net/stun_message.h"
#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str bytes(reinterpret_cast<const char*>(data), int(size));
    for (bool cookie : {true, false}) {
        stun_message m = stun_message::from_bytes(bytes, cookie);
        (void)m.check_integrity(str("key"));
        (void)m.check_fingerprint();
        (void)stun_has_legacy_cookie(bytes);
        str address;
        int port = 0;
        (void)stun_extract_address(m.get(stun_mapped_address), address, port);
        if (!cookie || m.transaction_id.length() != 12) continue;
        m.set_integrity_key(str("key"));
        m.set_fingerprint();
        str built = m.to_bytes();
        stun_message back = stun_message::from_bytes(built, true);
        fuzz_require(back.check_integrity(str("key")), "rebuilt integrity");
        fuzz_require(back.check_fingerprint(), "rebuilt fingerprint");
        fuzz_require_equal(back.get(stun_username), m.get(stun_username), "username round trip");
        fuzz_require_equal(back.get(stun_xor_mapped_address), m.get(stun_xor_mapped_address), "address round trip");
    }
    return 0;
}
