# Holds the one ctrl_tcp connection a baresip phone allows: every message of
# the phone (events and answers to commands) becomes a line of JSON in the
# events file, and every line written to the command FIFO ("TOKEN COMMAND
# [PARAMS]") is sent to the phone. Ends when the phone closes the connection.
import json, os, select, socket, sys, time

address, fifo_path, events_path = sys.argv[1:4]
host, port = address.rsplit(":", 1)
for _ in range(100):
    try:
        conn = socket.create_connection((host, int(port)), 2)
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("no ctrl_tcp on " + address)
events = open(events_path, "a", buffering=1)
events.write('{"connected": true}\n')
# Opened read-write, the FIFO never reports the end of its writers.
fifo = os.fdopen(os.open(fifo_path, os.O_RDWR | os.O_NONBLOCK), "rb", buffering=0)
received = b""
pending = b""
while True:
    ready, _, _ = select.select([conn, fifo], [], [])
    if fifo in ready:
        pending += fifo.read() or b""
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            token, _, rest = line.decode().partition(" ")
            command, _, params = rest.partition(" ")
            body = json.dumps({"command": command, "params": params, "token": token}).encode()
            conn.sendall(b"%d:%s," % (len(body), body))
    if conn in ready:
        chunk = conn.recv(65536)
        if not chunk:
            break
        received += chunk
        while b":" in received:
            length, _, rest = received.partition(b":")
            n = int(length)
            if len(rest) < n + 1:
                break
            events.write(json.dumps(json.loads(rest[:n])) + "\n")
            received = rest[n + 1 :]
