// The tenant's calls in progress, read from the live call objects, and the
// packet capture of a finished call downloaded by its call record.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/<d>/calls: the tenant's logged calls in ascending object id.
void rest_domain_calls(const rest_call& request, rest_reply& reply);
// /rest/system/pcap?id=<record>: any tenant's capture.
void rest_system_pcap(const rest_call& request, rest_reply& reply);
// /rest/domain/<d>/pcap?id=<record>: a capture of the tenant's own records.
void rest_domain_pcap(const rest_call& request, rest_reply& reply);
// A record's capture path that may be served: relative, below "pcap/", no
// ".." (records also come from imports and restores).
bool pcap_path_allowed(const str& path);
// Whether the record's capture file is there to be downloaded: a capture
// that was never written (no room on the file system) is not offered.
bool cdr_capture_present(int row);
