// The time server the provisioned phones are told to use: this system itself
// when it runs the NTP service, else the configured host.
#pragma once

class str;

// This system's own address facing the phone when the setting ip_ntp_port holds
// a number (":port" added unless it is 123, IPv6 in brackets then), else the
// setting ntp_host; empty when no own address faces the phone. phone_adr is raw
// address bytes. Registered as util's ntp_server_address by net_start.
str ntp_server_address_for_phone(const str& phone_adr);
