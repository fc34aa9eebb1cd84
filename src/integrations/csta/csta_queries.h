// What a CTI client asks about the switch and its devices: the fixed
// capability documents, a device's physical registrations, and which call leg
// a CSTA connection identifier (call id and device) stands for.
#pragma once
#include "core/str.h"

class int_set;

str csta_switching_caps_body();
str csta_features_body();
str csta_snapshot_body();
str csta_logical_device_info_body(int account);
str csta_device_id_list(const int_set& registrations, int account);
void csta_get_switching_function_caps(int tenant, const int_set& accounts, const str& header, const str& content,
                                      str& reply);
void csta_get_csta_features(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_snapshot_device(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
void csta_get_logical_device_information(int tenant, const int_set& accounts, const str& header, const str& content,
                                         str& reply);
// The leg, 0 when the call id names no leg of a call of the tenant that the
// device's account takes part in.
int csta_connection_leg(int tenant, const str& call_id, const str& device);
