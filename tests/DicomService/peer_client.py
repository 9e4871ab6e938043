"""The DICOM client (dcm_scu over LDicomClient) against DCMTK's peers, each started once:
- storescp: echo; about 200 real files (JPEG, JPEG-LS, RLE, JPEG 2000, big endian, deflated among
  them) forwarded as Explicit VR Little Endian arrive with the source's element values and decoded
  pixels, over one association per run of files of one SOP class (storescp's own log counts them);
- wlmscpfs (-csk) serving worklist files made with dump2dcm, one in GB18030: queries by date
  range, single date, patient ID and all, with the age rule and the joined date and time;
- wlmscpfs as a store target refuses the storage context: the store fails and says why;
- storescp killed while files are being forwarded: the client stops with failures, within the
  time-out."""
import os, signal, subprocess, sys, tempfile, time
import pydicom
import pydicom.data

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "tests", "DicomNet"))
import peer_storage_scp as common  # noqa: E402  (corpus, element and pixel comparison)

BIN = os.environ["BIN_DIR"]
SCU = os.path.join(BIN, "dcm_scu")
ENV = dict(os.environ, TCP_NODELAY="1")
EXPLICIT = "1.2.840.10008.1.2.1"
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def start(args, log):
    proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=ENV)
    time.sleep(0.5)
    return proc


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def scu(*args, timeout=600):
    return subprocess.run([SCU] + list(args), env=ENV, capture_output=True, text=True, errors="replace", timeout=timeout)


# Element values the conversion to Explicit VR Little Endian changes on purpose: decompressed
# colour is RGB, lossy history is recorded.
CONVERTED = {0x00280004, 0x00282110, 0x00282112, 0x00282114, 0x00280006}


# Sources that are malformed on purpose (truncated, wrong VRs) or whose pixel meaning decoders
# disagree on (a JPEG 2000 stream signed against an unsigned Pixel Representation): they must be
# stored, but their values are not compared.
MALFORMED = ("rtplan_truncated", "badVR", "J2K_pixelrep_mismatch", "embedded-sequence-delimiter")
LOSSY = ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51")


def lossy_pixels_close(source_path, got_path):
    """Lossy JPEG decodes differ by rounding between decoders: GDCM's decoding and ours must
    agree closely."""
    import numpy
    from pydicom.pixel_data_handlers.util import convert_color_space
    raw = got_path + ".gdcm-raw"
    if common.run(["gdcmconv", "--raw", source_path, raw]).returncode != 0:
        return "gdcmconv cannot decode the source"
    reference = pydicom.dcmread(raw)
    expected = reference.pixel_array
    if reference.PhotometricInterpretation.startswith("YBR") and reference.SamplesPerPixel == 3:
        expected = convert_color_space(expected, "YBR_FULL", "RGB")
    got = pydicom.dcmread(got_path).pixel_array
    os.remove(raw)
    if expected.shape != got.shape:
        return "shape %s, expected %s" % (got.shape, expected.shape)
    diff = numpy.abs(expected.astype(int) - got.astype(int))
    return None if diff.max() <= 16 and diff.mean() < 1.5 else "pixels differ: max %d mean %.2f" % (diff.max(), diff.mean())


def expected_to_fail(path):
    """Sources the peer or our reader must refuse: malformed on purpose, or a file whose meta
    information names another instance than its data set (we send the meta's UIDs)."""
    if any(m in os.path.basename(path) for m in ("truncated", "badVR", "SC_rgb_jpeg.dcm")):
        return True
    try:
        ds = pydicom.dcmread(path, stop_before_pixels=True)
        return ds.file_meta.MediaStorageSOPInstanceUID != ds.SOPInstanceUID or ds.file_meta.MediaStorageSOPClassUID != ds.SOPClassUID
    except Exception:
        return True


def compare(source_path, got_path):
    source, got = pydicom.dcmread(source_path), pydicom.dcmread(got_path)
    if got.file_meta.TransferSyntaxUID != EXPLICIT:
        return "arrived as %s" % got.file_meta.TransferSyntaxUID
    for tag in CONVERTED:
        for ds in (source, got):
            if tag in ds:
                del ds[tag]
    problem = common.same_elements(source, got, False)
    if problem:
        return problem
    if "PixelData" not in source:
        return None
    if common.pixel_md5(got_path) == common.pixel_md5(source_path):
        return None
    try:
        # GDCM's digest of multi-frame data depends on how the planes are laid out; the pixels
        # themselves are what must agree.
        import numpy
        if numpy.array_equal(pydicom.dcmread(source_path).pixel_array, pydicom.dcmread(got_path).pixel_array):
            return None
    except Exception:
        pass
    if pydicom.dcmread(source_path, stop_before_pixels=True).file_meta.TransferSyntaxUID in LOSSY:
        return lossy_pixels_close(source_path, got_path)
    return "pixel data differs"
    return None


