#!/usr/bin/env python3
"""Seals documents with the library through the host harness and opens them
with quillmar-open: the note put into the base object must come back as it
went in, and the document must have the shape that --show reports."""
import base64
import json
import os
import subprocess
import sys
import tempfile

SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=240, **kwargs)


def main(bin_dir):
    launcher = os.path.join(bin_dir, "quillmar-profile")
    opener = os.path.join(bin_dir, "quillmar-open")
    if not os.access(launcher, os.X_OK):
        print("skipped: no " + launcher)
        return SKIP

    notes = {
        "ascii": "plain note",
        "outside ASCII": "Caf\u00e9 \u6f22\u5b57 \U0001F600 \u2028 \u00a0 end",
        "control characters": "tab\there\nnew line \\ \" quote",
        "large": "".join("%06d:\u00e9;" % i for i in range(9000)),
    }
    shown = run([launcher, "--show", "--base", json.dumps({"note": "shape"})])
    if shown.returncode != 0:
        print("quillmar-profile --show failed: " + shown.stderr.decode(errors="replace"))
        return 1
    shape = json.loads(shown.stdout.decode("utf-8"))

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, note in notes.items():
            payload = os.path.join(work, "payload.bin")
            sealed = run([launcher, "--base", json.dumps({"note": note}, ensure_ascii=False), "--out", payload])
            if sealed.returncode != 0:
                print("%s: quillmar-profile failed: %s" % (name, sealed.stderr.decode(errors="replace")))
                failures += 1
                continue
            opened = run([opener, "--dev", payload])
            if opened.returncode != 0:
                print("%s: quillmar-open failed: %s" % (name, opened.stderr.decode(errors="replace")))
                failures += 1
                continue
            document = json.loads(opened.stdout.decode("utf-8"))
            with open(payload, "rb") as sealed_bytes:
                line = base64.b64encode(sealed_bytes.read()) + b"\n"
            as_line = run([opener, "--dev", "--jsonl"], input=line)
            if as_line.returncode != 0 or json.loads(as_line.stdout.decode("utf-8")) != document:
                print("%s: --jsonl gave another document: %s" % (name, as_line.stderr.decode(errors="replace")))
                failures += 1
            if document.get("note") != note:
                print("%s: the note came back as %r" % (name, document.get("note"))[:300])
                failures += 1
            if list(document) != list(shape) or list(document.get("device", {})) != list(shape.get("device", {})):
                print("%s: keys differ from --show: %s" % (name, list(document)))
                failures += 1
    print("%d of %d round trips failed" % (failures, len(notes)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
