#!/usr/bin/env bash
# LDateTime against Python's datetime: day values of random calendar times between 1900 and 2100
# ((dt - datetime(1899,12,30)).total_seconds()/86400, compared exactly), splitting of random day
# values into fields rounded to the nearest second, local times of UTC instants in pinned time
# zones (DST changes included), and Now.
set -euo pipefail
py=/usr/bin/python3
su="$BIN_DIR/su_tool"
[ -x "$py" ] || { echo "SKIP: $py missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" - "$work" <<'PY'
import random, sys, os
from datetime import datetime, timedelta
random.seed(1104)
out = sys.argv[1]
base = datetime(1899, 12, 30)
lo, hi = datetime(1900, 1, 1), datetime(2100, 12, 31, 23, 59, 59)
span = int((hi - lo).total_seconds())
with open(os.path.join(out, "fields.in"), "w") as f, open(os.path.join(out, "fields.exp"), "w") as e:
    instants = [lo + timedelta(seconds=random.randint(0, span)) for _ in range(20000)]
    # Every last second of a day and the first of the next: the edges of rounding.
    for _ in range(2000):
        day = lo + timedelta(days=random.randint(0, span // 86400))
        instants += [day.replace(hour=23, minute=59, second=59), day + timedelta(days=1)]
    instants += [lo, hi, datetime(2000, 2, 29, 12), datetime(1900, 2, 28, 23, 59, 59), datetime(1900, 3, 1)]
    for dt in instants:
        f.write(f"{dt.year} {dt.month} {dt.day} {dt.hour} {dt.minute} {dt.second}\n")
        e.write(repr((dt - base).total_seconds() / 86400) + "\n")
with open(os.path.join(out, "split.in"), "w") as f, open(os.path.join(out, "split.exp"), "w") as e:
    n = 0
    while n < 20000:
        v = random.uniform(2.0, 73415.99999)
        # Exact seconds of the double; values too close to half a second are ambiguous.
        from fractions import Fraction
        whole = int(v)
        secs = (Fraction(v) - whole) * 86400
        if abs(secs - int(secs) - Fraction(1, 2)) < Fraction(1, 10**4):
            continue
        rounded = round(secs)
        dt = base + timedelta(days=whole, seconds=int(rounded))
        f.write(repr(v) + "\n")
        e.write(dt.strftime("%Y%m%d%H%M%S") + " " + dt.strftime("%Y-%m-%d %H:%M:%S") + "\n")
        n += 1
PY

fail=0
"$su" date fields < "$work/fields.in" > "$work/fields.out"
"$py" - "$work" <<'PY' || fail=1
import sys, os
w = sys.argv[1]
exp = [float(x) for x in open(os.path.join(w, "fields.exp"))]
got = [l.split() for l in open(os.path.join(w, "fields.out"))]
ins = open(os.path.join(w, "fields.in")).read().splitlines()
assert len(exp) == len(got), (len(exp), len(got))
bad = [(i, e, g) for i, (e, g) in enumerate(zip(exp, got)) if float(g[0]) != e or g[1] != "0"]
for i, e, g in bad[:10]:
    print("MISMATCH fields", ins[i], "python", repr(e), "ours", g)
print(f"{len(exp) - len(bad)}/{len(exp)} day values equal Python's")
sys.exit(1 if bad else 0)
PY

"$su" date split < "$work/split.in" > "$work/split.out"
if ! cmp -s "$work/split.exp" "$work/split.out"; then
  echo "MISMATCH split:"; diff "$work/split.exp" "$work/split.out" | head -10; fail=1
else
  echo "$(wc -l < "$work/split.out") day values split into the same fields as Python's"
fi

for zone in Asia/Shanghai America/New_York Europe/London UTC0; do
  export TZ=$zone
  "$py" -c '
import random
random.seed(7)
# 1970..2037 and the hours around DST changes of 2023 in the US and Europe.
ts = [random.randint(0, 2**31 - 1) for _ in range(3000)]
for start in (1678604400, 1699164000, 1679792400, 1698541200):
    ts += range(start - 7200, start + 7200, 600)
print("\n".join(map(str, ts)))' > "$work/utc.in"
  "$su" date utc < "$work/utc.in" > "$work/utc.out"
  "$py" - "$work" <<'PY' || fail=1
import sys, os
from datetime import datetime
w = sys.argv[1]
base = datetime(1899, 12, 30)
bad = 0
for t, line in zip(open(os.path.join(w, "utc.in")), open(os.path.join(w, "utc.out"))):
    local = datetime.fromtimestamp(int(t))  # naive local time under TZ
    value, text = line.split(" ", 1)
    if float(value) != (local - base).total_seconds() / 86400 or text.strip() != local.strftime("%Y-%m-%d %H:%M:%S"):
        bad += 1
        if bad <= 5: print("MISMATCH utc", os.environ["TZ"], t.strip(), local, line.strip())
sys.exit(1 if bad else 0)
PY
  now=$("$su" date now)
  "$py" -c "
import sys
from datetime import datetime
v = (datetime.now() - datetime(1899, 12, 30)).total_seconds() / 86400
sys.exit(0 if abs(v - $now) * 86400 < 120 else 1)" || { echo "MISMATCH now in $zone: $now"; fail=1; }
done
unset TZ
[ $fail -eq 0 ] && echo "LDateTime agrees with Python's datetime"
exit $fail
