#!/bin/bash
# Builds the library with constants fresh from quillmar-keygen, seals one
# document with it through the harness launcher and opens it with the new key.
# Usage: keygen_library_round_trip.sh SOURCE_DIR WORK_DIR BIN_DIR
set -euo pipefail
source_dir=$1 work=$2 bin=$3
launcher=$bin/quillmar-profile
if [[ ! -x $launcher ]]; then
  echo "skipped: no $launcher"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# A throwaway pair under the build tree, inside the checkout.
"$bin/quillmar-keygen" --out "$work/keys" --force >"$work/keygen.out"
options=$(grep '^-DQUILLMAR_PUBLIC_KEY_TEXT=' "$work/keygen.out")
read -r -a options <<<"$options"

if ! cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
     >"$work/configure.log" 2>&1; then
  tail -n 30 "$work/configure.log"
  exit 1
fi
if ! cmake --build "$work/build" --target quillmar-lib -j 2 >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  exit 1
fi

QUILLMAR_LIBRARY_DIR=$work/build/lib "$launcher" --base '{"note":"fresh keys"}' --out "$work/payload.bin"
"$bin/quillmar-open" --key "$work/keys/private.pem" --iv-file "$work/keys/iv.txt" \
  "$work/payload.bin" >"$work/document.json"
grep -q '"note":"fresh keys"' "$work/document.json" || {
  echo "the note is missing from the opened document"
  exit 1
}
if "$bin/quillmar-open" --dev "$work/payload.bin" >/dev/null 2>&1; then
  echo "the development key opened a payload sealed for the new key"
  exit 1
fi
echo "opened with the new key: $(wc -c <"$work/document.json") bytes of document"
