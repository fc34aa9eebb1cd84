// The call legs through the transport: received texts go through the
// transport-level receive and the request routing into the call ports; what
// the legs send is captured where a stream connection would send it. Call
// control and the media engine are stood in through their providers: the
// admission admits from the loopback network, a new call is remembered, and
// the media side keeps an SDP and counts the commands it was given.
#include "calls/call_port_glue.h"
#include "calls/call_facts.h"
#include "calls/call_recording.h"
#include "calls/call_objects.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/media_protocol_numbers.h"
#include "core/str.h"
#include "media/port_media_state.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "core/tlv.h"
#include "media/call_port_sdp.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/media_commands_flush.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/target_resolution.h"
#include "sip/transport_receive.h"
#include "call_port_fixture.h"
#include "sip_test_util.h"
#include "tests/common/call_port_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/text_match.h"
#include "util/text.h"
#include "calls/call_records.h"
#include "tests/common/stream_connections.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace call_port_leg_test {

namespace {

using call_port_fixture::first_line;
using call_port_fixture::local_address;
using sip_test::s;

std::vector<std::string>& sent = call_port_fixture::sent_texts();
std::vector<int> offered;               // port indices of raised new calls
std::vector<leg_response> reported;
std::vector<int> dtmf_codes;            // DTMF codes posted to the media port
std::string dtmf_keys;                  // DTMF keys handed to the call
std::map<int, int> commands;            // media command -> count
std::vector<std::pair<int, std::string>> posted;   // (port index, "command:fields")
bool admit_at_once = true;
std::vector<size_t>& flushes_of_test() {
    static std::vector<size_t> f;
    return f;
}


const char* local_sdp_text =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";

void stand_in_admission(const incoming_call& info) {
    if (!admit_at_once) return;
    call_port_admit(0, str("127.0.0.0/8"), info.call_id, str(), {}, false, false, false, false, 0);
}
std::vector<std::string> offered_sources;   // their "transport:address:port" texts
void stand_in_new_call(incoming_call& info) {
    offered.push_back(info.call_id.to_int());
    offered_sources.push_back(s(info.transport));
}
void stand_in_report(int, const leg_response& r) { reported.push_back(r); }
int sdps_processed = 0;   // SDPs the media side took
int exchanges = 0;        // the peer's offers the media side judged
bool sdps_are_offers = false;   // the stand-in takes each SDP as the peer's offer
sdp_taken stand_in_process_sdp(const call_port&, call_port_offer& offer, const sdp& description,
                               const sip_message&) {
    offer.remote_sdp = description;
    if (sdps_are_offers) offer.offer_state = 1;
    sdps_processed++;
    return sdp_taken::leg;
}
offer_verdict stand_in_judge(const call_port&, call_port_offer&) {
    exchanges++;
    return offer_verdict::take;
}
void stand_in_build(const call_port&, call_port_offer& offer) {
    offer.local_sdp = sdp::from_text(str(local_sdp_text));
    offer.codecs.add(0, 0);
}
// PCMU and PCMA are the codecs the stand-in supports.
void stand_in_match(const sdp_media& media, payload_type_map& map) {
    for (const str& f : media.formats)
        if (f == "0" || f == "8") map.add(f.to_int(), f.to_int());
}
void stand_in_dtmf(int, char key) { dtmf_keys += key; }
void stand_in_command(const call_port& port, call_port_offer&, media_command command, const str& fields) {
    commands[int(command)]++;
    if (command == media_command::dtmf_digit) {
        str rest = fields;
        int type = 0;
        str value;
        while (tlv_decode_next(rest, type, value))
            if (type == int(media_field::dtmf_digit)) dtmf_codes.push_back(value.to_int());
    }
    posted.push_back({port.index, std::to_string(int(command)) + ":" + s(fields)});
}

bool logged_containing(const std::string& part) {
    for (const std::string& t : test_log::texts())
        if (t.find(part) != std::string::npos) return true;
    return false;
}

std::string header(const std::string& text, const std::string& name) {
    std::vector<std::string> m;
    return text_search(text, "(^|\r\n)" + name + ": ([^\r]*)\r\n", &m, true) ? m[2] : std::string();
}

std::string tag_of(const std::string& value) {
    size_t at = value.find(";tag=");
    return at == std::string::npos ? std::string() : value.substr(at + 5);
}

class call_port_leg_test : public call_port_fixture::stage {
protected:
    // The media engine and call control stand in through the call ports' rows.
    void SetUp() override {
        stage::SetUp();
        // The call handling answers what this area reads of calls and legs.
        call_facts_register();
        offered.clear();
        offered_sources.clear();
        reported.clear();
        dtmf_codes.clear();
        dtmf_keys.clear();
        commands.clear();
        posted.clear();
        sdps_processed = 0;
        exchanges = 0;
        sdps_are_offers = false;
        admit_at_once = true;
        stream_test::open(3, local_address(3), ip_port());
        events.row = {
            .inbound_call_authentication = stand_in_admission,
            .raise_new_call = stand_in_new_call,
            .report_leg_response = stand_in_report,
            .dtmf_process = stand_in_dtmf,
            .call_object = call_facts_port_call_object,
            .leg = call_facts_port_leg,
        };
        events.apply();
        media.row = {
            .post_command = stand_in_command,
            .build_local_sdp = stand_in_build,
            .process_sdp = stand_in_process_sdp,
            .judge_offer_codecs = stand_in_judge,
            .match_codecs = stand_in_match,
        };
        media.apply();
    }

    // A request of the caller's dialog "leg-1".
    static std::string request(const std::string& method, int cseq, const std::string& extra,
                               const std::string& to_tag = "", const std::string& body = "",
                               const std::string& branch = "") {
        std::string b = branch.empty() ? "z9hG4bK-" + method + std::to_string(cseq) : branch;
        return method + " sip:100@127.0.0.1 SIP/2.0\n"
                        "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=" + b + "\n"
                        "From: <sip:200@127.0.0.1>;tag=caller1\n"
                        "To: <sip:100@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n"
                        "Call-ID: leg-1\n"
                        "CSeq: " + std::to_string(cseq) + " " + (method == "ACK" || method == "CANCEL" ? method : method) +
               "\n"
               "Contact: <sip:200@127.0.0.1:5070;transport=tcp>\n"
               "Max-Forwards: 70\n" +
               extra + "Content-Length: " + std::to_string(sip_test::crlf(body).length()) + "\n\n" + body;
    }

    // An INVITE of the Call-ID from the address, padded with a header to that
    // many bytes on the wire (none: as it is).
    static void invite_sized(const char* address, const std::string& call_id, size_t bytes) {
        std::string text = request("INVITE", 1, bytes > 0 ? "X-Pad: \n" : "");
        text.replace(text.find("Call-ID: leg-1"), 14, "Call-ID: " + call_id);
        if (bytes > 0) {
            size_t unpadded = size_t(sip_test::crlf(text).length());
            text.insert(text.find("X-Pad: ") + 7, std::string(bytes - unpadded, 'p'));
        }
        str wire = sip_test::crlf(text);
        if (bytes > 0) {
            EXPECT_EQ(size_t(wire.length()), bytes);
        }
        deliver_sip_packet(str("tcp:7"), wire, ip_port(ip_adr_from_text(str(address)), 5070), local_address(7),
                           str("tcp"), str());
    }

    static int port_of(const std::string& call_id) {
        auto it = call_port_index.find(str(call_id.c_str()));
        return it == call_port_index.end() ? -1 : it->second;
    }

    static std::vector<std::string> sent_with(const std::string& start) {
        std::vector<std::string> out;
        for (const std::string& t : sent)
            if (t.compare(0, start.size(), start) == 0) out.push_back(t);
        return out;
    }

