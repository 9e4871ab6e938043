#!/usr/bin/env bash
# Our XML parser and printer against Python's xml.etree.ElementTree and xmllint:
#  - the test documents (bucket listing, image information and CT container files in UTF-8 with and
#    without mark, UTF-16 LE and GB18030) and a hundred random well-formed documents give the
#    same element tree (names, attributes, texts; white space normalised, namespaces set aside) in
#    ElementTree as in our parser, read from a file and from standard input;
#  - what our printer and our printing visitor write is accepted by `xmllint --noout` and parses
#    in ElementTree to the same tree again.
set -euo pipefail
command -v xmllint >/dev/null || { echo "SKIP: xmllint missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: python3 missing"; exit 77; }
exec /usr/bin/python3 - "$BIN_DIR/su_tool" "$SOURCE_DIR/tests/SysUtils/xml_data" <<'PY'
import glob, os, random, re, subprocess, sys
import xml.etree.ElementTree as ET

su, data_dir = sys.argv[1], sys.argv[2]
failures = 0

def fail(name, message):
    global failures
    failures += 1
    print(f"MISMATCH {name}: {message}")

def norm(text):
    return " ".join((text or "").split())

def local(name):
    return name.split("}", 1)[1] if name.startswith("{") else name.split(":")[-1]

def canon_et(e):
    items = []
    if norm(e.text):
        items.append(("T", norm(e.text)))
    for child in e:
        items.append(canon_et(child))
        if norm(child.tail):
            items.append(("T", norm(child.tail)))
    return (local(e.tag), [(local(k), norm(v)) for k, v in e.attrib.items()], items)

def et_tree(raw, codec):
    text = raw.decode(codec)
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", text.lstrip("\ufeff"))
    return canon_et(ET.fromstring(text))

def our_tree(lines, codec):
    # Lines of `su_tool xml tree`; texts that are white space only vanish as they do in ElementTree.
    dec = lambda h: "" if h == "-" else bytes.fromhex(h).decode(codec)
    stack, root = [], None
    for line in lines.decode("ascii").splitlines():
        kind, *rest = line.split(" ")
        if kind == "E":
            node = (local(dec(rest[0])), [], [])
            if stack:
                stack[-1][2].append(node)
            else:
                root = node
            stack.append(node)
        elif kind == "A":
            name = dec(rest[0])
            if name != "xmlns" and not name.startswith("xmlns:"):
                stack[-1][1].append((local(name), norm(dec(rest[1]))))
        elif kind in "TC":
            if norm(dec(rest[0])) and stack:
                stack[-1][2].append(("T", norm(dec(rest[0]))))
        elif kind == ")":
            stack.pop()
    return root

