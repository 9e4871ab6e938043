#!/usr/bin/env bash
# Our JSON parser and printers against Python's json module. For a corpus of valid documents
# (generated and hand-written) our compact and indented prints, read back by json.loads, equal
# json.loads of the original: 64-bit integers exactly, booleans as booleans, doubles chosen within
# what the six-digit print forms carry. Then the intended differences: inputs Python rejects or
# reads otherwise, each with what we must print for it.
set -euo pipefail
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: $py missing"; exit 77; }
"$py" -c 'import json' 2>/dev/null || { echo "SKIP: python json module missing"; exit 77; }

exec "$py" - "$BIN_DIR/su_tool" <<'PY'
import json, random, subprocess, sys

SU = sys.argv[1]
random.seed(20240515)
failures = []

def ours(data, indent=False):
    args = [SU, "json"] + (["indent"] if indent else [])
    r = subprocess.run(args, input=data, capture_output=True)
    return r.returncode, r.stdout

def same(a, b):
    """Python's == but strict on kinds: an int stays an int (exact), a bool stays a bool."""
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, int):
        return type(b) is int and a == b
    if isinstance(a, float):
        return isinstance(b, (int, float)) and a == b
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b

def first_difference(a, b, path="$"):
    """Where two readings first differ, for the failure message."""
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            return "%s: members %r / %r" % (path, sorted(a.keys() - b.keys())[:3], sorted(b.keys() - a.keys())[:3])
        for k in a:
            if not same(a[k], b[k]):
                return first_difference(a[k], b[k], "%s[%r]" % (path, k))
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return first_difference(x, y, "%s[%d]" % (path, i))
    return "%s: %r / %r" % (path, a if len(repr(a)) < 120 else repr(a)[:120], b if len(repr(b)) < 120 else repr(b)[:120])

# ---- generated documents ------------------------------------------------------------------
PIECES = [(0x20, 0x7E), (0x20, 0x7E), (0x01, 0x1F), (0x80, 0x7FF), (0x4E00, 0x9FA5), (0xE000, 0xFFFD),
          (0x10000, 0x10FFFF), (0x1F600, 0x1F64F)]
SPECIAL = ['"', "\\", "/", "\b", "\f", "\n", "\r", "\t"]

def rand_text():
    out = []
    for _ in range(random.randint(0, 24)):
        if random.random() < 0.15:
            out.append(random.choice(SPECIAL))
        else:
            lo, hi = random.choice(PIECES)
            c = random.randint(lo, hi)
            if 0xD800 <= c <= 0xDFFF:
                c = 0x41
            out.append(chr(c))
    return "".join(out)

INT_EDGES = [0, 1, -1, 2**31 - 1, -2**31, 2**31, 2**32 - 1, 2**32, -(2**32 - 1), -2**32, 2**53, 2**53 + 1,
             -(2**53 + 1), 2**63 - 1, -2**63, 9007199254740993, 1234567890123456789]

def rand_int():
    r = random.random()
    if r < 0.3:
        return random.choice(INT_EDGES)
    if r < 0.6:
        return random.randint(-2**31, 2**31)
    return random.randint(-2**63, 2**63 - 1)

def rand_float():
    # Values the print forms carry exactly: "%f" (six decimals) between 1e-6 and 1e9, "%e" (seven
    # significant digits) outside, "%.0f" for whole values. Magnitudes up to 2.2e-16 print as 0
    # (see the intended differences).
    kind = random.random()
    sign = random.choice([1, -1])
    if kind < 0.5:
        return sign * float("%.*f" % (random.randint(1, 6), random.uniform(0.001, 1e9)))
    if kind < 0.7:
        return sign * float("%.6e" % random.uniform(1e9, 1e300))
    if kind < 0.85:
        return sign * float("%.6e" % (10 ** random.uniform(-15, -6.1)))
    return sign * float(random.randint(0, 10**15)) * random.choice([1.0, 1024.0])

def rand_value(depth):
    r = random.random()
    if depth < 6 and r < 0.25:
        return {rand_text(): rand_value(depth + 1) for _ in range(random.randint(0, 6))}
    if depth < 6 and r < 0.45:
        return [rand_value(depth + 1) for _ in range(random.randint(0, 6))]
    r = random.random()
    if r < 0.3:
        return rand_int()
    if r < 0.5:
        return rand_float()
    if r < 0.8:
        return rand_text()
    return random.choice([True, False, None])

corpus = []
for n in range(200):
    value = {"doc": n, "body": rand_value(0)} if n % 3 else rand_value(0)
    options = random.choice([{}, {"ensure_ascii": False}, {"indent": 2}, {"indent": "\t", "ensure_ascii": False},
                             {"separators": (",", ":")}])
    corpus.append(("generated %d" % n, json.dumps(value, **options).encode("utf-8")))

HAND = [
    b'{"command":110,"message":"\xe7\x99\xbb\xe5\xbd\x95","type":"info","data":{"user":"a","list":[]}}',
    b'  \r\n\t{"a" : [ 1 , 2 ] , "b" : { } }  ',
    b'[9223372036854775807,-9223372036854775808,4294967295,4294967296,-4294967296,9007199254740993]',
    b'[0.5,-0.25,1.5,2.5e10,1e5,1e-7,1.234e-7,0.000123,1e300,-1e-10,123456.789]',
    b'["\\u0041\\u00e9\\u4e2d\\ud83d\\ude00","\\"\\\\\\/\\b\\f\\n\\r\\t","\\u001f\\u007f"]',
    b'{"a":1,"A":2,"a":3}',
    b'[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]',
    b'{"":"","x":{"":{"":[{}]}}}',
    b'true', b'false', b'null', b'0', b'-0', b'"text"', b'[]', b'{}',
    b'[1.0,-2.0,1e0,0.0,-0.0,100.000]',
    b'{"deep":' * 200 + b'1' + b'}' * 200,
]
for i, doc in enumerate(HAND):
    corpus.append(("hand-written %d" % i, doc))