    // An incoming call answered 200 by the stand-in call control; the port
    // index and our To tag.
    int answered_call(std::string& our_tag) {
        receive(request("INVITE", 1, ""));
        EXPECT_EQ(offered.size(), 1u);
        if (offered.empty()) return -1;
        call_answer_record record;
        record.code = 200;
        call_port_set_code(str(offered[0]), str(), str(), str("Ok"), str(), str(), record);
        std::vector<std::string> ok = sent_with("SIP/2.0 200");
        EXPECT_EQ(ok.size(), 1u);
        if (ok.empty()) return -1;
        our_tag = tag_of(header(ok[0], "To"));
        receive(request("ACK", 1, "", our_tag));
        sent.clear();
        return offered[0];
    }
    // The leg's new offers go on to another leg of the call, not answered
    // yet: each waits for that leg.
    static void offers_wait_for_another_leg(int index) {
        int other = allocate_call_port(str("leg-other"));
        call_port_find(index)->offer.peer_port = other;
    }
};

struct refusal_case {
    const char* what;
    std::string extra;
    std::string body;
    const char* status_line;
    const char* header_name;
    const char* header_value;
};

TEST_F(call_port_leg_test, a_new_invite_is_refused_by_its_tests) {
    const std::string g723_only =
        "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 4\n";
    const std::string savp_only = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                  "m=audio 5000 RTP/SAVP 0\n"
                                  "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n";
    const refusal_case cases[] = {
        {"an extension we lack", "Require: 100rel, timer\n", "", "SIP/2.0 420 Bad Extension", "Unsupported", "timer"},
        {"no common codec", "Content-Type: application/sdp\n", g723_only, "SIP/2.0 488 Not Acceptable", "Warning",
         "305 127.0.0.1 \"Incompatible media format\""},
        {"mandatory SRTP without encrypted signalling", "Content-Type: application/sdp\n", savp_only,
         "SIP/2.0 488 Not Acceptable", "Warning", "305 127.0.0.1 \"Incompatible media format\""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        receive(request("INVITE", 1, c.extra, "", c.body));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(first_line(sent[0]), c.status_line);
        if (c.header_name) {
            EXPECT_EQ(header(sent[0], c.header_name), c.header_value);
        }
        EXPECT_TRUE(offered.empty());
    }
}

// A port counts as one of a caller not proven from its admission until its
// caller is known, a trunk found by its address holds it or it was answered
// 200; a refusal or challenge leaves it so, and so does a sender at the
// binding of the caller's registration, which anybody can send from.
TEST_F(call_port_leg_test, a_port_counts_as_unproven_until_its_caller_is_known) {
    struct row {
        const char* what;
        void (*change)(call_port&);
        bool unproven;
    } rows[] = {
        {"admitted so", [](call_port&) {}, true},
        {"never entered", [](call_port& p) { p.unproven = false; }, false},
        {"its caller passed", [](call_port& p) { p.caller_known = true; }, false},
        {"a trunk found by its address", [](call_port& p) { p.trunk_identified = true; }, false},
        {"answered 200", [](call_port& p) { p.final_status = 200; }, false},
        {"challenged 401", [](call_port& p) { p.final_status = 401; }, true},
        {"from its registration's binding",
         [](call_port& p) {
             p.caller_checked = true;
             p.caller_registered = true;
         },
         true},
    };
    for (const row& r : rows) {
        call_port port(1);
        port.unproven = true;
        r.change(port);
        EXPECT_EQ(call_port_unproven(port), r.unproven) << r.what;
    }
}

// The ports let go to the media side, which ends them.
std::set<int> released;

// Past their bound the ports of callers not proven end oldest first: each new
// one pushes the oldest out of the window, which ends as its cleanup would
// (let go to the media side); a port whose caller was vouched for stays
// however old, and so does one whose caller passed its credentials since,
// but an INVITE from a registered phone's binding takes its place among them
// like any other (anybody can send from that address and port). INVITEs of
// 8 KiB, larger than most, are bounded by the count alone: the bytes never
// end one of them first.
TEST_F(call_port_leg_test, ports_of_callers_not_proven_end_oldest_first_past_their_bound) {
    settings_store_value(setting_max_udp_invite, str("0"));
    request_routing_reset();
    unproven_call_ports_clear();
    released.clear();
    media.row.release = [](int index) { released.insert(index); };
    media.apply();
    // Admitted at once and vouched for by its address.
    invite_sized("127.0.0.1", "known", 0);
    admit_at_once = false;
    registration_index_add(registration_index_key(str("tcp"), ip_port(ip_adr_from_text(str("127.0.0.2")), 5070)),
                           str("registered-phone"));
    invite_sized("127.0.0.2", "proven", 0);
    ASSERT_GE(port_of("proven"), 0);
    call_port_find(port_of("proven"))->caller_known = true;   // as its credentials passing makes it
    invite_sized("127.0.0.2", "registered", 0);
    const int flood = unproven_call_ports_most + 5;
    for (int i = 0; i < flood; i++) invite_sized("127.0.0.3", "stranger-" + std::to_string(i), 8 << 10);
    EXPECT_EQ(unproven_call_ports_shed(), 6u);
    EXPECT_EQ(unproven_call_port_bytes(), size_t(unproven_call_ports_most) << 13);
    for (const char* kept : {"known", "proven"}) {
        ASSERT_GE(port_of(kept), 0) << kept;
        EXPECT_EQ(released.count(port_of(kept)), 0u) << kept;
    }
    ASSERT_GE(port_of("registered"), 0);
    EXPECT_EQ(released.count(port_of("registered")), 1u);
    for (int i = 0; i < flood; i++) {
        int index = port_of("stranger-" + std::to_string(i));
        ASSERT_GE(index, 0) << i;
        EXPECT_EQ(released.count(index), i < 5 ? 1u : 0u) << i;
    }
    EXPECT_TRUE(logged_containing("Call ports of callers not proven reach 2048: the oldest end before their time"));
    EXPECT_FALSE(logged_containing("Call ports of callers not proven hold"));
    registrations_clear();
    unproven_call_ports_clear();
    settings_store_value(setting_max_udp_invite, str("10"));
}

// Large INVITEs end the oldest unproven ports past the bytes of the window,
// long before the count: of 64 KiB each, 256 fit. A port whose caller passed
// its credentials since takes its room while it is among them, and never ends.
TEST_F(call_port_leg_test, large_invites_of_callers_not_proven_end_oldest_first_past_their_bytes) {
    settings_store_value(setting_max_udp_invite, str("0"));
    request_routing_reset();
    unproven_call_ports_clear();
    released.clear();
    media.row.release = [](int index) { released.insert(index); };
    media.apply();
    admit_at_once = false;
    const size_t large = 64 << 10;
    const int fit = int(unproven_call_port_bytes_most / large);
    ASSERT_EQ(fit, 256);
    invite_sized("127.0.0.3", "proven", large);
    ASSERT_GE(port_of("proven"), 0);
    call_port_find(port_of("proven"))->caller_known = true;
    const int flood = fit + 4;
    for (int i = 0; i < flood; i++) invite_sized("127.0.0.3", "stranger-" + std::to_string(i), large);
    // The proven port's entry left first, without ending it; then the four oldest strangers.
    EXPECT_EQ(unproven_call_ports_shed(), 4u);
    EXPECT_EQ(unproven_call_port_bytes(), size_t(fit) * large);
    ASSERT_GE(port_of("proven"), 0);
    EXPECT_EQ(released.count(port_of("proven")), 0u);
    for (int i = 0; i < flood; i++) {
        int index = port_of("stranger-" + std::to_string(i));
        ASSERT_GE(index, 0) << i;
        EXPECT_EQ(released.count(index), i < 4 ? 1u : 0u) << i;
    }
    EXPECT_TRUE(logged_containing(
        "Call ports of callers not proven hold 16 MiB: the oldest end before their time (1 so far)"));
    EXPECT_FALSE(logged_containing("hold 16 MiB: the oldest end before their time (2 so far)"));
    registrations_clear();
    unproven_call_ports_clear();
    settings_store_value(setting_max_udp_invite, str("10"));
}

// What the packet log of a port still unproven takes is charged to it too:
// a repeat of its INVITE, but not one after its caller passed; the charge
// leaves the window with the port.
TEST_F(call_port_leg_test, what_the_log_of_a_port_not_proven_takes_is_charged_to_it) {
    settings_store_value(setting_max_udp_invite, str("0"));
    request_routing_reset();
    unproven_call_ports_clear();
    admit_at_once = false;
    invite_sized("127.0.0.3", "talker", 1000);
    ASSERT_GE(port_of("talker"), 0);
    int index = port_of("talker");
    EXPECT_EQ(unproven_call_port_bytes(), 1000u);
    invite_sized("127.0.0.3", "talker", 4000);
    EXPECT_EQ(port_of("talker"), index);
    EXPECT_EQ(unproven_call_port_bytes(), 5000u);
    call_port_find(index)->caller_known = true;
    invite_sized("127.0.0.3", "talker", 4000);
    EXPECT_EQ(unproven_call_port_bytes(), 5000u);
    call_ports.remove(index);
    EXPECT_EQ(unproven_call_port_bytes(), 0u);
    registrations_clear();
    unproven_call_ports_clear();
    settings_store_value(setting_max_udp_invite, str("10"));
}

// A new call names where its INVITE came from: transport, address and port.
TEST_F(call_port_leg_test, a_new_call_names_its_source) {
    struct source_case {
        const char* address;
        int port;
        const char* text;
    };
    const source_case cases[] = {
        {"127.0.0.1", 5070, "tcp:127.0.0.1:5070"},
        {"127.0.0.2", 1, "tcp:127.0.0.2:1"},
        {"127.255.255.254", 65535, "tcp:127.255.255.254:65535"},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.text);
        call_ports_shutdown();
        pending_packets.clear();
        offered_sources.clear();
        str t = sip_test::crlf(request("INVITE", 1, ""));
        deliver_sip_packet(str("tcp:7"), t, ip_port(ip_adr_from_text(str(c.address)), c.port), local_address(7),
                           str("tcp"), str());
        ASSERT_EQ(offered_sources.size(), 1u);
        EXPECT_EQ(offered_sources[0], c.text);
    }
}

// The stand-in media engine takes a codec list of payload numbers as the
// codecs (the stand-in match maps PCMU and PCMA to their numbers).
void stand_in_offer_codecs(const call_port&, call_port_offer& offer, const str& names, int, codec_list_rule) {
    offer.codecs.preference.clear();
    for (const str& name : str_split(names, ' ', -1))
        if (name.is_integer()) offer.codecs.preference.push_back(name.to_int());
}

// A list an operator set is all the caller's leg takes: an offer with none of
// its codecs makes the call refused with 488, whose Warning names the
// incompatible format. A completed list, or one the offer shares a codec
// with, takes the call; an INVITE without an offer is answered with the list.
TEST_F(call_port_leg_test, an_own_codec_list_the_offer_misses_refuses_the_call) {
    const std::string pcma_only =
        "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 8\n";
    struct list_case {
        const char* list;
        codec_list_rule rule;
        bool offer;
        bool taken;
    } cases[] = {
        {"0", codec_list_rule::as_listed, true, false},
        {"0 8", codec_list_rule::as_listed, true, true},
        {"0", codec_list_rule::completed, true, true},
        {"0", codec_list_rule::as_listed, false, true},
    };
    media.row.offer_codecs = stand_in_offer_codecs;
    media.apply();
    for (const list_case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + (c.rule == codec_list_rule::as_listed ? " as listed" : " completed") +
                     (c.offer ? "" : ", no offer"));
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        offered.clear();
        receive(request("INVITE", 1, c.offer ? "Content-Type: application/sdp\n" : "", "", c.offer ? pcma_only : ""));
        ASSERT_EQ(offered.size(), 1u);
        call_port& port = *call_port_find(offered[0]);
        // As the media engine leaves a received offer.
        if (c.offer) port.offer.offer_state = 1;
        EXPECT_EQ(port_set_codecs(str(offered[0]), str(c.list), str(), 256, c.rule), c.taken);
        if (c.taken) continue;
        // Call control refuses the call with the code.
        sent.clear();
        call_answer_record record;
        record.code = 488;
        call_port_set_code(str(offered[0]), str(), str(), str("Not Acceptable"), str(), str(), record);
        std::vector<std::string> refused = sent_with("SIP/2.0 488 Not Acceptable");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(header(refused[0], "Warning"), "305 127.0.0.1 \"Incompatible media format\"");
        EXPECT_TRUE(logged_containing("No codec match"));
    }
}

// The INVITE that starts the admission goes on the same way whether the
// admission finishes at once or later: one 100, one offered call from its
// source, the refusal once, and the port keeps the INVITE for its answers.
TEST_F(call_port_leg_test, an_invite_goes_on_alike_after_an_admission_at_once_or_later) {
    std::vector<std::vector<std::string>> lines_of_runs;
    for (bool at_once : {true, false}) {
        SCOPED_TRACE(at_once ? "at once" : "later");
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        offered.clear();
        offered_sources.clear();
        admit_at_once = at_once;
        receive(request("INVITE", 1, ""));
        int index = call_port_index_by_call_id(str("leg-1"));
        ASSERT_GE(index, 0);
        if (!at_once) {
            EXPECT_TRUE(offered.empty());
            EXPECT_EQ(call_port_find(index)->admission.get().held_requests.size(), 1u);
            call_port_admit(0, str("127.0.0.0/8"), str(index), str(), {}, false, false, false, false, 0);
        }
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered_sources[0], "tcp:127.0.0.1:5070");
        EXPECT_TRUE(call_port_find(index)->admission.get().held_requests.empty());
        EXPECT_EQ(s(call_port_find(index)->last_invite_received->method), "INVITE");
        call_answer_record record;
        record.code = 404;
        call_port_set_code(str(index), str(), str(), str("Not Found"), str(), str(), record);
        std::vector<std::string> lines;
        for (const std::string& t : sent) lines.push_back(first_line(t) + " / " + header(t, "CSeq"));
        lines_of_runs.push_back(lines);
    }
    const std::vector<std::string> expected = {"SIP/2.0 100 Trying / 1 INVITE", "SIP/2.0 404 Not Found / 1 INVITE"};
    EXPECT_EQ(lines_of_runs[0], expected);
    EXPECT_EQ(lines_of_runs[1], expected);
}

// While the admission runs the requests wait; one too many drops them all,
// each answered 503 (the ACK never), and the leg ends.
TEST_F(call_port_leg_test, too_many_held_requests_are_each_refused) {
    admit_at_once = false;
    receive(request("INVITE", 1, ""));
    int index = call_port_index_by_call_id(str("leg-1"));
    ASSERT_GE(index, 0);
    std::string tag = s(call_port_find(index)->local_party.tag);
    for (int cseq = 2; cseq <= 11; cseq++) receive(request("INFO", cseq, "", tag));
    std::vector<std::string> refused = sent_with("SIP/2.0 503 Service Unavailable");
    ASSERT_EQ(refused.size(), 11u);
    EXPECT_EQ(header(refused[0], "CSeq"), "1 INVITE");
    EXPECT_EQ(header(refused[10], "CSeq"), "11 INFO");
    EXPECT_FALSE(call_port_find(index)->active);
    EXPECT_TRUE(call_port_find(index)->admission.get().held_requests.empty());
}

struct repeated_request_case {
    const char* method;
    const char* extra;
    const char* body;
    int sdps;   // SDPs taken from the request: its offer, once
    std::function<void(const call_port&)> acted_once;
};

// A retransmitted INFO, UPDATE, PRACK or BYE, after the transport forgot its
// transaction, gets the answer it got before, and the leg acts once (an
// offer is judged once). An UPDATE with an offer gets its SDP answer again;
// one without is the case only the kept answer covers. The BYE ends the
// dialog, so it comes last.
TEST_F(call_port_leg_test, a_repeated_request_gets_the_same_answer_and_acts_once) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    sdps_are_offers = true;
    const repeated_request_case cases[] = {
        {"INFO", "Content-Type: application/dtmf-relay\n", "Signal=5\nDuration=160\n", 0,
         [](const call_port&) {
             EXPECT_EQ(dtmf_codes, std::vector<int>{5});
             EXPECT_EQ(dtmf_keys, "5");
         }},
        {"UPDATE", "Content-Type: application/sdp\n",
         "v=0\no=- 1 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5002 RTP/AVP 0\n", 1, nullptr},
        {"UPDATE", "", "", 0, nullptr},
        {"PRACK", "RAck: 1 1 INVITE\n", "", 0, nullptr},
        {"BYE", "", "", 0,
         [](const call_port& port) {
             EXPECT_EQ(commands[34], 1);   // one RTCP BYE
             EXPECT_EQ(s(port.ending.get().disconnect_side), "AN");
         }},
    };
    int cseq = 2;
    for (const repeated_request_case& c : cases) {
        SCOPED_TRACE(c.method);
        sent.clear();
        sdps_processed = 0;
        exchanges = 0;
        std::string text = request(c.method, cseq, c.extra, tag, c.body);
        receive(text);
        pending_packets.clear();
        receive(text);
        std::vector<std::string> ok = sent_with("SIP/2.0 200");
        ASSERT_EQ(ok.size(), 2u);
        EXPECT_EQ(ok[0], ok[1]);
        EXPECT_EQ(header(ok[0], "CSeq"), std::to_string(cseq) + " " + c.method);
        EXPECT_EQ(exchanges, c.sdps);
        EXPECT_EQ(sdps_processed, c.sdps);
        // An offer's answer is repeated with its SDP.
        EXPECT_EQ(header(ok[0], "Content-Type") == "application/sdp", c.sdps > 0);
        if (c.acted_once) c.acted_once(*call_port_find(index));
        cseq++;
    }
}

struct dtmf_case {
    const char* signal;
    int code;
    const char* key;   // what the call hears; empty: dropped
};

