#!/usr/bin/python3
"""A BBS node on another machine, reaching the board's files across an SMB share.

It speaks SMB2 to the server (Debian's python3-impacket does the protocol) and works on the
files as a node does: it opens them with every sharing mode allowed, takes byte-range locks
that fail at once when refused and retries them itself, and asks for no oplock, so every
read goes to the server. The test of the share (share_test.cpp) runs it beside local runs.

    smb_node.py freeport
        a free TCP port on the loopback address
    smb_node.py --port P --share S wait [--probe FILE]
        waits until the share answers a guest connection; with --probe, then also opens FILE
        (a file of the share) for reading and writing, locks, reads and unlocks its first byte
    smb_node.py --port P --share S --home DIR add --conference C --messages N [--until FILE]
        adds N messages to ALL ("Node message 0" ..) the way a node does: under the lock of
        byte 0 of MSG<C>.IX it reads the index header, appends the entry, the header and the
        text, and writes the header back; every tenth message, and at the end, it raises the
        two message totals of NODEINFO.DAT under the lock of its 241-byte record. With
        --until it goes on after the N until FILE exists. Between two messages it pauses
        --pause-ms milliseconds (default 25), as a node does between callers' messages; a
        refused lock is tried again after 10 to 50 ms. Prints "started 1" after the first
    smb_node.py --port P --share S --home DIR hold --conference C --seconds T
        holds byte 0 of MSG<C>.IX for T seconds and reports whether the index changed meanwhile
    smb_node.py --port P --share S --home DIR stop-inside-add --conference C --pid-file F
        prints "ready 1", waits for F to name a local run, then catches that run while it
        holds byte 0 of MSG<C>.IX: stops it (SIGSTOP) at moments of chance until the byte is
        refused, tries the lock for a second, lets the run go on (SIGCONT), and waits until it
        can lock the byte again
    smb_node.py --port P --share S --home DIR oplock --conference C
        asks for a batch oplock on MSG<C>.IX and reports the level the server granted

Results are printed as "name value" lines; a failure exits with 1 and a line on stderr.
"""

import argparse
import datetime
import os
import random
import signal
import socket
import struct
import sys
import time

STATUS_SUCCESS = 0
STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_FILE_LOCK_CONFLICT = 0xC0000054
REFUSED = (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT)

HEADER_SIZE = 348
NODEINFO_RECORD = 241
TOTAL_MESSAGES = 50
ADDED_MESSAGES = 58
FULL_BASE = 0xFFFF


def fail(text):
    sys.stderr.write("smb_node: " + text + "\n")
    sys.exit(1)


