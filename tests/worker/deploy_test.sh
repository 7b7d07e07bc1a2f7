#!/bin/bash
# The worker as deployed: built in a fresh build tree and installed into a
# fresh prefix by the very commands of docs/worker.md, with its systemd
# template unit and user, the unit checked by systemd-analyze and its user
# made by systemd-sysusers in a scratch root (where systemd is installed),
# the installed worker run against a private redis-server, and the container
# recipe checked against the source tree and the docs (no container runtime
# here).
#
#   deploy_test.sh BUILD_DIR SOURCE_DIR SEAL_TOOL DEV_KEY_DIR
set -euo pipefail
build=$1 source=$2 seal=$3 dev=$4
work=$(mktemp -d)
redis_pid= worker_pid=
cleanup() {
  [[ -n "$worker_pid" ]] && kill -KILL "$worker_pid" 2>/dev/null
  [[ -n "$redis_pid" ]] && kill -KILL "$redis_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deploy_test: $*"; exit 1; }
prefix=$work/prefix

# The docs' commands, with this test's source, build tree and prefix.
python3 - "$source/docs/worker.md" >"$work/install.sh" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
section = text.split("## Installing and running", 1)[1]
block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
commands = [line for line in block.splitlines() if re.match(r"(sudo )?cmake ", line)]
if len(commands) != 3:
    sys.exit("deploy_test: expected configure, build and install commands, found %r" % commands)
for line in commands:
    line = re.sub(r"^sudo ", "", line)
    line = line.replace("-S .", '-S "$source"').replace("--prefix /usr/local", '--prefix "$prefix"')
    line = re.sub(r"(-B|--build|--install) build\b", r'\1 "$fresh"', line)
    print(line + ' >>"$work/install.log" 2>&1 || fail "$(tail -20 "$work/install.log")"')
PY
fresh=$work/build
# shellcheck source=/dev/null
source "$work/install.sh"
build=$fresh
unit=$prefix/lib/systemd/system/quillmar-open-worker@.service
for path in bin/quillmar-open-worker bin/quillmar-open bin/quillmar-assess bin/quillmar-keygen \
            lib/systemd/system/quillmar-open-worker@.service \
            lib/sysusers.d/quillmar-open-worker.conf share/man/man1/quillmar-open-worker.1; do
  [[ -e "$prefix/$path" ]] || fail "$path was not installed"
done
grep -qx "ExecStart=$prefix/bin/quillmar-open-worker .*" "$unit" ||
  fail "the unit does not start the installed worker: $(grep ExecStart= "$unit")"

# systemd-analyze warns about unknown keys and bad values without failing:
# any line it prints is a finding.
# A template is verified as one of its instances.
if command -v systemd-analyze >/dev/null; then
  instance=$work/units/quillmar-open-worker@w1.service
  mkdir -p "$work/units"
  cp "$unit" "$instance"
  systemd-analyze verify --man=no "$instance" >"$work/verify.log" 2>&1 || true
  [[ ! -s "$work/verify.log" ]] || fail "systemd-analyze verify: $(cat "$work/verify.log")"
  grep -q -- "--consumer %i " "$unit" || fail "the instance does not name the consumer"
  grep -qx "RestartPreventExitStatus=2" "$unit" || fail "status 2 would restart for ever"
  grep -qx "RuntimeDirectory=quillmar" "$unit" || fail "no /run/quillmar for metrics sockets"
  systemd-analyze security --offline=yes --threshold=20 "$instance" >"$work/security.log" 2>&1 ||
    fail "systemd-analyze security: $(tail -1 "$work/security.log")"
  echo "deploy_test: $(tail -1 "$work/security.log")"
  # The unit's user is the one its sysusers file makes.
  mkdir -p "$work/sysroot/etc"
  systemd-sysusers --root="$work/sysroot" "$prefix/lib/sysusers.d/quillmar-open-worker.conf" \
    >"$work/sysusers.log" 2>&1 || fail "systemd-sysusers: $(cat "$work/sysusers.log")"
  user=$(sed -n 's/^User=//p' "$unit")
  grep -q "^$user:" "$work/sysroot/etc/passwd" ||
    fail "the sysusers file does not make the unit's user $user"
else
  echo "deploy_test: systemd-analyze not found (Debian's systemd): unit not verified"
fi

# The installed worker opens a payload, and stops cleanly on SIGTERM.
mkdir -p "$work/keys/dev"
cp "$dev/private.pem" "$dev/iv.txt" "$work/keys/dev/"
socket=$work/redis.sock
redis-server --port 0 --unixsocket "$socket" --unixsocketperm 700 --save '' --appendonly no \
  --dir "$work" --logfile "$work/redis.log" &
redis_pid=$!
for _ in $(seq 100); do
  redis-cli -s "$socket" PING >/dev/null 2>&1 && break
  sleep 0.05
