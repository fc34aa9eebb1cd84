// libFuzzer target: received audio into the audio fax modem of a port whose
// session receives a fax. Each piece names the mode it arrives in (V.21
// frames, V.29 with HDLC or plain T.4) and carries samples, so that the
// demodulators, the HDLC receiver and the session's handlers all run on
// arbitrary lines; the session ticks and the modem sends in between.
#include "core/str.h"
#include "fax/fax_hooks.h"
#include "fax/fax_modem.h"
#include "fax/t30_session.h"
#include "fuzz_check.h"
#include <cstddef>
#include <cstdint>

namespace {

fax_modem* the_modem = nullptr;
t30_session* the_session = nullptr;

void hooks_that_take_everything() {
    fax_hooks.log_enabled = [](int, int) { return true; };
    fax_hooks.log = [](int, int, const str&, const str&) {};
    fax_hooks.progress = [](int, const str&, const str&, const str&, const str&, const str&) {};
    fax_hooks.write_chunk = [](uint32_t, const str&, const str&, const str&, bool, bool) {};
    fax_hooks.now_usec = []() { return int64_t(1000000); };
    fax_hooks.modem = [](int port) { return port == 0 ? the_modem : nullptr; };
    fax_hooks.session = [](int port) { return port == 0 ? the_session : nullptr; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144) return 0;
    hooks_that_take_everything();
    fax_modem modem;
    t30_session session;
    the_modem = &modem;
    the_session = &session;
    session.start(0, 1, str("fuzz"), str("fax-1.pdf"));
    modem.start(1, 0);
    static const fax_modem_mode modes[] = {fax_modem_mode::receive_signal, fax_modem_mode::receive_ecm,
                                           fax_modem_mode::receive_page, fax_modem_mode::send_signal};
    size_t at = 0;
    // Each piece: a mode octet (low bits the mode, high bits ticks), a
    // length octet (in samples / 2), the samples.
    while (at + 2 <= size) {
        uint8_t how = data[at];
        size_t n = size_t(data[at + 1]) * 4;
        at += 2;
        if (n > size - at) n = (size - at) & ~size_t(1);
        modem.set_mode(modes[how & 3]);
        if (modem.in_mode_4_to_6()) modem.put_audio(str(reinterpret_cast<const char*>(data + at), int(n)), false);
        at += n;
        for (int i = how >> 4; i > 0; i--) {
            (void)session.tick();
            (void)modem.get_audio(80);
        }
    }
    the_modem = nullptr;
    the_session = nullptr;
    return 0;
}
