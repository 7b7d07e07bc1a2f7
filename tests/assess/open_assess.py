#!/usr/bin/env python3
"""quillmar-open --assess: each payload's document with its assessment, and
the second sight of the same sealed bytes in one run marked as replayed;
--fail-on of quillmar-open --assess and quillmar-assess.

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


# Two weak findings of one kind: the emulator is suspected, not detected.
SUSPECTED = {"device": {"emulator": {
    "checkHasBlueTooth": "1", "checkHasLightSensorManager": "1",
    "evidence": ["checkHasBlueTooth: value no Bluetooth adapter",
                 "checkHasLightSensorManager: sensor no light sensor"]}}}


def check_fail_on(bin_dir, sealed, failures):
    """--fail-on: exit 3 after printing when a document matches, 0 when none
    does, 1 when an input fails (that wins), 2 on misuse."""
    open_tool = [os.path.join(bin_dir, "quillmar-open"), "--dev", "--jsonl", "--assess"]
    assess_tool = [os.path.join(bin_dir, "quillmar-assess"), "--jsonl"]
    rooted = json.dumps(DOCUMENT) + "\n"
    suspected = json.dumps(SUSPECTED) + "\n"
    cases = [
        ("open: a detected signal", open_tool + ["--fail-on", "emulator,root"], sealed + "\n", 3, 1),
        ("open: another signal", open_tool + ["--fail-on=emulator"], sealed + "\n", 0, 1),
        ("open: a replay", open_tool + ["--fail-on", "replayed"], sealed + "\n" + sealed + "\n",
         3, 2),
        ("open: a bad input wins", open_tool + ["--fail-on", "root"], sealed + "\nbad\n", 1, 2),
        ("open: not a signal", open_tool + ["--fail-on", "root,rooted"], "", 2, 0),
        ("open: without --assess", open_tool[:3] + ["--fail-on", "root"], "", 2, 0),
        ("assess: a detected signal", assess_tool + ["--fail-on", "all"], rooted, 3, 1),
        ("assess: another signal", assess_tool + ["--fail-on", "hooked"], rooted, 0, 1),
        ("assess: suspected only", assess_tool + ["--fail-on", "emulator"], suspected, 0, 1),
        ("assess: suspected too",
         assess_tool + ["--fail-on", "emulator", "--fail-on-suspected"], suspected, 3, 1),
        ("assess: suspected without a list", assess_tool + ["--fail-on-suspected"], "", 2, 0),
        ("assess: an empty name", assess_tool + ["--fail-on", "root,"], "", 2, 0),
    ]
    for name, args, data, want, lines in cases:
        code, out, err = run(args, data.encode())
        check(code == want, "%s: exit %d, expected %d: %s" % (name, code, want, err[-200:]),
              failures)
        check(len(out.splitlines()) == lines,
              "%s: %d lines printed, expected %d" % (name, len(out.splitlines()), lines), failures)


# Above the bound of an assessment's JSON text (maxAssessmentBytes, about
# 1 MB with the default 32 errors), well below what 200 repeats under 1 MB
# paths used to make (200 MB).
MAX_ASSESSMENT_BYTES = 2 << 20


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

    check_fail_on(bin_dir, first, failures)
    check_repeats_under_long_keys(bin_dir, failures)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
