// The answers to non-INVITE requests that left over a SIP UDP socket, kept for
// their transaction time only as the bytes that went out and the request they
// answer: a repeated request gets those very bytes again (RFC 3261 17.2.2)
// without a whole pending packet, its timer and its message living that long.
// Records sit in recycled chunks in the order they expire.
#pragma once
#include <cstddef>
#include <cstdint>

class str;
class ip_port;
class sip_message;

// What a kept answer is matched by: the request's Call-ID, From tag, CSeq
// number and CSeq method, as the answer carries them.
struct kept_answer_key {
    const str& call_id;
    const str& from_tag;
    uint32_t cseq;
    const str& cseq_method;
};

// Whether an earlier kept answer of the key may still be there: the sending
// of an answer removes it, so one kept as it leaves need not look again.
enum class kept_answer_earlier { may_be_kept, removed };
// The bytes the answers kept for repetitions of one sender's requests take,
// at most: past it a further answer to that sender still leaves but is not
// kept until some of its earlier ones expired; a repetition of its request
// is then taken as a new one.
constexpr size_t kept_sender_bytes_most = size_t(4) << 20;

// The hash the tables of answers look a Call-ID up by; a seed drawn at start
// keeps a peer's Call-IDs from aiming at one bucket.
uint32_t call_id_text_hash(uint64_t seed, const str& call_id);
// That hash with one seed drawn from the system, for the hashed tables keyed
// by a text a peer chooses: the Call-IDs of the pending packets, the
// addresses of senders.
struct peer_text_hasher {
    size_t operator()(const str& text) const;
};
// Keeps the wire text sent on the SIP UDP socket of the index to the
// destination for the seconds, under the id of the pending packet it stands
// for; an earlier kept answer of the key goes. The sender is the address its
// request came from (empty: none): past kept_sender_bytes_most of its
// answers the text is not kept.
void kept_answer_add(const kept_answer_key& key, uint32_t packet_id, int socket_index, const ip_port& destination,
                     const str& sender, int tenant, int call_port_index, const str& wire_text, int seconds,
                     kept_answer_earlier earlier);
// Sends the kept answer of the request again; false when there is none.
bool kept_answer_repeat(sip_message& request);
// The kept answer a newer one replaced, for the line that names it as the
// pending packet it stands for.
struct kept_answer_replaced {
    uint32_t packet_id = 0;
    int tenant = 0;
    int call_port_index = -1;
};
// A newer answer to the same request replaces the kept one; true when one
// whose time was not over went.
bool kept_answer_remove(const kept_answer_key& key, kept_answer_replaced* replaced = nullptr);
// The kept answers of the Call-ID sent for the call port index go: a leg's
// transactions end with its call port.
void kept_answers_remove_port(const str& call_id, int call_port_index);
// The live kept answers and the bytes their chunks take.
size_t kept_answer_count();
size_t kept_answer_bytes();
// Every kept answer goes (tests).
void kept_answers_clear();
// Names the expiry timer's callback for the statistics.
void kept_answers_register_callbacks();
