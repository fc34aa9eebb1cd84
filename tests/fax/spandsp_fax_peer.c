/* The outside fax machine of the end-to-end fax tests: spandsp's T.38
 * terminal on a UDP socket it binds itself (its port written to a file for
 * the SIP scenario), speaking UDPTL with three redundant IFPs; or, with
 * "audio", spandsp's audio fax terminal in PCMU RTP (20 ms packets). It sends
 * to wherever the first packet came from.
 *   spandsp_fax_peer send|receive BIND_ADDRESS PORT_FILE TIFF [ecm|audio]
 * Exit 0 when spandsp's T.30 ends without error, 1 on a T.30 error, 2 when
 * nothing ended within 180 s. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spandsp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int sock = -1;
/* Holds an address only once peer_known is set; until then nothing is sent. */
static struct sockaddr_in peer;
static int peer_known = 0;
static int tx_seq = 0;
/* The last IFPs sent, newest first; recent_count grows to 3 and stays there. */
static uint8_t recent[3][256];
static int recent_len[3];
static int recent_count = 0;
/* The next sequence number to hand to spandsp. */
static int expected = 0;
static int done = 0;
static int result = -1;

/* Builds a UDPTL packet: sequence number, the IFP with its length, a 0 for the redundancy scheme,
   then the number of earlier IFPs and those IFPs, newest first. With the limit of 255 bytes below,
   the largest packet is 3 + 255 + 2 + 3 x 256 = 1028 bytes and fits the buffer. */
static int tx_packet(t38_core_state_t *s, void *user, const uint8_t *buf, int len, int count) {
    uint8_t packet[1500];
    int n = 0, i;
    (void) s;
    (void) user;
    (void) count;
    /* The length goes into a single octet, and the slots of recent hold 256 bytes. A longer IFP is
       dropped while 0 is still returned. */
    if (len > 255) return 0;
    packet[n++] = (uint8_t) (tx_seq >> 8);
    packet[n++] = (uint8_t) tx_seq;
    packet[n++] = (uint8_t) len;
    memcpy(packet + n, buf, (size_t) len);
    n += len;
    packet[n++] = 0;
    packet[n++] = (uint8_t) recent_count;
    for (i = 0; i < recent_count; i++) {
        packet[n++] = (uint8_t) recent_len[i];
        memcpy(packet + n, recent[i], (size_t) recent_len[i]);
        n += recent_len[i];
    }
    /* Shifts from the oldest slot down, since the other direction would copy the newest IFP over
       all of them. */
    for (i = 2; i > 0; i--) {
        memcpy(recent[i], recent[i - 1], (size_t) recent_len[i - 1]);
        recent_len[i] = recent_len[i - 1];
    }
    memcpy(recent[0], buf, (size_t) len);
    recent_len[0] = len;
    if (recent_count < 3) recent_count++;
    /* Number and history advance even while no peer is known, so the first packet that really
       leaves may carry a number above 0. */
    tx_seq = (tx_seq + 1) & 0xFFFF;
    if (peer_known) sendto(sock, packet, (size_t) n, 0, (struct sockaddr *) &peer, sizeof peer);
    return 0;
}

/* Called by spandsp at the end of the T.30 exchange. The main loops see done and run on for one
   more second. */
static void phase_e(t30_state_t *s, void *user, int completion) {
    (void) s;
    (void) user;
    done = 1;
    result = completion;
}

/* One UDPTL packet: each sequence number once, secondaries filling a gap, the
 * wait moving on after a loss longer than the redundancy. */
