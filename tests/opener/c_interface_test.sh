#!/bin/bash
# The C interface from C and from Python: the C test program, then the
# ctypes example over a ring of a fresh pair and the development pair.
#
#   c_interface_test.sh C_TEST LIBRARY SEAL_TOOL KEYGEN DEV_KEY_DIR EXAMPLE
set -euo pipefail
c_test=$1 library=$2 seal=$3 keygen=$4 dev=$5 example=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

others=$(nm -D --defined-only "$library" | awk '$3 !~ /^quillmar_/ {print $3}')
[[ -z "$others" ]] || { echo "c_interface_test: the library exports more than quillmar_: $others"; exit 1; }

printf '%s' '{"device":{"label":"Caf\u00e9 \u6f22"},"c":"interface"}' >"$work/document.json"
"$seal" --keys "$dev" <"$work/document.json" >"$work/payload.bin"
"$seal" --keys "$dev" --base64 <"$work/document.json" >"$work/payload.b64"
"$c_test" "$dev" "$work/payload.bin" "$work/payload.b64" "$work/document.json"

mkdir -p "$work/ring/dev" "$work/ring/.hidden"
cp "$dev/private.pem" "$dev/iv.txt" "$work/ring/dev/"
"$keygen" --out "$work/ring/2024-a" >/dev/null
printf '{"n":2}' | "$seal" --keys "$work/ring/2024-a" >"$work/fresh.bin"
head -c 160 /dev/zero >"$work/zeros.bin"
status=0
python3 "$example" --library "$library" --keys "$work/ring" \
  "$work/payload.bin" "$work/zeros.bin" "$work/fresh.bin" >"$work/out" 2>"$work/err" || status=$?
expected="$(cat "$work/document.json")
{\"n\":2}"
fail() { echo "c_interface_test: $1"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[[ $status -eq 1 ]] || fail "the example exited with $status, not 1"
[[ "$(cat "$work/out")" == "$expected" ]] || fail "unexpected documents"
grep -q "payload.bin: opened with dev" "$work/err" || fail "no key name for payload.bin"
grep -q "fresh.bin: opened with 2024-a" "$work/err" || fail "no key name for fresh.bin"
grep -q "zeros.bin: cannot open payload (bad key block)" "$work/err" || fail "no failure kind"
echo "c_interface_test: C program and Python example passed"
