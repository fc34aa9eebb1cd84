// The recording session a recording leg describes to a SIP recording server
// (RFC 7865): the record each call port holds and its XML document, sent as
// the "application/rs-metadata+xml" part of the leg's INVITE.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <utility>
#include <vector>

struct metadata_group {
    str group_id, associate_time, disassociate_time;
};
struct metadata_session {
    str session_id;
    std::vector<str> sip_session_ids;
    std::vector<str> reasons;
    str group_ref, start_time, stop_time;
};
struct metadata_participant {
    str participant_id;
    std::vector<std::pair<str, str>> name_ids;   // address of record, name
};
struct metadata_stream {
    str stream_id, session_id, label;
};
struct metadata_session_recording_assoc {
    str session_id, associate_time, disassociate_time;
};
struct metadata_participant_session_assoc {
    str participant_id, session_id, associate_time, disassociate_time;
};
struct metadata_participant_stream_assoc {
    str participant_id;
    std::vector<str> sends, recvs;
};

struct recording_metadata {
    str start_time, end_time;
    std::vector<metadata_group> groups;
    metadata_session session;
    std::vector<metadata_participant> participants;
    std::vector<metadata_stream> streams;
    std::vector<metadata_session_recording_assoc> session_recording_assocs;
    std::vector<metadata_participant_session_assoc> participant_session_assocs;
    std::vector<metadata_participant_stream_assoc> participant_stream_assocs;

    // Present, and sent, exactly when the session has an id.
    bool present() const { return !session.session_id.empty(); }
    str to_xml() const;
    void clear();
};
