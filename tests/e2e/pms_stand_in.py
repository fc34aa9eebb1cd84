#!/usr/bin/python3
# A hotel property-management system for the PMS link test, written from the
# public FIAS record layout (STX, a two-letter record type, "|"-separated
# fields with two-letter ids, ETX) and the UHLL message layout (a 15-character
# header of type, DMM, "00", transaction and sequence, then code-length-value
# fields; STX, message, ETX and an XOR check byte). Limits: one link at a
# time, records scripted by the test, no check of the system's timing.
#
# pms_stand_in.py DIR MODE (fias or uhll): listens on 127.0.0.1, port 0, and
# writes its port to DIR/port. Every frame received is one line of
# DIR/received (CR and LF shown as \r and \n), every accepted link a line
# "connected" of DIR/events. The test appends commands to DIR/commands:
#   send TEXT                 a FIAS record
#   uhll TYPE TRANS SEQ [CODE=VALUE]...   a UHLL message with the DMM "qlx"
#   drop                      closes the link (the system opens it again)
import os, select, socket, sys, time

out, mode = sys.argv[1], sys.argv[2]
STX, ETX = 2, 3


def log(name, line):
    with open(os.path.join(out, name), 'a') as f:
        f.write(line + '\n')


def frame(message):
    data = bytes([STX]) + message + bytes([ETX])
    if mode == 'uhll':
        check = ETX
        for b in message:
            check ^= b
        data += bytes([check])
    return data


def uhll_message(args):
    kind, trans, seq = int(args[0]), int(args[1]), int(args[2])
    text = '%02dqlx00%04d%04d' % (kind, trans, seq)
    for field in args[3:]:
        code, value = field.split('=', 1)
        value = value.replace('_', ' ')
        text += '%03d%03d%s' % (int(code), len(value.encode()), value)
    return text.encode()


def commands(done):
    try:
        with open(os.path.join(out, 'commands')) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return done, []
    return len(lines), lines[done:]


def serve(conn, done):
    buffer = b''
    while True:
        done, new = commands(done)
        for line in new:
            word, _, rest = line.partition(' ')
            if word == 'send':
                conn.sendall(frame(rest.encode()))
            elif word == 'uhll':
                conn.sendall(frame(uhll_message(rest.split())))
            elif word == 'drop':
                conn.close()
                return done
        ready, _, _ = select.select([conn], [], [], 0.05)
        if not ready:
            continue
        data = conn.recv(65536)
        if not data:
            conn.close()
            return done
        buffer += data
        while True:
            start = buffer.find(bytes([STX]))
            end = buffer.find(bytes([ETX]), start + 1) if start >= 0 else -1
            if start < 0 or end < 0:
                break
            text = buffer[start + 1:end].decode('latin-1')
            log('received', text.replace('\r', '\\r').replace('\n', '\\n'))
            buffer = buffer[end + (2 if mode == 'uhll' else 1):]


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(('127.0.0.1', 0))
listener.listen(1)
with open(os.path.join(out, 'port.tmp'), 'w') as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(out, 'port.tmp'), os.path.join(out, 'port'))
done = 0
deadline = time.time() + 170
listener.settimeout(1)
while time.time() < deadline:
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    log('events', 'connected')
    done = serve(conn, done)
