// The G.722 sub-band ADPCM coder in its 64 kbit/s mode, connected to the
// system's 8000 Hz streams: each input sample becomes one codeword of the
// 16000 Hz coder, and each codeword one output sample.
#pragma once

// The adaptive quantiser and predictor of one sub-band in one direction.
struct g722_band {
    int nb;     // log scale factor
    int det;    // scale factor
    int s;      // signal estimate
    int sz;     // zero-section part of the estimate
    int a[2];   // pole coefficients
    int b[6];   // zero coefficients
    int d[6];   // quantised differences, newest first
    int p[2];   // partially reconstructed signals, newest first (their signs count)
    int r[2];   // reconstructed signals, newest first
};

struct g722_half {
    g722_band low;
    g722_band high;
    int qmf[24];   // quadrature mirror filter delay line, newest first
};

struct g722_state {
    g722_half decoder;
    g722_half encoder;
    short previous;   // the encoder's last input sample, at 14 bits

    void init();
};

// count host-order 16-bit samples (any alignment) to count codewords.
void g722_encode(g722_state& state, int count, const char* samples, unsigned char* bytes);
// count codewords to count host-order 16-bit samples (any alignment).
void g722_decode(g722_state& state, int count, const unsigned char* bytes, char* samples);
