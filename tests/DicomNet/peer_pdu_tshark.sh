#!/usr/bin/env bash
# PDUs as we encode them, framed into TCP packets of a capture file (text2pcap; nothing goes on
# the network), read by Wireshark's DICOM dissector: every PDU recognised, no malformed packet,
# no expert error.
set -euo pipefail
command -v tshark >/dev/null && command -v text2pcap >/dev/null || { echo "SKIP: tshark missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PDU_EXPORT_FILE=$work/pdus "$BIN_DIR/DicomNet_tests" --gtest_filter='PDUs.ConversationEncodes' >"$work/log" || { cat "$work/log"; exit 1; }
failures=0
check() {  # conversation, then the PDU names the dissector must show
  local name=$1; shift
  text2pcap -q -D -4 127.0.0.1,127.0.0.1 -T 40000,104 "$work/pdus.$name" "$work/$name.pcap"
  { tshark -n -r "$work/$name.pcap" -d tcp.port==104,dicom; tshark -n -r "$work/$name.pcap" -d tcp.port==104,dicom -V; } \
    >"$work/$name.txt" 2>/dev/null
  if grep -Eqi 'malformed|Expert Info \(Error' "$work/$name.txt"; then
    echo "$name: dissector reports errors:"; grep -Ei 'malformed|Expert Info \(Error' "$work/$name.txt" | head; failures=$((failures + 1))
  fi
  for want in "$@"; do
    grep -Fq -- "$want" "$work/$name.txt" || { echo "$name: dissector shows no '$want'"; failures=$((failures + 1)); }
  done
}
check store 'A-ASSOCIATE request MODALITY --> STORAGE_AE' 'A-ASSOCIATE accept' 'C-STORE-RQ ID=1' 'C-STORE-RSP ID=1 (Success)' \
  "Patient's Name                                Doe^John" 'A-RELEASE request' 'A-RELEASE response' 'Version STRANDEL_1' \
  'Max PDU Length: 16384' 'Role Selection: SCU-role: yes, SCP-role: no'
check reject 'A-ASSOCIATE reject' 'Reason: Called AE title not recognized'
check abort 'ABORT' 'Reason: Unexpected PDU'
echo "3 conversations, $failures failures"
[[ $failures -eq 0 ]]
