# Ports for the end-to-end tests (see harness.sh).
#
#   ports.py pick NOTES OWNER IP [STEP]
#       a port found free for TCP on the any address and for UDP on IP (with STEP,
#       the port STEP above it too), below the kernel's own range and the
#       daemons' media ports, noted in NOTES under the test's process OWNER so
#       that no other test picks it while that test lives. Only a candidate:
#       whoever binds it must find out whether it got it (held, below).
#   ports.py reserve NOTES OWNER FILE
#       a TCP port on the any address, picked and noted as by pick, written to
#       FILE and then held until the process is ended: bound with SO_REUSEADDR
#       and never listening, so that a daemon's bind with SO_REUSEADDR (the
#       daemon's own) shares it while any other bind, and the kernel's choice
#       of a free port, passes it over.
#   ports.py held PID PROTO:IP:PORT...
#       status 0 when the process PID, or one it started, holds each socket:
#       UDP bound, TCP listening, on IP or the any address (IPv4).
#   ports.py udp_ports PID IP
#       the UDP ports that the process PID, or one it started, holds on IP.
import os
import random
import signal
import socket
import sys


def note(notes, owner, port):
    path = os.path.join(notes, str(port))
    for _ in range(2):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, owner.encode())
            os.close(fd)
            return True
        except FileExistsError:
            try:
                other = int(open(path).read() or "0")
                os.kill(other, 0)
                return False          # a living test has it
            except ProcessLookupError:
                try:
                    os.unlink(path)   # left by a test that is gone
                except FileNotFoundError:
                    pass
            except (OSError, ValueError):
                return False
    return False


def pick(notes, owner, ip, step=0):
    try:
        os.makedirs(notes, exist_ok=True)
        os.chmod(notes, 0o1777)
    except OSError:
        pass
    try:
        kernel_first = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    except (OSError, ValueError, IndexError):
        kernel_first = 32768
    last = min(kernel_first, 49152) - 1 - step
    for _ in range(200):
        tcp = socket.socket()
        held = [tcp]
        try:
            # The daemon binds a bare TCP port on the any address: a port
            # free on 127.0.0.1 alone may be held on another loopback address.
            tcp.bind(("0.0.0.0", random.randint(20000, last) if last - 20000 >= 1000 else 0))
            port = tcp.getsockname()[1]
            for p in sorted({port, port + step}):
                if p > 65535:
                    raise OSError("past the last port")
                udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(udp)
                udp.bind((ip, p))
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
        picked = sorted({port, port + step})
        taken = []
        for p in picked:
            if not note(notes, owner, p):
                break
            taken.append(p)
        if len(taken) != len(picked):
            for p in taken:
                os.unlink(os.path.join(notes, str(p)))
            continue
        return port
    sys.exit("no free port on " + ip)


def others_on(port, own):
    """Whether a socket other than the inode own is bound to the TCP port."""
    for proto in ("tcp", "tcp6"):
        try:
            lines = open("/proc/net/" + proto).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            f = line.split()
            if int(f[1].split(":")[-1], 16) == port and f[9] != own:
                return True
    return False


def reserve(notes, owner, out):
    for _ in range(200):
        port = pick(notes, owner, "0.0.0.0")
        held = socket.socket()
        try:
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            held.bind(("0.0.0.0", port))
        except OSError:
            held.close()
            continue
        # A program that bound the port with SO_REUSEADDR too, between the
        # pick and this bind, would be shut out of its own listen: the port
        # is given back and another taken.
        own = os.readlink("/proc/self/fd/%d" % held.fileno())[8:-1]
        if others_on(port, own):
            held.close()
            continue
        with open(out + ".part", "w") as f:
            f.write("%d\n" % port)
        os.rename(out + ".part", out)
        while True:
            signal.pause()
    sys.exit("no port to reserve")


def tree(pid):
    """The process and every one it started that still runs."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def inodes_of(pids):
    found = set()
    for p in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % p):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (p, fd))
                except OSError:
                    continue
                if target.startswith("socket:["):
                    found.add(target[8:-1])
        except OSError:
            continue
    return found


def sockets(proto, inodes=None):
    """(address, port, state, inode) of the IPv4 table's sockets; with
    inodes, only those sockets (a busy machine's table has tens of thousands
    of lines, and a wait reads it again and again)."""
    out = []
    try:
        lines = open("/proc/net/" + proto).read().splitlines()[1:]
    except OSError:
        return out
    for line in lines:
        f = line.split()
        if inodes is not None and f[9] not in inodes:
            continue
        adr, port = f[1].split(":")
        out.append((socket.inet_ntoa(int(adr, 16).to_bytes(4, "little")), int(port, 16), f[3], f[9]))
    return out


def held(pid, wanted):
    owned = inodes_of(tree(pid))
    if not owned:
        return False
    tables = {}
    for socket_text in wanted:
        proto, ip, port = socket_text.split(":")
        if proto not in tables:
            tables[proto] = sockets(proto, owned)
        if not any(p == int(port) and a in (ip, "0.0.0.0") and i in owned and (proto != "tcp" or st == "0A")
                   for a, p, st, i in tables[proto]):
            return False
    return True


def main():
    command = sys.argv[1]
    if command == "pick":
        print(pick(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 0))
    elif command == "reserve":
        reserve(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "held":
        sys.exit(0 if held(int(sys.argv[2]), sys.argv[3:]) else 1)
    elif command == "udp_ports":
        owned = inodes_of(tree(int(sys.argv[2])))
        for a, p, st, i in sockets("udp"):
            if a == sys.argv[3] and i in owned:
                print(p)
    else:
        sys.exit("unknown command " + command)


# Imported (media_port_holder.py notes its ports through note), it runs nothing.
if __name__ == "__main__":
    main()