def association_count(log):
    log.flush()
    log.seek(0)
    return log.read().count("Association Received")


def forward(work, corpus):
    out = os.path.join(work, "storescp-in")
    os.makedirs(out)
    port = common.free_port()
    log = open(os.path.join(work, "storescp.log"), "w+")
    proc = start(["storescp", "-v", "-aet", "STORESCP", "+xa", "+uf", "-od", out, "-fe", ".dcm", str(port)], log)
    target = ["--host", "127.0.0.1", "--port", str(port), "--aec", "STORESCP"]
    try:
        result = scu("echo", *target)
        if result.returncode != 0 or "echo ok" not in result.stdout:
            fail("echo to storescp: %s %s" % (result.stdout, result.stderr))
        # Runs of one kind share an association: CT CT CT | MR MR | CT gives three.
        test_files = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
        ct, mr = os.path.join(test_files, "CT_small.dcm"), os.path.join(test_files, "MR_small.dcm")
        before = association_count(log)
        result = scu("store", *target, "--ts", EXPLICIT, ct, ct, ct, mr, mr, ct)
        time.sleep(0.3)
        if result.returncode != 0 or association_count(log) - before != 3:
            fail("CT CT CT MR MR CT: exit %d, %d associations" % (result.returncode, association_count(log) - before))
        before = association_count(log)
        result = scu("store", *target, "--ts", EXPLICIT, *corpus)
        time.sleep(0.5)
    finally:
        stop(proc)
    failed = {line.split(" ", 1)[1] for line in result.stdout.splitlines() if line.startswith("failed ")}
    unexpected = [p for p in failed if not expected_to_fail(p)]
    if unexpected:
        fail("store to storescp failed for %s" % unexpected[:5])
    associations = association_count(log) - before
    opened = int(result.stdout.split("associations ")[-1].split()[0]) if "associations " in result.stdout else -1
    if associations != opened or associations > len(corpus) // 2:
        fail("storescp saw %d associations, the client asked for %d, for %d files" % (associations, opened, len(corpus)))
    received = {}
    for name in os.listdir(out):
        path = os.path.join(out, name)
        received.setdefault(str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID), []).append(path)
    checked = 0
    for source in corpus:
        if source in failed or any(m in source for m in MALFORMED):
            continue
        uid = str(pydicom.dcmread(source, stop_before_pixels=True).SOPInstanceUID)
        problems = []
        for got in received.get(uid, []):
            problem = compare(source, got)
            if not problem:
                checked += 1
                break
            problems.append(problem)
        else:
            fail("%s arrived nowhere intact: %s" % (os.path.basename(source), sorted(set(problems))))
    log.seek(0)
    overwritten = log.read().count("overwriting")
    print("received %d files, %d overwritten" % (sum(len(v) for v in received.values()), overwritten))
    kinds = {k: sum(1 for p in corpus if p.endswith("_%s.dcm" % k)) for k in ("jls", "jpl", "jpb", "rle", "j2k")}
    print("forwarded %d files (%s) over %d associations; %d compared; refused as expected: %s"
          % (len(corpus), kinds, associations, checked, sorted(os.path.basename(p) for p in failed)))


