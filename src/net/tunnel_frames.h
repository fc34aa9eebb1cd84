// The frames of the client tunnel: type-length-value items whose value is a
// sequence of items (1 data, 2 the outside peer's address, 3 the local address,
// or, from the system, the relayed connection's address), addresses in the form
// raw address and port.
#pragma once

class str;
class ip_port;

// The address form of the frames: raw address (4 or 16 bytes) and port (2 bytes,
// big-endian). Exactly 18 bytes read as IPv6, anything else as IPv4 from the
// first 6 bytes, missing bytes counting as 0.
ip_port tunnel_address_decode(const str& value);
str tunnel_address_encode(const ip_port& address);
// Takes the frames of type 4 and 5 off the front of the buffer (others are
// dropped), handing each with its items to the handler; an incomplete frame
// stays. The number of frames taken.
using tunnel_item_handler = void (*)(void* context, int type, const str& data, const ip_port& remote,
                                     const ip_port& local);
int tunnel_frames_take(str& buffer, tunnel_item_handler handler, void* context);