def say(name, value):
    print(name, value, flush=True)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Share:
    """One guest session on the share, with the files it has open."""

    def __init__(self, port, share, timeout=20):
        from impacket import smb3structs as s3
        from impacket.smbconnection import SMBConnection
        self.s3 = s3
        self.conn = SMBConnection("BXSHARE", "127.0.0.1", sess_port=port, timeout=timeout,
                                  preferredDialect=s3.SMB2_DIALECT_21)
        self.conn.login("guest", "")
        self.tree = self.conn.connectTree(share)
        self.smb = self.conn.getSMBServer()

    def open(self, path, oplock=None):
        s3 = self.s3
        if oplock is None:
            oplock = s3.SMB2_OPLOCK_LEVEL_NONE
        return self.smb.create(self.tree, path.replace("/", "\\"),
                               s3.FILE_READ_DATA | s3.FILE_WRITE_DATA | s3.FILE_READ_ATTRIBUTES,
                               s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE,
                               s3.FILE_NON_DIRECTORY_FILE, s3.FILE_OPEN, 0, oplockLevel=oplock)

    def close(self, fid):
        self.smb.close(self.tree, fid)

    def _lock(self, fid, offset, length, flags):
        # One SMB2 LOCK request with one element, built here: impacket's own lock call joins
        # the elements as text, which Python 3 refuses.
        s3 = self.s3
        packet = self.smb.SMB_PACKET()
        packet["Command"] = s3.SMB2_LOCK
        packet["TreeID"] = self.tree
        request = s3.SMB2Lock()
        request["FileID"] = fid
        request["LockCount"] = 1
        request["LockSequence"] = 0
        element = s3.SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = length
        element["Flags"] = flags
        request["Locks"] = element.getData()
        packet["Data"] = request
        answer = self.smb.recvSMB(self.smb.sendSMB(packet))
        return answer["Status"]

    def try_lock(self, fid, offset, length):
        """True when granted, False when another holder refuses it; fails on anything else."""
        s3 = self.s3
        status = self._lock(fid, offset, length, s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        if status == STATUS_SUCCESS:
            return True
        if status in REFUSED:
            return False
        fail("lock of %d+%d answered 0x%08x" % (offset, length, status))

    def unlock(self, fid, offset, length):
        status = self._lock(fid, offset, length, self.s3.SMB2_LOCKFLAG_UNLOCK)
        if status != STATUS_SUCCESS:
            fail("unlock of %d+%d answered 0x%08x" % (offset, length, status))

    def read(self, fid, offset, length):
        data = b""
        while len(data) < length:
            part = self.smb.read(self.tree, fid, offset + len(data), length - len(data))
            if not part:
                break
            data += part
        return data

    def write(self, fid, offset, data):
        done = 0
        while done < len(data):
            n = self.smb.write(self.tree, fid, data[done:], offset + done, len(data) - done)
            if not n:
                fail("write at %d made no progress" % (offset + done))
            done += n

    def size(self, fid):
        # FILE_STANDARD_INFORMATION: AllocationSize, EndOfFile, ...
        info = self.smb.queryInfo(self.tree, fid)
        return struct.unpack_from("<q", info, 8)[0]


class Waits:
    """Counts the refusals of one kind of lock and the longest time spent getting it."""

    def __init__(self):
        self.refusals = 0
        self.longest = 0.0

    def lock(self, share, fid, offset, length, pause, limit_seconds):
        start = time.monotonic()
        while not share.try_lock(fid, offset, length):
            self.refusals += 1
            if time.monotonic() - start > limit_seconds:
                fail("lock of %d+%d still refused after %d s" % (offset, length, limit_seconds))
            time.sleep(pause())
        self.longest = max(self.longest, time.monotonic() - start)


def pstring(text, capacity):
    raw = text.encode("cp437")[:capacity]
    return bytes([len(raw)]) + raw + bytes(capacity - len(raw))


def node_header(number, subject, text_length, now):
    h = bytearray(HEADER_SIZE)
    struct.pack_into("<I", h, 0, 0x001A1A1B)
    struct.pack_into("<H", h, 4, number)
    h[6:6 + 71] = pstring("NODE 2", 70)
    h[92:92 + 71] = pstring("ALL", 70)
    h[178:178 + 71] = pstring(subject, 70)
    day = (now.date() - datetime.date(1900, 1, 1)).days
    seconds = now.hour * 3600 + now.minute * 60 + now.second
    struct.pack_into("<H", h, 258, day)
    struct.pack_into("<i", h, 260, seconds)
    struct.pack_into("<H", h, 290, text_length)
    return bytes(h)


def base_paths(args):
    msgs = args.home + "/msgs/MSG%d" % args.conference
    return msgs + ".IX", msgs + ".DAT"


def add_messages(args):
    share = Share(args.port, args.share)
    ix_path, dat_path = base_paths(args)
    ix = share.open(ix_path)
    dat = share.open(dat_path)
    ni = share.open(args.home + "/NODEINFO.DAT")
    rng = random.Random(args.seed)
    base_waits, totals_waits = Waits(), Waits()
    pending = 0  # messages added and not yet in NODEINFO.DAT

    def raise_totals():
        nonlocal pending
        if pending == 0:
            return
        totals_waits.lock(share, ni, 0, NODEINFO_RECORD, lambda: 0.005 + rng.random() * 0.010, 30)
        record = bytearray(share.read(ni, 0, NODEINFO_RECORD))
        if len(record) != NODEINFO_RECORD:
            fail("NODEINFO.DAT record 0 is %d bytes" % len(record))
        for at in (TOTAL_MESSAGES, ADDED_MESSAGES):
            struct.pack_into("<i", record, at, struct.unpack_from("<i", record, at)[0] + pending)
        share.write(ni, 0, bytes(record))
        share.unlock(ni, 0, NODEINFO_RECORD)
        pending = 0

    added = 0
    text = b"From the node across the share.\r"
    i = 0
    while i < args.messages or (args.until and not os.path.exists(args.until) and i < 60000):
        base_waits.lock(share, ix, 0, 1, lambda: 0.010 + rng.random() * 0.040, 60)
        try:
            head = share.read(ix, 0, 6)
            if len(head) != 6:
                fail("MSG%d.IX header is %d bytes" % (args.conference, len(head)))
            record_size, count, next_number = struct.unpack("<HHH", head)
            if record_size != 6:
                fail("MSG%d.IX RecordSize %d" % (args.conference, record_size))
            if next_number == FULL_BASE:
                break
            ix_size, dat_size = share.size(ix), share.size(dat)
            share.write(ix, ix_size - ix_size % 6, struct.pack("<Hi", next_number, dat_size))
            header = node_header(next_number, "Node message %d" % i, len(text), datetime.datetime.now())
            share.write(dat, dat_size, header + text)
            share.write(ix, 0, struct.pack("<HHH", 6, count + 1, next_number + 1))
        finally:
            share.unlock(ix, 0, 1)
        added += 1
        pending += 1
        i += 1
        if added == 1:
            say("started", 1)
        if added % 10 == 0:
            raise_totals()
        time.sleep(args.pause_ms / 1000.0)
    raise_totals()
    for fid in (ix, dat, ni):
        share.close(fid)
    say("added", added)
    say("base-refusals", base_waits.refusals)
    say("base-longest-ms", int(base_waits.longest * 1000))
    say("totals-refusals", totals_waits.refusals)
    say("totals-longest-ms", int(totals_waits.longest * 1000))


def hold(args):
    share = Share(args.port, args.share)
    ix_path, _ = base_paths(args)
    ix = share.open(ix_path)
    Waits().lock(share, ix, 0, 1, lambda: 0.01, 30)
    before = share.read(ix, 0, 6), share.size(ix)
    say("held", 1)
    time.sleep(args.seconds)
    after = share.read(ix, 0, 6), share.size(ix)
    say("unchanged-while-held", int(before == after))
    share.unlock(ix, 0, 1)
    say("released", 1)
    share.close(ix)


def process_state(pid):
    """The state letter of /proc/PID/stat ("R", "S", "T" stopped, "Z" ended), or "" when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def signal_run(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:  # ended and reaped: wait_stopped says so
        pass


def wait_stopped(pid, deadline):
    """Waits until the process has stopped; False when it has ended instead."""
    while time.monotonic() < deadline:
        state = process_state(pid)
        if state in ("T", "t"):
            return True
        if state in ("", "Z", "X"):
            return False
        time.sleep(0.0005)
    return False


def stop_inside_add(args):
    share = Share(args.port, args.share)
    ix_path, _ = base_paths(args)
    ix = share.open(ix_path)
    say("ready", 1)
    deadline = time.monotonic() + args.timeout
    while not os.path.exists(args.pid_file) or not open(args.pid_file).read().strip():
        if time.monotonic() > deadline:
            fail("no run was named in " + args.pid_file)
        time.sleep(0.005)
    pid = int(open(args.pid_file).read())
    rng = random.Random(args.seed)
    attempts = 0
    while True:
        if time.monotonic() > deadline:
            fail("the run was never caught holding the lock (%d attempts)" % attempts)
        # Stop the run at a moment of chance and ask for the byte: refused, the lock is the
        # stopped run's; granted, let the run go on a little and try again.
        signal_run(pid, signal.SIGSTOP)
        try:
            if not wait_stopped(pid, deadline):
                fail("the run ended before it was caught holding the lock (%d attempts)" % attempts)
            attempts += 1
            if share.try_lock(ix, 0, 1):
                share.unlock(ix, 0, 1)
                continue
            tries = refused = 0
            end = time.monotonic() + 1.0
            while time.monotonic() < end:
                tries += 1
                if share.try_lock(ix, 0, 1):
                    share.unlock(ix, 0, 1)
                else:
                    refused += 1
                time.sleep(0.02)
            say("attempts", attempts)
            say("tries-while-stopped", tries)
            say("refused-while-stopped", refused)
            break
        finally:
            signal_run(pid, signal.SIGCONT)
            time.sleep(rng.random() * 0.003)
    start = time.monotonic()
    Waits().lock(share, ix, 0, 1, lambda: 0.01, 30)
    share.unlock(ix, 0, 1)
    say("granted-after-ms", int((time.monotonic() - start) * 1000))
    share.close(ix)


def oplock(args):
    share = Share(args.port, args.share)
    ix_path, _ = base_paths(args)
    s3 = share.s3
    answers = []
    receive = share.smb.recvSMB

    def keep(*a, **k):
        answer = receive(*a, **k)
        answers.append(answer)
        return answer

    share.smb.recvSMB = keep
    fid = share.open(ix_path, oplock=s3.SMB2_OPLOCK_LEVEL_BATCH)
    share.smb.recvSMB = receive
    granted = s3.SMB2Create_Response(answers[-1]["Data"])["OplockLevel"]
    say("oplock-granted", granted)
    share.close(fid)


def wait_for_share(args):
    deadline = time.monotonic() + args.timeout
    last = ""
    share = None
    while share is None:
        try:
            share = Share(args.port, args.share, timeout=5)
        except Exception as e:  # not listening yet, or refusing the guest: try again
            last = str(e)
            if time.monotonic() > deadline:
                fail("the share did not answer within %d s: %s" % (args.timeout, last))
            time.sleep(0.1)
    if args.probe:
        try:
            fid = share.open(args.probe)
            if not share.try_lock(fid, 0, 1):
                fail("the lock of a file nobody else has open was refused")
            share.read(fid, 0, 1)
            share.unlock(fid, 0, 1)
            share.close(fid)
        except Exception as e:
            fail("the share answers, but its files cannot be used: %s" % e)
    say("ready", 1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int)
    p.add_argument("--share", default="bbs")
    p.add_argument("--home", default=".")
    p.add_argument("--timeout", type=float, default=30)
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("freeport")
    w = sub.add_parser("wait")
    w.add_argument("--probe")
    a = sub.add_parser("add")
    a.add_argument("--conference", type=int, default=0)
    a.add_argument("--messages", type=int, required=True)
    a.add_argument("--seed", type=int, default=2)
    a.add_argument("--until")
    a.add_argument("--pause-ms", type=float, default=25)
    h = sub.add_parser("hold")
    h.add_argument("--conference", type=int, default=0)
    h.add_argument("--seconds", type=float, required=True)
    s = sub.add_parser("stop-inside-add")
    s.add_argument("--conference", type=int, default=0)
    s.add_argument("--pid-file", required=True)
    s.add_argument("--seed", type=int, default=3)
    o = sub.add_parser("oplock")
    o.add_argument("--conference", type=int, default=0)
    args = p.parse_args()
    if args.command == "freeport":
        say("port", free_port())
        return
    if args.port is None:
        fail("--port is needed")
    {"wait": wait_for_share, "add": add_messages, "hold": hold, "stop-inside-add": stop_inside_add,
     "oplock": oplock}[args.command](args)


if __name__ == "__main__":
    main()
