#!/usr/bin/env python3
"""Assessments of the virtual devices' documents.

  device_assessments.py SOURCE_DIR BUILD_DIR [signals|corpus|schema|keys|forged|blinded]...

signals: each device's document gets exactly the signals of DEVICES, each
         with evidence at exactly those key paths;
corpus:  each run of a corpus device (a folder with assessment.json) gets the
         states its assessment*.json expects, every other signal clear, with
         evidence that names what was found;
schema:  each document passes docs/document.schema.json in a real validator,
         and the validator and the assessment agree on documents with one
         value changed to each type;
keys:    the device keys stay across calls, volatile values and a
         reinstall, change with a hardware value, and differ between devices;
forged:  documents sealed with the public key whose values disagree are
         flagged tampered;
blinded: compromised devices' documents with their checks edited to "could
         not look" are unknown for those signals, never clear.
Exit 0 passed, 1 failed, 77 skipped (no bwrap, no jsonschema).
"""
import copy
import json
import os
import re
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
# The host stand-in's root check is the bare text "0": it runs neither the
# bootloader nor the build check.
STAND_IN = {"unlocked_bootloader": ("unknown", ["device.jbd.isBootUnlocked"]),
            "custom_build": ("unknown", ["device.jbd.isCustomBuild"])}

# Run: {signal: [key paths of its evidence]} for a detected signal,
# ("suspected", [key paths of its evidence]) or ("unknown", [key paths of
# why]); no entry, clear. A run is
# "DEVICE" (the companion stand-ins) or "DEVICE/FRAMEWORK" (the module's own
# companions over devices/DEVICE/FRAMEWORK.json). A device with framework
# files runs with each of them; one without, with the stand-ins. Devices
# whose folder is missing are skipped; a run missing from the table fails.
DEVICES = {
    "phone-full/framework-denied": PHONE_FULL,
    "phone-full/framework-denied_sdk30": PHONE_FULL,
    "phone-full/framework-sdk28": PHONE_FULL,
    "phone-full/framework-sdk35": PHONE_FULL,
    "phone-emmc/framework": {},
    "emulator-bare": {"emulator": ["device.cpuname"], "tampered": [KERNEL], **STAND_IN},
    "hostile": {"tampered": [KERNEL], **STAND_IN},
    # getprop is killed at its bound: the property checks could not look.
    "all-hanging/framework": {
        "emulator": ("unknown", ["device.emulator.checkEmulator"]),
        "unlocked_bootloader": ("unknown", ["device.jbd.isBootUnlocked"]),
        "custom_build": ("unknown", ["device.jbd.isCustomBuild"])},
    "endless-output": {"tampered": [KERNEL], **STAND_IN},
    "stalling-files": {"tampered": [KERNEL], **STAND_IN},
    "emulator-qemu/framework": {
        "emulator": EMULATOR_CHECKS + ["unique.br_list.har", "unique.s",
                                       "unique.br_list.product"]},
    # Its build is test-signed too.
    "phone-rooted/framework": {"root": ["device.jbd", "unique.su_v"],
                               "custom_build": ["device.jbd"]},
    "phone-hooked/framework": {
        "hooked": ["device.isHaveHook.isHaveXposed", "device.isHaveHook.isHaveSubstrate",
                   "device.isHaveHook.isHaveFrida", "device.isHaveHook.evidence"]},
    "phone-debugged/framework": {
        "debugged": ["device.debug.isDebugging", "device.debug.isReadProcStatus",
                     "device.debug.isDebugVersion", "device.debug.evidence"],
        "mock_location": ["device.debug.isAllowMockLocation", "device.debug.evidence",
                          "device.loc.mock"]},
    # Clean documents: what their keystores attest needs the test's root (tests/entry).
    "phone-attested/framework": {},
    # Its properties show the unlocked bootloader too.
    "phone-unlocked/framework": {"unlocked_bootloader": ["device.jbd"]},
    "phone-hidden-root/framework": {},
    "phone-model-mismatch/framework": {},
    "phone-no-keystore/framework": {},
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

    def corpus(self):
        """The runs of the corpus devices: (run, expectation file)."""
        runs = []
        folder = os.path.join(self.source, "devices")
        for name in sorted(os.listdir(folder)):
            if not os.path.isfile(os.path.join(folder, name, "assessment.json")):
                continue
            for f in sorted(os.listdir(os.path.join(folder, name))):
                if f.startswith("framework") and f.endswith(".json"):
                    expectation = "assessment" + f[len("framework"):]
                    runs.append((name + "/" + f[:-5], os.path.join(folder, name, expectation)))
        return runs

    def all_runs(self):
        return self.existing() + [run for run, _ in self.corpus()]


def paths(lines):
    return sorted({line.split(":", 1)[0] for line in lines})


def detected(assessment):
    """{signal: key paths of its evidence} of the detected signals."""
    return {name: paths(signal["evidence"])
            for name, signal in assessment["signals"].items() if signal["detected"]}


def states(assessment):
    """The signals that are not clear: detected ones as their evidence's key
    paths, suspected ones as ("suspected", paths), unknown ones as
    ("unknown", the key paths of why)."""
    found = {}
    for name, signal in assessment["signals"].items():
        if signal["detected"] != (signal["state"] == "detected"):
            raise Failure("%s: detected %s in state %s" % (name, signal["detected"],
                                                           signal["state"]))
        if signal["state"] == "detected":
            found[name] = paths(signal["evidence"])
        elif signal["state"] == "suspected":
            found[name] = ("suspected", paths(signal["evidence"]))
        elif signal["state"] == "unknown":
            found[name] = ("unknown", paths(signal["why"]))
    verdict = {state: sorted(n for n, s in assessment["signals"].items() if s["state"] == state)
               for state in ("detected", "suspected", "unknown")}
    if {k: sorted(v) for k, v in assessment["verdict"].items()} != verdict:
        raise Failure("verdict %s, states %s" % (assessment["verdict"], verdict))
    return found


def expected_states(expected):
    return {signal: (want[0], sorted(want[1])) if isinstance(want, tuple) else sorted(want)
            for signal, want in expected.items()}


def check_signals(run):
    names = run.existing()
    assessments = run.assess([run.device(name) for name in names])
    for name, assessment in zip(names, assessments):
        expected = DEVICES.get(name)
        if expected is None:
            run.check(False, "%s: the run exists; give it its row in DEVICES" % name)
            continue
        got = states(assessment)
        want = expected_states(expected)
        run.check(got == want, "%s: signals %s, expected %s" % (name, got, want))


STATES = ("detected", "suspected", "clear", "unknown")
# "expect": what the user expects, in words; "signals": the states other than
# clear; "evidence": texts that must be in a signal's evidence; "not_visible":
# what no app can read on the device.
EXPECTATION_KEYS = {"expect", "signals", "evidence", "not_visible"}

# Corpus runs whose expectation the assessment does not meet yet, each with
# why: the run must fail as long as it is listed, and passes once removed.
AWAITING = {}


def signal_state(signal):
    """A signal's state; an assessment without states has detected or clear."""
    if "state" in signal:
        return signal["state"]
    return "detected" if signal["detected"] else "clear"


def corpus_differences(assessment, expected):
    """How an assessment differs from a device's expectation: a list of texts."""
    differences = []
    unknown_keys = set(expected) - EXPECTATION_KEYS
    if unknown_keys or "expect" not in expected:
        differences.append("the expectation file has keys %s; it takes %s, \"expect\" required" % (
            sorted(expected), sorted(EXPECTATION_KEYS)))
    want = expected.get("signals", {})
    for name, state in want.items():
        if state not in STATES:
            differences.append("%s: %r is not a state" % (name, state))
        elif name not in assessment["signals"]:
            differences.append("%s: the assessment has no such signal (expected %s)" % (name, state))
    for name, signal in assessment["signals"].items():
        got, wanted = signal_state(signal), want.get(name, "clear")
        if got != wanted:
            differences.append("%s: %s, expected %s (evidence %s)" % (
                name, got, wanted, signal.get("evidence", [])[:4]))
    for name, parts in expected.get("evidence", {}).items():
        lines = assessment["signals"].get(name, {}).get("evidence", [])
        for part in parts:
            if not any(part in line for line in lines):
                differences.append("%s: no evidence names %r" % (name, part))
    return differences


def check_corpus(run):
    runs = run.corpus()
    for name, expectation in runs:
        if not os.path.isfile(expectation):
            run.check(False, "%s: no %s beside its framework" % (name, os.path.basename(expectation)))
    runs = [(name, e) for name, e in runs if os.path.isfile(e)]
    assessments = run.assess([run.device(name) for name, _ in runs])
    for (name, expectation), assessment in zip(runs, assessments):
        with open(expectation) as f:
            differences = corpus_differences(assessment, json.load(f))
        if name in AWAITING:
            run.check(differences, "%s: now meets its expectation; take it off AWAITING" % name)
            if differences:
                print("awaiting %s (%s): %s" % (name, AWAITING[name], "; ".join(differences)))
            continue
        run.check(not differences, "%s: %s" % (name, "; ".join(differences)))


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
    names = run.all_runs()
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

    # One phone after a touch firmware update, under a frequency cap, with a
    # kernel reserve a few hundred kB larger: the same keys. (The framework
    # file is read inside the device, which sees the build tree, not /tmp.)
    phone = "retail-huawei-p20lite"
    before = keys_of(run, run.device(phone + "/framework"))
    with tempfile.TemporaryDirectory(prefix="assess-keys-", dir=run.build) as scratch:
        updated = copy_device(run, phone, scratch)
        sys_dir = os.path.join(updated, "root/sys/devices")
        with open(os.path.join(sys_dir, "platform/huawei_sensor/touch_chip_info"), "w") as f:
            f.write("synaptics-s3320 lgd fw=0x31\n")
        with open(os.path.join(sys_dir, "system/cpu/cpu0/cpufreq/cpuinfo_max_freq"), "w") as f:
            f.write("1844000\n")
        with open(os.path.join(updated, "framework.json")) as f:
            framework = json.load(f)
        framework["memory"]["total"] -= 300 * 1024
        with open(os.path.join(updated, "framework.json"), "w") as f:
            json.dump(framework, f)
        after = keys_of(run, run.profile(updated, "framework"))
        run.check(before[0] is not None and after == before,
                  "%s: keys changed with a touch firmware, a cap and MemTotal" % phone)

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
    for name in run.all_runs():
        doc = json.loads(run.device(name))
        key = run.assess([run.device(name)])[0]["device_key"]
        stable = key["stable"]
        values = stable_values(doc)
        present = sum(v not in (None, "!") for v in values)
        enough = values[STABLE_FIELDS.index("unique.br_list.model")] is not None and (
            present >= MINIMUM_KEY_FIELDS)
        run.check((stable is not None) == enough, "%s: stable key %s with %d fields" % (
            name, stable, present))
        # No field tells units apart: phones of one model and build share a key and say so.
        want = {"fields": len(STABLE_FIELDS) + 1, "present": present, "unit_fields": 0,
                "tells": "model" if enough else None}
        run.check(key["strength"] == want, "%s: strength %s, expected %s" % (
            name, key["strength"], want))
        if stable is None:
            continue
        groups.setdefault(stable, set()).add(stable_values(doc))
        groups.setdefault(stable_values(doc), set()).add(stable)
    merged = [k for k, v in groups.items() if len(v) > 1]
    run.check(not merged, "stable keys and stable values do not match one to one: %d" % len(merged))


FIRMWARE_NAMES = {"fw", "fwver", "fwversion", "fwrev", "fwid", "firmware", "firmwareversion",
                  "firmwarever", "ver", "version", "configid", "cfgid", "cfgver", "configver",
                  "configversion"}


def without_firmware(text):
    kept, skip = [], False
    for token in re.split(r"[ \t\r\n,;]+", text):
        if not token:
            continue
        if skip:
            skip = False
            continue
        name, sep, value = re.match(r"([^=:]*)([=:]?)(.*)", token).groups()
        if re.sub(r"[-_.]", "", name).lower() in FIRMWARE_NAMES:
            skip = not sep or not value
            continue
        kept.append(token)
    return " ".join(kept)


def key_value(path, text):
    """A stable field's text as the key reads it."""
    if path == "unique.clock":
        return text.split("-", 1)[0] or None
    if path == "unique.mem":
        if re.fullmatch(r"[0-9]{1,12}", text):
            return "%dGiB" % -(-int(text) // (1024 * 1024))
        return text
    if path in HARDWARE_FIELDS:
        return without_firmware(text)
    return text


def stable_values(doc):
    """The stable fields of a document, read independently of the C++ code:
    trimmed texts as the key reads them, None when absent, the screen's
    shorter side."""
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

    fields = []
    for path in STABLE_FIELDS:
        text = value(path)
        fields.append(key_value(path, text) if text not in (None, "!") else text)
    sides = [value("device.dw"), value("device.dh")]
    screen = None if None in sides else min(sides, key=lambda t: (len(t), t))
    return tuple(fields) + (screen,)


STABLE_FIELDS = [
    "unique.br_list.man", "unique.br_list.br", "unique.br_list.model", "unique.s",
    "unique.br_list.har", "unique.br_list.a", "unique.br_list.a_list", "unique.core",
    "unique.clock", "unique.c_mod", "unique.flash", "unique.lcd", "unique.als", "unique.acc",
    "unique.ps", "unique.mag", "unique.gyro", "unique.airpress", "unique.touch", "unique.sound",
    "unique.mem"]
MINIMUM_KEY_FIELDS = 6  # with the model
HARDWARE_FIELDS = {"unique.lcd", "unique.als", "unique.acc", "unique.ps", "unique.mag",
                   "unique.gyro", "unique.airpress", "unique.touch"}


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


# Documents of compromised devices with what gives them away edited to "could
# not look" (1 to 4 values, as anyone with the public key can seal them):
# the signal is unknown, never clear, and the coverage counts what could not.
BLINDED = [
    ("phone-rooted/framework", "root",
     [(("device", "jbd"), "-1"), (("unique", "su_v"), REMOVE)]),
    ("phone-hooked/framework", "hooked", [(("device", "isHaveHook"), "$unknown")]),
    ("phone-debugged/framework", "debugged",
     [(("device", "debug", name), "-1")
      for name in ("isDebugVersion", "isDebugging", "isReadProcStatus")]),
    ("phone-cloned/framework", "virtual_app",
     [(("device", "checkVirtual"), "$unknown"), (("unique", "path"), None)]),
]


def check_blinded(run):
    for name, signal, edits in BLINDED:
        doc = json.loads(run.device(name))
        for path, value in edits:
            if value is None:
                value = "/data/user/0/%s/files" % doc["device"]["vendor"]
            doc = changed(doc, path, value)
        assessment = run.assess([json.dumps(doc)])[0]
        state = assessment["signals"][signal]["state"]
        run.check(state == "unknown", "%s blinded: %s is %s" % (name, signal, state))
        run.check(signal in assessment["verdict"]["unknown"],
                  "%s blinded: verdict %s" % (name, assessment["verdict"]))
        run.check(assessment["coverage"]["could_not"] > 0,
                  "%s blinded: coverage %s" % (name, assessment["coverage"]))


CHECKS = {"signals": check_signals, "corpus": check_corpus, "schema": check_schema,
          "keys": check_keys, "forged": check_forged, "blinded": check_blinded}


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
