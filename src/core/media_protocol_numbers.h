// The numbers of the protocol between the control thread and the media
// thread: command types, event tags and field codes. They sit below the SIP
// layer because the call legs post media commands without reaching up into
// the media area; the media area encodes and decodes with them.
#pragma once
#include <cstdint>

// Command types, control thread to media thread. "Port" commands carry the
// media port index (media_field::port_index) first.
enum class media_command : uint8_t {
    create_port = 0,
    delete_port = 1,
    port_settings = 2,
    use_audio_ports = 3,
    use_t38_port = 4,
    use_video_ports = 5,
    send_datagram = 6,
    set_targets = 7,
    audio_srtp_keys = 8,
    video_srtp_keys = 9,
    drop_targets = 10,
    connect_group = 11,
    prepare_ice = 12,
    change_listeners = 13,
    change_targets = 14,
    start_sending = 15,
    multicast_sending = 16,
    recording = 17,
    recording_second_name = 18,
    recording_pause = 19,
    t38_on_audio_ports = 20,
    start_audio_fax = 21,
    start_t38_fax = 22,
    t38_remote_address = 23,
    fax_page = 24,
    play = 25,
    playback_speed = 26,
    music_on_hold = 27,
    conference = 28,
    conference_recording = 29,
    conference_recordings_stop = 30,
    mute = 31,
    copy_media_state = 32,
    remote_direction = 33,
    rtcp_bye = 34,
    payload_type_map = 35,
    video_payload_types = 36,
    dtmf_digit = 37,
    recheck_pass_through = 38,
    setting_changed = 39,          // the RTP thread's settings mirror; no port
    media_file_changed = 40,       // no port
    conference_announcement = 41,  // no port
    remote_addresses = 42,
    inbound_burst = 43,
    conference_mute_all = 44,      // no port: only members that joined as moderator are mixed
    capture_switches = 59,         // no port
    audio_cache_entry = 62,        // a piece of an audio file for the audio cache; no port
    media_stream = 68,
};

// Event tags, media thread to control thread.
enum class media_event : uint8_t {
    log_line = '1',
    playback_ended = '2',
    load = '3',
    port_deleted = '4',
    file_written = '9',
    stream_audio = 'D',
    packet = '-',          // a packet on the media port that is not RTP
    dtmf = '%',
    capture = ',',
    audio_request = '>',
    file_delete = '?',
    file_write = '@',
    file_append = 'A',
    file_finish = 'B',
    rtp_arrived = '.',
    busy_tone = '/',
    hangup_tone = '0',
    fax_progress = '=',
};

// Field codes, named by what they carry; a code that carries different things in
// different messages has one name for each.
enum class media_field : uint8_t {
    // ---- both directions ----
    port_index = 56,             // the index the call port and its media port share
    // Command 0 gives the media port the call port's generation; every event of
    // the media port carries it back right after the port index.
    port_generation = 200,
    tenant = 39,                 // events '9', '?'; commands 2, 21, 40

    // ---- events ----
    remote_metrics = 0,          // '4': remote-metrics lines of the quality report
    local_metrics = 1,           // '4': local-metrics lines
    log_extra = 20,              // '1': extra text of a log line
    fax_progress_json = 21,      // '=': the progress as a JSON object
    file_data = 21,              // '@', 'A'
    fax_port_index = 24,         // '='
    packet = 37,                 // '-'; in a capture record: the captured packet
    stream_audio = 37,           // 'D'
    fax_data = 37,               // '='
    capture_destination_address = 40,   // raw 4 or 16 bytes
    capture_destination_port = 41,
    dtls_clean = 44,             // '.': "true" asks for the DTLS clean-up
    file_name = 48,              // '2', '9', '>', '?', '@', 'A', 'B'
    keep = 63,                   // '>'
    log_text = 66,               // '1'
    dtmf_codes = 66,             // '%': one event code per byte
    capture_record = 66,         // ',': repeated, one record each
    file_preview = 66,           // '9'
    stream_kind = 79,            // 'D': "ts" or "js"
    new_name = 80,               // 'B'
    sent_by_system = 85,         // in a capture record; present or not
    returned_text = 102,         // '4', '0'
    session_lines = 112,         // '4'
    flush_now = 120,             // 'D': "true" hands the buffered audio over
    source_address = 130,        // raw 4 or 16 bytes
    source_port = 131,
    capture_time = 132,          // usec_time as text
    media_load = 157,            // '3': hundredths of a percent
    log_level = 162,             // '1'
    // '1': a line that a peer's packets cause: the media_log_site it comes
    // from and the peer's address text, by which the control thread limits it.
    log_site = 164,
    log_source = 165,