// An INFO signal becomes an RFC 4733 code for the media port and, where the
// code stands for a key, that key for the call: 16 is the flash "R", the
// event A (12 to 15) reaches no call.
TEST_F(call_port_leg_test, info_signals_become_codes_and_keys) {
    std::string tag;
    ASSERT_GE(answered_call(tag), 0);
    const dtmf_case cases[] = {{"#", 11, "#"}, {"B", 13, ""}, {"x", 16, "R"}, {"*", 10, "*"}, {"7", 7, "7"}};
    int cseq = 2;
    std::vector<int> want;
    std::string keys;
    for (const dtmf_case& c : cases) {
        receive(request("INFO", cseq++, "Content-Type: application/dtmf-relay\n", tag,
                        std::string("Signal=") + c.signal + "\n"));
        want.push_back(c.code);
        keys += c.key;
    }
    EXPECT_EQ(dtmf_codes, want);
    EXPECT_EQ(dtmf_keys, keys);
}

struct info_forward_case {
    const char* what;
    std::string content_type;
    std::string body;
    const char* forwarded_type;
    const char* forwarded_body;
};

// An INFO that is not DTMF goes on to every connected leg, once each, with
// the body under its own type; a part of a multipart body under the part's.
// A connected index without a port, and the sending leg, get none.
TEST_F(call_port_leg_test, info_bodies_go_on_to_each_connected_leg) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    std::vector<int> others;
    for (const char* call_id : {"leg-2", "leg-3"}) {
        int other = allocate_call_port(str(call_id));
        call_port& from = *call_port_find(index);
        call_port& to = *call_port_find(other);
        to.local_party = from.local_party;
        to.remote_party = from.remote_party;
        to.route_sets = from.route_sets;
        to.connection_key = from.connection_key;
        to.contact_uri = from.contact_uri;
        call_port_find(index)->offer.linked_ports.insert(other);
        others.push_back(other);
    }
    // A stale index and the sending leg itself get nothing.
    call_port_find(index)->offer.linked_ports.insert(call_ports.slot_count() + 7);
    call_port_find(index)->offer.linked_ports.insert(index);
    const info_forward_case cases[] = {
        {"advice of charge", "application/vnd.etsi.aoc+xml", "<aoc/>", "application/vnd.etsi.aoc+xml", "<aoc/>"},
        {"own type", "application/x-note;v=1", "hello", "application/x-note;v=1", "hello"},
        {"typed part", "multipart/mixed;boundary=b1", "--b1\nContent-Type: application/x-note\n\nhello\n--b1--\n",
         "application/x-note", "hello"},
        {"untyped part", "multipart/mixed;boundary=b1", "--b1\n\nhello\n--b1--\n", "text/plain", "hello"},
    };
    int cseq = 2;
    for (const info_forward_case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        receive(request("INFO", cseq++, "Content-Type: " + c.content_type + "\n", tag, c.body));
        std::vector<std::string> infos = sent_with("INFO ");
        ASSERT_EQ(infos.size(), 2u);
        std::vector<std::string> call_ids;
        for (const std::string& info : infos) {
            call_ids.push_back(header(info, "Call-ID"));
            EXPECT_EQ(header(info, "Content-Type"), c.forwarded_type);
            size_t body_at = info.find("\r\n\r\n");
            ASSERT_NE(body_at, std::string::npos);
            EXPECT_EQ(info.substr(body_at + 4), c.forwarded_body);
        }
        std::sort(call_ids.begin(), call_ids.end());
        EXPECT_EQ(call_ids, (std::vector<std::string>{"leg-2", "leg-3"}));
        ASSERT_EQ(sent_with("SIP/2.0 200").size(), 1u);
    }
}

struct default_contact_case {
    const char* connection_key;
    const char* contact;
};

// A port's default contact names the transport except over UDP; one port's
// change to its contact reaches no other port.
TEST_F(call_port_leg_test, a_port_gets_the_default_contact_of_its_transport) {
    const default_contact_case cases[] = {
        {"udp:0", "sip:{x-pre-contact-adr}:{x-pre-contact-port}"},
        {"tcp:7", "sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}"},
        {"", "sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}"},
        {"udp:0", "sip:{x-pre-contact-adr}:{x-pre-contact-port}"},
        {"tls:3", "sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}"},
    };
    int n = 0;
    for (const default_contact_case& c : cases) {
        SCOPED_TRACE(c.connection_key);
        int index = allocate_call_port(str("contact-") + str(n++));
        call_port& port = *call_port_find(index);
        EXPECT_EQ(s(port.contact_uri.to_text()), "sip:{x-pre-contact-adr}:{x-pre-contact-port};transport={x-pre-trans}");
        port.connection_key = str(c.connection_key);
        port.set_trunk(str());
        EXPECT_EQ(s(port.contact_uri.to_text()), c.contact);
        port.contact_uri.set_user(str("100"));
        port.contact_uri.set_parameter(str("transport"), str("tcp"));
        port.set_trunk(str("lo"));
        EXPECT_EQ(s(port.contact_uri.to_text()), c.contact);
        port.contact_uri.set_user(str("200"));
    }
}

TEST_F(call_port_leg_test, cancel_before_the_answer_draws_200_and_487) {
    receive(request("INVITE", 1, ""));
    ASSERT_EQ(offered.size(), 1u);
    sent.clear();
    receive(request("CANCEL", 1, "", "", "", "z9hG4bK-INVITE1"));
    ASSERT_EQ(sent.size(), 2u) << (sent.empty() ? "" : sent[0]);
    EXPECT_EQ(first_line(sent[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(header(sent[0], "CSeq"), "1 CANCEL");
    EXPECT_EQ(first_line(sent[1]), "SIP/2.0 487 Request Terminated");
    EXPECT_EQ(header(sent[1], "CSeq"), "1 INVITE");
}

// The packets of the Call-ID whose message names the port.
size_t packets_of_port(const char* call_id, int index) {
    size_t n = 0;
    if (const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id)))
        for (uint32_t id : *ids)
            if (pending_packet* p = pending_packets.find(id); p && p->message->call_port_index == index) n++;
    return n;
}

// The pending final answer to the caller's INVITE, nullptr when there is none.
pending_packet* invite_answer(int index) {
    if (const std::set<uint32_t>* ids = pending_packets.ids_of(str("leg-1")))
        for (uint32_t id : *ids) {
            pending_packet* p = pending_packets.find(id);
            if (p && !p->message->is_request && p->message->cseq_method == "INVITE" && p->message->status >= 200 &&
                p->message->call_port_index == index)
                return p;
        }
    return nullptr;
}

struct invite_outcome_case {
    const char* what;
    int code;               // call control's answer; 0: the caller cancels first
    bool acked;
    const char* final_line;
};

// The final answer to an INVITE stays while its leg lives (the ring limit
// bounds it otherwise): a repetition of the INVITE is absorbed by it and an
// answer without ACK ends the call when its time is over. The leg's teardown
// takes every packet of its transactions with it, and only those.
TEST_F(call_port_leg_test, an_invite_transaction_ends_with_its_leg) {
    const invite_outcome_case cases[] = {
        {"200 and its ACK", 200, true, "SIP/2.0 200 Ok"},
        {"200 without ACK", 200, false, "SIP/2.0 200 Ok"},
        {"486 and its ACK", 486, true, "SIP/2.0 486 Busy Here"},
        {"CANCEL, 487 and its ACK", 0, true, "SIP/2.0 487 Request Terminated"},
    };
    for (const invite_outcome_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        offered.clear();
        receive(request("INVITE", 1, ""));
        ASSERT_EQ(offered.size(), 1u);
        int index = offered[0];
        // Another leg's packet under the same Call-ID is no part of this one.
        sip_message other = sip_message::make_request(str("OPTIONS"), name_addr::from_text(str("<sip:1@127.0.0.1>;tag=x")),
                                                      name_addr::from_text(str("<sip:2@127.0.0.1>")), str("leg-1"),
                                                      str("OPTIONS"));
        other.request_uri = sip_uri::from_text(str("sip:2@127.0.0.1:5070;transport=tcp"));
        other.connection_key = str("tcp:7");
        other.call_port_index = index + 1;
        send_packet(other);
        if (c.code == 0) {
            receive(request("CANCEL", 1, "", "", "", "z9hG4bK-INVITE1"));
        } else {
            call_answer_record record;
            record.code = c.code;
            call_port_set_code(str(offered[0]), str(), str(), str(c.code == 200 ? "Ok" : "Busy Here"), str(), str(),
                               record);
        }
        std::vector<std::string> finals = sent_with(c.final_line);
        ASSERT_EQ(finals.size(), 1u);
        std::string our_tag = tag_of(header(finals[0], "To"));
        ASSERT_NE(invite_answer(index), nullptr);
        // A repeated INVITE is the same transaction: no second call.
        receive(request("INVITE", 1, ""));
        EXPECT_EQ(offered.size(), 1u);
        if (c.acked) {
            receive(request("ACK", 1, "", our_tag));
            ASSERT_NE(invite_answer(index), nullptr);
            EXPECT_TRUE(invite_answer(index)->final_response);
        } else {
            pending_packet* answer = invite_answer(index);
            ASSERT_NE(answer, nullptr);
            EXPECT_FALSE(answer->final_response);
            EXPECT_TRUE(answer->timeout_timer.is_armed());
            pending_packet_timeout(int(answer->id));
            EXPECT_TRUE(logged_containing("Did not receive ACK, disconnecting call leg-1"));
            EXPECT_EQ(invite_answer(index), nullptr);
            EXPECT_EQ(sent_with("BYE ").size(), 1u);
        }
        EXPECT_GE(packets_of_port("leg-1", index), c.acked ? 1u : 0u);
        call_ports.remove(index);
        EXPECT_EQ(packets_of_port("leg-1", index), 0u);
        EXPECT_EQ(packets_of_port("leg-1", index + 1), 1u);
    }
}

struct glare_case {
    const char* peer;    // the peer's request
    const char* ours;    // our request with the outstanding offer, empty for none
    bool with_offer;     // the peer's request carries SDP
    const char* answer;
};

// Glare (RFC 3261 14.2, RFC 3311 5.2): the peer's re-INVITE or UPDATE with an
// offer while ours waits draws 491; one without an offer, or with no offer of
// ours open, is taken as usual.
TEST_F(call_port_leg_test, an_offer_while_ours_is_outstanding_draws_491) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    const glare_case cases[] = {
        {"INVITE", "INVITE", true, "SIP/2.0 491 Request Pending"},
        {"UPDATE", "INVITE", true, "SIP/2.0 491 Request Pending"},
        {"INVITE", "UPDATE", true, "SIP/2.0 491 Request Pending"},
        {"UPDATE", "UPDATE", true, "SIP/2.0 491 Request Pending"},
        {"UPDATE", "UPDATE", false, "SIP/2.0 200 Ok"},
        {"UPDATE", "", true, "SIP/2.0 200 Ok"},
    };
    call_port& port = *call_port_find(index);
    int cseq = 2;
    for (const glare_case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " against " + (*c.ours ? c.ours : "nothing") +
                     (c.with_offer ? ", with an offer" : ", without an offer"));
        sent.clear();
        port.last_invite_sent.clear();
        port.last_request_sent.clear();
        port.offer.offer_state = *c.ours ? 3 : 0;
        if (std::string(c.ours) == "INVITE") port.last_invite_sent = port.make_request(sip_method_invite);
        if (std::string(c.ours) == "UPDATE") port.last_request_sent = port.make_request(sip_method_update);
        // Each offer is a new version, so none is taken for a repeat of the last.
        std::string offer = "v=0\no=- 1 " + std::to_string(cseq) +
                            " IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 0\n";
        receive(request(c.peer, cseq, c.with_offer ? "Content-Type: application/sdp\n" : "", tag,
                        c.with_offer ? offer : ""));
        std::vector<std::string> answers = sent_with("SIP/2.0 ");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(first_line(answers[0]), c.answer);
        EXPECT_EQ(header(answers[0], "CSeq"), std::to_string(cseq) + " " + c.peer);
        cseq++;
    }
}

struct overlap_case {
    const char* first;      // the peer's offer that goes on to the other leg and waits
    const char* second;     // the peer's next offer, at once
    bool hang_up;           // our side ends the call before the first is answered
};

