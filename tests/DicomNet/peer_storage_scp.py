"""Our Storage SCP (dcm_scp) against real peers, one SCP per batch:
- echoscu gets success; a wrong called AE title, or ours in another case, is rejected;
- storescu's 12-lead ECG waveform object is taken by an SCP that lists no classes of its own;
- dcmsend sends about 200 real files of mixed transfer syntaxes (pydicom's test files and
  DCMTK/GDCM-compressed copies) over one association; every file that arrives reads in dcmdump
  and pydicom with the source's element values, its pixel data unchanged (same bytes, or the same
  decoded pixels when it was sent decompressed), and a (0002,0010) that decodes it;
- a store whose notification fails gets a failure status at storescu;
- a data set cut short inside an element (its last fragment flagged as the last) is refused
  (0xC000) and not stored;
- crafted PDU lengths, a silent peer and a peer that closes mid-data end the association within
  the time-outs, and leave no spill or partial file;
- 50 associations at once all complete;
- connections that trickle their association request end at the ARTIM deadline, one address gets
  only its share of waiting connections, and the connection threads end once they are idle;
- 200 associations held open at once leave the SCP below 64 MB of resident memory."""
import concurrent.futures, glob, os, shutil, signal, socket, struct, subprocess, sys, tempfile, time
import warnings
import pydicom
import pydicom.config
import pydicom.data
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset

warnings.simplefilter("ignore")

BIN = os.environ["BIN_DIR"]
SRC = os.environ["SOURCE_DIR"]
ENV = dict(os.environ, TCP_NODELAY="1")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import (associate_rq, check, command_set, fail, failures, free_port, pdata, pdu, read_pdu,  # noqa: E402
                          response_status, rss_mb, threads_of)


class Scp:
    """dcm_scp on a free port with a private temporary folder (where spill files would go)."""

    def __init__(self, work, name, *options):
        self.out = os.path.join(work, name)
        self.tmp = os.path.join(work, name + "-tmp")
        os.makedirs(self.tmp)
        self.port = free_port()
        self.log = open(os.path.join(work, name + ".log"), "w+")
        env = dict(ENV, TMPDIR=self.tmp)
        self.proc = subprocess.Popen([os.path.join(BIN, "dcm_scp"), "--port", str(self.port), "--aet", "STORAGE_AE",
                                      "--out", self.out] + list(options), stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)

    def lines(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().splitlines()

    def leftovers(self):
        """Spill files and partial objects left behind."""
        spill = [f for f in glob.glob(os.path.join(self.tmp, "**", "*"), recursive=True) if os.path.isfile(f)]
        return spill + glob.glob(os.path.join(self.out, "*.part"))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(20)
            if code != 0:
                fail("dcm_scp exit code %d" % code)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("dcm_scp did not stop on SIGTERM")


def run(args, timeout=600):
    return subprocess.run(args, env=ENV, capture_output=True, text=True, errors="replace", timeout=timeout)


def build_corpus(work):
    """pydicom's test files, plus copies of the uncompressed images in other syntaxes: RLE, JPEG-LS,
    JPEG lossless and (8-bit) baseline, JPEG 2000, big endian and deflated."""
    files = []
    source_dir = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
    for path in sorted(glob.glob(os.path.join(source_dir, "**", "*.dcm"), recursive=True)):
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True)
            ds.file_meta.TransferSyntaxUID, ds.SOPClassUID, ds.SOPInstanceUID
        except Exception:
            continue
        if ds.SOPClassUID != "1.2.840.10008.1.3.10":  # DICOMDIRs are no storage objects
            files.append(path)
    # Files whose UIDs carry no VR of their own (UN) have SOP UIDs no sender can put into a
    # command: left out, as senders refuse them too.
    def usable(path):
        pydicom.config.replace_un_with_known_vr = False
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True)
            return ds["SOPClassUID"].VR == "UI" and ds["SOPInstanceUID"].VR == "UI"
        except Exception:
            return False
        finally:
            pydicom.config.replace_un_with_known_vr = True
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus)
    made, uncompressed = [], []
    decompress = []
    for path in files:
        ds = pydicom.dcmread(path, stop_before_pixels=True)
        if "BitsAllocated" not in ds:
            continue
        if ds.file_meta.TransferSyntaxUID in ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1"):
            uncompressed.append(path)
        else:
            decompress.append((path, os.path.join(corpus, os.path.basename(path)[:-4] + "_raw.dcm")))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda job: run(["gdcmconv", "--raw", job[0], job[1]]).returncode, decompress))
    for (path, raw), code in zip(decompress, results):
        if code == 0 and os.path.exists(raw):
            made.append(raw)
            uncompressed.append(raw)
    files = [f for f in files if usable(f)]
    made = [f for f in made if usable(f)]
    kinds = [("dcmcrle", [], "rle"), ("dcmcjpls", [], "jls"), ("dcmcjpeg", [], "jpl"), ("dcmconv", ["+tb"], "be"),
             ("dcmconv", ["+td"], "defl"), ("gdcmconv", ["--j2k"], "j2k"), ("dcmcjpeg", ["+eb"], "jpb")]
    # About 200 objects: every original, then each kind of copy in turn over the sources.
    share = max(1, (200 - len(files) - len(made)) // len(kinds) + 1)
    jobs = []
    for tool, args, suffix in kinds:
        candidates = []
        for path in uncompressed:
            meta = pydicom.dcmread(path, stop_before_pixels=True)
            # GDCM writes implicit-VR input back with VR UN; baseline JPEG takes 8-bit samples only.
            if suffix == "j2k" and meta.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2":
                continue
            if suffix == "jpb" and meta.BitsAllocated != 8:
                continue
            candidates.append(path)
        for path in candidates[:share + 2]:  # a few spare: some conversions refuse their input
            jobs.append([tool] + args + [path, "%s_%s.dcm" % (os.path.join(corpus, os.path.basename(path)[:-4]), suffix)])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda job: run(job).returncode, jobs))
    copies = [job[-1] for job, code in zip(jobs, results) if code == 0 and os.path.exists(job[-1]) and usable(job[-1])]
    # Each kind in turn until the corpus holds 200.
    by_kind = [[c for c in copies if c.endswith("_%s.dcm" % kind[2])] for kind in kinds]
    while len(files) + len(made) < 200 and any(by_kind):
        for group in by_kind:
            if group and len(files) + len(made) < 200:
                made.append(group.pop(0))
    return files + made


