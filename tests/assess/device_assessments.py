#!/usr/bin/env python3
"""Assessments of the virtual devices' documents.

  device_assessments.py SOURCE_DIR BUILD_DIR [signals|schema|keys|forged]...

signals: each device's document gets exactly the signals of DEVICES, each
         with evidence at exactly those key paths;
schema:  each document passes docs/document.schema.json in a real validator,
         and the validator and the assessment agree on documents with one
         value changed to each type;
keys:    the device keys stay across calls, volatile values and a
         reinstall, change with a hardware value, and differ between devices;
forged:  documents sealed with the public key whose values disagree are
         flagged tampered.
Exit 0 passed, 1 failed, 77 skipped (no bwrap, no jsonschema).
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile

# The host stand-in of the companion class e returns one kernel release on
# every device, so a device run with the stand-ins whose /proc/version names
# another release shows that contradiction.
KERNEL = "device.mLinuxKernal"
EMULATOR_CHECKS = ["device.emulator." + name for name in (
    "checkEmulator", "checkBuild", "checkPkg", "checkMac", "checkPipes", "checkQEmuDriverFile",
    "checkHasBlueTooth", "checkHasLightSensorManager", "checkCpuInfo", "emulatorData",
    "evidence")]
PHONE_FULL = {"root": ["unique.su_v"], "tampered": ["unique.br_list.model"]}

# Run: {signal: [key paths of its evidence]}; no entry, no signal. A run is
# "DEVICE" (the companion stand-ins) or "DEVICE/FRAMEWORK" (the module's own
# companions over devices/DEVICE/FRAMEWORK.json). A device with framework
# files runs with each of them; one without, with the stand-ins. Devices
# whose folder is missing are skipped; a run missing from the table fails.
DEVICES = {
    "phone-full/framework-denied": PHONE_FULL,
    "phone-full/framework-sdk28": PHONE_FULL,
    "phone-full/framework-sdk35": PHONE_FULL,
    "phone-emmc/framework": {},
    "emulator-bare": {"emulator": ["device.cpuname"], "tampered": [KERNEL]},
    "hostile": {"tampered": [KERNEL]},
    "all-hanging/framework": {},
    "endless-output": {"tampered": [KERNEL]},
    "stalling-files": {"tampered": [KERNEL]},
    "emulator-qemu/framework": {
        "emulator": EMULATOR_CHECKS + ["unique.br_list.har", "unique.s",
                                       "unique.br_list.product"]},
    "phone-rooted/framework": {"root": ["device.jbd", "unique.su_v"]},
    "phone-hooked/framework": {
        "hooked": ["device.isHaveHook.isHaveXposed", "device.isHaveHook.isHaveSubstrate",
                   "device.isHaveHook.isHaveFrida", "device.isHaveHook.evidence"]},
    "phone-debugged/framework": {
        "debugged": ["device.debug.isDebugging", "device.debug.isReadProcStatus",
                     "device.debug.isDebugVersion"],
        "mock_location": ["device.debug.isAllowMockLocation", "device.loc.mock"]},
    "phone-cloned/framework": {
        "virtual_app": ["device.checkVirtual.checkByPrivateFilePath",
                        "device.checkVirtual.checkByMultiApkPackageName",
                        "device.checkVirtual.checkByHasSameUid", "device.checkVirtual.evidence",
                        "unique.path"]},
}


class Failure(Exception):
    pass


class Run:
    def __init__(self, source, build):
        self.source = source
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.failures = []
        self.documents = {}

    def profile(self, device_dir, framework=None):
        env = dict(os.environ, TZ="UTC")
        command = [os.path.join(self.source, "devices", "run"), "--build", self.build, device_dir,
                   "--", os.path.join(self.bin, "quillmar-profile"), "--show"]
        if framework is not None:
            command += ["--companions=module", "--framework",
                        os.path.join(device_dir, framework + ".json")]
        result = subprocess.run(command, capture_output=True, env=env, timeout=240)
        if result.returncode != 0:
            raise Failure("%s: quillmar-profile exited %d: %s" % (
                device_dir, result.returncode, result.stderr.decode(errors="replace")[-400:]))
        return result.stdout.decode()

    def device(self, run):
        """The document of a run, "DEVICE" or "DEVICE/FRAMEWORK"."""
        if run not in self.documents:
            name, _, framework = run.partition("/")
            self.documents[run] = self.profile(os.path.join(self.source, "devices", name),
                                               framework or None)
        return self.documents[run]

    def assess(self, texts):
        """Assessments of documents given as JSON texts without line breaks."""
        result = subprocess.run(
            [os.path.join(self.bin, "quillmar-assess"), "--jsonl"],
            input="".join(t.replace("\n", " ") + "\n" for t in texts).encode(),
            capture_output=True, timeout=120)
        if result.returncode != 0:
            raise Failure("quillmar-assess exited %d" % result.returncode)
        return [json.loads(line) for line in result.stdout.decode().splitlines()]

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)

    def existing(self):
        """The runs of the device folders there are."""
        runs = []
        folder = os.path.join(self.source, "devices")
        for name in sorted(os.listdir(folder)):
            if not os.path.isfile(os.path.join(folder, name, "unique.json")):
                continue
            frameworks = sorted(f[:-5] for f in os.listdir(os.path.join(folder, name))
                                if f.startswith("framework") and f.endswith(".json"))
            runs += [name + "/" + f for f in frameworks] if frameworks else [name]
        return runs


def detected(assessment):
    found = {}
    for name, signal in assessment["signals"].items():
        if signal["detected"]:
            found[name] = sorted({line.split(":", 1)[0] for line in signal["evidence"]})
        elif signal["evidence"]:
            raise Failure("%s: evidence without detection" % name)
    return found


def check_signals(run):
    names = run.existing()
    assessments = run.assess([run.device(name) for name in names])
    for name, assessment in zip(names, assessments):
        expected = DEVICES.get(name)
        if expected is None:
            run.check(False, "%s: the run exists; give it its row in DEVICES" % name)
            continue
        got = detected(assessment)
        want = {signal: sorted(paths) for signal, paths in expected.items()}
        run.check(got == want, "%s: signals %s, expected %s" % (name, got, want))


def validator(run):
    import jsonschema
    with open(os.path.join(run.source, "docs", "document.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def leaves(value, path=()):
    if isinstance(value, dict) and value:
        for key, item in value.items():
            yield from leaves(item, path + (key,))
    else:
        yield path


def changed(document, path, replacement):
    doc = copy.deepcopy(document)
    target = doc
    for key in path[:-1]:
        target = target[key]
    if replacement is REMOVE:
        del target[path[-1]]
    elif replacement is NEWLINE_AFTER:
        if isinstance(target[path[-1]], str):
            target[path[-1]] += "\n"
    else:
        target[path[-1]] = replacement
    return doc


REMOVE = object()
NEWLINE_AFTER = object()  # the value's own text and a line break
REPLACEMENTS = [REMOVE, NEWLINE_AFTER, None, 7, "", "x", "-1", "42\n", "$unknown", [], ["x"], {},
                {"x": "y"}]
# The key attestation entry: its two forms and values just outside them.
ATTESTATION_FORMS = [
    {"chain": ["MIIB", "AAAA"]}, {"chain": ["AA=="] * 10}, {"error": "unsupported"},
    {"error": "timeout"}, {"error": "failed"}, {"chain": []}, {"chain": ["AA=="] * 11},
    {"chain": ["AA-_"]}, {"chain": ["AAA"]}, {"chain": ["A=AA"]}, {"chain": [""]}, {"chain": [7]},
    {"chain": "AAAA"}, {"error": "other"}, {"chain": ["AAAA"], "error": "failed"}, {}, [], "x",
]


def check_schema(run):
    schema = validator(run)
    names = run.existing()
    texts = [run.device(name) for name in names]
    for name, text, assessment in zip(names, texts, run.assess(texts)):
        errors = [e.message for e in schema.iter_errors(json.loads(text))]
        run.check(not errors, "%s: the schema rejects the document: %s" % (name, errors[:3]))
        run.check(assessment["schema"] == {"valid": True, "errors": []},
                  "%s: schema %s" % (name, assessment["schema"]))
    # The C++ checks and the schema give the same verdict on every change.
    base = json.loads(run.device("phone-full/framework-sdk35"))
    variants = [base, {"data": base, "appList": ["a"]}, {"data": base, "appList": 1},
                {"data": base, "device": base["device"], "unique": base["unique"]},
                dict(base, data=base), dict(base, data={"device": 1})]
    for path in leaves(base):
        for replacement in REPLACEMENTS:
            variants.append(changed(base, path, replacement))
    for attestation in ATTESTATION_FORMS:
        variants.append(changed(base, ("attestation",), attestation))
    verdicts = run.assess([json.dumps(v) for v in variants])
    disagreements = []
    for variant, assessment in zip(variants, verdicts):
        valid = schema.is_valid(variant)
        if valid != assessment["schema"]["valid"]:
            disagreements.append((json.dumps(variant)[:120], valid, assessment["schema"]))
    run.check(not disagreements, "schema and assessment disagree on %d of %d documents: %s" % (
        len(disagreements), len(variants), disagreements[:3]))


def keys_of(run, text):
    key = run.assess([text])[0]["device_key"]
    return key["stable"], key["build"]


def copy_device(run, name, scratch):
    target = os.path.join(scratch, name)
    shutil.copytree(os.path.join(run.source, "devices", name), target, symlinks=True)
    return target


def check_keys(run):
    first = keys_of(run, run.device("phone-full"))
    again = keys_of(run, run.profile(os.path.join(run.source, "devices", "phone-full")))
    run.check(first == again, "phone-full: keys differ between two calls")
    run.check(first[0] is not None and len(first[0]) == 64, "phone-full: no stable key")

    with tempfile.TemporaryDirectory(prefix="quillmar-assess-") as scratch:
        # A reboot and time passing: new boot id, every access time later,
        # /data/app touched as an app reinstall touches it.
        moved = copy_device(run, "phone-full", scratch)
        with open(os.path.join(moved, "root/proc/sys/kernel/random/boot_id"), "w") as f:
            f.write("0a1b2c3d-0000-4000-8000-00000000beef\n")
        with open(os.path.join(moved, "atimes")) as f:
            lines = f.read().splitlines()
        later = []
        for line in lines:
            if line.strip() and not line.startswith("#"):
                path, stamp = line.split()
                seconds, nanos = stamp.split(".")
                line = "%s %d.%s" % (path, int(seconds) + 86400 * 30, nanos)
            later.append(line)
        with open(os.path.join(moved, "atimes"), "w") as f:
            f.write("\n".join(later) + "\n")
        rebooted = keys_of(run, run.profile(moved))
        run.check(rebooted == first, "phone-full: keys changed with the boot id and times")

        # Another gyroscope.
        changed_dir = copy_device(run, "phone-full", scratch + "/hw")
        gyro = os.path.join(changed_dir, "root/sys/devices/platform/huawei_sensor/gyro_info")
        with open(gyro, "w") as f:
            f.write("gyro_chip=QMI8659 vendor=quill\n")
        other = keys_of(run, run.profile(changed_dir))
        run.check(other[0] != first[0] and other[1] != first[1],
                  "phone-full: keys stayed with another gyroscope")

    # The volatile values of the document itself, all at once.
    doc = json.loads(run.device("phone-full"))
    device, unique = doc["device"], doc["unique"]
    device.update(br="12", bs="3", plugState="0", health="3", build="43", release="4.3.0",
                  mac="12:34:56:78:9a:bc", ssid="Cafe", bssid="00:11:22:33:44:55",
                  loc={"lat": "48.1", "lng": "11.5"}, ip={"wlan0": "10.0.0.9"})
    unique["boot"] = "11111111-2222-4333-8444-555555555555"
    unique["t"] = {key: "2030-01-01 00:00:00#1893456000.000000000" for key in unique["t"]}
    unique["p_info"]["id"] = "4321"
    run.check(keys_of(run, json.dumps(doc)) == first, "phone-full: keys changed with volatile values")

    # Two runs share a stable key exactly when their stable values agree:
    # devices of other hardware never share one, and the runs of one device
    # with its framework variants (another release's framework, permissions
    # refused) keep it. (The phone fixtures of one model without per-unit
    # files, as SELinux refuses them on many phones, share theirs.)
    groups = {}
    for name in run.existing():
        doc = json.loads(run.device(name))
        stable = keys_of(run, run.device(name))[0]
        run.check(stable is not None, "%s: no stable key" % name)
        groups.setdefault(stable, set()).add(stable_values(doc))
        groups.setdefault(stable_values(doc), set()).add(stable)
    merged = [k for k, v in groups.items() if len(v) > 1]
    run.check(not merged, "stable keys and stable values do not match one to one: %d" % len(merged))


def stable_values(doc):
    """The stable fields of a document, read independently of the C++ code:
    trimmed texts, None when absent, the screen's sides in order."""
    base = doc if "device" in doc else doc["data"]

    def value(path):
        node = base
        for key in path.split("."):
            if not isinstance(node, dict) or key not in node:
                return None
            node = node[key]
        if not isinstance(node, str):
            return "!" if node is not None else None
        return None if node in ("$unknown", "-1") else node.strip(" \t\r\n")

    fields = [value(p) for p in STABLE_FIELDS]
    sides = [value("device.dw"), value("device.dh")]
    screen = None if None in sides else tuple(sorted(sides, key=lambda t: (len(t), t)))
    return tuple(fields) + (screen,)