// One offer at a time on the dialog (RFC 3311 5.2, RFC 3261 14.2): the
// peer's offer while its own earlier one waits for the other leg's answer
// is refused 500 with a Retry-After of 0 to 10 s, and the earlier one keeps
// its own answer: once the other leg answered it, or 487 when our side ends
// the call first. Each request gets exactly one final answer.
TEST_F(call_port_leg_test, an_offer_while_the_peers_own_waits_draws_500_with_retry_after) {
    const overlap_case cases[] = {
        {"UPDATE", "INVITE", false},
        {"INVITE", "UPDATE", false},
        {"UPDATE", "UPDATE", false},
        {"UPDATE", "INVITE", true},
        {"INVITE", "UPDATE", true},
    };
    for (const overlap_case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second + (c.hang_up ? ", then our hang-up" : ""));
        call_ports_shutdown();
        offered.clear();
        std::string tag;
        int index = answered_call(tag);
        ASSERT_GE(index, 0);
        sdps_are_offers = true;
        // The other leg, offered what the peer's first offer was, has not
        // answered it.
        int other = allocate_call_port(str("leg-other"));
        call_port& port = *call_port_find(index);
        port.offer.peer_port = other;
        call_port& far = *call_port_find(other);
        far.offer.offer_state = 3;
        far.offer.reoffer.edit().forwarded_from = index;
        auto offer_of = [](int version) {
            return "v=0\no=- 1 " + std::to_string(version) +
                   " IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 0\n";
        };
        receive(request(c.first, 2, "Content-Type: application/sdp\n", tag, offer_of(2)));
        receive(request(c.second, 3, "Content-Type: application/sdp\n", tag, offer_of(3)));
        auto finals_of = [](const std::string& cseq) {
            std::vector<std::string> lines;
            for (const std::string& text : sent)
                if (text.compare(0, 8, "SIP/2.0 ") == 0 && text.compare(8, 1, "1") != 0 && header(text, "CSeq") == cseq)
                    lines.push_back(text);
            return lines;
        };
        std::string second = "3 " + std::string(c.second), first = "2 " + std::string(c.first);
        std::vector<std::string> refused = finals_of(second);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(first_line(refused[0]), "SIP/2.0 500 Server Internal Error");
        std::string retry = header(refused[0], "Retry-After");
        ASSERT_FALSE(retry.empty());
        EXPECT_GE(std::stoi(retry), 0);
        EXPECT_LE(std::stoi(retry), 10);
        EXPECT_TRUE(finals_of(first).empty()) << "the first offer waits for the other leg";
        if (c.hang_up) {
            port.hangup(str("bye"));
            std::vector<std::string> ended = finals_of(first);
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(first_line(ended[0]), "SIP/2.0 487 Request Terminated");
            EXPECT_EQ(sent_with("BYE ").size(), 1u);
        } else {
            // The other leg's answer: the first offer is answered.
            far.offer.offer_state = 2;
            port.send_media_update();
            std::vector<std::string> answered = finals_of(first);
            ASSERT_EQ(answered.size(), 1u);
            EXPECT_EQ(first_line(answered[0]), "SIP/2.0 200 Ok");
        }
        EXPECT_EQ(finals_of(second).size(), 1u);
        sent.clear();
    }
}

// The subscription a REFER made ends with the final status (RFC 3515).
TEST_F(call_port_leg_test, refer_progress_notify_ends_with_a_final_status) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    ReferResponse(str(index), str("SIP/2.0 180 Ringing"));
    ReferResponse(str(index), str("SIP/2.0 200 OK"));
    std::vector<std::string> notifies = sent_with("NOTIFY ");
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(header(notifies[0], "Subscription-State"), "active;expires=60");
    EXPECT_EQ(header(notifies[1], "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(header(notifies[1], "Event"), "refer");
    EXPECT_EQ(header(notifies[1], "Content-Type"), "message/sipfrag");
}

struct refer_sub_case {
    const char* refer_sub;   // the REFER's Refer-Sub line, empty for none
    size_t notifies;
    const char* accepted_refer_sub;   // Refer-Sub of the 202, empty for none
};

// "Refer-Sub: false" (RFC 4488) asks for the transfer without the implicit
// subscription: its 202 says so and no progress NOTIFY follows. Each REFER
// decides for itself, so one without the header notifies again.
TEST_F(call_port_leg_test, refer_sub_false_transfers_without_progress_notifies) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    const refer_sub_case cases[] = {
        {"Refer-Sub: false\n", 0, "false"},
        {"", 2, ""},
        {"Refer-Sub: true\n", 2, ""},
        {"Refer-Sub: FALSE\n", 0, "false"},
    };
    int cseq = 2;
    for (const refer_sub_case& c : cases) {
        SCOPED_TRACE(c.refer_sub);
        sent.clear();
        uint32_t refer_cseq = uint32_t(cseq);
        receive(request("REFER", cseq++, "Refer-To: <sip:204@127.0.0.1>\n" + std::string(c.refer_sub), tag));
        ReferResponse(str(index), refer_cseq, 202, str("Accepted"));
        ReferResponse(str(index), str("SIP/2.0 180 Ringing"));
        ReferResponse(str(index), str("SIP/2.0 200 OK"));
        std::vector<std::string> accepted = sent_with("SIP/2.0 202");
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(header(accepted[0], "CSeq"), std::to_string(refer_cseq) + " REFER");
        EXPECT_EQ(header(accepted[0], "Refer-Sub"), c.accepted_refer_sub);
        EXPECT_EQ(sent_with("NOTIFY ").size(), c.notifies);
    }
}

struct record_info_case {
    const char* what;
    const char* record;   // the INFO's Record line, empty for none
    bool took_effect;     // what the recording control answers
    const char* asked;    // the value it was asked, empty when not asked
    const char* confirmed;   // Record of the 200, empty for none
};

bool record_takes_effect = false;
std::vector<std::string> record_asked;
bool stand_in_record(int, const str& value) {
    record_asked.push_back(s(value));
    return record_takes_effect;
}

