#!/usr/bin/python3
# An ICE agent's side of a connectivity check, written from RFC 5389/8445:
# "request" prints a binding request (hex) from the controlling agent;
# "verify" reads the system's two answers (hex lines) and prints what it found.
import hmac, hashlib, struct, sys, zlib, os

COOKIE = 0x2112A442

def attr(t, v):
    return struct.pack('!HH', t, len(v)) + v + b'\0' * ((4 - len(v) % 4) % 4)

def seal(mtype, tid, attrs, key):
    body = b''.join(attrs)
    head = struct.pack('!HHI', mtype, len(body) + 24, COOKIE) + tid
    mi = hmac.new(key, head + body, hashlib.sha1).digest()
    body += attr(0x0008, mi)
    head = struct.pack('!HHI', mtype, len(body) + 8, COOKIE) + tid
    crc = (zlib.crc32(head + body) ^ 0x5354554E) & 0xFFFFFFFF
    return head + body + attr(0x8028, struct.pack('!I', crc))

def parse(data):
    mtype, length, cookie = struct.unpack('!HHI', data[:8])
    tid, at, attrs = data[8:20], 20, {}
    while at + 4 <= len(data):
        t, l = struct.unpack('!HH', data[at:at + 4])
        attrs[t] = (at, data[at + 4:at + 4 + l])
        at += 4 + l + ((4 - l % 4) % 4)
    return mtype, cookie, tid, attrs

def check(data, key):
    mtype, cookie, tid, attrs = parse(data)
    at, mi = attrs[0x0008]
    head = struct.pack('!HH', mtype, at + 24 - 20) + data[4:20]
    good_mi = hmac.compare_digest(hmac.new(key, head + data[20:at], hashlib.sha1).digest(), mi)
    fat, fp = attrs[0x8028]
    good_fp = struct.unpack('!I', fp)[0] == (zlib.crc32(data[:fat]) ^ 0x5354554E) & 0xFFFFFFFF
    return good_mi and good_fp and fat + 8 == len(data)

mode, local_ufrag, local_pwd, remote_ufrag, remote_pwd = sys.argv[1:6]
if mode == 'request':
    tid = bytes.fromhex(sys.argv[6])
    attrs = [attr(0x0006, (local_ufrag + ':' + remote_ufrag).encode()), attr(0x0024, struct.pack('!I', 0x6E0001FF)),
             attr(0x8029, os.urandom(8))]
    print(seal(0x0001, tid, attrs, local_pwd.encode()).hex())
else:
    tid = bytes.fromhex(sys.argv[6])
    response, triggered = [bytes.fromhex(line.strip()) for line in sys.stdin.read().split()]
    mtype, cookie, rtid, attrs = parse(response)
    print('response_type=%d' % mtype)
    print('response_id_matches=%d' % (rtid == tid))
    print('response_checks=%d' % check(response, local_pwd.encode()))
    x = attrs[0x0020][1]
    port = struct.unpack('!H', x[2:4])[0] ^ 0x2112
    addr = bytes(a ^ b for a, b in zip(x[4:8], struct.pack('!I', COOKIE)))
    print('mapped=%s:%d' % ('.'.join(str(b) for b in addr), port))
    print('controlled=%s' % attrs[0x8029][1].decode())
    mtype, cookie, ttid, tattrs = parse(triggered)
    print('check_type=%d' % mtype)
    print('check_checks=%d' % check(triggered, remote_pwd.encode()))
    print('check_user=%s' % tattrs[0x0006][1].decode())
    print('check_use_candidate=%d' % (0x0025 in tattrs))
