# Ports for the end-to-end tests (see harness.sh).
#
#   ports.py pick NOTES OWNER IP [STEP]
#       a port found free for TCP on the any address and for UDP on IP (with STEP,
#       the port STEP above it too), below the kernel's own range and the
#       daemons' media ports, noted in NOTES under the test's process OWNER so
#       that no other test picks it while that test lives. Only a candidate:
#       whoever binds it must find out whether it got it (held, below).
#   ports.py picks NOTES OWNER IP...
#       as pick, a port for each IP, one a line, all different: a daemon's
#       listeners at the cost of one start of the interpreter.
#   ports.py reserve NOTES OWNER FILE
#       a TCP port on the any address, picked and noted as by pick, written to
#       FILE and then held until the process is ended: bound with SO_REUSEADDR
#       and never listening, so that a daemon's bind with SO_REUSEADDR (the
#       daemon's own) shares it while any other bind, and the kernel's choice
#       of a free port, passes it over.
#   ports.py held PID PROTO:IP:PORT...
#       status 0 when the process PID, or one it started, holds each socket:
#       UDP bound, TCP listening, on IP or the any address (IPv4).
#
# Which sockets hold a port is asked of the kernel (port_sockets), never
# read from /proc/net/udp or tcp once: the kernel writes those a page at a
# time, each page found again by counting the sockets before it, so a socket
# closed before the reader's place makes the next page skip one that was
# there all along (a few percent of reads while 200 to 2,000 other sockets
# come and go: tests/e2e/port_check_churn_test.sh shows it).
import errno
import os
import random
import signal
import socket
import struct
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
    return any(inode != own for family in (socket.AF_INET, socket.AF_INET6)
               for _, _, inode in port_sockets("tcp", port, family))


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
    try:
        return tree_by_children(pid)
    except OSError:
        pass
    # a kernel without the children files: every process's parent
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


def tree_by_children(pid):
    """tree, from the kernel's list of each thread's children (the walk of
    every process on a shared machine cost more than all else held asks);
    OSError on a kernel without those lists."""
    if not os.path.exists("/proc/self/task/%d/children" % os.getpid()):
        raise OSError(errno.ENOENT, "no children lists")
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue        # the process ended meanwhile
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
            except OSError:
                continue    # the thread ended meanwhile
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


NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3
TCP_LISTEN = 10
ALL_STATES = 0xFFFFFFFF
# A table read this many times without the socket counts it as not there:
# the chance that every read skips a socket that is there is that of one
# read (a few percent beside heavy churn) to this power.
TABLE_READS = 8


def diag_sockets(proto, port, family, states):
    """(address, state, inode) of each socket of PROTO ("udp" or "tcp") and
    FAMILY bound to PORT in one of STATES (a bit mask), as the kernel's
    socket query answers (sock_diag): the kernel walks its own tables under
    their locks and keeps only the port's sockets (the port in the request
    and a filter of it, which the walk of bound TCP sockets alone heeds),
    which fit one answer, so the walk never stops and starts again as a
    table's reader does."""
    ip_proto = socket.IPPROTO_UDP if proto == "udp" else socket.IPPROTO_TCP
    wanted = struct.pack("=BBBBI", family, ip_proto, 0, 0, states) + struct.pack("!HH", port, 0) + \
        bytes(32) + struct.pack("=III", 0, 0xFFFFFFFF, 0xFFFFFFFF)
    # INET_DIAG_REQ_BYTECODE: "local port == PORT" (INET_DIAG_BC_S_EQ), on
    # to the end when true, past it when not
    wanted += struct.pack("=HH", 4 + 8, 1) + struct.pack("=BBHBBH", 11, 8, 12, 0, 0, port)
    request = struct.pack("=IHHII", 16 + len(wanted), SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, 1, 0) + wanted
    out = []
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_SOCK_DIAG) as s:
        s.sendto(request, (0, 0))
        while True:
            data = s.recv(1 << 16)
            if not data:
                raise OSError(errno.EPROTO, "socket query: the answer ended without its end")
            at = 0
            while at + 16 <= len(data):
                length, kind = struct.unpack_from("=IH", data, at)
                if kind == NLMSG_DONE:
                    return out
                if kind == NLMSG_ERROR:
                    code = -struct.unpack_from("=i", data, at + 16)[0]
                    raise OSError(code, "socket query: " + os.strerror(code))
                state = data[at + 17]
                local_port = struct.unpack_from("!H", data, at + 20)[0]
                where = data[at + 24:at + 24 + (4 if family == socket.AF_INET else 16)]
                inode = struct.unpack_from("=I", data, at + 84)[0]
                if local_port == port:
                    out.append((socket.inet_ntop(family, where), state, str(inode)))
                at += (length + 3) & ~3


def table_sockets(proto, port, family):
    """(address, state, inode) of each socket on PORT that one read of the
    /proc/net table lists (a read can miss some, see above)."""
    name = "/proc/net/" + proto + ("6" if family == socket.AF_INET6 else "")
    out = []
    try:
        lines = open(name).read().splitlines()[1:]
    except OSError:
        return out
    for line in lines:
        f = line.split()
        adr, p = f[1].split(":")
        if int(p, 16) != port:
            continue
        raw = bytes.fromhex(adr)
        # the table prints each 32-bit word of the address in host order
        raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
        out.append((socket.inet_ntop(family, raw), int(f[3], 16), f[9]))
    return out


def port_sockets(proto, port, family=socket.AF_INET, states=ALL_STATES, shows=None):
    """The sockets of PROTO and FAMILY on PORT, as (address, state, inode),
    in one of STATES. Asked of the kernel; where it answers no socket query
    (a kernel without the udp_diag module), the table is read again and
    again: TABLE_READS reads, the sockets any of them lists, or (with SHOWS,
    a test of one entry) up to the first read that lists one SHOWS takes."""
    try:
        return [entry for entry in diag_sockets(proto, port, family, states) if states & (1 << entry[1])]
    except OSError:
        pass
    found = {}
    for _ in range(TABLE_READS):
        for entry in table_sockets(proto, port, family):
            if states & (1 << entry[1]):
                found[entry[2], entry[0]] = entry
        if shows is not None and any(shows(entry) for entry in found.values()):
            break
    return list(found.values())


def held(pid, wanted):
    owned = inodes_of(tree(pid))
    if not owned:
        return False
    for socket_text in wanted:
        proto, ip, port = socket_text.split(":")
        states = 1 << TCP_LISTEN if proto == "tcp" else ALL_STATES

        def ours(entry):
            return entry[0] in (ip, "0.0.0.0") and entry[2] in owned

        if not any(ours(entry) for entry in port_sockets(proto, int(port), states=states, shows=ours)):
            return False
    return True


def main():
    command = sys.argv[1]
    if command == "pick":
        print(pick(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 0))
    elif command == "picks":
        print("\n".join(str(pick(sys.argv[2], sys.argv[3], ip)) for ip in sys.argv[4:]))
    elif command == "reserve":
        reserve(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "held":
        sys.exit(0 if held(int(sys.argv[2]), sys.argv[3:]) else 1)
    else:
        sys.exit("unknown command " + command)


# Imported (media_port_holder.py notes its ports through note), it runs nothing.
if __name__ == "__main__":
    main()