// The phone shows a recording from the Record header of the INFO's 200: a
// command that took no effect is answered without it.
TEST_F(call_port_leg_test, a_record_info_is_confirmed_only_when_it_took_effect) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    const record_info_case cases[] = {
        {"started nothing", "Record: on\n", false, "on", ""},
        {"started", "Record: on\n", true, "on", "on"},
        {"stopped", "Record: off\n", true, "off", "off"},
        {"no command", "", true, "", ""},
    };
    events.row.recording_control = stand_in_record;
    events.apply();
    int cseq = 2;
    for (const record_info_case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        record_asked.clear();
        record_takes_effect = c.took_effect;
        receive(request("INFO", cseq++, c.record, tag));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(first_line(sent[0]), "SIP/2.0 200 Ok");
        EXPECT_EQ(header(sent[0], "Record"), c.confirmed);
        EXPECT_EQ(record_asked, *c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    }
    // The call's own record command: no leg names this port, so nothing
    // starts and the 200 carries no Record.
    events.row.recording_control = port_record_request;
    events.apply();
    sent.clear();
    receive(request("INFO", cseq++, "Record: on\n", tag));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(first_line(sent[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(header(sent[0], "Record"), "");
}

struct send_refer_case {
    const char* what;
    bool by_call_id;
    const char* refer_to;
};

// A REFER we send goes in the leg's dialog: to the peer's contact with both
// tags, the next CSeq of ours, and the Refer-To as given, escaped Replaces
// included.
TEST_F(call_port_leg_test, a_sent_refer_goes_in_the_dialog_with_its_refer_to) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    const send_refer_case cases[] = {
        {"by index", false, "<sip:204@127.0.0.1>"},
        {"by Call-ID, with Replaces", true, "<sip:204@127.0.0.1?Replaces=c2%40pbx%3Bto-tag%3Da%3Bfrom-tag%3Db>"},
    };
    std::vector<long> cseqs;
    for (const send_refer_case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        port_send_refer(c.by_call_id ? str("leg-1") : str(index), str(c.refer_to));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(first_line(sent[0]), "REFER sip:200@127.0.0.1:5070;transport=tcp SIP/2.0");
        EXPECT_EQ(header(sent[0], "Refer-To"), c.refer_to);
        EXPECT_EQ(header(sent[0], "Call-ID"), "leg-1");
        EXPECT_EQ(tag_of(header(sent[0], "From")), tag);
        EXPECT_EQ(tag_of(header(sent[0], "To")), "caller1");
        EXPECT_FALSE(header(sent[0], "Contact").empty());
        std::string cseq = header(sent[0], "CSeq");
        ASSERT_NE(cseq.find(" REFER"), std::string::npos) << cseq;
        cseqs.push_back(std::stol(cseq));
    }
    EXPECT_EQ(cseqs[1], cseqs[0] + 1);
    sent.clear();
    port_send_refer(str("nobody@pbx"), str("<sip:204@127.0.0.1>"));
    EXPECT_TRUE(sent.empty());
}

TEST_F(call_port_leg_test, hangup_of_an_answered_leg_sends_bye_once) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    call_port& port = *call_port_find(index);
    port.ending.edit().reason = str("Q.850;cause=16");
    port.hangup(str("bye"));
    port.hangup(str("bye"));
    port.hangup(str("bye"));
    std::vector<std::string> byes = sent_with("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(header(byes[0], "Reason"), "Q.850;cause=16");
    EXPECT_EQ(tag_of(header(byes[0], "To")), "caller1");
    EXPECT_EQ(s(port.ending.get().end_reason), "forced_cleanup");
    EXPECT_TRUE(port.response_missing);
    EXPECT_TRUE(port.cleanup_timer.is_armed());
    EXPECT_TRUE(logged_containing("30 seconds callback set for force cleanup"));
    EXPECT_TRUE(logged_containing("Port was already in state forced_cleanup"));
}

TEST_F(call_port_leg_test, hangup_of_a_ringing_incoming_leg_sends_its_code) {
    receive(request("INVITE", 1, ""));
    ASSERT_EQ(offered.size(), 1u);
    call_port& port = *call_port_find(offered[0]);
    port.state_code = 486;
    port.state_reason = str("Busy Here");
    sent.clear();
    port.hangup(str("bye"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(first_line(sent[0]), "SIP/2.0 486 Busy Here");
    EXPECT_EQ(s(port.ending.get().end_reason), "reject");
}

// The lines of refused calls that name their caller.
std::vector<std::string> refusal_lines() {
    std::vector<std::string> out;
    for (const std::string& t : test_log::texts())
        if (t.find("Call from ") != std::string::npos) out.push_back(t);
    return out;
}

// A call of a caller the port knows (here one admitted by its network) that
// call control refuses is logged once, with its caller, address, callee and
// the cause given or the answer's reason; a cancelled call, a redirect and
// a refused re-offer are no refusals of a call, and a sender the port does
// not know is refused without such a line.
TEST_F(call_port_leg_test, a_refused_call_of_a_known_caller_is_logged_once) {
    struct logged_case {
        const char* what;
        int code;
        const char* reason;
        const char* cause;
        const char* line;   // the text after "Port N: "; empty: none
    } cases[] = {
        {"a refusal", 404, "Not Found", "",
         "Call from 200@127.0.0.1 (127.0.0.1:5070) to 100 refused: 404 Not Found"},
        {"a refusal with its cause", 503, "Service Unavailable", "too many calls in the tenant",
         "Call from 200@127.0.0.1 (127.0.0.1:5070) to 100 refused: 503 too many calls in the tenant"},
        {"a redirect", 302, "Moved Temporarily", "", ""},
    };
    for (const logged_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        pending_packets.clear();
        offered.clear();
        log_clear();
        receive(request("INVITE", 1, ""));
        ASSERT_EQ(offered.size(), 1u);
        incoming_call call;
        call.call_id = str(offered[0]);
        if (*c.cause) call.note_refusal(str(c.cause));
        call_answer_record record;
        record.code = c.code;
        // Twice: the port's answer is final, the second changes nothing.
        for (int i = 0; i < 2; i++)
            call_port_set_code(str(offered[0]), str(), str(), str(c.reason), str(), str(), record);
        std::vector<std::string> expected;
        if (*c.line) expected.push_back("Port " + std::to_string(offered[0]) + ": " + c.line);
        EXPECT_EQ(refusal_lines(), expected);
    }

    SCOPED_TRACE("cancelled, a refused re-offer, an unknown sender");
    call_ports_shutdown();
    pending_packets.clear();
    offered.clear();
    log_clear();
    receive(request("INVITE", 1, ""));
    sent.clear();
    receive(request("CANCEL", 1, "", "", "", "z9hG4bK-INVITE1"));
    ASSERT_EQ(sent.size(), 2u) << (sent.empty() ? "" : sent[0]);
    EXPECT_EQ(first_line(sent[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(first_line(sent[1]), "SIP/2.0 487 Request Terminated");
    std::string tag;
    call_ports_shutdown();
    pending_packets.clear();
    offered.clear();
    sent.clear();
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    // A re-offer without an offer after the first: the port refuses it.
    receive(request("INVITE", 2, "", tag));
    std::vector<std::string> refused = sent_with("SIP/2.0 488 Not Acceptable Here");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(header(refused[0], "CSeq"), "2 INVITE");
    // Refused before its admission, from no registration.
    call_ports_shutdown();
    pending_packets.clear();
    log_limit_clear();
    receive(request("INVITE", 1, "Content-Type: application/sdp\n", "",
                    "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5000 RTP/AVP 4\n"));
    EXPECT_TRUE(logged_containing("No codec match"));
    EXPECT_EQ(refusal_lines(), std::vector<std::string>());
}

// The media side's own taking of an offer, counted.
int offers_taken = 0;
sdp_taken counted_process_sdp(const call_port& port, call_port_offer& offer, const sdp& description,
                              const sip_message& message) {
    offers_taken++;
    return process_sdp(port, offer, description, message);
}

struct refused_offer_case {
    const char* what;
    std::string body;
    int code;            // the code call control answers with
    int taken;           // times the media side takes the offer
    int offer_lines;     // "Received SDP offer" lines of the port
    int ptime_lines;     // "Set packet length" lines of the port
};

// A refused call's INVITE is replayed for its final answer; its offer was
// taken when the INVITE was first deferred. The port keeps the state and
// writes the lines of taking it twice, whether it takes it again or not.
TEST_F(call_port_leg_test, a_refused_offer_is_taken_again_only_where_that_does_more) {
    const std::string plain = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                              "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    const std::string ptime = plain + "a=ptime:30\n";
    // Keys offered beside plain RTP: mandatory SRTP over this unencrypted
    // signalling would be refused before the call is offered.
    const std::string keyed = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                              "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n";
    const std::string held = "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\n"
                             "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    const refused_offer_case cases[] = {
        {"a plain offer, refused", plain, 404, 1, 2, 0},
        {"a plain offer, busy", plain, 486, 1, 2, 0},
        {"a packet length", ptime, 404, 2, 2, 2},
        {"keys", keyed, 404, 2, 2, 0},
        {"an offer on hold", held, 404, 2, 2, 0},
    };
    media.row.process_sdp = counted_process_sdp;
    media.apply();
    log_set_level(log_sip, str("7"));
    for (const refused_offer_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        pending_packets.clear();
        log_clear();
        sent.clear();
        offered.clear();
        offers_taken = 0;
        receive(request("INVITE", 1, "Content-Type: application/sdp\n", "", c.body));
        ASSERT_EQ(offered.size(), 1u);
        call_port& port = *call_port_find(offered[0]);
        sdp offer = port.offer.remote_sdp;
        ip_port rtp = media_state_of(port).audio_rtp;
        call_answer_record record;
        record.code = c.code;
        call_port_set_code(str(offered[0]), str(), str(), str("Refused"), str(), str(), record);
        std::vector<std::string> finals = sent_with("SIP/2.0 " + std::to_string(c.code) + " Refused");
        EXPECT_EQ(finals.size(), 1u);
        EXPECT_EQ(offers_taken, c.taken);
        EXPECT_EQ(port.offer.offer_state, 1);
        EXPECT_FALSE(port.offer.provisional_sdp);
        EXPECT_TRUE(port.offer.remote_sdp == offer);
        EXPECT_EQ(s(media_state_of(port).audio_rtp.to_text()), s(rtp.to_text()));
        EXPECT_FALSE(port.offer.media_port_open);
        int offer_lines = 0, ptime_lines = 0;
        for (const std::string& t : test_log::texts()) {
            if (t.find("Received SDP offer") != std::string::npos) offer_lines++;
            if (t.find("Set packet length to 30") != std::string::npos) ptime_lines++;
        }
        EXPECT_EQ(offer_lines, c.offer_lines);
        EXPECT_EQ(ptime_lines, c.ptime_lines);
    }
    log_set_level(log_sip, str("0"));
    media.row.process_sdp = stand_in_process_sdp;
    media.apply();
}

// The peer's BYE ended the dialog: our hang-up sends nothing.
TEST_F(call_port_leg_test, hangup_after_the_peers_bye_sends_nothing) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    receive(request("BYE", 2, "", tag));
    sent.clear();
    call_port_find(index)->hangup(str("bye"));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logged_containing("Call aready disconnected AN"));
}

// A re-INVITE and a BYE of the dialog that cross (RFC 3261 15.1.2, 12.2.2):
// the re-INVITE still waiting when the BYE comes ends with 487, one that
// comes after the BYE gets 481, as does any later request. Each INVITE gets
// one final answer, and its ACK nothing.
struct crossing_case {
    const char* what;
    bool invite_first;
    const char* invite_final;
    size_t tryings;           // 100s for the INVITE
};

TEST_F(call_port_leg_test, a_re_invite_crossing_a_bye_gets_its_final_answer) {
    const crossing_case cases[] = {
        {"the BYE ends the waiting re-INVITE", true, "SIP/2.0 487 Request Terminated", 1},
        {"a re-INVITE after the BYE", false, "SIP/2.0 481 Call/Transaction Does Not Exist", 0},
    };
    for (const crossing_case& c : cases) {
        SCOPED_TRACE(c.what);
        call_ports_shutdown();
        offered.clear();
        std::string tag;
        int index = answered_call(tag);
        ASSERT_GE(index, 0);
        offers_wait_for_another_leg(index);
        int invite_cseq = c.invite_first ? 2 : 3, bye_cseq = c.invite_first ? 3 : 2;
        std::string reinvite = request("INVITE", invite_cseq, "Content-Type: application/sdp\n", tag,
                                       std::string(local_sdp_text));
        // The answers sent for the INVITE (first lines) and for the BYE.
        auto answers = [](const std::string& cseq) {
            std::vector<std::string> lines;
            for (const std::string& text : sent)
                if (text.compare(0, 8, "SIP/2.0 ") == 0 && header(text, "CSeq") == cseq) lines.push_back(first_line(text));
            return lines;
        };
        std::string invite_of = std::to_string(invite_cseq) + " INVITE";
        if (c.invite_first) receive(reinvite);
        receive(request("BYE", bye_cseq, "", tag));
        if (!c.invite_first) receive(reinvite);
        EXPECT_EQ(answers(std::to_string(bye_cseq) + " BYE"), std::vector<std::string>{"SIP/2.0 200 Ok"});
        std::vector<std::string> got = answers(invite_of);
        std::vector<std::string> expected(c.tryings, "SIP/2.0 100 Trying");
        expected.push_back(c.invite_final);
        EXPECT_EQ(got, expected);
        // The ACK ends the transaction and is answered by nothing.
        size_t before = sent.size();
        receive(request("ACK", invite_cseq, "", tag));
        EXPECT_EQ(sent.size(), before);
        receive(request("INFO", 5, "", tag));
        EXPECT_EQ(answers("5 INFO"), std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"});
        sent.clear();
    }
}

// A re-INVITE refused (the other leg refused the offer passed on to it)
// leaves the call as it was: the ACK of the refusal ends nothing.
TEST_F(call_port_leg_test, the_ack_of_a_refused_re_invite_keeps_the_call) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    offers_wait_for_another_leg(index);
    receive(request("INVITE", 2, "Content-Type: application/sdp\n", tag, std::string(local_sdp_text)));
    call_port_find(index)->send_invite_response(488, str("Not Acceptable Here"), nullptr);
    ASSERT_EQ(sent_with("SIP/2.0 488").size(), 1u);
    receive(request("ACK", 2, "", tag));
    call_port* port = call_port_find(index);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->active);
    sent.clear();
    receive(request("INFO", 3, "", tag));
    EXPECT_EQ(sent_with("SIP/2.0 200").size(), 1u);
}

// An answer that may change the formats of an established call writes out
// the media commands batched so far before it leaves, so that the RTP thread
// no longer relays in the old formats once the peer holds the answer; a
// call's first answer, and an answer without a body, keep them batched.
TEST_F(call_port_leg_test, an_answer_on_an_established_dialog_flushes_the_media_commands_first) {
    // What had been sent at each flush.
    media_commands_flush.provide([] { flushes_of_test().push_back(sent.size()); });
    flushes_of_test().clear();
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    offers_wait_for_another_leg(index);
    EXPECT_TRUE(flushes_of_test().empty()) << "the first answer flushed";
    receive(request("INVITE", 2, "Content-Type: application/sdp\n", tag, std::string(local_sdp_text)));
    size_t before = sent.size();
    sdp answer = sdp::from_text(str(local_sdp_text));
    call_port_find(index)->send_invite_response(200, str("OK"), &answer);
    ASSERT_EQ(sent_with("SIP/2.0 200").size(), 1u);
    ASSERT_EQ(flushes_of_test().size(), 1u);
    EXPECT_EQ(flushes_of_test()[0], before) << "flushed after the answer went";
    receive(request("ACK", 2, "", tag));
    receive(request("INVITE", 3, "", tag));
    call_port_find(index)->send_invite_response(488, str("Not Acceptable Here"), nullptr);
    EXPECT_EQ(flushes_of_test().size(), 1u) << "an answer without a body flushed";
    media_commands_flush.provide(nullptr);
}

// ---- legs we call out on ----

class outbound_leg_test : public call_port_leg_test {
protected:
    int index = -1;
    std::string branch;

    // A leg to 127.0.0.1:5070 over stream connection 7 that sent its INVITE.
    void start_leg(const char* target = "<sip:300@127.0.0.1:5070;transport=tcp>") {
        index = allocate_call_port(str("out-1"));
        call_port& port = *call_port_find(index);
        port.local_party = name_addr::from_text(str("<sip:100@127.0.0.1>;tag=ours1"));
        port.remote_party = name_addr::from_text(str("<sip:300@127.0.0.1>"));
        port.connection_key = str("tcp:7");
        port.set_target({name_addr::from_text(str(target))}, str(), str());
        port.set_state_code(100, str("Trying"));
        std::vector<std::string> invites = sent_with("INVITE ");
        ASSERT_EQ(invites.size(), 1u);
        std::string via = header(invites[0], "Via");
        branch = via.substr(via.find("branch=") + 7);
        branch = branch.substr(0, branch.find(';'));
        sent.clear();
    }
    int invite_cseq() const { return int(call_port_find(index)->invite_cseq); }
    std::string response(int code, const std::string& reason, const std::string& tag, const std::string& extra = "",
                         int cseq = -1, const std::string& method = "INVITE") const {
        return "SIP/2.0 " + std::to_string(code) + " " + reason + "\n"
               "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=" + branch + "\n"
               "From: <sip:100@127.0.0.1>;tag=ours1\n"
               "To: <sip:300@127.0.0.1>" + (tag.empty() ? "" : ";tag=" + tag) + "\n"
               "Call-ID: out-1\n"
               "CSeq: " + std::to_string(cseq < 0 ? invite_cseq() : cseq) + " " + method + "\n"
               "Contact: <sip:300@127.0.0.1:5070;transport=tcp>\n" + extra + "Content-Length: 0\n\n";
    }
};

TEST_F(outbound_leg_test, a_reliable_183_is_pracked_with_its_rack) {
    start_leg();
    receive(response(183, "Session Progress", "far1", "Require: 100rel\nRSeq: 1\n"));
    std::vector<std::string> pracks = sent_with("PRACK ");
    ASSERT_EQ(pracks.size(), 1u);
    EXPECT_EQ(header(pracks[0], "RAck"), "1 " + std::to_string(invite_cseq()) + " INVITE");
}

// RFC 3261 13.2.2.4: every repetition of the 2xx draws the ACK again; call
// control hears of the answer once. Within the transaction the transport
// sends the very ACK it kept; past it the leg knows the text and acks anew.
TEST_F(outbound_leg_test, a_repeated_200_is_acked_again_and_reported_once) {
    for (bool transport_forgot : {false, true}) {
        SCOPED_TRACE(transport_forgot ? "past the transaction" : "within the transaction");
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        reported.clear();
        start_leg();
        std::string ok = response(200, "OK", "far1");
        receive(ok);
        if (transport_forgot) pending_packets.clear();
        receive(ok);
        receive(ok);
        std::vector<std::string> acks = sent_with("ACK ");
        ASSERT_EQ(acks.size(), 3u);
        for (const std::string& ack : acks) {
            EXPECT_EQ(header(ack, "CSeq"), std::to_string(invite_cseq()) + " ACK");
            EXPECT_EQ(tag_of(header(ack, "To")), "far1");
        }
        if (!transport_forgot) { EXPECT_EQ(acks[1], acks[0]); }
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].code, 200);
    }
}

// RFC 3261 13.2.2.4: the 2xx of another fork is acknowledged and ended; the
// leg keeps the dialog it was answered in.
TEST_F(outbound_leg_test, a_forked_200_gets_ack_and_bye_and_the_dialog_stays) {
    start_leg();
    receive(response(200, "OK", "far1"));
    sent.clear();
    receive(response(200, "OK", "far2"));
    std::vector<std::string> acks = sent_with("ACK ");
    std::vector<std::string> byes = sent_with("BYE ");
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(tag_of(header(acks[0], "To")), "far2");
    EXPECT_EQ(tag_of(header(byes[0], "To")), "far2");
    EXPECT_EQ(s(call_port_find(index)->remote_party.tag), "far1");
    EXPECT_EQ(reported.size(), 1u);
}

// The first INVITE's offer carries an SDES key unless the phone refused one.
const char* keyed_sdp_text =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/SAVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw|2^31\r\n"
    "a=sendrecv\r\n";
void stand_in_build_keyed(const call_port&, call_port_offer& offer) {
    offer.local_sdp = sdp::from_text(str(offer.sdes_refused ? local_sdp_text : keyed_sdp_text));
    offer.codecs.add(0, 0);
}

// A phone that takes no SRTP refuses the SDES offer with 488 (or 415): the
// leg calls it again with plain RTP, in a new INVITE of its own, and only a
// second refusal reaches call control. A leg that must carry SRTP, a trunk's
// (whose keys its media profile demands), an offer without keys and other
// refusals end as before.
TEST_F(outbound_leg_test, a_refused_sdes_offer_goes_again_with_rtp) {
    struct refusal_case {
        const char* label;
        int code;
        bool trunk;
        bool required;
        bool keyed;
        bool again;
    } cases[] = {
        {"488", 488, false, false, true, true},
        {"415", 415, false, false, true, true},
        {"486", 486, false, false, true, false},
        {"488 to an offer without keys", 488, false, false, false, false},
        {"488 with SRTP required", 488, false, true, true, false},
        {"488 from a trunk", 488, true, false, true, false},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        reported.clear();
        log_clear();
        media.row.build_local_sdp = c.keyed ? stand_in_build_keyed : stand_in_build;
        media.apply();
        start_leg();
        media.row.build_local_sdp = stand_in_build;
        media.apply();
        call_port& port = *call_port_find(index);
        if (c.trunk) port.trunk_id = str("5");
        port.srtp_required = c.required;
        int first = invite_cseq();
        const char* reason = c.code == 486 ? "Busy Here" : c.code == 415 ? "Unsupported Media Type" : "Not Acceptable Here";
        receive(response(c.code, reason, "far1"));
        ASSERT_EQ(sent_with("ACK ").size(), 1u);
        EXPECT_EQ(tag_of(header(sent_with("ACK ")[0], "To")), "far1");
        std::vector<std::string> invites = sent_with("INVITE ");
        if (!c.again) {
            EXPECT_TRUE(invites.empty());
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].code, c.code);
            continue;
        }
        ASSERT_EQ(invites.size(), 1u);
        EXPECT_TRUE(reported.empty());
        EXPECT_TRUE(logged_containing("SRTP offer refused with " + std::to_string(c.code) + ", calling again with RTP"));
        EXPECT_EQ(invites[0].find("a=crypto:"), std::string::npos);
        EXPECT_NE(invites[0].find("m=audio 4000 RTP/AVP 0"), std::string::npos);
        EXPECT_TRUE(tag_of(header(invites[0], "To")).empty());
        EXPECT_GT(invite_cseq(), first);
        EXPECT_TRUE(port.offer.sdes_refused);
        // The second refusal is the leg's answer.
        std::string via = header(invites[0], "Via");
        branch = via.substr(via.find("branch=") + 7);
        branch = branch.substr(0, branch.find(';'));
        sent.clear();
        receive(response(c.code, reason, "far2"));
        EXPECT_TRUE(sent_with("INVITE ").empty());
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].code, c.code);
    }
}

