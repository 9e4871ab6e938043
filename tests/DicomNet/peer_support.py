"""What the DICOM network peer checks share: their failure list and a free loopback port."""
import socket

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def check(condition, text):
    if not condition:
        fail(text)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# Raw upper-layer PDUs, for peers that do what no DICOM tool would.
import os as _os
import struct as _struct

_FIXTURE = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "fixtures", "echoscu_associate_rq.bin")
IMPLICIT = b"1.2.840.10008.1.2"
EXPLICIT = b"1.2.840.10008.1.2.1"


def pdu(kind, body):
    return _struct.pack(">BBI", kind, 0, len(body)) + body


def pdata(context, control, value):
    return pdu(4, _struct.pack(">IBB", len(value) + 2, context, control) + value)


def associate_rq(called=b"STORAGE_AE", contexts=((3, b"1.2.840.10008.5.1.4.1.1.2", IMPLICIT),), max_length=None):
    """An A-ASSOCIATE-RQ as echoscu sent it (Verification on context 1), with our called AE title,
    the given (id, abstract syntax, transfer syntax) contexts and, if given, another maximum length."""
    rq = bytearray(open(_FIXTURE, "rb").read())
    rq[10:26] = called.ljust(16)
    if max_length is not None:
        at = rq.find(b"\x51\x00\x00\x04")
        rq[at + 4:at + 8] = _struct.pack(">I", max_length)
    items = b""
    for context_id, abstract, syntax in contexts:
        sub = b"\x30\0" + _struct.pack(">H", len(abstract)) + abstract + b"\x40\0" + _struct.pack(">H", len(syntax)) + syntax
        items += b"\x20\0" + _struct.pack(">H", 4 + len(sub)) + _struct.pack(">B", context_id) + b"\0\0\0" + sub
    return pdu(1, bytes(rq[6:]) + items)


def read_pdu(sock):
    """One whole PDU (header included), or b"" when the connection ended first."""
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                return b""
            data += chunk
        return data
    head = exactly(6)
    if not head:
        return b""
    body = exactly(_struct.unpack(">I", head[2:6])[0])
    return head + body


def response_status(answer):
    """The Status (0000,0900) of the command set in a P-DATA-TF answer; None when it holds none."""
    at = answer.find(b"\x00\x00\x00\x09\x02\x00\x00\x00")
    return _struct.unpack("<H", answer[at + 8:at + 10])[0] if at >= 0 and answer.startswith(b"\x04") else None


def element(group, number, value, explicit_vr=None):
    """One little-endian element: implicit VR, or explicit with a 2-byte length for short VRs."""
    if len(value) % 2:
        value += b"\0" if explicit_vr in (None, "UI") else b" "
    if explicit_vr is None:
        return _struct.pack("<HHI", group, number, len(value)) + value
    return _struct.pack("<HH2sH", group, number, explicit_vr.encode(), len(value)) + value


def command_set(elements):
    """A command set (implicit VR little endian) with its group length."""
    body = b"".join(element(0, number, value) for number, value in elements)
    return element(0, 0, _struct.pack("<I", len(body))) + body


def threads_of(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("Threads:"):
            return int(line.split()[1])
    return 0


def rss_mb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def wait_listening(port, seconds=10):
    """True once something accepts connections on the loopback port, False after seconds."""
    import socket as _socket, time as _time
    deadline = _time.time() + seconds
    while _time.time() < deadline:
        try:
            _socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            _time.sleep(0.05)
    return False


def stop_process(proc):
    """SIGTERM, then SIGKILL when it has not ended within 20 s."""
    import signal as _signal, subprocess as _subprocess
    proc.send_signal(_signal.SIGTERM)
    try:
        proc.wait(20)
    except _subprocess.TimeoutExpired:
        proc.kill()


class DcmScp:
    """dcm_scp (AE title STORAGE_AE) on a free port, storing into work/name, its output in
    work/name.log; TCP_NODELAY=1 like the DCMTK peers."""

    def __init__(self, bin_dir, work, name, *options):
        import subprocess as _subprocess
        self.port = free_port()
        self.log = open(_os.path.join(work, name + ".log"), "w+")
        env = dict(_os.environ, TCP_NODELAY="1")
        self.proc = _subprocess.Popen([_os.path.join(bin_dir, "dcm_scp"), "--port", str(self.port), "--aet", "STORAGE_AE",
                                       "--out", _os.path.join(work, name)] + list(options),
                                      stdout=self.log, stderr=_subprocess.STDOUT, env=env)
        wait_listening(self.port)

    def lines(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().splitlines()

    def stored(self):
        """The "stored <file> ..." lines so far."""
        return [l for l in self.lines() if l.startswith("stored ")]

    def stop(self):
        stop_process(self.proc)
