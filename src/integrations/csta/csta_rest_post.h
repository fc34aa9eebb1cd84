// The CSTA request post over REST: the body framed as a CSTA message and fed
// into a connection without socket that is logged in to the tenant; the
// frames the CSTA interface writes there are the answer.
#pragma once

class rest_reply;
class str;
struct rest_call;

// The most body bytes a frame's 16-bit length can carry after its header.
constexpr int csta_post_body_limit = 65535 - 8;

void csta_request_post(const rest_call& request, rest_reply& reply);
// The XML bodies of the frames, joined; an incomplete tail is dropped.
str csta_frame_bodies(const str& frames);
// Registers the REST handler.
void csta_rest_post_start();