// A redirect to another host sends the INVITE there without the credentials
// that were given for the first destination.
TEST_F(outbound_leg_test, a_redirect_to_another_host_drops_the_credentials) {
    start_leg();
    call_port& port = *call_port_find(index);
    port.follow_redirect = true;
    port.credentials.push_back(sip_credential{str("100"), str("secret")});
    receive(response(302, "Moved Temporarily", "far1", "")
                .replace(response(302, "Moved Temporarily", "far1", "").find("Contact: <sip:300@127.0.0.1:5070"),
                         std::string("Contact: <sip:300@127.0.0.1:5070").size(), "Contact: <sip:301@127.0.0.3:5070"));
    std::vector<std::string> invites = sent_with("INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].substr(0, invites[0].find(' ', 7)), "INVITE sip:301@127.0.0.3:5070;transport=tcp");
    EXPECT_TRUE(port.credentials.empty());
    EXPECT_TRUE(header(invites[0], "Authorization").empty());
    EXPECT_TRUE(reported.empty());
}

// Our re-INVITE or UPDATE met the peer's offer (491): it is sent again as a
// new transaction after the RFC 3261 14.1 wait (we placed the call, so 2.1 to
// 4 s), and the call stays.
TEST_F(outbound_leg_test, a_491_to_our_offer_keeps_the_call_and_retries) {
    for (const char* method : {"INVITE", "UPDATE"}) {
        SCOPED_TRACE(method);
        call_ports_shutdown();
        pending_packets.clear();
        sent.clear();
        reported.clear();
        start_leg();
        receive(response(200, "OK", "far1"));
        call_port& port = *call_port_find(index);
        port.state_code = 200;
        // The peer allows UPDATE and the system uses it, or the offer goes by re-INVITE.
        bool update = std::string(method) == "UPDATE";
        port.offer.peer_update = update;
        settings_store_value(setting_support_update, str(update ? "true" : "false"));
        port.offer.local_sdp = sdp::from_text(str(local_sdp_text));
        sent.clear();
        port.send_media_update();
        std::vector<std::string> offers = sent_with(std::string(method) + " ");
        ASSERT_EQ(offers.size(), 1u);
        ASSERT_EQ(sent.size(), 1u);
        std::string via = header(offers[0], "Via");
        branch = via.substr(via.find("branch=") + 7);
        branch = branch.substr(0, branch.find(';'));
        long cseq = std::stol(header(offers[0], "CSeq"));
        reported.clear();
        receive(response(491, "Request Pending", "far1", "", int(cseq), method));
        ASSERT_TRUE(port.glare_timer.is_armed());
        int32_t wait = port.glare_timer.edit().seconds_until_due(scheduler_now());
        EXPECT_GE(wait, 2);
        EXPECT_LE(wait, 4);
        EXPECT_TRUE(reported.empty());
        EXPECT_FALSE(port.hangup_pending);
        EXPECT_TRUE(sent_with("BYE ").empty());
        // The wait over, the offer goes again.
        sent.clear();
        call_port_glare_retry(str(unsigned(port.generation)), index);
        std::vector<std::string> again = sent_with(std::string(method) + " ");
        ASSERT_EQ(again.size(), 1u);
        EXPECT_GT(std::stol(header(again[0], "CSeq")), cseq);
        EXPECT_TRUE(header(again[0], "Content-Type") == "application/sdp");
    }
    settings_store_value(setting_support_update, str("false"));
}

TEST_F(outbound_leg_test, hangup_before_any_answer_sends_cancel) {
    start_leg();
    call_port& port = *call_port_find(index);
    port.completed_elsewhere = true;
    port.hangup(str("timeout"));
    std::vector<std::string> cancels = sent_with("CANCEL ");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(tag_of(header(cancels[0], "To")).empty());
    EXPECT_EQ(header(cancels[0], "CSeq"), std::to_string(invite_cseq()) + " CANCEL");
    EXPECT_EQ(header(cancels[0], "Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
    EXPECT_EQ(s(port.ending.get().end_reason), "cancel");
}

}  // namespace

namespace {

// A key names the port of that index first, else the port of that Call-ID.
std::vector<std::string> call_object_lines;   // "<call object>:<text>"
void stand_in_call_object_log(int call_object, int, int, int, const str& text, const str&) {
    call_object_lines.push_back(std::to_string(call_object) + ":" + s(text));
}

// A new port's line goes to the system log while the media log takes level 6,
// and to the call object a leg of the same index still names, whatever the
// log takes.
TEST_F(call_port_leg_test, a_new_port_s_line_goes_where_it_is_wanted) {
    cobj_log.provide(stand_in_call_object_log);
    struct row {
        const char* media_level;
        bool leg_names_index;
        bool in_log;
        bool in_call_object;
    } rows[] = {{"6", false, true, false}, {"5", false, false, false}, {"0", true, false, true}, {"9", true, false, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.media_level) + (r.leg_names_index ? " leg" : ""));
        log_set_level(log_media, str(r.media_level));
        log_message(log_app, 1, 0, str(r.media_level));
        log_clear();
        call_object_lines.clear();
        // The next index: the one freed by the port made and removed here.
        int probe = allocate_call_port(str("probe"));
        call_ports.remove(probe);
        int leg = 0;
        if (r.leg_names_index) {
            leg = legs.new_row();
            legs.set(leg, leg_col::port_key, str(probe));
            legs.set(leg, leg_col::call, 77);
        }
        call_object_lines.clear();
        log_clear();
        int index = allocate_call_port(str("new-port"));
        ASSERT_EQ(index, probe);
        std::string line = "Allocating port for SIP Call-ID new-port";
        EXPECT_EQ(test_log::logged(line), r.in_log);
        EXPECT_EQ(call_object_lines == std::vector<std::string>{"77:" + line}, r.in_call_object);
        call_ports.remove(index);
        if (leg) legs.delete_row(leg);
    }
    cobj_log.provide(nullptr);
    log_set_level(log_media, str("9"));
}

TEST_F(call_port_leg_test, a_key_is_an_index_first_then_a_call_id) {
    int by_digits = allocate_call_port(str("17"));
    int other = allocate_call_port(str("x@pbx"));
    EXPECT_EQ(lookup_index(str(other)), other);
    EXPECT_EQ(lookup_index(str("x@pbx")), other);
    // "17" is no port index here: the Call-ID map has it.
    EXPECT_EQ(lookup_index(str("17")), by_digits);
    EXPECT_EQ(lookup_index(str("nobody@pbx")), -1);
    EXPECT_TRUE(test_log::logged("lookup_index error: Call port index is -1 for nobody@pbx"));
}

struct missing_leg_case {
    int code;
    const char* line;   // nullptr: nothing logged
};

TEST_F(call_port_leg_test, setting_the_code_of_a_gone_leg_only_logs) {
    const missing_leg_case cases[] = {
        {486, "Call leg already terminated (call-id=gone@pbx, code=486)"},
        {302, nullptr},
        {180, "Not setting dialog state of non-existing call port (call-id=gone@pbx)"},
    };
    for (const missing_leg_case& c : cases) {
        SCOPED_TRACE(c.code);
        size_t before = test_log::texts().size();
        call_answer_record record;
        record.code = c.code;
        EXPECT_EQ(call_port_set_code(str("gone@pbx"), str(), str(), str(), str(), str(), record), c.code);
        std::vector<std::string> after = test_log::texts();
        bool found = false;
        for (size_t i = before; i < after.size(); i++) found |= c.line && after[i] == c.line;
        if (c.line) {
            EXPECT_TRUE(found);
        } else {
            for (size_t i = before; i < after.size(); i++)
                EXPECT_EQ(after[i].find("call-id=gone@pbx"), std::string::npos) << after[i];
        }
    }
}

}  // namespace

namespace {

std::string fields(std::initializer_list<std::pair<int, const char*>> items) {
    std::string out;
    for (const auto& [code, value] : items) out += s(tlv_encode(code, str(value)));
    return out;
}

struct media_operation_case {
    const char* what;
    std::function<void(const str& key, const str& other)> run;
    int command;
    std::string fields;
};

// Each media operation of a leg posts one command, numbered as the media
// thread reads it, with its fields in order; a key without a port posts none.
// Recordings start whatever the disk's free share (the free-space refusal has
// its own test).
struct free_space_check_off {
    free_space_check_off() { ctrl_write_setting(setting_min_file_sys, str()); }
    ~free_space_check_off() { ctrl_write_setting(setting_min_file_sys, str("25")); }
};

TEST_F(call_port_leg_test, media_operations_post_their_command) {
    free_space_check_off space;
    int index = allocate_call_port(str("media-1"));
    int other = allocate_call_port(str("media-2"));
    std::string o = std::to_string(other);
    const media_operation_case cases[] = {
        {"mute", [](const str& k, const str&) { call_port_mute(k, true); }, 19, fields({{78, "true"}})},
        {"conference mute", [](const str& k, const str&) { call_port_conference_mute(k, false); }, 31,
         fields({{78, "false"}})},
        {"fax tone", [](const str& k, const str&) { call_port_detect_fax_tone(k, true); }, 2, fields({{3, "true"}})},
        // A trunk's DTMF mode reaches the media port with the leg's codecs.
        {"dtmf mode", [](const str& k, const str&) { port_set_codecs(k, str(), str("false"), 256); }, 2,
         fields({{43, "false"}})},
        {"stop media", [](const str& k, const str&) { call_port_stop_media(k); }, 10, ""},
        {"play rate", [](const str& k, const str&) { call_port_set_play_rate(k, -2); }, 26, fields({{128, "-2"}})},
        {"tape", [](const str& k, const str&) { call_port_set_tape(k, str("tape"), str("rec/b.wav")); }, 18,
         fields({{57, "tape"}, {48, "rec/b.wav"}})},
        {"fax data", [](const str& k, const str&) { call_port_send_fax_data(k, str("ab"), 2); }, 24,
         fields({{66, "ab"}, {142, "2"}})},
        {"destinations",
         [](const str& k, const str& other_key) {
             call_port_set_destinations(k, {other_key, str("gone@pbx")}, {str("media-2")});
         },
         14, fields({{13, o.c_str()}, {137, o.c_str()}})},
        {"listeners", [](const str& k, const str&) { call_port_set_listeners(k, {str("7")}, {str("x"), str("8")}); },
         13, fields({{13, "7"}, {137, "8"}})},
        {"background",
         [](const str& k, const str&) {
             background_sound sound;
             sound.step = -512;
             sound.target = 0;
             call_port_play_background(k, sound);
         },
         27, fields({{74, "-512"}, {75, "0"}, {163, ""}})},
        {"local recording",
         [](const str& k, const str&) {
             recording_request r;
             r.target = str("rec/a.wav");
             r.stream = str("call");
             r.max_seconds = 3600;
             call_port_start_recording(k, r);
         },
         17, fields({{57, "call"}, {104, "rec/a.wav"}, {28, "ulaw"}, {44, "3600"}, {19, "false"}})},
        {"recording in gsm",
         [](const str& k, const str&) {
             recording_request r;
             r.target = str("rec/a.wav");
             r.stream = str("call");
             r.format = str("true");
             r.append = true;
             call_port_start_recording(k, r);
         },
         17, fields({{57, "call"}, {104, "rec/a.wav"}, {28, "gsm"}, {44, "0"}, {19, "true"}})},
        {"recording ends",
         [](const str& k, const str&) {
             recording_request r;
             r.stream = str("call");
             call_port_start_recording(k, r);
         },
         17, fields({{57, "call"}})},
    };
    for (const media_operation_case& c : cases) {
        SCOPED_TRACE(c.what);
        posted.clear();
        c.run(str(index), str(o.c_str()));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].first, index);
        EXPECT_EQ(posted[0].second, std::to_string(c.command) + ":" + c.fields);
        posted.clear();
        c.run(str("gone@pbx"), str(o.c_str()));
        EXPECT_TRUE(posted.empty());
    }
    // No DTMF mode: the media port keeps its own.
    port_set_codecs(str(index), str(), str(), 256);
    EXPECT_TRUE(posted.empty());
}

