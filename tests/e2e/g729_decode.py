# Decodes G.729 RTP payloads as a phone would hear them, with bcg729 (the
# coder of linphone's media engine, Debian package libbcg729-0):
# g729_decode.py PAYLOADS RAW. PAYLOADS holds one payload a line in hex (as
# tshark prints rtp.payload, with or without colons), in the order to play;
# RAW gets 16-bit signed little-endian mono samples at 8000 Hz. A payload of
# whole 10-byte frames gives 80 samples a frame; any other length is skipped.
# What the daemon put on the wire is then judged apart from what the phone
# did with it.
import ctypes
import sys


def main():
    try:
        lib = ctypes.CDLL("libbcg729.so.0")
    except OSError as e:
        print("bcg729 is missing (install the Debian package libbcg729-0): %s" % e)
        return 1
    lib.initBcg729DecoderChannel.restype = ctypes.c_void_p
    lib.bcg729Decoder.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint8,
                                  ctypes.c_uint8, ctypes.c_uint8, ctypes.POINTER(ctypes.c_int16)]
    lib.closeBcg729DecoderChannel.argtypes = [ctypes.c_void_p]
    decoder = lib.initBcg729DecoderChannel()
    out = ctypes.c_int16 * 80
    samples = bytearray()
    with open(sys.argv[1]) as f:
        for line in f:
            text = line.strip().replace(":", "")
            if not text:
                continue
            payload = bytes.fromhex(text)
            if len(payload) % 10:
                continue
            for at in range(0, len(payload), 10):
                frame = out()
                lib.bcg729Decoder(decoder, payload[at:at + 10], 10, 0, 0, 0, frame)
                samples += bytes(frame)
    lib.closeBcg729DecoderChannel(decoder)
    with open(sys.argv[2], "wb") as f:
        f.write(samples)
    return 0


if __name__ == "__main__":
    sys.exit(main())