def make_worklist(work):
    db = os.path.join(work, "wl", "WLM")
    os.makedirs(db)
    open(os.path.join(db, "lockfile"), "w").close()
    today = time.localtime()
    birth_400 = time.strftime("%Y%m%d", time.localtime(time.time() - 400 * 86400))
    items = [
        ("ISO_IR 100", "Doe^John", "PID001", "19900101", "DX", "SCANNER1", "20240305", "093000", "Dental pano"),
        ("ISO_IR 100", "Roe^Jane", "PID002", birth_400, "CT", "SCANNER2", "20240320", "141500", "CBCT"),
        ("GB18030", "Wang^XiaoDong=\u738b^\u5c0f\u4e1c", "PID003", "19800615", "DX", "SCANNER1", "20240310", "080000",
         "\u80f8\u90e8CT\u5e73\u626b"),
    ]
    for n, (charset, name, pid, birth, modality, station, date, tm, description) in enumerate(items):
        encoding = "gb18030" if charset == "GB18030" else "latin-1"
        dump = "\n".join([
            "(0008,0005) CS [%s]" % charset,
            "(0008,0050) SH [ACC%03d]" % n,
            "(0010,0010) PN [%s]" % name,
            "(0010,0020) LO [%s]" % pid,
            "(0010,0030) DA [%s]" % birth,
            "(0010,0040) CS [M]",
            "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.%d]" % (n + 1),
            "(0032,1060) LO [Study %d]" % n,
            "(0040,0100) SQ (Sequence with explicit length #=1)",
            "  (fffe,e000) na (Item with explicit length #=6)",
            "    (0008,0060) CS [%s]" % modality,
            "    (0040,0001) AE [%s]" % station,
            "    (0040,0002) DA [%s]" % date,
            "    (0040,0003) TM [%s]" % tm,
            "    (0040,0007) LO [%s]" % description,
            "    (0040,0009) SH [SPS%d]" % n,
            "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)",
            "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)",
            "(0040,1001) SH [RP%d]" % n,
        ]) + "\n"
        path = os.path.join(work, "item%d.dump" % n)
        with open(path, "wb") as f:
            f.write(dump.encode(encoding))
        result = subprocess.run(["dump2dcm", "+te", path, os.path.join(db, "item%d.wl" % n)], env=ENV,
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("dump2dcm: %s" % result.stderr)
    return os.path.join(work, "wl"), birth_400


def answers(stdout):
    found, current = [], None
    for line in stdout.splitlines():
        if line.startswith("answer "):
            current = {}
            found.append(current)
        elif current is not None and "=" in line:
            key, _, value = line.partition("=")
            current[key] = value
    return found


def worklist(work):
    db, _ = make_worklist(work)
    port = common.free_port()
    log = open(os.path.join(work, "wlm.log"), "w+")
    proc = start(["wlmscpfs", "-dfp", db, "-csk", str(port)], log)
    base = ["find", "--host", "127.0.0.1", "--port", str(port), "--aec", "WLM"]
    try:
        cases = [
            ([], {"PID001", "PID002", "PID003"}),
            (["--key", "0040,0002=20240301-20240315"], {"PID001", "PID003"}),
            (["--key", "0040,0002=20240320"], {"PID002"}),
            (["--key", "0010,0020=PID003"], {"PID003"}),
            (["--key", "0008,0060=CT"], {"PID002"}),
            (["--key", "0040,0002=20250101-20250201"], set()),
        ]
        for keys, expected in cases:
            result = scu(*(base + keys))
            got = answers(result.stdout)
            if result.returncode != 0 or {a.get("PatientID") for a in got} != expected:
                fail("worklist %s: exit %d, answers %s" % (keys, result.returncode, [a.get("PatientID") for a in got]))
        result = scu(*base)
        by_id = {a.get("PatientID"): a for a in answers(result.stdout)}
        want = {
            "PID001": {"PatientName": "Doe John", "ScheduledDateTime": "2024-03-05 09:30:00", "Modality": "DX",
                       "ScheduledStationAETitle": "SCANNER1", "Protocol": "Dental pano", "AccessionNumber": "ACC000",
                       "StudyInstanceUID": "1.2.826.0.1.3680043.2.1143.1"},
            "PID002": {"PatientAge": "1Y", "ScheduledDateTime": "2024-03-20 14:15:00", "Protocol": "CBCT"},
            "PID003": {"PatientName": "Wang XiaoDong=\u738b \u5c0f\u4e1c", "Protocol": "\u80f8\u90e8CT\u5e73\u626b",
                       "ScheduledDateTime": "2024-03-10 08:00:00"},
        }
        for pid, fields in want.items():
            got = by_id.get(pid, {})
            for key, value in fields.items():
                if got.get(key) != value:
                    fail("worklist %s %s: %r, expected %r" % (pid, key, got.get(key), value))
        # A store to the worklist SCP: it refuses the storage context.
        source = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm")
        result = scu("store", "--host", "127.0.0.1", "--port", str(port), "--aec", "WLM", source)
        if result.returncode == 0 or "failed" not in result.stdout:
            fail("store to a worklist SCP succeeded: %s" % result.stdout)
    finally:
        stop(proc)
    print("worklist queries checked")


def dying_peer(work, corpus):
    out = os.path.join(work, "dying-in")
    os.makedirs(out)
    port = common.free_port()
    log = open(os.path.join(work, "dying.log"), "w+")
    proc = start(["storescp", "-aet", "STORESCP", "+xa", "-tn", "-od", out, str(port)], log)
    started = time.time()
    client = subprocess.Popen([SCU, "store", "--host", "127.0.0.1", "--port", str(port), "--aec", "STORESCP",
                               "--timeout", "3000"] + corpus * 5, stdout=subprocess.PIPE, text=True, env=ENV)
    while not os.listdir(out) and time.time() - started < 10:
        time.sleep(0.01)
    proc.kill()
    proc.wait()
    try:
        stdout, _ = client.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        client.kill()
        fail("the client did not stop after its peer died")
        return
    if client.returncode == 0 or "failed" not in stdout:
        fail("a dying peer was not reported: exit %d" % client.returncode)
    print("dying peer: client stopped after %.1f s" % (time.time() - started))


def main():
    with tempfile.TemporaryDirectory() as work:
        corpus = common.build_corpus(work)
        forward(work, corpus)
        worklist(work)
        dying_peer(work, corpus)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