// An answer takes the port into its conference; an answer without one takes
// it out only when it was in one (or its media state was copied), as a media
// port starts in none.
TEST_F(call_port_leg_test, answers_send_a_conference_only_to_join_or_leave) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    struct step {
        const char* conference;
        bool posted;   // a conference command (port_conference 48, conference_accepted 32) goes
    } steps[] = {{"", false}, {"12", true}, {"12", true}, {"", true}, {"", false}};
    for (const step& st : steps) {
        SCOPED_TRACE(st.conference);
        posted.clear();
        call_answer_record record;
        record.code = 200;
        call_port_set_code(str(index), str(), str(st.conference), str("Ok"), str(), str(), record);
        std::vector<std::string> joins;
        for (const auto& p : posted)
            if (p.first == index && p.second.rfind("28:", 0) == 0) joins.push_back(p.second.substr(3));
        if (!st.posted) {
            EXPECT_TRUE(joins.empty());
        } else {
            ASSERT_EQ(joins.size(), 1u);
            EXPECT_EQ(joins[0], fields({{48, st.conference}, {32, "false"}}));
        }
    }
}

// A prompt plays on every leg of the list that still has a port; an
// announcement of a recording plays to the leg and its linked legs.
TEST_F(call_port_leg_test, prompts_play_on_the_legs_that_are_left) {
    free_space_check_off space;
    int a = allocate_call_port(str("play-1"));
    int b = allocate_call_port(str("play-2"));
    play_request play;
    play.prompt = str("$a/hello.wav");
    play.loop = true;
    call_ports_play(play, {str(a), str("gone@pbx"), str("play-2")});
    std::string expected = "25:" + fields({{93, "$a/hello.wav"}, {94, "false"}, {95, "true"}, {92, "false"}, {128, "1"}});
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], std::make_pair(a, expected));
    EXPECT_EQ(posted[1], std::make_pair(b, expected));

    posted.clear();
    call_port_find(a)->offer.linked_ports = {b};
    recording_request r;
    r.stream = str("call");
    r.target = str("rec/c.wav");
    r.announcement = str("$a/recorded.wav");
    call_port_start_recording(str(a), r);
    std::string announce = "25:" + fields({{93, "$a/recorded.wav"}, {94, "true"}});
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], std::make_pair(a, announce));
    EXPECT_EQ(posted[1], std::make_pair(b, announce));
    EXPECT_EQ(posted[2].second.substr(0, 3), "17:");
}

}  // namespace

namespace {

// A "trunk:" target records through a leg of its own: a new port whose
// registration is ":rec:", listening to the recorded leg.
TEST_F(call_port_leg_test, a_recording_server_target_gets_a_listening_leg) {
    int recorded = allocate_call_port(str("recorded-1"));
    call_port& port = *call_port_find(recorded);
    port.local_party = name_addr::from_text(str("<sip:100@pbx.test>;tag=l1"));
    port.remote_party = name_addr::from_text(str("<sip:200@pbx.test>;tag=r1"));
    recording_request r;
    r.target = str("trunk:127.0.0.1:5070;transport=tcp");
    r.stream = str("siprec");
    call_port_start_recording(str("recorded-1"), r);
    ASSERT_EQ(call_port_find(recorded)->monitoring_ports.get().size(), 1u);
    int leg = *call_port_find(recorded)->monitoring_ports.get().begin();
    const call_port* made = call_port_find(leg);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(s(made->registration), ":rec:");
    EXPECT_EQ(s(made->local_party.uri.get_user()), "200");
    EXPECT_EQ(s(made->remote_party.uri.get_user()), "100");
    bool listens = false;
    for (const auto& [index, text] : posted)
        listens |= index == recorded && text == "13:" + fields({{13, std::to_string(leg).c_str()}});
    EXPECT_TRUE(listens);
}

}  // namespace

namespace {

// A "sip:" recording server learns the session: the recording leg's INVITE
// carries the SDP and the metadata naming the recorded leg and the one it is
// linked to, in port order.
TEST_F(call_port_leg_test, a_sip_recording_server_gets_the_session_metadata) {
    int recorded = allocate_call_port(str("recorded-1"));
    int other = allocate_call_port(str("other-1"));
    call_port& port = *call_port_find(recorded);
    port.local_party = name_addr::from_text(str("<sip:100@pbx.test>;tag=l1"));
    port.remote_party = name_addr::from_text(str("\"Ann & Bob\" <sip:200@pbx.test>;tag=r1"));
    port.offer.linked_ports.insert(other);
    call_port_find(other)->remote_party = name_addr::from_text(str("<sip:300@pbx.test>;tag=r2"));
    recording_request r;
    r.target = str("sip:srs@127.0.0.1:5070");
    r.stream = str("siprec");
    call_port_start_recording(str("recorded-1"), r);
    ASSERT_EQ(call_port_find(recorded)->monitoring_ports.get().size(), 1u);
    const call_port* made = call_port_find(*call_port_find(recorded)->monitoring_ports.get().begin());
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->siprec.get().present());
    EXPECT_EQ(made->siprec.get().session.session_id, made->call_id);
    // The INVITE as the transport keeps it for retransmission.
    const std::set<uint32_t>* ids = pending_packets.ids_of(made->call_id);
    ASSERT_NE(ids, nullptr);
    sip_message invite;
    for (uint32_t id : *ids)
        if (pending_packets.find(id)->message->method == sip_method_invite) invite = *pending_packets.find(id)->message;
    ASSERT_EQ(invite.body_parts.size(), 2u);
    EXPECT_EQ(s(invite.body_parts[0].content_type), "application/sdp");
    EXPECT_EQ(s(invite.body_parts[1].content_type), "application/rs-metadata+xml");
    std::string xml = s(invite.body_parts[1].contents.at(0));
    size_t first = xml.find("<participant participant_id=\"recorded-1\">\n"
                            "    <nameID aor=\"sip:200@pbx.test\"><name>Ann &amp; Bob</name></nameID>");
    size_t second = xml.find("<participant participant_id=\"other-1\">\n"
                             "    <nameID aor=\"sip:300@pbx.test\"><name></name></nameID>");
    EXPECT_NE(first, std::string::npos) << xml;
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(xml.find("<session session_id=\"" + s(made->call_id) + "\">"), std::string::npos);
    EXPECT_TRUE(text_search(xml, "<start-time>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</start-time>"));
    // Only the recording leg holds a session; the recorded one holds the monitor.
    EXPECT_FALSE(call_port_find(recorded)->siprec.is_made());
    EXPECT_FALSE(call_port_find(other)->monitoring_ports.is_made());
    EXPECT_FALSE(made->sent_headers.is_made());
}

// The groups a port keeps out of its own block, none of which a plain call needs.
void expect_no_rare_group(const call_port& p) {
    EXPECT_FALSE(p.sent_headers.is_made());
    EXPECT_FALSE(p.siprec.is_made());
    EXPECT_FALSE(p.offer.security.is_made());
    EXPECT_FALSE(p.offer.other_media.is_made());
    EXPECT_FALSE(media_state_of(p).transcript.is_made());
    EXPECT_FALSE(p.own_auth.is_made());
    EXPECT_FALSE(p.ending.is_made());
    EXPECT_FALSE(p.monitoring_ports.is_made());
    EXPECT_FALSE(p.pracked.is_made());
    EXPECT_FALSE(p.glare_timer.is_made());
    EXPECT_FALSE(p.abs_timer.is_made());
}

// The answer of the far end to the leg's INVITE, from its own lines.
std::string answer_to(const std::string& invite, int code, const std::string& reason) {
    return "SIP/2.0 " + std::to_string(code) + " " + reason + "\n"
           "Via: " + header(invite, "Via") + "\n"
           "From: " + header(invite, "From") + "\n"
           "To: " + header(invite, "To") + ";tag=far9\n"
           "Call-ID: " + header(invite, "Call-ID") + "\n"
           "CSeq: " + header(invite, "CSeq") + "\n"
           "Contact: <sip:101@127.0.0.1:5070;transport=tcp>\n"
           "Content-Length: 0\n\n";
}

// A leg to a registered phone as the ringing of an extension places it.
outbound_leg phone_leg() {
    outbound_leg leg;
    leg.call_id = str("phone-1");
    leg.destinations = str("<sip:101@127.0.0.1:5070;transport=tcp>");
    leg.from = str("\"Ann\" <sip:100@pbx.test>");
    leg.to = str("<sip:101@pbx.test>");
    leg.connection_id = str("tcp:7");
    leg.credentials = {{str("101"), str("secret")}};
    return leg;
}

const char* const identity_header_names[] = {"P-Asserted-Identity", "P-Preferred-Identity", "Remote-Party-ID",
                                             "Privacy", "P-Charging-Vector", "Referred-By", "Diversion", "X-Group",
                                             "X-SPAM-Score", "Geolocation", "Identity", "In-Reply-To", "X-Plain"};

// A plain call leaves the rare groups unmade on both legs: the incoming leg,
// answered and acknowledged, makes only its admission; the leg to a phone
// makes none, and its requests carry none of those headers.
TEST_F(call_port_leg_test, a_plain_call_makes_none_of_the_rare_groups) {
    std::string tag;
    int inbound = answered_call(tag);
    ASSERT_GE(inbound, 0);
    const call_port& in = *call_port_find(inbound);
    expect_no_rare_group(in);
    EXPECT_TRUE(in.admission.is_made());
    EXPECT_FALSE(in.cancel_timer.is_made());
    EXPECT_FALSE(in.cleanup_timer.is_made());

    int outbound = call_port_create_outbound(phone_leg());
    std::vector<std::string> invites = sent_with("INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    receive(answer_to(invites[0], 200, "OK"));
    std::vector<std::string> acks = sent_with("ACK ");
    ASSERT_EQ(acks.size(), 1u);
    const call_port& out = *call_port_find(outbound);
    EXPECT_FALSE(out.connect_time.is_zero()) << "answered";
    expect_no_rare_group(out);
    EXPECT_FALSE(out.admission.is_made());
    EXPECT_FALSE(out.cleanup_timer.is_made());
    EXPECT_FALSE(out.cancel_timer.is_armed());
    for (const char* name : identity_header_names) {
        EXPECT_EQ(header(invites[0], name), "") << name;
        EXPECT_EQ(header(acks[0], name), "") << name;
    }
}

// The number of the Call-ID's pending packets; each message of a plain call
// must leave its rare fields unmade.
size_t plain_packets(const char* call_id) {
    size_t n = 0;
    if (const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id)))
        for (uint32_t id : *ids) {
            const sip_message& m = *pending_packets.find(id)->message;
            EXPECT_FALSE(m.rare_group.is_made()) << call_id << ": " << s(m.method) << " " << m.status << " "
                                                 << s(m.cseq_method);
            n++;
        }
    return n;
}

