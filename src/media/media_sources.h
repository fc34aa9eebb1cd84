// The one read of a media port's audio: what the packet sender sends.
#pragma once

class str;
struct rtp_port;

// The next 10 ms of the port's mixed audio, encoded with the codec.
str get_10ms(rtp_port& port, int codec);