done
echo '{"device":{"model":"installed"}}' | "$seal" >"$work/payload.bin"
redis-cli -s "$socket" -x XADD '{quillmar}:payloads' '*' payload <"$work/payload.bin" >/dev/null
"$prefix/bin/quillmar-open-worker" --keys "$work/keys" --redis "unix:$socket" 2>"$work/worker.err" &
worker_pid=$!
for _ in $(seq 200); do
  [[ $(redis-cli -s "$socket" XLEN '{quillmar}:documents') == 1 ]] && break
  sleep 0.05
done
[[ $(redis-cli -s "$socket" XLEN '{quillmar}:documents') == 1 ]] ||
  fail "the installed worker wrote no document: $(cat "$work/worker.err")"
kill -TERM "$worker_pid"
status=0
wait "$worker_pid" || status=$?
worker_pid=
[[ $status -eq 0 ]] || fail "the installed worker ended with status $status: $(cat "$work/worker.err")"

# The container recipe: its COPY sources exist, it builds packages that CI
# installs and targets that exist, runs what it installs as a user of its
# own, and its run-time packages are Debian's and hold every library the
# worker links that the base image lacks.
python3 - "$source" "$build" "$prefix/bin/quillmar-open-worker" "$work/install.sh" <<'PY'
import os, re, subprocess, sys
source, build, worker, documented = sys.argv[1:5]
documented_targets = set()
for group in re.findall(r"--target((?: [\w-]+)+)", open(documented).read()):
    documented_targets.update(group.split())
recipe = os.path.join(source, "deploy/Containerfile")
text = re.sub(r"\\\n", " ", open(recipe).read())
lines = [l.strip() for l in text.splitlines() if l.strip() and not l.strip().startswith("#")]
stages, problems = [], []
for line in lines:
    word, _, rest = line.partition(" ")
    if word == "FROM":
        if not rest.startswith("debian:12"):
            problems.append(f"not Debian 12: {line}")
        stages.append([])
    stages[-1].append((word, rest))
ci = {l.split()[0] for l in open(os.path.join(source, ".ci/packages")) if l.strip() and not l.startswith("#")}
targets = subprocess.run(["cmake", "--build", build, "--target", "help"], capture_output=True,
                         text=True).stdout
def packages(run):
    found = []
    for part in run.split("&&"):
        if "apt-get install" in part:
            found += [w for w in part.split("apt-get install", 1)[1].split() if not w.startswith("-")]
    return found
prefix = None
for number, stage in enumerate(stages):
    final = number == len(stages) - 1
    for word, rest in stage:
        if word == "COPY" and not rest.startswith("--from"):
            for src in rest.split()[:-1]:
                if not os.path.exists(os.path.join(source, src)):
                    problems.append(f"COPY of a path not in the tree: {src}")
        if word == "RUN":
            for package in packages(rest):
                if not final and package not in ci:
                    problems.append(f"build package not in .ci/packages: {package}")
                if final and subprocess.run(["dpkg-query", "-W", package],
                                            capture_output=True).returncode != 0:
                    problems.append(f"run-time package not installed here: {package}")
            for group in re.findall(r"--target((?: [\w-]+)+)", rest):
                if set(group.split()) != documented_targets:
                    problems.append(f"builds {group.split()}, docs/worker.md {sorted(documented_targets)}")
                for target in group.split():
                    if not re.search(rf"^\.\.\. {re.escape(target)}( |$)", targets, re.M):
                        problems.append(f"no such target: {target}")
            found = re.search(r"cmake --install \S+ --prefix (\S+)", rest)
            if found:
                prefix = found.group(1)
        if word == "USER" and rest.split(":")[0] in ("root", "0"):
            problems.append("runs as root")
        if word == "ENTRYPOINT" and (prefix is None or f'"{prefix}/bin/quillmar-open-worker"' not in rest):
            problems.append(f"the entry point is not the installed worker: {rest}")
# Libraries of the base image (apt itself needs them).
base = {"libc6", "libstdc++6", "libgcc-s1"}
runtime = {p for word, rest in stages[-1] if word == "RUN" for p in packages(rest)}
for line in subprocess.run(["ldd", worker], capture_output=True, text=True).stdout.splitlines():
    found = re.search(r"=> (/\S+)", line)
    if not found:
        continue
    owner = subprocess.run(["dpkg", "-S", os.path.realpath(found.group(1))], capture_output=True,
                           text=True).stdout.split(":")[0]
    if owner and owner not in base and owner not in runtime:
        problems.append(f"the worker needs {found.group(1)} of {owner}, not installed to run")
final_words = [word for word, _ in stages[-1]]
if "USER" not in final_words:
    problems.append("no USER: the worker would run as root")
if len(stages) < 2:
    problems.append("no separate run-time stage")
ignore = os.path.join(source, "deploy/Containerfile.dockerignore")
if not os.path.exists(ignore) or "build" not in open(ignore).read().split():
    problems.append("the build context would take the build tree along")
for problem in problems:
    print(f"deploy_test: Containerfile: {problem}")
sys.exit(1 if problems else 0)
PY
echo "deploy_test: installed, verified and ran from $prefix"