// Neither the pending packets of a plain call (the INVITEs, their answers,
// the ACK, the BYE) nor the answers its ports keep make a message's rare
// fields.
TEST_F(call_port_leg_test, a_plain_call_s_messages_leave_their_rare_fields_unmade) {
    std::string tag;
    int inbound = answered_call(tag);
    ASSERT_GE(inbound, 0);
    EXPECT_GT(plain_packets("leg-1"), 0u);

    int outbound = call_port_create_outbound(phone_leg());
    std::vector<std::string> invites = sent_with("INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_GT(plain_packets("phone-1"), 0u);
    receive(answer_to(invites[0], 180, "Ringing"));
    receive(answer_to(invites[0], 200, "OK"));
    ASSERT_EQ(sent_with("ACK ").size(), 1u);
    plain_packets("phone-1");

    receive(request("BYE", 2, "", tag));
    ASSERT_EQ(sent_with("SIP/2.0 200").size(), 1u);
    call_port_find(outbound)->hangup(str("bye"));
    ASSERT_EQ(sent_with("BYE ").size(), 1u);
    EXPECT_GT(plain_packets("leg-1"), 0u);
    EXPECT_GT(plain_packets("phone-1"), 0u);

    const call_port& in = *call_port_find(inbound);
    ASSERT_EQ(in.answers.count(str("1 INVITE")), 1u);
    ASSERT_EQ(in.answers.count(str("2 BYE")), 1u);
    for (int index : {inbound, outbound})
        for (const auto& [key, answer] : call_port_find(index)->answers)
            EXPECT_FALSE(answer->rare_group.is_made()) << s(key);
}

// A repeated INVITE, after the transport forgot its transaction, gets the
// final answer the port kept, and the call is offered once.
TEST_F(call_port_leg_test, a_repeated_invite_gets_the_kept_answer) {
    std::string tag;
    int index = answered_call(tag);
    ASSERT_GE(index, 0);
    const call_port& port = *call_port_find(index);
    auto kept = port.answers.find(str("1 INVITE"));
    ASSERT_NE(kept, port.answers.end());
    EXPECT_EQ(kept->second->status, 200);
    pending_packets.clear();
    receive(request("INVITE", 1, ""));
    std::vector<std::string> again = sent_with("SIP/2.0 200");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(header(again[0], "CSeq"), "1 INVITE");
    EXPECT_EQ(tag_of(header(again[0], "To")), tag);
    EXPECT_EQ(offered.size(), 1u);
    EXPECT_TRUE(logged_containing("Repeating the answer to INVITE"));
}

// A leg given identities and other headers sends each of them as it always
// did: the identities on every request, the rest with the INVITE only.
TEST_F(call_port_leg_test, an_outbound_leg_sends_the_headers_it_was_given) {
    outbound_leg leg = phone_leg();
    leg.asserted_identity = str("\"Ann\" <sip:+15550001@pbx.test>");
    leg.ppi = str("<sip:+15550002@pbx.test>");
    leg.rpid = str("<sip:100@pbx.test>;party=calling");
    leg.privacy = str("id");
    leg.charging_vector = str("icid-value=c1");
    leg.referred_by = str("<sip:300@pbx.test>");
    leg.diversion = str("<sip:102@pbx.test>;reason=unconditional");
    leg.x_group = str("sales");
    leg.spam_score = str("7");
    leg.geolocation = str("<cid:loc1@pbx.test>");
    leg.identity = str("abc.def.ghi;info=<https://cert.test/x.pem>");
    leg.identity_date = 1709622249;
    leg.extra_headers = str("X-Plain: yes");
    int index = call_port_create_outbound(leg);
    ASSERT_TRUE(call_port_find(index)->sent_headers.is_made());
    EXPECT_FALSE(call_port_find(index)->siprec.is_made());
    EXPECT_FALSE(call_port_find(index)->offer.security.is_made());
    std::vector<std::string> invites = sent_with("INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    const std::string& invite = invites[0];
    EXPECT_EQ(header(invite, "P-Asserted-Identity"), "\"Ann\" <sip:+15550001@pbx.test>");
    EXPECT_EQ(header(invite, "P-Preferred-Identity"), "<sip:+15550002@pbx.test>");
    EXPECT_EQ(header(invite, "Remote-Party-ID"), "<sip:100@pbx.test>;party=calling");
    EXPECT_EQ(header(invite, "Privacy"), "id");
    EXPECT_EQ(header(invite, "P-Charging-Vector"), "icid-value=c1");
    EXPECT_EQ(header(invite, "Referred-By"), "<sip:300@pbx.test>");
    EXPECT_EQ(header(invite, "Diversion"), "<sip:102@pbx.test>;reason=unconditional");
    EXPECT_EQ(header(invite, "X-Group"), "sales");
    EXPECT_EQ(header(invite, "X-SPAM-Score"), "7");
    EXPECT_EQ(header(invite, "Geolocation"), "<cid:loc1@pbx.test>");
    EXPECT_EQ(header(invite, "Geolocation-Routing"), "no");
    EXPECT_EQ(header(invite, "Identity"), "abc.def.ghi;info=<https://cert.test/x.pem>");
    EXPECT_EQ(header(invite, "Date"), "Tue, 05 Mar 2024 07:04:09 GMT");
    EXPECT_EQ(header(invite, "X-Plain"), "yes");
    receive(answer_to(invite, 200, "OK"));
    sent.clear();
    call_port_find(index)->hangup(str("bye"));
    std::vector<std::string> byes = sent_with("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(header(byes[0], "P-Asserted-Identity"), "\"Ann\" <sip:+15550001@pbx.test>");
    EXPECT_EQ(header(byes[0], "Privacy"), "id");
    EXPECT_EQ(header(byes[0], "X-Plain"), "yes");
    EXPECT_EQ(header(byes[0], "Referred-By"), "");
    EXPECT_EQ(header(byes[0], "Diversion"), "");
    EXPECT_EQ(header(byes[0], "Identity"), "");
}

// A port at a reused index starts as a new one: whatever groups and timers
// the port before it made went with it, their timers out of the queue.
TEST_F(call_port_leg_test, a_reused_index_starts_clean) {
    size_t armed_before = control_timer_queue.count();
    int index = allocate_call_port(str("reuse-1"));
    call_port& old = *call_port_find(index);
    uint32_t old_generation = old.generation;
    old.sent_headers.edit().privacy = str("id");
    old.siprec.edit().session.session_id = str("reuse-1");
    old.offer.security.edit().remote_audio_crypto.remote_key = str("k");
    old.offer.other_media.edit().fax_started = true;
    media_state_of(old).transcript.edit().transcription = str("ts");
    old.own_auth.edit().next_nonce = str("n");
    old.admission.edit().realm = str("pbx.test");
    old.ending.edit().end_reason = str("bye");
    old.monitoring_ports.edit().insert(55);
    old.pracked.edit().insert(str("t 1 1 INVITE"));
    call_port_arm_timer(old, old.glare_timer, 60000000, call_port_glare_retry);
    call_port_arm_timer(old, old.abs_timer, 60000000, call_port_abs_hangup);
    call_port_arm_timer(old, old.cancel_timer, 60000000, call_port_cancel_timeout);
    call_port_arm_timer(old, old.cleanup_timer, 60000000, call_port_cleanup_hangup);
    EXPECT_GE(control_timer_queue.count(), armed_before + 4);
    call_port_index.erase(str("reuse-1"));
    call_ports.remove(index);
    EXPECT_EQ(control_timer_queue.count(), armed_before) << "the timers went with their port";

    ASSERT_EQ(allocate_call_port(str("reuse-2")), index);
    const call_port& fresh = *call_port_find(index);
    EXPECT_NE(fresh.generation, old_generation);
    expect_no_rare_group(fresh);
    EXPECT_FALSE(fresh.admission.is_made());
    EXPECT_FALSE(fresh.cancel_timer.is_made());
    EXPECT_FALSE(fresh.cleanup_timer.is_made());
    // Unmade, each reads its defaults, and reading makes none.
    EXPECT_TRUE(fresh.sent_headers.get().privacy.empty());
    EXPECT_EQ(fresh.sent_headers.get().identity_date, 0);
    EXPECT_FALSE(fresh.siprec.get().present());
    EXPECT_EQ(fresh.offer.security.get().remote_audio_crypto.media, str("audio"));
    EXPECT_EQ(fresh.offer.security.get().remote_video_crypto.media, str("video"));
    EXPECT_TRUE(fresh.offer.security.get().remote_audio_crypto.remote_key.empty());
    EXPECT_FALSE(fresh.offer.other_media.get().fax_started);
    EXPECT_TRUE(fresh.offer.other_media.get().video_rtp.is_unset());
    EXPECT_TRUE(media_state_of(fresh).transcript.get().transcription.empty());
    EXPECT_TRUE(fresh.own_auth.get().challenge.header_name.empty());
    EXPECT_TRUE(fresh.admission.get().realm.empty());
    EXPECT_TRUE(fresh.ending.get().end_reason.empty());
    EXPECT_TRUE(fresh.monitoring_ports.get().empty());
    EXPECT_TRUE(fresh.pracked.get().empty());
    EXPECT_FALSE(fresh.glare_timer.is_armed());
    EXPECT_FALSE(fresh.abs_timer.is_armed());
    expect_no_rare_group(fresh);
}

}  // namespace

// A kept message reads as an empty one while unset, holds a copy of what it
// was given, and lets it go on clear; edit makes one to change in place.
TEST(kept_message, reads_empty_while_unset_and_holds_a_copy_while_set) {
    kept_message kept;
    EXPECT_FALSE(sip_message_is_set(kept));
    EXPECT_EQ(kept->cseq, 0u);
    EXPECT_TRUE(kept->method.empty());
    sip_message invite = sip_message::make_request(str("INVITE"), name_addr::from_text(str("<sip:100@pbx.test>;tag=a")),
                                                   name_addr::from_text(str("<sip:101@pbx.test>")), str("k1@pbx"),
                                                   str("INVITE"));
    invite.cseq = 7;
    kept = invite;
    invite.cseq = 8;
    EXPECT_TRUE(sip_message_is_set(kept));
    EXPECT_EQ(kept->cseq, 7u);
    EXPECT_EQ(kept->call_id, str("k1@pbx"));
    kept = invite;
    EXPECT_EQ(kept->cseq, 8u);
    kept.edit().max_forwards = 10;
    EXPECT_EQ(kept->max_forwards, 10);
    kept.clear();
    EXPECT_FALSE(sip_message_is_set(kept));
    EXPECT_EQ(kept->cseq, 0u);
    EXPECT_EQ(kept->max_forwards, 70);
    kept.edit().method = str("BYE");
    EXPECT_EQ(kept->method, str("BYE"));
}

// A group made on use reads as its defaults until the first edit makes it, which
// later edits find again at the same address.
// A port keeps up to 32 answers: the map's node holds only the key and the
// pointer (a 32-byte header besides), in the pool's 64-byte class.
TEST(kept_message, an_answer_s_map_node_stays_small) {
    EXPECT_LE(32 + sizeof(str) + sizeof(kept_message), 64u);
}

TEST(made_on_use, reads_defaults_until_made_and_keeps_its_place) {
    made_on_use<media_crypto> crypto;
    EXPECT_FALSE(crypto.is_made());
    EXPECT_EQ(crypto.made(), nullptr);
    EXPECT_TRUE(crypto.get().suite.empty());
    EXPECT_EQ(crypto.get().tag, 0);
    EXPECT_FALSE(crypto.is_made());
    media_crypto& first = crypto.edit();
    first.tag = 3;
    EXPECT_TRUE(crypto.is_made());
    EXPECT_EQ(&crypto.edit(), &first);
    EXPECT_EQ(crypto.made(), &first);
    EXPECT_EQ(&crypto.get(), &first);
    EXPECT_EQ(crypto.get().tag, 3);
    made_on_use<media_crypto> other;
    EXPECT_EQ(other.get().tag, 0) << "the shared defaults stay as they were";
}

// A port timer is made by its first arming; unmade it reads as never armed and
// cancels as a no-op. Assigned, it takes the source's arming as a timer does.
TEST(port_timer, is_made_by_arming_and_copies_like_a_timer) {
    timer_queue queue;
    port_timer a;
    EXPECT_FALSE(a.is_made());
    EXPECT_FALSE(a.is_armed());
    a.cancel();
    EXPECT_FALSE(a.is_made());
    port_timer b;
    b = a;
    EXPECT_FALSE(b.is_made()) << "an unarmed source makes nothing";
    a.edit().start(queue, 5000000, callback_argument());
    EXPECT_TRUE(a.is_armed());
    b = a;
    EXPECT_TRUE(b.is_armed());
    EXPECT_EQ(queue.count(), 2u);
    a.cancel();
    EXPECT_FALSE(a.is_armed());
    EXPECT_TRUE(a.is_made());
    b = a;
    EXPECT_FALSE(b.is_armed()) << "an unarmed source disarms";
    EXPECT_EQ(queue.count(), 0u);
    {
        port_timer c;
        c.edit().start(queue, 5000000, callback_argument());
        EXPECT_EQ(queue.count(), 1u);
    }
    EXPECT_EQ(queue.count(), 0u) << "a timer that goes is disarmed";
}

}  // namespace call_port_leg_test
