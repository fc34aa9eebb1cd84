// libFuzzer target: SDP bodies on arbitrary bytes: parse, look up, print, parse
// the print again: no crash, no sanitizer report, as many media sections.
#include "core/str.h"
#include "fuzz_check.h"
#include "sip/sdp.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    str text(reinterpret_cast<const char*>(data), int(size));
    sdp d = sdp::from_text(text);
    const sdp_media& audio = d.find_media("audio");
    (void)audio.is_active();
    (void)audio.attribute("rtcp");
    (void)audio.has_attribute("rtcp-mux");
    (void)audio.attributes_named("candidate");
    (void)audio.rtpmap(101);
    (void)audio.ptime();
    (void)d.payload_types("audio");
    (void)d.audio_direction();
    (void)d.attribute("group");
    (void)d.is_empty();
    str printed = d.to_text();
    sdp again = sdp::from_text(printed);
    // Fields may shift when a value was empty, but every media section stays one.
    fuzz_require(again.media.size() == d.media.size(), "media sections survive a print");
    for (sdp_media& m : d.media) m.remove_rtpmap(0);
    d.set_audio_direction(str("inactive"));
    (void)d.to_text();
    d.reset();
    return 0;
}