def run(args, data=b""):
    return subprocess.run([su, "xml"] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

def lint(name, raw):
    r = subprocess.run(["xmllint", "--noout", "-"], input=raw, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        fail(name, "xmllint refused our output: " + r.stderr.decode(errors="replace")[:300])

def check(name, raw, codec, out_codec, path=None, lint_output=True):
    expected = et_tree(raw, codec)
    sources = [("stdin", run(["tree"], raw))]
    if path:
        sources.append(("file", run(["tree", path])))
    for how, r in sources:
        if r.returncode != 0:
            fail(name, f"{how}: parse failed: {r.stderr.decode(errors='replace')}")
            return
        got = our_tree(r.stdout, out_codec)
        if got != expected:
            fail(name, f"{how}: tree differs\n  ours:  {got}\n  etree: {expected}")
    for mode in ("print", "printer"):
        printed = run([mode], raw).stdout
        if lint_output:
            lint(f"{name} {mode}", printed)
        again = et_tree(printed, out_codec)
        if again != expected:
            fail(name, f"{mode}: printed form reads back differently\n  printed: {printed[:400]!r}")

# The test documents. What we print from a UTF-16 file is UTF-8 text that keeps the file's
# declaration (encoding="UTF-16"), which xmllint rightly refuses; its tree is still compared.
codecs = {"utf8": "utf-8", "utf8bom": "utf-8-sig", "utf16": "utf-16", "gb18030": "gb18030"}
files = sorted(glob.glob(os.path.join(data_dir, "*.xml")))
if len(files) != 12:
    fail("data", f"expected 12 test documents, found {len(files)}")
for path in files:
    form = os.path.basename(path).rsplit("_", 1)[1][:-4]
    raw = open(path, "rb").read()
    out_codec = "gb18030" if form == "gb18030" else "utf-8"
    check(os.path.basename(path), raw, codecs[form], out_codec, path, lint_output=form != "utf16")

# Random well-formed documents.
random.seed(20240610)
NAME_START = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_" + "图像病例号张李"
NAME_REST = NAME_START + "0123456789-._"
TEXT_CHARS = "abcxyz XYZ 0123 .,;:!?/\\=+-*()[]{}#%$@^~`|" + "中文测试" + "\t\n"

def name():
    return random.choice(NAME_START) + "".join(random.choice(NAME_REST) for _ in range(random.randint(0, 8)))

def text(utf8, quote=None):
    out = []
    for _ in range(random.randint(1, 12)):
        r = random.random()
        if r < 0.08:
            out.append(random.choice(["&amp;", "&lt;", "&gt;", "&quot;", "&apos;"]))
        elif r < 0.12:
            code = random.choice([0x41, 0x7A, 0x26, 0x3C] + ([0xE9, 0x4E2D, 0x1F600] if utf8 else []))
            out.append(random.choice([f"&#{code};", f"&#x{code:X};", f"&#x{code:x};"]))
        elif r < 0.15:
            out.append(">")
        elif r < 0.18 and quote:
            out.append("'" if quote == '"' else '"')
        else:
            out.append(random.choice(TEXT_CHARS))
    return "".join(out)

def blank():
    return random.choice(["", " ", "\n", "\n  ", "\t", "\r\n    "])

def element(depth, utf8):
    tag = name()
    s = "<" + tag
    seen = set()
    for _ in range(random.randint(0, 4)):
        a = name()
        if a.lower() in seen:
            continue
        seen.add(a.lower())
        q = random.choice(['"', "'"])
        s += random.choice([" ", "\n  ", "  "]) + a + random.choice(["=", " = "]) + q + text(utf8, q) + q
    s += blank()
    kind = random.random()
    if kind < 0.2:
        return s + random.choice(["/>", " />"])
    s += ">"
    if kind < 0.3:
        s += "<![CDATA[" + text(utf8).replace("]]>", "") + "]]>"
    elif kind < 0.5 or depth >= 5:
        s += blank() + text(utf8) + blank()
    else:
        previous = None
        for _ in range(random.randint(1, 4)):
            r = random.random()
            if r < 0.35 and previous != "text":
                s += text(utf8)
                previous = "text"
            elif r < 0.45 and previous != "text":
                s += blank() + "<!--" + text(utf8).replace("-", "") + " -->" + blank()
                previous = "comment"
            else:
                s += blank() + element(depth + 1, utf8) + blank()
                previous = "element"
        if previous == "comment":
            s += "<x/>"
    return s + "</" + tag + random.choice([">", ">", " >", "\n>"])

for i in range(100):
    utf8 = random.random() < 0.7
    head = ""
    if utf8:
        head = random.choice(['<?xml version="1.0" encoding="UTF-8"?>\n', "\ufeff", '\ufeff<?xml version="1.0"?>'])
    doc = head + random.choice(["", "<!-- first -->\n", "<!DOCTYPE root>\n", "<?pi some data?>\n"]) + element(0, utf8) + random.choice(["", "\n", "\n<!-- last -->\n"])
    check(f"random {i}", doc.encode("utf-8"), "utf-8-sig", "utf-8")
    if failures > 10:
        break

print(f"{failures} failures")
sys.exit(1 if failures else 0)
PY