    // ---- commands ----
    map_entry_first = 0,         // 35: the two halves of a payload-type map entry
    map_entry_second = 1,
    nested_payload_type = 0,     // 16, inside nested_codec_payload
    nested_codec = 1,
    detect_fax_tone = 3,         // 2
    remote_rtp_port = 5,         // 42
    remote_rtcp_port = 6,
    remote_rtp_address = 7,      // 42: 4 or 16 address bytes
    remote_rtcp_address = 8,
    receive_key = 9,             // 8, 9: master key and salt
    send_key = 10,               // 8, 9
    direction = 10,              // 42
    send_codec = 10,             // 35
    hold = 11,                   // 2
    group_member = 13,           // 11, repeated
    listener_add = 13,           // 13, repeated
    target_add = 13,             // 14, repeated
    destination_address = 14,    // 6, 23: 4 or 16 address bytes
    detect_tones = 16,           // 2: busy and hang-up tones
    inband_dtmf_as_events = 17,  // 2
    symmetric_rtp = 18,          // 2, 42
    append_to_file = 19,         // 17, 29
    quiet = 22,                  // 40
    remote_party = 26,           // 21, 22
    nested_codec_payload = 28,   // 16
    recording_format = 28,       // 17, 29
    codec = 28,                  // 25, 68
    preferred_codec = 28,        // 35, repeated
    xr_blocks = 201,             // 35: the "a=rtcp-xr" tokens both sides named
    video_payload_type = 28,     // 36, repeated
    sample_rate = 30,            // 25: of inline audio
    conference_accepted = 32,    // 28
    inline_audio = 37,           // 25
    cache_content = 37,          // 62
    inband_dtmf = 43,            // 2: "true", "false", otherwise automatic
    recording_limit = 44,        // 17, 29: seconds
    stream_interval = 44,        // 68: milliseconds
    recording_second_name = 48,  // 18
    announcement = 48,           // 41: prompt reference
    fax_file_name = 48,          // 21, 22
    port_conference = 48,        // 28: conference id
    recording_key = 57,          // 17, 18, 29
    conference_id = 58,          // 29, 30, 41
    cache_flags = 63,            // 62: "s" or "l" starts an entry, "r" completes it
    payload = 66,                // 6
    fax_page_data = 66,          // 24
    bye_reason = 66,             // 34
    dtmf_digit = 66,             // 37
    ssrc = 67,                   // 2
    mki = 72,                    // 8, 9
    gain_step = 74,              // 27
    gain_limit = 75,
    music = 76,
    gain = 77,
    pause = 78,                  // 19
    muted = 78,                  // 31
    sending_rtcp_name = 79,      // 15
    setting_name = 79,           // 39
    cache_name = 79,             // 40, 62: the file's name in the audio cache
    stream_name = 79,            // 68
    copy_from_port = 83,         // 32
    report_playback_end = 92,    // 2, 25
    prompt_reference = 93,       // 25
    use_cache = 94,              // 25
    loop = 95,                   // 2, 25
    local_port = 96,             // 3, 4, 5
    destination_port = 96,       // 6, 23
    target_port = 96,            // 7, repeated
    crypto_suite = 99,           // 8, 9
    deletion_reason = 102,       // 1
    recording_file = 104,        // 17, 29
    start_symmetric = 118,       // 15
    stream_flag = 120,           // 68
    capture_payload = 122,       // 59
    playback_speed = 128,        // 25, 26
    stream_sample_rate = 128,    // 68
    direction_word = 133,        // 33
    dialog_state = 134,          // 2
    listener_remove = 137,       // 13, repeated
    target_remove = 137,         // 14, repeated
    multicast_rtcp_name = 142,   // 16
    page_count = 142,            // 24
    rtcp_switch = 144,           // 15
    media_kind = 147,            // 42: "image", "video", otherwise audio
    setting_value = 157,         // 39
    capture_on = 157,            // 59
    music_start = 163,           // 27: empty, "begin" or "last"
    rtp4_descriptor = 170,       // 3, 4, 5
    rtcp4_descriptor = 171,
    rtp6_descriptor = 172,
    rtcp6_descriptor = 173,
    port_log_level = 174,        // 2
    port_rtcp_name = 175,        // 2
    pass_through_allowed = 176,  // 2
    bursts = 177,                // 2
    // 2: "true" while the leg's SDP asks for SRTP (SDES keys or DTLS-SRTP):
    // the port carries no media until its keys are in; "false" otherwise.
    srtp_required = 178,
    inbound_bursts = 177,        // 43
};

// The places in the media thread whose log line a peer's packets can cause
// again and again (media_field::log_site): a port posts a few per place and
// minute, and the control thread writes those of a port without a call once
// per peer address and interval.
enum class media_log_site : uint8_t {
    none = 0,
    ignored_stream = 1,      // "Ignoring media from ... (0x...)"
    ignored_source = 2,      // "Ignoring media from ...", the port locked to its source
    new_ssrc = 3,            // "Tuning to new SSRC from ..."
    learned_source = 4,      // the learned source changed its SSRC
    relayed_ssrc = 5,        // "Source SSRC has changed to ..."
    srtcp_signature = 6,     // "Discard SRTCP packet from ... with wrong signature"
    inbound_burst = 7,       // "Detected inbound burst of ..."
    count = 8,
};