static void rx_packet(t38_core_state_t *core, const uint8_t *d, int n) {
    int seq, l, k, i, pos, oldest, ahead;
    const uint8_t *sec[8];
    int sec_len[8];
    /* Two octets of sequence number, a length, the recovery octet and the count are the least a
       packet can have. */
    if (n < 5) return;
    seq = (d[0] << 8) | d[1];
    l = d[2];
    if (3 + l + 2 > n) return;
    k = d[4 + l];
    /* Keeps k within the 8 entries of sec and sec_len. */
    if (k > 7) return;
    pos = 5 + l;
    /* The whole list is measured before an IFP is delivered, so a packet cut short inside it
       delivers nothing at all, not even its primary. */
    for (i = 0; i < k; i++) {
        if (pos >= n) return;
        sec_len[i] = d[pos];
        sec[i] = d + pos + 1;
        pos += 1 + d[pos];
        if (pos > n) return;
    }
    oldest = (seq - k) & 0xFFFF;
    /* The distance is taken modulo 65536, and less than half the range counts as ahead. With 0
       expected, packet 8 with three secondaries has 5 as its oldest, so the wait jumps to 5 and 5,
       6, 7 and 8 are delivered. A late packet gives a large distance and leaves expected alone. */
    ahead = (oldest - expected) & 0xFFFF;
    if (ahead > 0 && ahead < 32768) expected = oldest;
    /* Secondary i carries number seq - i - 1, so counting i down delivers the oldest first and
       keeps the order. */
    for (i = k - 1; i >= 0; i--) {
        int s = (seq - i - 1) & 0xFFFF;
        if (s != expected) continue;
        t38_core_rx_ifp_packet(core, sec[i], sec_len[i], (uint16_t) s);
        expected = (s + 1) & 0xFFFF;
    }
    /* A repeated packet ends here, since its number was already passed. */
    if (seq != expected) return;
    t38_core_rx_ifp_packet(core, d + 3, l, (uint16_t) seq);
    expected = (seq + 1) & 0xFFFF;
}

/* The monotonic clock keeps the pacing free of jumps when the system time is set. */
static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long) ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The fax over PCMU: one RTP packet of 20 ms each way. */
static int run_audio(int sending, const char *tiff) {
    fax_state_t *fax = fax_init(NULL, sending);
    t30_state_t *t30 = fax_get_t30_state(fax);
    long long next, start, end_at = 0;
    uint16_t seq = 1;
    uint32_t ts = 0;
    t30_set_tx_ident(t30, "+49 30 7654321");
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
    t30_set_phase_e_handler(t30, phase_e, NULL);
    fax_set_transmit_on_idle(fax, 1);
    if (sending) t30_set_tx_file(t30, tiff, -1, -1);
    else t30_set_rx_file(t30, tiff, -1);
    start = next = now_ms();
    for (;;) {
        long long now = now_ms();
        struct pollfd p = {sock, POLLIN, 0};
        /* A due packet goes before reception, so a stream of incoming packets cannot hold up the
           sending. */
        if (now >= next) {
            int16_t amp[160];
            uint8_t packet[12 + 160];
            int n = fax_tx(fax, amp, 160), i;
            for (i = n; i < 160; i++) amp[i] = 0;
            /* RTP version 2 without padding, extension or further sources; the 0 in the next octet
               is the payload type of PCMU. */
            packet[0] = 0x80;
            packet[1] = 0;
            packet[2] = (uint8_t) (seq >> 8);
            packet[3] = (uint8_t) seq;
            packet[4] = (uint8_t) (ts >> 24);
            packet[5] = (uint8_t) (ts >> 16);
            packet[6] = (uint8_t) (ts >> 8);
            packet[7] = (uint8_t) ts;
            memcpy(packet + 8, "\x12\x34\x56\x78", 4);
            for (i = 0; i < 160; i++) packet[12 + i] = linear_to_ulaw(amp[i]);
            seq++;
            /* The RTP clock of PCMU runs at 8 kHz, so 20 ms are 160 units. */
            ts += 160;
            if (peer_known) sendto(sock, packet, sizeof packet, 0, (struct sockaddr *) &peer, sizeof peer);
            /* Counted on from the planned time, not from now: after a delay of 50 ms the missed
               packets follow at once and the average rate stays right. */
            next += 20;
            if (done && !end_at) end_at = now + 1000;
            if (end_at && now >= end_at) break;
            if (now - start > 180000) {
                fprintf(stderr, "no end of the fax within 180 s\n");
                return 2;
            }
            continue;
        }
        if (poll(&p, 1, (int) (next - now)) > 0) {
            uint8_t buf[1500];
            int16_t amp[1500];
            struct sockaddr_in from;
            socklen_t from_size = sizeof from;
            ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (struct sockaddr *) &from, &from_size);
            int header, i, count;
            /* Takes RTP version 2 with payload type 0, whatever the marker bit. Other datagrams
               are skipped before they could set the peer address. */
            if (n < 12 || (buf[0] & 0xC0) != 0x80 || (buf[1] & 0x7F) != 0) continue;
            if (!peer_known) {
                peer = from;
                peer_known = 1;
            }
            /* The low four bits count the contributing sources of 4 bytes each. An extension adds
               its own 4-byte head and as many 32-bit words as that head states. If this exceeds
               the packet, count is not positive and nothing is decoded. */
            header = 12 + 4 * (buf[0] & 0x0F);
            if ((buf[0] & 0x10) && n >= header + 4) header += 4 + 4 * ((buf[header + 2] << 8) | buf[header + 3]);
            count = (int) n - header;
            for (i = 0; i < count; i++) amp[i] = ulaw_to_linear(buf[header + i]);
            if (count > 0) fax_rx(fax, amp, count);
        }
    }
    printf("%s\n", t30_completion_code_to_str(result));
    fax_free(fax);
    return result == T30_ERR_OK ? 0 : 1;
}


