// The G.726 adaptive differential PCM coder on uniform 16-bit samples, one
// state per direction; the system uses it with 4-bit codes (32 kbit/s).
#pragma once

struct g726_state {
    int code_bits;
    int a1, a2;     // pole coefficients
    int ap;         // speed control
    int b[6];       // zero coefficients
    int dml, dms;   // long- and short-term averages of the magnitude
    int dq[6];      // quantised differences in the floating format, newest first
    int pk1, pk2;   // signs of the partially reconstructed signals
    int sr1, sr2;   // reconstructed signals in the floating format
    int td;         // tone detected
    int yl, yu;     // slow and fast scale factors

    void init();
};

int g726_encode(g726_state& state, int sample);
// Only the low code_bits bits of code count.
int g726_decode(g726_state& state, int code);
