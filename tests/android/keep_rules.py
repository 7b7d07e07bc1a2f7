#!/usr/bin/env python3
"""Reads a ProGuard/R8 rules file of explicit keep blocks.

usage: keep_rules.py members RULES          one line per kept member:
                                            CLASS NAME DESCRIPTOR [static] [native]
       keep_rules.py without RULES REGEX    the rules without the blocks whose class
                                            name matches REGEX
       keep_rules.py emptied RULES REGEX    the rules with those blocks keeping their
                                            class but none of its members

Each block is a plain -keep of named members of one named class. Anything else
(other options, modifiers such as allowobfuscation, wildcards) is refused: the
rules keep what the library looks up and nothing more of the package.
"""
import re
import sys

PRIMITIVES = {"void": "V", "boolean": "Z", "byte": "B", "char": "C", "short": "S",
              "int": "I", "long": "J", "float": "F", "double": "D"}
BLOCK = re.compile(r"(-keep\w*(?:,\w+)*)\s+(class|interface)\s+(\S+)\s*\{([^}]*)\}", re.S)
MEMBER = re.compile(r"((?:\w+\s+)*?)([\w.$\[\]]+)\s+(\w+)\s*\(([^)]*)\)")
MODIFIERS = {"public", "private", "protected", "static", "final", "native", "synchronized",
             "abstract"}
WILDCARDS = re.compile(r"[*?%<>]|\.\.\.")


class RulesError(Exception):
    pass


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def descriptor(java_type):
    dims = java_type.count("[]")
    base = java_type.replace("[]", "").strip()
    code = PRIMITIVES.get(base) or "L" + base.replace(".", "/") + ";"
    return "[" * dims + code


def blocks(text):
    """(start, end, class, members) of each keep block; members as tuples."""
    found = []
    body = strip_comments(text)
    rest = BLOCK.sub("", body).strip()
    if rest:
        raise RulesError("not an explicit keep block: " + rest.splitlines()[0])
    for match in BLOCK.finditer(body):
        option, _, name, members = match.groups()
        if option != "-keep":
            raise RulesError(f"{option} for {name}: only -keep keeps both the name and the member")
        if WILDCARDS.search(name):
            raise RulesError("wildcard class name: " + name)
        kept = []
        for member in filter(None, (m.strip() for m in members.split(";"))):
            if WILDCARDS.search(member):
                raise RulesError("wildcard member in " + name + ": " + member)
            parsed = MEMBER.fullmatch(member)
            if not parsed:
                raise RulesError("not a method in " + name + ": " + member)
            modifiers, result, method, params = parsed.groups()
            flags = modifiers.split()
            unknown = set(flags) - MODIFIERS
            if unknown:
                raise RulesError("unknown modifier in " + name + ": " + " ".join(unknown))
            args = "".join(descriptor(p) for p in params.split(",") if p.strip())
            extra = [f for f in ("static", "native") if f in flags]
            kept.append((method, "(" + args + ")" + descriptor(result), *extra))
        found.append((match.start(), match.end(), name, kept))
    return found, body


def main(argv):
    if len(argv) < 3 or argv[1] not in ("members", "without", "emptied"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[2], encoding="utf-8") as f:
        text = f.read()
    try:
        found, body = blocks(text)
    except RulesError as e:
        print(f"{argv[2]}: {e}", file=sys.stderr)
        return 1
    if argv[1] == "members":
        for _, _, name, kept in found:
            for member in kept:
                print(" ".join((name,) + member))
        return 0
    if len(argv) != 4:
        print(f"usage: keep_rules.py {argv[1]} RULES REGEX", file=sys.stderr)
        return 2
    chosen = re.compile(argv[3])
    out, pos = [], 0
    for start, end, name, _ in found:
        out.append(body[pos:start])
        block = body[start:end]
        if not chosen.fullmatch(name):
            out.append(block)
        elif argv[1] == "emptied":
            out.append(block[: block.index("{")] + "{\n}")
        pos = end
    out.append(body[pos:])
    sys.stdout.write("".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