STABLE_FIELDS = [
    "unique.br_list.man", "unique.br_list.br", "unique.br_list.model", "unique.s",
    "unique.br_list.har", "unique.br_list.a", "unique.br_list.a_list", "unique.core",
    "unique.clock", "unique.c_mod", "unique.flash", "unique.lcd", "unique.als", "unique.acc",
    "unique.ps", "unique.mag", "unique.gyro", "unique.airpress", "unique.touch", "unique.sound",
    "unique.mem"]


def open_sealed(run, document):
    """Seals a document with the development public key and opens it again
    with quillmar-open --assess: its assessment."""
    sealed = subprocess.run([os.path.join(run.bin, "quillmar-test-seal"), "--base64"],
                            input=document.encode(), capture_output=True, timeout=60, check=True)
    opened = subprocess.run([os.path.join(run.bin, "quillmar-open"), "--dev", "--base64",
                             "--assess"],
                            input=sealed.stdout, capture_output=True, timeout=60, check=True)
    record = json.loads(opened.stdout)
    if json.loads(document) != record["document"]:
        raise Failure("the document came back changed")
    return record["assessment"]


def check_forged(run):
    doc = json.loads(run.device("phone-emmc"))
    forgeries = [
        ("getprop model", ("unique", "br_list", "model_s"), "Pixel 8", "unique.br_list.model"),
        ("device brand", ("device", "model1"), "google", "device.model1"),
        ("API level", ("unique", "br_list", "api"), "34", "unique.br_list.release"),
        ("ABI list", ("unique", "br_list", "a_list"), "x86_64,x86", "unique.br_list.a_list"),
    ]
    for name, path, value, evidence in forgeries:
        forged = changed(doc, path, value)
        if path[-1] == "api":
            forged["unique"]["br_list"]["api_s"] = value
        tampered = detected(open_sealed(run, json.dumps(forged))).get("tampered", [])
        run.check(evidence in tampered, "forged %s: tampered evidence %s" % (name, tampered))


CHECKS = {"signals": check_signals, "schema": check_schema, "keys": check_keys,
          "forged": check_forged}


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, build = sys.argv[1], sys.argv[2]
    wanted = sys.argv[3:] or list(CHECKS)
    if shutil.which("bwrap") is None:
        print("skipped: bwrap is not installed")
        return 77
    if "schema" in wanted:
        try:
            import jsonschema  # noqa: F401
        except ImportError:
            print("skipped: python3-jsonschema is not installed")
            return 77
    run = Run(source, build)
    for name in wanted:
        try:
            CHECKS[name](run)
        except Failure as e:
            run.failures.append(str(e))
    for failure in run.failures:
        print("FAIL:", failure)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
