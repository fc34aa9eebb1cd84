// The T.30 fax procedure of one media port, run in the RTP thread: it receives
// a fax into its fax document (answering with its capabilities) or sends the
// T.4 pages handed to it, over T.38 (one UDPTL packet per 20 ms tick).
// With error correction mode (T.30 Annex A) page data travels in numbered
// frames, grouped in blocks that the receiver checks. Over the audio of a
// call the port's fax modem carries the frames and the pages (receiving only).
#pragma once
#include "core/str.h"
#include "fax/fax_document.h"
#include <cstdint>
#include <map>
#include <vector>

class fax_modem;

// The page format a DCS's information field asks for (T.30 bits 10, 15,
// 17-18 and 41): resolutions and the width in pixels.
struct fax_page_format {
    int horizontal = 100;
    int vertical = 100;
    int width = 1728;
    const char* name = "Standard Resolution";
};
fax_page_format fax_dcs_page_format(const str& fif);

enum class t30_state : int {
    idle = 0,
    send_dis = 1,
    receive_dcs = 2,
    receive_training = 3,
    send_cfr = 4,
    receive_fax = 5,
    receive_next = 6,
    send_mcf = 7,
    send_mcf_eop = 8,
    send_ppr = 9,
    receive_dcn = 10,
    receive_dis = 11,
    send_dcs = 12,
    send_training = 13,
    send_page = 14,
    send_block = 15,
    finish_block = 16,
    send_mps = 17,
    send_pps = 18,
    send_eop = 19,
    receive_cfr = 20,
    recv_mcf = 21,
    send_dcn = 22,
    finished = 23,
    failed = 24,
};

class t30_session {
public:
    t30_session();
    t30_session(const t30_session&) = delete;
    t30_session& operator=(const t30_session&) = delete;

    static const char* state_name(int state);

    // Fax mode begins: the port index, the tenant the received file belongs
    // to (handed over with the start command, never read from the control
    // thread's tables), the station name and the file name.
    void start(int port, uint32_t tenant, const str& station, const str& file);
    void add_page(const str& data, int announced);
    // A new remote T.38 address: back to idle unless idle.
    void restart();
    // One 20 ms tick: the UDPTL packet to send, empty for none.
    str tick();
    // The packet of the last tick with its IFPs zeroed, for captures.
    const str& capture_copy() const { return masked; }

    // One datagram of the port's T.38 socket; false when it is taken for RTP.
    bool receive_udptl(const str& datagram);
    void receive_hdlc(const str& bytes, bool bad, bool signal_end, bool frame_end);
    void receive_t4(const str& data);
    void receive_t4_end(const str& data);
    // Over audio: the V.29 carrier went down after its training; the end of
    // a page without error correction.
    void carrier_lost(bool end_of_page);

    t30_state state() const { return current; }
    bool started() const { return !local_id.empty(); }
    bool failed() const { return current == t30_state::failed; }
    const str& remote_station() const { return remote_id; }
    const str& last_dcs() const { return dcs_frame; }
    int next_tx_sequence() const { return tx_sequence; }
    int expected_rx_sequence() const { return rx_sequence; }
    int page_count_received() const { return document.pages(); }
    int pages_to_send() const { return int(pages.size()); }
    int current_page() const { return page_index; }
    bool ecm_mode() const { return ecm; }
    // Seconds of the sender's and the receiver's waits, in 20 ms ticks.
    static constexpr int t1_ticks = 35 * 50;
    static constexpr int max_hdlc_bytes = 262;
    static constexpr int64_t max_document_bytes = 100000000;

private:
    void set_state(t30_state next);
    void report_progress();
    bool log_enabled(int level);
    void log(int level, const str& text, const str& extra = str());

    // The port's audio modem while it carries the fax, else null.
    fax_modem* modem() const;
    enum class modem_phase { data_receive, signal_receive, signal_transmit };
    void switch_modem(modem_phase target);

    // Control frames
    void send_hdlc(const std::vector<str>& frames);
    void send_frame(const str& frame) { send_hdlc({frame}); }
    bool v21_transmit_step();
    void dispatch(const str& frame);
    void on_dis(const str& fif);
    void on_dcs(const str& fif);
    void on_tsi(const str& fif);
    void on_cfr();
    void on_mcf();
    void on_mps();
    void on_eop(const str& fif);
    void on_retrain(bool positive);
    // Error correction mode
    void on_fcd(const str& fif);
    void on_rcp();
    void on_pps(const str& fif);
    void on_ppr(const str& fif);
    bool block_complete(int frames) const;
    str missing_frames(int frames) const;
    void queue_block();
    void next_ecm_frame();
    int page_blocks() const;
    void ecm_block_tick();
    void ecm_finish_tick();
    void send_ecm_data(const str& data, bool frame_end);
    void send_ecm_end();
    str dis_frame() const;
    str csi_frame() const;

    // Sending pages
    void fill_page_buffer();
    void data_step();
    void send_dcn();

    // T.38 output
    void send_indicator(int value);
    void send_no_signal() { send_indicator(0); }
    void send_v21_octet(uint8_t octet);
    void send_v21_frame_end(uint8_t field);
    void send_t4_data(const str& data, bool last);
    void send_udptl(const str& ifp);
    void clear_output();

    // T.38 input
    bool receive_ifp(int sequence, const str& ifp);
    void receive_ifp_data(const str& data);

    // The received document
    void write_document();

    fax_document document;
    t30_state current = t30_state::idle;
    int state_ticks = 0;
    str dcs_frame;
    int media_port = -1;
    uint32_t tenant_id = 0;
    int tx_sequence = 0;
    int rx_sequence = 0;
    str hdlc_buffer;
    bool hdlc_overflow = false;
    bool hdlc_gap = false;        // IFPs were lost inside the frame being received
    str remote_id;
    str local_id;
    str file_name;
    std::map<int, str> redundancy;
    str output;
    str masked;
    std::map<int, str> v21_schedule;
    int v21_elapsed = 0;
    int preamble_ticks = 0;
    bool in_preamble = false;
    int64_t deadline = 0;
    int retries = 0;
    std::vector<str> pages;
    str send_buffer;
    int send_offset = 0;        // bytes of send_buffer already sent
    int page_fill_before = 0;   // fill bytes in front of the page data
    int page_index = 0;
    bool retraining = false;    // a CFR after RTN/RTP keeps the page index
    int64_t bytes_sent = 0;
    int64_t bytes_reported = 0;
    int64_t total_bytes = 0;
    int last_percent = 0;
    str last_state_name;
    bool ecm = false;
    int block_index = 0;
    std::vector<int> frame_queue;   // at most 256 frame numbers, front first
    int block_frames = 0;
    std::vector<str> frame_store;   // received frames by number; empty = missing
    bool document_done = false;   // finished and written: a repeated EOP only gets MCF
    int log_level = 0;
};
