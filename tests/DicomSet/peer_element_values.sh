#!/usr/bin/env bash
# Values read through our decoder and element proxies (numbers, IS, DS, UI and CS, at every
# sequence level; the first value only of UL and FD, which the interface counts as one) must equal pydicom's reading of the same explicit VR little and big endian files.
set -euo pipefail
py=/usr/bin/python3
tool="$BIN_DIR/dcm_tool"
command -v dcmconv >/dev/null || { echo "SKIP: dcmconv missing"; exit 77; }
[ -x "$py" ] && "$py" -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
files=$("$py" -c "import pydicom.data, os; print(os.path.dirname(pydicom.data.__file__))")/test_files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Our dumps first; then one pydicom process reads every file and compares.
: > "$work/list"
for f in rtplan.dcm rtstruct.dcm reportsi.dcm test-SR.dcm rtdose.dcm CT_small.dcm MR_small.dcm waveform_ecg.dcm; do
  for opts in +te +tb; do
    in="$work/${f%.dcm}$opts.dcm"
    dcmconv $opts "$files/$f" "$in"
    "$tool" body-dump "$in" > "$in.ours"
    printf '%s\t%s\n' "$f ($opts)" "$in" >> "$work/list"
  done
done
"$py" - "$work/list" <<'PY'
import difflib, sys
import pydicom
NUMERIC = {'US', 'SS', 'UL', 'SL', 'IS'}
FLOATING = {'FL', 'FD', 'DS'}
def text(vr, v):
    if vr in FLOATING:
        return '%.6g' % float(v)
    if vr in NUMERIC:
        return str(int(v))
    return str(v).rstrip(' ')
def walk(ds, path, out):
    for elem in ds:
        tag = '%04X,%04X' % (elem.tag.group, elem.tag.element)
        if elem.VR == 'SQ':
            for j, item in enumerate(elem.value):
                walk(item, path + tag + '[%d].' % j, out)
        elif elem.VR in NUMERIC | FLOATING | {'UI', 'CS'}:
            v = elem.value
            values = [] if v is None or v == '' else (list(v) if isinstance(v, (list, pydicom.multival.MultiValue)) else [v])
            if elem.VR in ('UL', 'FD'):
                values = values[:1]  # the element interface counts one value for UL and FD
            out.append('%s\t%s\t%s\t%s' % (path, tag, elem.VR, '\\'.join(text(elem.VR, x) for x in values)))
checked = failed = 0
for line in open(sys.argv[1]):
    label, path = line.rstrip('\n').split('\t')
    theirs = []
    walk(pydicom.dcmread(path), '', theirs)
    ours = open(path + '.ours').read().splitlines()
    checked += 1
    if ours != theirs:
        failed += 1
        print('FAIL', label)
        print('\n'.join(list(difflib.unified_diff(theirs, ours, lineterm=''))[:12]))
print('%d files checked, %d failed' % (checked, failed))
sys.exit(1 if failed else 0)
PY
