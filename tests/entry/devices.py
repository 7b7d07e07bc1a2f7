#!/usr/bin/env python3
"""A virtual device's call through the module's entry class with a server's challenge, its
payload opened and assessed with the root the keystore stand-in signed under.

usage: devices.py --build DIR DEVICE_DIR...

For each device: a fresh test root and challenge, quillmar-profile --challenge on the device
(its framework.json), then quillmar-open --assess with that root, challenge and app; the
document's "attestation" entry and the assessment's are compared with the device's row below,
and the same payload assessed against another challenge must fail its challenge.
Exit status: 0 when every device gives its row, 1 otherwise, 2 on misuse.
"""
import argparse
import hashlib
import json
import os
import secrets
import subprocess
import sys
import tempfile

PACKAGE = "com.pelorix.demo"
APP_VERSION = 42  # the harness's app
# The stand-in's signing digest when a device names none: SHA-256 of the package's name.
DEFAULT_DIGEST = hashlib.sha256(PACKAGE.encode()).hexdigest()

# device: what its document carries and what the assessment must say. "signals": the signals
# found on attestation evidence.
UNLOCKED = {"unlocked_bootloader"}
EXPECTED = {
    "phone-attested": {
        "entry": "chain", "security_level": "strongbox", "device_locked": True,
        "boot_state": "verified", "attested_model": "AV-2041", "signals": set(),
        "digest": "9c1e4b7a2d5f8e0b3c6a9d2f5e8b1c4a7d0f3e6b9c2a5d8f1e4b7a0c3d6f9e2b",
    },
    "phone-unlocked": {
        "entry": "chain", "security_level": "tee", "device_locked": False,
        "boot_state": "unverified", "attested_model": "AV-2041", "signals": UNLOCKED,
    },
    "phone-hidden-root": {
        "entry": "chain", "security_level": "tee", "device_locked": False,
        "boot_state": "unverified", "attested_model": "AV-2041", "signals": UNLOCKED,
    },
    "phone-model-mismatch": {
        "entry": "chain", "security_level": "tee", "device_locked": True,
        "boot_state": "verified", "attested_model": "AV-1190", "signals": {"tampered"},
    },
    "phone-no-keystore": {"entry": "unsupported"},
}


class Failure(Exception):
    pass


def run(command, timeout=180, **kwargs):
    result = subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{os.path.basename(command[0])} exited {result.returncode}: "
                      f"{result.stderr.decode(errors='replace')[-2000:]}")
    return result.stdout


def make_root(folder):
    key = os.path.join(folder, "root-key.pem")
    run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-out", key])
    run(["openssl", "req", "-x509", "-new", "-key", key, "-subj",
         "/CN=Quillmar End-to-end Test Root", "-days", "30",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign", "-out", os.path.join(folder, "root.pem")])


def attestation_signals(assessment):
    """The signals detected with evidence from the attestation."""
    found = set()
    for name, signal in assessment.get("signals", {}).items():
        evidence = signal.get("evidence", []) if isinstance(signal, dict) else []
        if signal.get("detected") and any(str(e).startswith("attestation:") for e in evidence):
            found.add(name)
    return found


def check_device(checkout, build, device, scratch):
    name = os.path.basename(device)
    expected = EXPECTED[name]
    root = os.path.join(scratch, name)
    os.mkdir(root)
    make_root(root)
    challenge = secrets.token_hex(32)
    payload = run([os.path.join(checkout, "devices", "run"), "--build", build, device, "--",
                   os.path.join(build, "bin", "quillmar-profile"), "--companions=module",
                   "--framework", os.path.join(device, "framework.json"),
                   "--attestation-root", root, "--challenge", challenge],
                  env=dict(os.environ, TZ="UTC"))
    payload_file = os.path.join(root, "payload")
    with open(payload_file, "wb") as f:
        f.write(payload)
    digest = expected.get("digest", DEFAULT_DIGEST)

    def assess(server_challenge):
        return json.loads(run([
            os.path.join(build, "bin", "quillmar-open"), "--dev", "--assess",
            "--attestation-roots", os.path.join(root, "root.pem"),
            "--challenge", server_challenge, "--attestation-app", f"{PACKAGE}:{digest}",
            payload_file]))

    record = assess(challenge)
    problems = []
    entry = record["document"].get("attestation")
    attestation = record["assessment"].get("attestation", {})
    if expected["entry"] != "chain":
        if entry != {"error": expected["entry"]}:
            problems.append(f"document attestation {entry}, expected error {expected['entry']}")
        if attestation.get("present") or attestation.get("verified"):
            problems.append(f"assessment attestation {attestation}: present or verified")
        return problems
    if not (isinstance(entry, dict) and len(entry.get("chain", [])) == 3):
        problems.append(f"document attestation {str(entry)[:200]}: not a chain of 3")
    wanted = {"present": True, "verified": True, "errors": [], "challenge": challenge,
              "challenge_ok": True, "security_level": expected["security_level"],
              "device_locked": expected["device_locked"], "boot_state": expected["boot_state"],
              "os_version": 150000, "os_patch_level": 202412}
    for key, value in wanted.items():
        if attestation.get(key) != value:
            problems.append(f"attestation.{key}: {attestation.get(key)!r}, expected {value!r}")
    app = attestation.get("app", {})
    if app.get("packages") != [{"name": PACKAGE, "version": APP_VERSION}] or \
            app.get("signing_digests") != [digest] or \
            app.get("ok") is not True:
        problems.append(f"attestation.app: {app}")
    model = attestation.get("attested", {}).get("model")
    if model != expected["attested_model"]:
        problems.append(f"attestation.attested.model: {model!r}, "
                        f"expected {expected['attested_model']!r}")
    # The same payload against another challenge: a replay of an old answer.
    replayed = assess(secrets.token_hex(32))["assessment"].get("attestation", {})
    if replayed.get("challenge_ok") is not False:
        problems.append(f"another challenge: challenge_ok {replayed.get('challenge_ok')!r}")
    signals = attestation_signals(record["assessment"])
    if signals != expected["signals"]:
        problems.append(f"signals on attestation evidence {sorted(signals)}, "
                        f"expected {sorted(expected['signals'])}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("devices", nargs="+")
    options = parser.parse_args()
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    build = os.path.realpath(options.build)
    failed = False
    # Inside the build tree: the device's sandbox sees the checkout, not the host's /tmp.
    with tempfile.TemporaryDirectory(prefix="attestation-", dir=build) as scratch:
        for device in options.devices:
            device = os.path.realpath(device)
            name = os.path.basename(device)
            if name not in EXPECTED:
                print(f"{name}: no expected row", file=sys.stderr)
                return 2
            try:
                problems = check_device(checkout, build, device, scratch)
            except (Failure, subprocess.TimeoutExpired, ValueError, KeyError) as error:
                problems = [str(error)]
            if problems:
                failed = True
                print(f"{name}: FAILED", file=sys.stderr)
                for problem in problems:
                    print(f"  {problem}", file=sys.stderr)
            else:
                print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