for name, doc in corpus:
    want = json.loads(doc)
    for indent in (False, True):
        rc, out = ours(doc, indent)
        if rc != 0:
            failures.append("%s%s: su_tool failed" % (name, " (indented)" if indent else ""))
            continue
        try:
            got = json.loads(out)
        except ValueError as e:
            failures.append("%s%s: python cannot read our print: %s" % (name, " (indented)" if indent else "", e))
            continue
        if not same(want, got):
            failures.append("%s%s: differs at %s" % (name, " (indented)" if indent else "", first_difference(want, got)))

# Exactness of 64-bit integers, digit by digit.
ints = [2**63 - 1, -2**63, 2**53 + 1, -(2**53 + 1), 2**32, 2**32 - 1] + [random.randint(-2**63, 2**63 - 1) for _ in range(200)]
rc, out = ours(json.dumps(ints).encode())
if rc != 0 or out != json.dumps(ints, separators=(",", ":")).encode():
    failures.append("64-bit integers not printed digit for digit")

# ---- intended differences -----------------------------------------------------------------
# (input, what we print). Python's verdict is checked too, so the list stays honest: each entry
# is either rejected by json.loads or read by it as something else than we print.
REJECTED_BY_PYTHON = [
    (b'{"a":1} trailing words', b'{"a":1}'),  # text after the first value is ignored
    (b'0123', b'123'),                        # one leading zero passed over
    (b'-', b'0'),                             # a lone minus sign is 0
    (b'1.', b'1'),                            # a point without a digit ends the number
    (b'1e', b'1'),                            # an exponent without digits is 0
    (b'[1.5e]', b'[1.500000]'),
    (b'nan', b'0'), (b'-nan', b'0'), (b'inf', b'0'), (b'-inf', b'0'),  # C runtime texts read back as 0
    (b'nan(ind)', b'0'), (b'-nan(ind)', b'0'),
    (b'nullx', b'null'),                      # the keyword is compared byte for byte
    (b'"unterminated', b'"unterminated"'),    # accepted at the top level
    (b'"\\q\\\'"', b'"q\'"'),                 # an unknown escape gives its byte
    (b'"tab\there"', b'"tab\\there"'),        # control characters are copied
    (b'"\\u12"', b'""'),                      # a short escape produces nothing
    (b'"\\uZZZZ!"', b'"!"'),
    (b'[1,2', None),                          # rejected by both
]
READ_OTHERWISE = [
    (b'"a\\u0000b"', b'"ab"'),                    # code 0 produces nothing
    (b'"\\ud800x"', b'"x"'),                      # lone surrogates produce nothing
    (b'"\\udc00x"', b'"x"'),
    (b'18446744073709551615', b'18446744073709551616'),  # beyond 64 bits: nearest Double
    (b'3.14159265358979', b'3.141593'),         # six decimals
    (b'1e999', b'null'),                        # overflow is infinite, which JSON writes as null
    (b'[1e-20,-2e-300]', b'[0,0]'),
    (b'-Infinity', b'0'),                       # a lone minus sign, then ignored text             # magnitudes up to 2.2e-16 print as 0
]
ACCEPTED_ONLY_BY_PYTHON = [b'NaN', b'Infinity']

def python_reads(doc):
    try:
        return True, json.loads(doc)
    except ValueError:
        return False, None

for doc, expected in REJECTED_BY_PYTHON:
    ok, _ = python_reads(doc)
    if ok:
        failures.append("listed as rejected by Python but accepted: %r" % doc)
    rc, out = ours(doc)
    if expected is None:
        if rc != 1:
            failures.append("expected our parse to fail: %r" % doc)
    elif rc != 0 or out != expected:
        failures.append("intended difference %r: got %r (rc %d), want %r" % (doc, out, rc, expected))

for doc, expected in READ_OTHERWISE:
    ok, value = python_reads(doc)
    rc, out = ours(doc)
    if ok and expected is not None and python_reads(expected) == (True, value) and type(python_reads(expected)[1]) is type(value):
        failures.append("listed as read otherwise but Python agrees: %r" % doc)
    if expected is None:
        if rc != 1:
            failures.append("expected our parse to fail: %r" % doc[:40])
    elif rc != 0 or out != expected:
        failures.append("intended difference %r: got %r (rc %d), want %r" % (doc, out, rc, expected))

for doc in ACCEPTED_ONLY_BY_PYTHON:
    if not python_reads(doc)[0]:
        failures.append("listed as accepted by Python but rejected: %r" % doc)
    if ours(doc)[0] != 1:
        failures.append("expected our parse to fail: %r" % doc)

if failures:
    print("\n".join(failures[:40]))
    print("%d failures" % len(failures))
    sys.exit(1)
print("json agrees with Python on %d documents; %d intended differences hold" %
      (len(corpus), len(REJECTED_BY_PYTHON) + len(READ_OTHERWISE) + len(ACCEPTED_ONLY_BY_PYTHON)))
PY