def pixel_md5(path):
    result = run(["gdcminfo", "--md5sum", path])
    for line in result.stdout.splitlines():
        if "md5sum" in line.lower():
            return line.split()[-1]
    return None


def same_elements(source, got, implicit):
    """Every element but the meta group and the pixel data has the source's value; private ones
    only by presence when the syntax on the wire carried no VR."""
    # The sender drops group lengths and trailing padding when it writes the data set out.
    def keys(ds):
        return {e.tag for e in ds if e.tag != 0x7FE00010 and e.tag.element != 0 and e.tag != 0xFFFCFFFC}
    compared = keys(source)
    if compared != keys(got):
        return "elements %s differ" % sorted(compared ^ keys(got))[:4]
    for element in source:
        if element.tag not in compared or (implicit and element.tag.is_private):
            continue
        if got[element.tag].value != element.value:
            return "%s differs" % element.tag
    return None


def report_entries(report):
    entries, entry = [], {}
    for line in open(report, errors="replace"):
        if ":" in line and not line.startswith(" "):
            key, _, value = line.partition(":")
            entry[key.strip()] = value.strip()
        elif not line.strip() and entry:
            if "Filename" in entry:
                entries.append(entry)
            entry = {}
    return entries


def check_received(scp, report):
    """Pairs each stored file with the report's successful sends (one association, in order)."""
    stored = [line.split()[1] for line in scp.lines() if line.startswith("stored ")]
    sent = [e for e in report_entries(report) if e.get("DIMSE Status", "").startswith("0x0000")]
    if len(sent) != len(stored):
        fail("dcmsend reports %d successes, %d objects stored" % (len(sent), len(stored)))
        return stored, 0
    dump = subprocess.run(["dcmdump", "-q"] + stored, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, errors="replace")
    if dump.returncode != 0 or dump.stderr.strip():
        fail("dcmdump cannot read what arrived: %s" % dump.stderr.strip()[:300])
    checked = 0
    for path, entry in zip(stored, sent):
        source_path, network = entry["Filename"], entry["Network Xfer"].split()[0]
        got, source = pydicom.dcmread(path), pydicom.dcmread(source_path)
        meta = got.file_meta
        # The sender names the instance in its command by the file's meta information or, where the
        # file contradicts itself, by its data set.
        if meta.TransferSyntaxUID != network or meta.MediaStorageSOPInstanceUID not in (entry["SOP Instance"], source.SOPInstanceUID):
            fail("%s: meta says %s / %s, the association %s / %s" % (source_path, meta.TransferSyntaxUID,
                 meta.MediaStorageSOPInstanceUID, network, entry["SOP Instance"]))
            continue
        problem = same_elements(source, got, network == "1.2.840.10008.1.2")
        if problem:
            fail("%s: %s" % (source_path, problem))
            continue
        if "PixelData" in source:
            # Little-endian native pixels keep their bytes between implicit and explicit VR.
            native = ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1")
            same_form = source.file_meta.TransferSyntaxUID == network or (
                source.file_meta.TransferSyntaxUID in native and network in native)
            same = same_form and source.PixelData == got.PixelData
            if not same and pixel_md5(path) != pixel_md5(source_path):
                fail("%s: pixel data differs (sent as %s)" % (source_path, network))
                continue
        checked += 1
    return stored, checked


