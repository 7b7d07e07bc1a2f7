#!/usr/bin/env python3
"""quillmar-open --assess: each payload's document with its assessment, and
the second sight of the same sealed bytes in one run marked as replayed.

  open_assess.py BIN_DIR
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

DOCUMENT = {
    "device": {"app": "Demo", "vendor": "com.pelorix.demo", "model1": "quenby"},
    "unique": {"br_list": {"man": "Quenby", "man_s": "Quenby", "br": "quenby"},
               "su_v": "24.3"},
}


class Failure(Exception):
    pass


def run(args, data=b""):
    result = subprocess.run(args, input=data, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def seal(bin_dir, document):
    return seal_text(bin_dir, json.dumps(document))


def seal_text(bin_dir, text):
    code, out, err = run([os.path.join(bin_dir, "quillmar-test-seal"), "--base64"],
                         text.encode())
    if code != 0:
        raise Failure("quillmar-test-seal failed: " + err)
    return out.strip()


def url_safe(text):
    raw = base64.b64decode(text)
    return base64.urlsafe_b64encode(raw).decode().rstrip("=")


def replayed(record):
    signal = record["assessment"]["signals"]["replayed"]
    return signal["evidence"] if signal["detected"] else None


def check(condition, message, failures):
    if not condition:
        failures.append(message)


# Well above the bound of an assessment's JSON text (maxAssessmentBytes, about
# 450 KB with the default 32 errors), well below what 200 repeats under 1 MB
# paths used to make (200 MB).
MAX_ASSESSMENT_BYTES = 1 << 20


def check_repeats_under_long_keys(bin_dir, failures):
    """200 repeated keys under 10 levels of 100 KB names: 1 MB that seals to
    a small payload, and a bounded assessment in both tools."""
    text = "".join('{"%s":' % (chr(ord("a") + i) * 100000) for i in range(10))
    text += "{" + ",".join('"r%d":0,"r%d":1' % (i, i) for i in range(200)) + "}" + "}" * 10
    payload = seal_text(bin_dir, text)
    code, out, err = run([os.path.join(bin_dir, "quillmar-open"), "--dev", "--jsonl", "--assess"],
                         (payload + "\n").encode())
    check(code == 0, "repeats: quillmar-open exit %d: %s" % (code, err[-200:]), failures)
    if code == 0:
        assessment = json.dumps(json.loads(out)["assessment"], separators=(",", ":"))
        check(len(assessment) <= MAX_ASSESSMENT_BYTES,
              "repeats: quillmar-open: %d bytes of assessment" % len(assessment), failures)
    with tempfile.NamedTemporaryFile("w", suffix=".json") as document:
        document.write(text)
        document.flush()
        code, out, err = run([os.path.join(bin_dir, "quillmar-assess"), document.name])
    check(code == 0 and len(out) <= MAX_ASSESSMENT_BYTES + 1,
          "repeats: quillmar-assess exit %d, %d bytes: %s" % (code, len(out), err[-200:]), failures)
    if code == 0:
        assessment = json.loads(out)
        check(assessment["unreadable_why"].startswith("a key repeats in one object") and
              len(assessment["schema"]["errors"]) == 33,
              "repeats: %s" % out[:200], failures)


def main():
    bin_dir = sys.argv[1]
    open_tool = os.path.join(bin_dir, "quillmar-open")
    failures = []
    first = seal(bin_dir, DOCUMENT)
    second = seal(bin_dir, DOCUMENT)
    lines = [first, second, first, "not a payload", url_safe(first)]
    data = ("\n".join(lines) + "\n").encode()

    outputs = []
    for jobs in ("1", "4"):
        code, out, err = run([open_tool, "--dev", "--jsonl", "--assess", "-j", jobs], data)
        check(code == 1, "-j %s: exit %d, expected 1 for the bad line" % (jobs, code), failures)
        outputs.append(out)
        records = [json.loads(line) for line in out.splitlines()]
        check(len(records) == 5, "-j %s: %d records" % (jobs, len(records)), failures)
        if len(records) != 5:
            continue
        for index in (0, 1, 2, 4):
            record = records[index]
            check(set(record) == {"document", "assessment"},
                  "line %d: keys %s" % (index + 1, sorted(record)), failures)
            check(record.get("document") == DOCUMENT, "line %d: document changed" % (index + 1),
                  failures)
            check(record["assessment"]["signals"]["root"]["detected"],
                  "line %d: root not detected" % (index + 1), failures)
        check(replayed(records[0]) is None and replayed(records[1]) is None,
              "-j %s: a first sight is replayed" % jobs, failures)
        for index in (2, 4):
            check(replayed(records[index]) == ["payload: the same sealed bytes as stdin:1"],
                  "-j %s: line %d replayed %s" % (jobs, index + 1, replayed(records[index])),
                  failures)
        check(records[3] == {"line": 4, "error": "cannot open payload", "kind": "too_short"},
              "-j %s: the bad line gives %s" % (jobs, records[3]), failures)
    check(outputs[0] == outputs[1], "-j 1 and -j 4 differ", failures)

    # Without --assess the documents are printed bare, as before.
    code, out, _ = run([open_tool, "--dev", "--jsonl"], (first + "\n").encode())
    check(code == 0 and json.loads(out) == DOCUMENT, "without --assess: %r" % out[:80], failures)

    # Files: one payload each, the second file the same bytes.
    with tempfile.TemporaryDirectory(prefix="quillmar-open-assess-") as scratch:
        names = []
        for i, text in enumerate([first, first]):
            names.append(os.path.join(scratch, "p%d.b64" % i))
            with open(names[-1], "w") as f:
                f.write(text)
        code, out, err = run([open_tool, "--dev", "--base64", "--assess"] + names)
        check(code == 0, "files: exit %d: %s" % (code, err), failures)
        records = [json.loads(line) for line in out.splitlines()]
        check(len(records) == 2 and replayed(records[0]) is None and
              replayed(records[1]) == ["payload: the same sealed bytes as " + names[0]],
              "files: %s" % [replayed(r) for r in records], failures)

    check_repeats_under_long_keys(bin_dir, failures)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