int main(int argc, char **argv) {
    struct sockaddr_in local;
    socklen_t size = sizeof local;
    t38_terminal_state_t *t38;
    t30_state_t *t30;
    FILE *f;
    int sending, ecm;
    long long next, start, end_at = 0;
    if (argc < 5) {
        fprintf(stderr, "usage: %s send|receive BIND_ADDRESS PORT_FILE TIFF [ecm]\n", argv[0]);
        return 2;
    }
    /* Any word other than "send" means receiving. */
    sending = strcmp(argv[1], "send") == 0;
    ecm = argc > 5 && strcmp(argv[5], "ecm") == 0;
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    inet_pton(AF_INET, argv[2], &local.sin_addr);
    if (bind(sock, (struct sockaddr *) &local, sizeof local) != 0) {
        perror("bind");
        return 2;
    }
    /* The port was left at 0, so the system chose one in bind and it has to be read back for the
       file. */
    getsockname(sock, (struct sockaddr *) &local, &size);
    f = fopen(argv[3], "w");
    if (!f) return 2;
    fprintf(f, "%d\n", ntohs(local.sin_port));
    fclose(f);
    /* Branches off after the port file is written, so the audio mode shares the socket and the way
       of announcing it. */
    if (argc > 5 && strcmp(argv[5], "audio") == 0) return run_audio(sending, argv[4]);

    t38 = t38_terminal_init(NULL, sending, tx_packet, NULL);
    t38_set_t38_version(t38_terminal_get_t38_core_state(t38), 0);
    t30 = t38_terminal_get_t30_state(t38);
    t30_set_tx_ident(t30, "+49 30 7654321");
    t30_set_ecm_capability(t30, ecm);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION);
    t30_set_phase_e_handler(t30, phase_e, NULL);
    if (sending) t30_set_tx_file(t30, argv[4], -1, -1);
    else t30_set_rx_file(t30, argv[4], -1);

    start = next = now_ms();
    for (;;) {
        long long now = now_ms();
        struct pollfd p = {sock, POLLIN, 0};
        if (now >= next) {
            /* 160 samples are 20 ms, so spandsp's clock advances in step with next. */
            t38_terminal_send_timeout(t38, 160);
            next += 20;
            if (done && !end_at) end_at = now + 1000;   /* the last frames still go out */
            if (end_at && now >= end_at) break;
            if (now - start > 180000) {
                fprintf(stderr, "no end of the fax within 180 s\n");
                return 2;
            }
            continue;
        }
        if (poll(&p, 1, (int) (next - now)) > 0) {
            uint8_t buf[1500];
            struct sockaddr_in from;
            socklen_t from_size = sizeof from;
            ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (struct sockaddr *) &from, &from_size);
            if (n <= 0) continue;
            /* Here the first datagram that is not empty fixes the peer, whatever its content. */
            if (!peer_known) {
                peer = from;
                peer_known = 1;
            }
            rx_packet(t38_terminal_get_t38_core_state(t38), buf, (int) n);
        }
    }
    printf("%s\n", t30_completion_code_to_str(result));
    t38_terminal_free(t38);
    return result == T30_ERR_OK ? 0 : 1;
}