def store_command():
    return command_set([(0x0002, b"1.2.840.10008.5.1.4.1.1.2"), (0x0100, struct.pack("<H", 1)), (0x0110, struct.pack("<H", 1)),
                        (0x0700, struct.pack("<H", 0)), (0x0800, struct.pack("<H", 0x0102)), (0x1000, b"1.2.3.4.5.6")])


def ends_within(sock, seconds):
    """Reads until the SCP closes the connection; returns (seconds taken, bytes seen) or None."""
    sock.settimeout(seconds)
    start, seen = time.time(), b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return time.time() - start, seen
            seen += chunk
    except socket.timeout:
        return None
    except ConnectionResetError:
        return time.time() - start, seen


def associated(scp):
    """A connection whose association (CT on context 3, implicit VR) the SCP accepted."""
    s = socket.create_connection(("127.0.0.1", scp.port), 5)
    s.sendall(associate_rq())
    head = s.recv(6)
    if not head or head[0] != 2:
        raise RuntimeError("association not accepted: %r" % head[:1])
    length = struct.unpack(">I", head[2:6])[0]
    while length:
        length -= len(s.recv(length))
    return s


def crafted_peers(scp):
    cases = []
    def connect():
        return socket.create_connection(("127.0.0.1", scp.port), 5)

    def zero_length():
        s = connect(); s.sendall(pdu(1, b"")[:6]); return s
    def huge_pdata():
        s = associated(scp); s.sendall(struct.pack(">BBI", 4, 0, 0x7FFFFFF0)); return s
    def bad_pdv_length():
        s = associated(scp); s.sendall(pdu(4, struct.pack(">IBB", 0xFFFF, 3, 3) + b"abc")); return s
    def unknown_type():
        s = connect(); s.sendall(pdu(9, b"\0\0\0\0")); return s
    def silent_before_association():
        return connect()
    def silent_after_association():
        return associated(scp)
    def closes_mid_data():
        s = associated(scp)
        s.sendall(pdata(3, 0x03, store_command()))
        s.sendall(pdata(3, 0x00, b"\x08\x00\x16\x00" + b"x" * 3000))
        s.close()
        return None

    # (name, peer, seconds the end may take, the abort expected)
    for name, make, limit, abort in (("PDU length 0", zero_length, 2, True),
                                     ("P-DATA-TF beyond the limit", huge_pdata, 2, True),
                                     ("PDV length beyond its PDU", bad_pdv_length, 2, True),
                                     ("unknown PDU type", unknown_type, 2, True),
                                     ("silent before association", silent_before_association, 1.5 + 2, True),
                                     ("silent after association", silent_after_association, 3 + 2, True),
                                     ("closes mid-data", closes_mid_data, 0, False)):
        try:
            s = make()
        except Exception as e:
            fail("%s: %s" % (name, e)); continue
        if s is None:
            continue
        # The limit is the SCP's own deadline; the margin is for a loaded machine. A connection
        # the SCP keeps open would outlive any margin.
        ended = ends_within(s, limit + 10)
        s.close()
        if ended is None:
            fail("%s: the SCP kept the connection open" % name)
        elif abort and not ended[1].startswith(b"\x07"):
            fail("%s: no A-ABORT before the close (got %r)" % (name, ended[1][:6]))
        else:
            print("%s: ended after %.2f s" % (name, ended[0]))
    time.sleep(0.5)


def cut_data_set(scp):
    """A CT object whose data set ends inside its pixel data, its last fragment flagged as the
    last: the SCP answers no Success and stores nothing."""
    ds = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
    ds.SOPInstanceUID = "1.2.3.4.5.6"  # the instance of store_command()
    body = DicomBytesIO()
    body.is_little_endian, body.is_implicit_VR = True, True
    write_dataset(body, ds)
    data = body.getvalue()[:-1001]
    before = len([l for l in scp.lines() if l.startswith("stored ")])
    s = associated(scp)
    try:
        s.sendall(pdata(3, 0x03, store_command()))
        fragments = [data[at:at + 16000] for at in range(0, len(data), 16000)]
        for i, fragment in enumerate(fragments):
            s.sendall(pdata(3, 0x02 if i == len(fragments) - 1 else 0x00, fragment))
        s.settimeout(20)
        status = response_status(read_pdu(s))
    finally:
        s.close()
    after = len([l for l in scp.lines() if l.startswith("stored ")])
    print("data set cut inside its pixel data: status %s" % (None if status is None else "0x%04X" % status))
    check(status == 0xC000, "a data set cut short was answered %r, not 0xC000" % status)
    check(after == before, "a data set cut short was stored")


def trickling_peers(scp, count, artim):
    """count connections that send their association request a byte a second: the SCP keeps at
    most its share of them per address and ends every one at the ARTIM deadline; afterwards its
    connection threads end. Returns nothing; failures are recorded."""
    baseline = threads_of(scp.proc.pid)
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", scp.port), 5)
        s.setblocking(False)
        socks.append(s)
    request = associate_rq()
    start, ended, most = time.time(), {}, 0
    step = 0
    # A connection without a deadline would trickle its request for about a hundred seconds: one
    # still open well past the deadline fails, with room left for a loaded machine.
    def look(i, s):
        """True when the SCP ended the connection (its A-ABORT or its close), noting when."""
        try:
            s.recv(64)
        except BlockingIOError:
            return False
        except OSError:
            pass
        ended[i] = time.time() - start
        return True

    while len(ended) < count and time.time() - start < artim + 20:
        for i, s in enumerate(socks):
            if i in ended or look(i, s):
                continue
            try:
                s.send(request[step:step + 1])
            except OSError:
                ended[i] = time.time() - start
        most = max(most, threads_of(scp.proc.pid))
        step += 1
        # Bytes go out every third of the deadline, but the ends are looked for every 50 ms: a
        # connection refused at once must not count as held because the next look came late.
        next_send = time.time() + min(1.0, artim / 3)
        while time.time() < next_send and len(ended) < count:
            for i, s in enumerate(socks):
                if i not in ended:
                    look(i, s)
            time.sleep(0.05)
    for s in socks:
        s.close()
    late = [t for t in ended.values() if t > artim + 10]
    held = len([t for t in ended.values() if t > 0.5])
    print("%d trickling connections: %d ended, %d held until the deadline, latest after %.1f s, at most %d threads" %
          (count, len(ended), held, max(ended.values() or [0]), most))
    check(len(ended) == count and not late, "trickling connections outlived the ARTIM deadline: %d of %d ended, %d late" %
          (len(ended), count, len(late)))
    check(held <= 64, "one address kept %d connections waiting for their association" % held)
    deadline = time.time() + 20
    while time.time() < deadline and threads_of(scp.proc.pid) > baseline + 2:
        time.sleep(0.2)
    check(threads_of(scp.proc.pid) <= baseline + 2, "connection threads did not end: %d before, %d after" %
          (baseline, threads_of(scp.proc.pid)))


def held_associations(scp, count):
    """count associations held open at once (each answers an echo); the SCP's resident memory."""
    socks = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", scp.port), 5)
            s.sendall(associate_rq())
            if not read_pdu(s).startswith(b"\x02"):
                fail("association %d not accepted" % len(socks))
                s.close()
                return
            socks.append(s)
        echo = command_set([(0x0002, b"1.2.840.10008.1.1"), (0x0100, struct.pack("<H", 0x30)), (0x0110, struct.pack("<H", 1)),
                            (0x0800, struct.pack("<H", 0x0101))])
        for s in socks:
            s.sendall(pdata(1, 0x03, echo))
        answered = len([s for s in socks if read_pdu(s).startswith(b"\x04")])
        rss = rss_mb(scp.proc.pid)
        print("%d associations held: %d echoes answered, resident memory %.1f MB" % (count, answered, rss))
        check(answered == count, "only %d of %d held associations answered an echo" % (answered, count))
        check(rss < 64, "resident memory with %d associations: %.1f MB" % (count, rss))
    finally:
        for s in socks:
            s.close()


def main():
    work = tempfile.mkdtemp(prefix="strandel-scp-")
    try:
        corpus = build_corpus(work)
        classes = sorted({str(pydicom.dcmread(p, stop_before_pixels=True).SOPClassUID) for p in corpus})
        classes_file = os.path.join(work, "classes.txt")
        open(classes_file, "w").write("\n".join(classes) + "\n")
        # The loads of many associations at once come from one address, as no device sends: those
        # SCPs give an address more than its usual share of the places.
        scp = Scp(work, "in", "--sop-classes", classes_file, "--timeout", "3000", "--artim", "1500", "--per-address", "64")
        failing = Scp(work, "failing", "--fail-stores")
        plain = Scp(work, "plain", "--artim", "1500", "--idle-thread-ms", "1000", "--per-address", "224")
        try:
            other_case = run(["echoscu", "-aec", "storage_ae", "127.0.0.1", str(scp.port)])
            check(other_case.returncode != 0 and "Called AE Title Not Recognized" in other_case.stdout + other_case.stderr,
                  "our called AE title in another case was not rejected: %s" % (other_case.stdout + other_case.stderr)[:300])
            ecg = run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(plain.port), pydicom.data.get_testdata_file("waveform_ecg.dcm")])
            check(ecg.returncode == 0 and any(l.startswith("stored ") for l in plain.lines()),
                  "the 12-lead ECG waveform object was not stored: %s" % (ecg.stdout + ecg.stderr)[:300])
            trickling_peers(plain, 100, 1.5)
            held_associations(plain, 200)

            echo = run(["echoscu", "-aec", "STORAGE_AE", "127.0.0.1", str(scp.port)])
            if echo.returncode != 0:
                fail("echoscu: %s" % echo.stderr)
            wrong = run(["echoscu", "-aec", "OTHER_AE", "127.0.0.1", str(scp.port)])
            if wrong.returncode == 0 or "Called AE Title Not Recognized" not in wrong.stdout + wrong.stderr:
                fail("a wrong called AE title was not rejected: %s" % (wrong.stdout + wrong.stderr)[:300])

            report = os.path.join(work, "report.txt")
            # Each file goes in its own syntax (or as uncompressed data when it is uncompressed).
            send = run(["dcmsend", "-aec", "STORAGE_AE", "-nh", "-dn", "+crf", report, "127.0.0.1", str(scp.port)] + corpus, 300)
            stored, checked = check_received(scp, report)
            text = open(report, errors="replace").read()
            print("corpus %d files, %d stored, %d checked" % (len(corpus), len(stored), checked))
            if len(stored) < 150:
                fail("too few objects: %d in the corpus, %d stored" % (len(corpus), len(stored)))
            if "Number of associations   : 1" not in text:
                fail("dcmsend did not use one association")

            ct = pydicom.data.get_testdata_file("CT_small.dcm")
            refused = run(["storescu", "-v", "-aec", "STORAGE_AE", "127.0.0.1", str(failing.port), ct])
            if refused.returncode == 0 or "Refused: OutOfResources" not in refused.stdout + refused.stderr:
                fail("a failed store was not reported as failed: %s" % (refused.stdout + refused.stderr)[:300])

            crafted_peers(scp)
            cut_data_set(scp)

            before = len([l for l in scp.lines() if l.startswith("stored ")])
            procs = [subprocess.Popen(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(scp.port), ct], env=ENV,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(50)]
            codes = [p.wait(120) for p in procs]
            time.sleep(0.3)
            after = len([l for l in scp.lines() if l.startswith("stored ")])
            if codes.count(0) != 50 or after - before != 50:
                fail("50 associations at once: %d clients succeeded, %d objects stored" % (codes.count(0), after - before))
            else:
                print("50 associations at once: all stored")
            left = scp.leftovers() + failing.leftovers() + plain.leftovers()
            if left:
                fail("files left behind: %s" % left[:5])
        finally:
            scp.stop()
            failing.stop()
            plain.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
