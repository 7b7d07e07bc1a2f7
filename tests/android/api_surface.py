#!/usr/bin/env python3
"""Holds compiled classes to the list of android.* members they may use.

usage: api_surface.py module LIST CLASS_DIR      the module's classes: every android.*
                                                 class, method and field they reference
                                                 is on LIST, and one newer than the
                                                 oldest level is used only where the
                                                 release is known to have it
       api_surface.py standins LIST CLASS_DIR    the stand-ins' classes: every public or
                                                 protected class, method and field is on
                                                 LIST as declared (static or not, type,
                                                 constant value, superclass, interfaces,
                                                 deprecated or not)
       api_surface.py published LIST API_TXT     every row of LIST is a declaration of
                                                 the platform's API text (or of the lines
                                                 kept from it), read from that text
       api_surface.py permissions LIST           the permissions of the rows, one line each:
                                                 PERMISSION<TAB>USED FOR

LIST is a tab-separated file, one row per class or member:
  class  declaration  level  permission  used-by  used-for  api-text  level-source
where declaration is the line of the platform's API text (current.txt, signature format 2.0)
that declares it, permission "-" or names of which any one will do ("A|B"), used-by of
module, library and harness, and api-text the API text (FILE@COMMIT) it was read from or
"reference". The class files are read with javap (JAVAP names it, default javap).

A member of a level above MIN_LEVEL (28) is accepted only in a nested class named ApiNNImpl,
NN at least its level, whose every use elsewhere in the classes is reached only through a
comparison Build.VERSION.SDK_INT >= K (K >= NN) taken in its true direction: on every path of
the method's code from its entry (jumps, switches and exception handlers alike) to the use, a
getstatic of SDK_INT, a bipush or sipush of K and an if_icmp branch, with no jump landing
between them, decide it. Code inside an
ApiMMImpl class with MM >= NN needs no guard. Such an ApiNNImpl member's descriptor names no
class newer than MIN_LEVEL, since its callers resolve it unguarded.

Prints one line per fault; exit status 0 when there is none, 1 when there is, 2 on misuse.
"""
import os
import re
import subprocess
import sys

MIN_LEVEL = 28
SDK_INT = ("android/os/Build$VERSION", "SDK_INT", "I")
# Public methods of the java.lang classes that listed classes extend, which a reference may name
# on the listed class.
JAVA_INHERITED = {
    "java/lang/Object": {("equals", "(Ljava/lang/Object;)Z"), ("hashCode", "()I"),
                         ("toString", "()Ljava/lang/String;"), ("getClass", "()Ljava/lang/Class;")},
    "java/lang/Enum": {("name", "()Ljava/lang/String;"), ("ordinal", "()I"),
                       ("compareTo", "(Ljava/lang/Enum;)I")},
    "java/lang/Throwable": {("getMessage", "()Ljava/lang/String;"),
                            ("getLocalizedMessage", "()Ljava/lang/String;"),
                            ("getCause", "()Ljava/lang/Throwable;")},
}
JAVA_SUPERCLASSES = {"java/lang/Enum": "java/lang/Object", "java/lang/Exception": "java/lang/Throwable",
                     "java/lang/RuntimeException": "java/lang/Exception",
                     "java/lang/Throwable": "java/lang/Object"}
PRIMITIVES = {"void": "V", "boolean": "Z", "byte": "B", "char": "C", "short": "S", "int": "I",
              "long": "J", "float": "F", "double": "D"}
API_IMPL = re.compile(r".*\$Api(\d+)Impl")
ANDROID_TYPE = re.compile(r"L(android/[\w/$]+)[;<]")
PERMISSION = re.compile(r"android\.Manifest\.permission\.(\w+)|\"android\.permission\.(\w+)\"")
COLUMNS = ("class", "declaration", "level", "permission", "used-by", "used-for", "api-text",
           "level-source")
API_TEXT = re.compile(r"[\w/.-]+\.txt@[0-9a-f]{7,40}|reference")
USERS = {"module", "reflection", "library", "harness"}
# A class name in a string: packages, then a capitalised name with a lower-case letter (so that
# "android.permission.READ_PHONE_STATE" is none), then nested names.
NAMED_CLASS = re.compile(r"android(?:\.[a-z]\w*)+\.[A-Z]\w*[a-z]\w*(?:\$[A-Z]\w*)*")
MEMBER_MODIFIERS = {"public", "protected", "static", "final", "abstract", "native", "synchronized",
                    "default", "transient", "volatile"}


class UsageError(Exception):
    pass


class ListError(Exception):
    pass


# ---- the list and the platform's declarations ------------------------------------------

def strip_annotations(text):
    """The declaration without its annotations (@Name or @Name(...), nested parentheses)."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "@" and not text.startswith("@interface", i):
            j = i + 1
            while j < len(text) and (text[j].isalnum() or text[j] in "._"):
                j += 1
            if j < len(text) and text[j] == "(":
                depth = 0
                while j < len(text):
                    depth += {"(": 1, ")": -1}.get(text[j], 0)
                    j += 1
                    if depth == 0:
                        break
            i = j
        else:
            out.append(text[i])
            i += 1
    return re.sub(r"\s+", " ", "".join(out)).strip()


def split_top(text, sep=","):
    """Splits at sep outside angle brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += {"<": 1, ">": -1}.get(ch, 0)
        if ch == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def erase(java_type, type_vars):
    """JVM descriptor of a type as the API text writes it (generics erased)."""
    java_type = java_type.strip()
    dims = 0
    if java_type.endswith("..."):
        java_type, dims = java_type[:-3], 1
    while java_type.endswith("[]"):
        java_type, dims = java_type[:-2].strip(), dims + 1
    java_type = re.sub(r"<.*>", "", java_type).strip()
    if java_type in PRIMITIVES:
        code = PRIMITIVES[java_type]
    elif java_type in type_vars:
        code = type_vars[java_type]
    else:
        code = "L" + binary_name(java_type) + ";"
    return "[" * dims + code


def binary_name(dotted):
    """java.lang for simple names; lower-case segments are packages, the rest nested classes."""
    parts = dotted.strip().split(".")
    if not parts[0][:1].islower():
        parts = ["java", "lang"] + parts
    package = []
    while parts and parts[0][:1].islower():
        package.append(parts.pop(0))
    return "/".join(package + ["$".join(parts)])


def without_generics(text):
    out, depth = [], 0
    for ch in text:
        depth += {"<": 1}.get(ch, 0)
        if depth == 0:
            out.append(ch)
        depth -= {">": 1}.get(ch, 0)
    return "".join(out)


def type_parameters(text):
    """{name: erased descriptor} of a leading <T, U extends Foo> list, and the rest."""
    text = text.strip()
    if not text.startswith("<"):
        return {}, text
    depth = 0
    for i, ch in enumerate(text):
        depth += {"<": 1, ">": -1}.get(ch, 0)
        if depth == 0:
            break
    params = {}
    for param in split_top(text[1:i]):
        name, _, bound = param.partition(" extends ")
        params[name.strip()] = erase(split_top(bound, "&")[0], {}) if bound else "Ljava/lang/Object;"
    return params, text[i + 1:].strip()


class Row:
    """One class or member of the list, with what its declaration says."""

    def __init__(self, number, fields):
        self.number = number
        (self.cls, self.declaration, level, self.permission, users, self.used_for,
         self.api_text, self.source) = fields
        if not re.fullmatch(r"android\.[\w.$]+", self.cls):
            raise ListError(f"row {number}: not an android.* class: {self.cls}")
        if not level.isdigit() or int(level) < 1:
            raise ListError(f"row {number}: level is not a positive number: {level}")
        self.level = int(level)
        self.users = set(users.split(","))
        if not self.users <= USERS:
            raise ListError(f"row {number}: used-by is not of {','.join(sorted(USERS))}: {users}")
        if not API_TEXT.fullmatch(self.api_text):
            raise ListError(f"row {number}: api-text is neither FILE@COMMIT nor reference: "
                            f"{self.api_text}")
        if not self.source.startswith("https://"):
            raise ListError(f"row {number}: the level's source is not an address: {self.source}")
        self.owner = self.cls.replace(".", "/")
        self.deprecated = re.search(r"(?:^|\s)@Deprecated\b", self.declaration) is not None
        self.parse(strip_annotations(self.declaration))
        self.check_permission()

    def parse(self, text):
        text = text.split(" //")[0].strip().rstrip("{;").strip()
        words = text.split()
        self.value = None
        self.static = "static" in words
        if words[0] not in ("ctor", "method", "field", "enum_constant"):
            self.parse_class(text)
            return
        self.kind = "field" if words[0] == "enum_constant" else words[0]
        body = text[len(words[0]):].strip()
        if self.kind == "field":
            decl, _, value = body.partition(" = ")
            self.value = value.strip() or None
            *_, java_type, self.name = decl.split()
            self.descriptor = erase(java_type, {})
            return
        body = re.sub(r"\sthrows\s.*$", "", body)
        head, _, params = body.partition("(")
        self.params = split_top(params.rsplit(")", 1)[0])
        rest = head.split()
        while rest and rest[0] in MEMBER_MODIFIERS:
            rest.pop(0)
        self.type_vars, remainder = type_parameters(" ".join(rest))
        if self.kind == "ctor":
            self.name, self.result = "<init>", "void"
        else:
            *result, self.name = remainder.split()
            self.result = " ".join(result)
        self.descriptor = None

    def parse_class(self, text):
        match = re.fullmatch(r"(?:\w+\s+)*?(class|interface|enum|@interface)\s+([\w.]+)\s*(.*)",
                             text)
        if not match:
            raise ListError(f"row {self.number}: not a class or member declaration: {text}")
        kind, name, rest = match.groups()
        self.kind = "class" if kind in ("class", "enum") else "interface"
        self.class_vars, rest = type_parameters(rest)
        rest = without_generics(rest)
        extends = re.search(r"\bextends\s+(.*?)(?:\s+implements\s|$)", rest)
        implements = re.search(r"\bimplements\s+(.*)$", rest)
        supertypes = extends.group(1).split() if extends else []
        self.enum = kind == "enum"
        self.extends = binary_name(supertypes[0]) if supertypes and self.kind == "class" \
            else "java/lang/Enum" if self.enum else "java/lang/Object"
        self.interfaces = [binary_name(t) for t in (
            supertypes if self.kind == "interface" else []) + (
            implements.group(1).split() if implements else [])]
        if self.owner.replace("$", "/").split("/")[-1] != name.split(".")[-1]:
            raise ListError(f"row {self.number}: declares {name}, not {self.cls}")
        self.name, self.descriptor = None, None

    def resolve(self, class_rows):
        """The descriptor, once the class's own type variables are known."""
        if self.kind not in ("method", "ctor"):
            return
        outer = class_rows.get(self.cls)
        variables = dict(outer.class_vars) if outer else {}
        variables.update(self.type_vars)
        args = "".join(erase(p, variables) for p in self.params)
        self.descriptor = f"({args}){erase(self.result, variables)}"

    def check_permission(self):
        required = set()
        for annotation in re.findall(r"@RequiresPermission\(([^@]*?)\)\s", self.declaration + " "):
            required.update(a or b for a, b in PERMISSION.findall(annotation))
        given = set() if self.permission == "-" else set(re.split(r"[|+]", self.permission))
        if required - given:
            raise ListError(f"row {self.number}: the declaration requires "
                            f"{','.join(sorted(required - given))}, the permission column says "
                            f"{self.permission}")

    def label(self):
        if self.name is None:
            return self.cls
        return f"{self.cls}.{self.name}{self.descriptor if self.kind != 'field' else ':' + self.descriptor}"


class SurfaceList:
    def __init__(self, path):
        self.rows, self.classes, self.members = [], {}, {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if len(fields) != len(COLUMNS):
                    raise ListError(f"row {number}: {len(fields)} columns, not {len(COLUMNS)} "
                                    f"({' '.join(COLUMNS)})")
                self.rows.append(Row(number, fields))
        for row in self.rows:
            if row.name is None:
                if row.owner in self.classes:
                    raise ListError(f"row {row.number}: {row.cls} is listed twice")
                self.classes[row.owner] = row
        by_name = {row.cls: row for row in self.classes.values()}
        for row in self.rows:
            row.resolve(by_name)
            if row.name is None:
                continue
            if row.owner not in self.classes:
                raise ListError(f"row {row.number}: its class {row.cls} has no row")
            key = (row.owner, row.name, row.descriptor)
            if key in self.members:
                raise ListError(f"row {row.number}: {row.label()} is listed twice")
            self.members[key] = row

    def member(self, owner, name, descriptor):
        """The row of a member as a reference names it: on owner or a listed supertype."""
        seen = set()
        pending = [owner]
        while pending:
            cls = pending.pop(0)
            if cls in seen:
                continue
            seen.add(cls)
            row = self.members.get((cls, name, descriptor))
            if row:
                return row
            class_row = self.classes.get(cls)
            if class_row:
                pending.extend([class_row.extends] + class_row.interfaces)
                continue
            while cls in JAVA_SUPERCLASSES or cls in JAVA_INHERITED:
                if (name, descriptor) in JAVA_INHERITED.get(cls, ()):
                    return self.classes.get(owner)
                cls = JAVA_SUPERCLASSES.get(cls)
        return None


# ---- class files, as javap -v prints them ----------------------------------------------

class Instruction:
    def __init__(self, offset, op, operand):
        self.offset, self.op, self.operand = offset, op, operand
        self.targets = []
        self.sdk_int = False  # a getstatic of Build.VERSION.SDK_INT


class Method:
    def __init__(self, header):
        self.header = header
        self.name = None
        self.descriptor = None
        self.flags = set()
        self.constant = None
        self.deprecated = False
        self.code = []
        self.handlers = []  # (from, to, target)
        self.section = None  # the part of its javap text being read: "code", "handlers"


class ClassFile:
    def __init__(self):
        self.name = None
        self.declaration = ""
        self.deprecated = False
        self.flags = set()
        self.super = None
        self.pool = {}
        self.members = []
        self.caught = set()  # class names in exception tables
        self.string_texts = set()  # pool indexes of the Utf8 entries of string constants

    def ref(self, index):
        """(kind, owner, name, descriptor) of a pool entry that names a class or member."""
        kind, text = self.pool.get(index, (None, ""))
        if kind == "Class":
            return kind, text.strip('"'), None, None
        if kind in ("Methodref", "InterfaceMethodref", "Fieldref"):
            owner, _, rest = text.partition(".")
            name, _, descriptor = rest.partition(":")
            return kind, owner.strip('"'), name.strip('"'), descriptor
        return kind, None, None, None


BRANCHES = re.compile(r"if\w*|goto(_w)?|jsr(_w)?")
ENDS = {"goto", "goto_w", "return", "areturn", "ireturn", "lreturn", "freturn", "dreturn",
        "athrow", "tableswitch", "lookupswitch", "ret"}


def run_javap(paths):
    javap = os.environ.get("JAVAP", "javap")
    result = subprocess.run([javap, "-v", "-c", "-p", "-constants"] + paths,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise UsageError(f"{javap} failed: {result.stderr.strip()}")
    return result.stdout


def parse_javap(text):
    classes, cls, member, section, switch = [], None, None, None, None
    for line in text.splitlines():
        if line.startswith("Classfile "):
            cls = ClassFile()
            classes.append(cls)
            member, section = None, "header"
            continue
        if cls is None:
            continue
        stripped = line.strip()
        if section == "header":
            if line.startswith("Constant pool:"):
                section = "pool"
            elif re.match(r"^\S.*\b(class|interface|enum)\b", line) and not cls.declaration:
                cls.declaration = line
            elif stripped.startswith("flags:"):
                cls.flags = set(re.findall(r"ACC_\w+", stripped))
            elif stripped.startswith("this_class:"):
                cls.name = stripped.split("//")[-1].strip()
            elif stripped.startswith("super_class:"):
                cls.super = stripped.split("//")[-1].strip()
            continue
        if section == "pool":
            match = re.match(r"\s+#(\d+) = (\w+)\s+(.*)$", line)
            if match:
                index, kind, rest = match.groups()
                value = rest.split("//", 1)[1].strip() if "//" in rest and kind != "Utf8" \
                    else rest.strip()
                cls.pool[int(index)] = (kind, value)
                if kind == "String":
                    cls.string_texts.add(int(rest.split()[0].lstrip("#")))
                continue
            if stripped == "{":
                section = "members"
            continue
        if section == "trailer":
            if stripped == "Deprecated: true":
                cls.deprecated = True
            continue
        if section == "members":
            if line == "}":
                section = "trailer"
                continue
            if re.match(r"^  \S", line):
                member = Method(stripped)
                cls.members.append(member)
                continue
            if member is None:
                continue
            if switch is not None:
                target = re.match(r"\s+(?:-?\d+|default): (\d+)$", line)
                if target:
                    switch.targets.append(int(target.group(1)))
                elif stripped == "}":
                    switch = None
                continue
            if stripped == "Deprecated: true":
                member.deprecated = True
            elif stripped.startswith("descriptor:"):
                member.descriptor = stripped.split(":", 1)[1].strip()
            elif stripped.startswith("flags:"):
                member.flags = set(re.findall(r"ACC_\w+", stripped))
            elif stripped.startswith("ConstantValue:"):
                member.constant = stripped.split(":", 1)[1].strip()
            elif stripped == "Code:":
                member.section = "code"
            elif stripped.startswith("Exception table:"):
                member.section = "handlers"
            elif re.match(r"^\s{4,}[A-Z]\w+:", line) and not re.match(r"^\s+\d+:", line):
                member.section = None
            elif member.section == "code":
                insn = re.match(r"\s+(\d+): (\w+)\s*(.*)$", line)
                if insn:
                    ins = Instruction(int(insn.group(1)), insn.group(2), insn.group(3))
                    member.code.append(ins)
                    if ins.op in ("tableswitch", "lookupswitch"):
                        switch = ins
                    elif BRANCHES.fullmatch(ins.op):
                        ins.targets.append(int(ins.operand.split()[0]))
            elif member.section == "handlers":
                row = re.match(r"\s+(\d+)\s+(\d+)\s+(\d+)\s+(?:Class (\S+)|any)", line)
                if row:
                    member.handlers.append(tuple(int(g) for g in row.groups()[:3]))
                    if row.group(4):
                        cls.caught.add(row.group(4))
    for cls in classes:
        for member in cls.members:
            name_part = member.header.split("(")[0].split()
            if member.header.startswith("static {}"):
                member.name = "<clinit>"
            elif "(" in member.header:
                last = name_part[-1] if name_part else ""
                member.name = "<init>" if last == dotted(cls.name) else last
            else:
                member.name = member.header.split(" = ")[0].rstrip(";").split()[-1]
    return classes


def class_files(directory):
    found = []
    for root, _, files in os.walk(directory):
        found.extend(os.path.join(root, f) for f in files if f.endswith(".class"))
    if not found:
        raise UsageError(f"no class files under {directory}")
    return sorted(found)


def dotted(name):
    return name.replace("/", ".")


# ---- the module's classes ----------------------------------------------------------------

def pool_uses(cls):
    """(pool index, kind, owner, name, descriptor) of each android.* reference in the pool,
    classes named only inside descriptors and signatures among them."""
    uses = []
    # A class entry counts where code names it (new, checkcast, ldc, catch) or the class
    # extends it; one only the InnerClasses attribute names is no use.
    named = {operand_index(ins) for member in cls.members for ins in member.code}
    named.update(index for index, (kind, text) in cls.pool.items()
                 if kind == "Class" and (text.strip('"') in cls.caught or
                                         text == cls.super or
                                         dotted(text) in re.split(r"[\s,{]+", cls.declaration)))
    for index, (kind, text) in sorted(cls.pool.items()):
        if kind == "Class" and index not in named:
            continue
        if kind in ("Class", "Methodref", "InterfaceMethodref", "Fieldref"):
            _, owner, name, descriptor = cls.ref(index)
            element = re.sub(r"^\[+L?|;$", "", owner) if owner.startswith("[") else owner
            if element.startswith("android/"):
                uses.append((index, kind, element, name, descriptor))
        elif kind == "Utf8" and index not in cls.string_texts:
            for found in ANDROID_TYPE.findall(text):
                uses.append((index, "Type", found, None, None))
    return uses


def api_level_of(cls_name):
    match = API_IMPL.fullmatch(cls_name)
    return int(match.group(1)) if match else None


def guarded_levels(method):
    """For each instruction offset, the highest level that every path from the entry to it
    has established through SDK_INT >= K; 0 where none."""
    code = method.code
    if not code:
        return {}
    index = {ins.offset: i for i, ins in enumerate(code)}
    # A comparison counts only when nothing jumps between its load and its branch, so that the
    # value compared is the one loaded.
    entered = {target for ins in code for target in ins.targets}
    entered.update(target for _, _, target in method.handlers)
    # Edges (successor offset, level the edge establishes).
    edges = {ins.offset: [] for ins in code}
    for i, ins in enumerate(code):
        guard = sdk_comparison(code, i, entered)
        if ins.op not in ENDS and i + 1 < len(code):
            level = guard[1] if guard else 0
            edges[ins.offset].append((code[i + 1].offset, level))
        for target in ins.targets:
            level = guard[0] if guard else 0
            edges[ins.offset].append((target, level))
    for start, end, target in method.handlers:
        for ins in code:
            if start <= ins.offset < end:
                edges[ins.offset].append((target, 0))
    # The level at an instruction is the minimum over its incoming paths; a fixpoint from the
    # entry, levels only falling.
    level = {code[0].offset: 0}
    pending = [code[0].offset]
    while pending:
        offset = pending.pop()
        for successor, established in edges[offset]:
            if successor not in index:
                continue
            value = max(level[offset], established)
            if successor not in level or value < level[successor]:
                level[successor] = value
                pending.append(successor)
    return level


def sdk_comparison(code, i, entered):
    """For an if_icmp* at i comparing SDK_INT with a pushed constant: the levels that its jump
    and its fall-through establish (0 for none); None for any other instruction."""
    ins = code[i]
    if not ins.op.startswith("if_icmp") or i < 2:
        return None
    push, load = code[i - 1], code[i - 2]
    if push.offset in entered or ins.offset in entered:
        return None
    if push.op not in ("bipush", "sipush") or load.op != "getstatic":
        return None
    if not load.sdk_int:
        return None
    k = int(push.operand.split()[0])
    taken = {"if_icmpge": k, "if_icmpgt": k + 1}.get(ins.op, 0)
    falls = {"if_icmplt": k, "if_icmple": k + 1}.get(ins.op, 0)
    return taken, falls


def check_module(surface, classes):
    faults = []
    impls = {}
    used = set()
    for cls in classes:
        level = api_level_of(cls.name)
        if level is not None:
            impls[cls.name] = level
    for cls in classes:
        own_level = api_level_of(cls.name)
        for index, kind, owner, name, descriptor in pool_uses(cls):
            if kind in ("Type", "Class"):
                row = surface.classes.get(owner)
                label = dotted(owner)
            else:
                row = surface.member(owner, name, descriptor)
                label = f"{dotted(owner)}.{name}{descriptor if kind != 'Fieldref' else ':' + descriptor}"
            where = dotted(cls.name)
            if row is not None:
                used.add(row.number)
                used.add(surface.classes[row.owner].number)
            if row is None:
                faults.append(f"not on the list: {label}, used in {where}")
                continue
            if "module" not in row.users:
                faults.append(f"listed as not used by the module: {label}, used in {where}")
            if row.level <= MIN_LEVEL:
                continue
            if own_level is None:
                faults.append(f"API level {row.level} outside an ApiNNImpl class: {label}, "
                              f"used in {where}")
            elif own_level < row.level:
                faults.append(f"API level {row.level} in {where}, whose name promises "
                              f"{own_level}: {label}")
    faults.extend(check_reflection(surface, classes))
    for row in surface.rows:
        # Constants are compiled into the code, so nothing shows their use.
        constants = any(other.value is not None for other in surface.rows
                        if other.owner == row.owner and other.name is not None)
        if "module" in row.users and row.number not in used and row.value is None and \
                not (row.name is None and constants):
            faults.append(f"listed as used by the module, referenced by none of its classes: "
                          f"{row.label()} (row {row.number})")
    faults.extend(check_guards(classes, impls))
    return faults


def check_reflection(surface, classes):
    """Classes and members looked up by name: a class named in the module's strings is a
    listed class used by reflection, and each row used by reflection has its class's name and
    its member's name among the strings. A lookup of a newer member fails on an older release
    as a missing one does, so no guard is asked for."""
    faults = []
    strings = set()
    for cls in classes:
        strings.update(text for kind, text in cls.pool.values() if kind == "String")
    for text in sorted(strings):
        if not NAMED_CLASS.fullmatch(text):
            continue
        row = surface.classes.get(text.replace(".", "/"))
        if row is None or "reflection" not in row.users:
            faults.append(f"named in a string of the module but not listed as used by reflection: "
                          f"{text}")
    for row in surface.rows:
        if "reflection" not in row.users:
            continue
        if row.cls not in strings or (row.name is not None and row.name not in strings):
            faults.append(f"listed as used by reflection, but the module's strings do not name it: "
                          f"{row.label()} (row {row.number})")
    return faults


def check_guards(classes, impls):
    faults = []
    for cls in classes:
        own_level = api_level_of(cls.name) or 0
        for index, (kind, text) in cls.pool.items():
            if kind == "MethodHandle":
                target = text.split()[-1].split(".")[0]
                needed = impls.get(target)
                if needed and needed > own_level and target != cls.name:
                    faults.append(f"{dotted(target)} used through a method handle in "
                                  f"{dotted(cls.name)}, where no SDK_INT comparison can guard it")
        for member in cls.members:
            for ins in member.code:
                if ins.op == "getstatic":
                    _, owner, name, descriptor = cls.ref(operand_index(ins))
                    ins.sdk_int = (owner, name, descriptor) == SDK_INT
            levels = None
            for ins in member.code:
                index = operand_index(ins)
                if index is None:
                    continue
                kind, owner, _, _ = cls.ref(index)
                if owner is None or owner == cls.name:
                    continue
                owner = re.sub(r"^\[+L?|;$", "", owner)
                needed = impls.get(owner)
                if not needed or needed <= own_level:
                    continue
                if levels is None:
                    levels = guarded_levels(member)
                established = levels.get(ins.offset, 0)
                if established < needed:
                    faults.append(
                        f"{dotted(owner)} used in {dotted(cls.name)}.{member.name} at "
                        f"{ins.offset} ({ins.op}) where SDK_INT >= {needed} is not established"
                        + (f" (only >= {established})" if established else ""))
    return faults


def operand_index(ins):
    match = re.match(r"#(\d+)", ins.operand)
    return int(match.group(1)) if match else None


# ---- the stand-ins ---------------------------------------------------------------------

def check_standins(surface, classes):
    faults = []
    for cls in classes:
        if not cls.name.startswith("android/"):
            faults.append(f"stand-in outside android.*: {dotted(cls.name)}")
            continue
        visible = cls.flags & {"ACC_PUBLIC", "ACC_PROTECTED"}
        if not visible:
            continue
        row = surface.classes.get(cls.name)
        if row is None:
            faults.append(f"stand-in class not on the list: {dotted(cls.name)}")
            continue
        kind = "interface" if "ACC_INTERFACE" in cls.flags else "class"
        if kind != row.kind:
            faults.append(f"stand-in {dotted(cls.name)} is a {kind}, the platform's is a {row.kind}")
        if kind == "class" and cls.super != row.extends:
            faults.append(f"stand-in {dotted(cls.name)} extends {dotted(cls.super)}, the "
                          f"platform's extends {dotted(row.extends)}")
        implemented = declared_interfaces(cls)
        for interface in row.interfaces:
            if interface in surface.classes and interface not in implemented:
                faults.append(f"stand-in {dotted(cls.name)} does not implement "
                              f"{dotted(interface)}, the platform's does")
        faults.extend(check_deprecation(dotted(cls.name), cls.deprecated, row.deprecated))
        for member in cls.members:
            if not member.flags & {"ACC_PUBLIC", "ACC_PROTECTED"} or "ACC_SYNTHETIC" in member.flags:
                continue
            if member.name == "<clinit>" or (row.enum and (member.name, member.descriptor) in (
                    ("values", f"()[L{cls.name};"), ("valueOf", f"(Ljava/lang/String;)L{cls.name};"))):
                continue
            found = surface.members.get((cls.name, member.name, member.descriptor))
            label = f"{dotted(cls.name)}.{member.name}" + (
                member.descriptor if "(" in member.descriptor else ":" + member.descriptor)
            if found is None:
                faults.append(f"stand-in member not on the list: {label}")
                continue
            static = "ACC_STATIC" in member.flags
            if static != found.static:
                faults.append(f"stand-in {label} is {'' if static else 'not '}static, the "
                              f"platform's is {'' if found.static else 'not '}static")
            if found.kind == "field":
                faults.extend(check_constant(label, member.constant, found.value))
            faults.extend(check_deprecation(label, member.deprecated, found.deprecated))
    return faults


def declared_interfaces(cls):
    """The interfaces a class file's declaration line names (binary names)."""
    match = re.search(r"\b(?:implements|extends)\s+(.*)$", cls.declaration)
    if not match or "ACC_INTERFACE" not in cls.flags and "implements" not in cls.declaration:
        return set()
    text = cls.declaration.split(" implements ", 1)[1] if " implements " in cls.declaration \
        else match.group(1)
    return {t.strip().rstrip("{").strip().replace(".", "/")
            for t in without_generics(text).split(",") if t.strip().rstrip("{").strip()}


def check_deprecation(label, mine, theirs):
    """Code compiled against a stand-in is warned of what the platform deprecates, and only
    of that."""
    if mine == theirs:
        return []
    return [f"stand-in {label} is {'' if mine else 'not '}deprecated, the platform's is "
            f"{'' if theirs else 'not '}deprecated"]


def constant_text(javap_constant):
    """The constant as the API text writes it, from javap's ConstantValue."""
    kind, _, value = javap_constant.partition(" ")
    if kind == "String":
        return '"' + value + '"'
    return value.rstrip("l") if kind == "long" else value


def check_constant(label, constant, published):
    if constant is None and published is None:
        return []
    if constant is None:
        return [f"stand-in {label} is no constant, the platform's is {published}"]
    mine = constant_text(constant)
    if published is None:
        return [f"stand-in {label} is the constant {mine}, the platform's is none: "
                "code compiled against it would not read the device's value"]
    theirs = published.split(" //")[0].strip().rstrip("L").rstrip("l")
    if mine.rstrip("f") != theirs.rstrip("f"):
        return [f"stand-in {label} = {mine}, the platform's is {theirs}"]
    return []


# ---- the platform's API text ---------------------------------------------------------------

def published_declarations(path):
    """({binary class name: set of its member lines}, the text it was copied from or None) of
    an API text in signature format 2.0; a leading "// from FILE@COMMIT" line names its source
    when the file holds only some of that text's lines."""
    declared, package, cls, source = {}, None, None, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            stripped = line.strip()
            match = re.match(r"// from (\S+)", stripped)
            if match and source is None and package is None:
                source = match.group(1)
                continue
            match = re.match(r"package ([\w.]+) \{", stripped)
            if match:
                package = match.group(1)
                continue
            match = re.search(r"\b(?:class|interface|enum|@interface) ([\w.]+)", stripped)
            if package and line.startswith("  ") and not line.startswith("    ") and match:
                cls = package.replace(".", "/") + "/" + match.group(1).replace(".", "$")
                declared.setdefault(cls, set()).add(stripped.rstrip(" {"))
                continue
            if cls and line.startswith("    "):
                declared[cls].add(stripped)
    return declared, source


def check_published(surface, path):
    """Every row not taken from a reference page is a declaration of the API text, and names
    that text as the one it was read from."""
    declared, source = published_declarations(path)
    faults = []
    for row in surface.rows:
        if row.api_text == "reference":
            continue
        if source and row.api_text != source:
            faults.append(f"row {row.number}: read from {row.api_text}, not from {source}")
        lines = declared.get(row.owner)
        if lines is None:
            faults.append(f"row {row.number}: no class {row.cls} in {path}")
        elif row.declaration not in lines:
            faults.append(f"row {row.number}: {row.cls} declares no {row.declaration}")
    return faults


# ---- main ------------------------------------------------------------------------------------

def main(argv):
    usage = __doc__.strip().split("\n\n")[1]
    commands = {"module": 4, "standins": 4, "published": 4, "permissions": 3}
    if len(argv) < 2 or commands.get(argv[1]) != len(argv):
        print(usage, file=sys.stderr)
        return 2
    try:
        surface = SurfaceList(argv[2])
    except OSError as e:
        print(f"api_surface.py: {e}", file=sys.stderr)
        return 2
    except ListError as e:
        print(f"{argv[2]}: {e}")
        return 1
    try:
        if argv[1] == "permissions":
            for row in surface.rows:
                if row.permission != "-":
                    print(f"{row.permission}\t{row.used_for}")
            return 0
        if argv[1] == "published":
            faults = check_published(surface, argv[3])
        else:
            classes = parse_javap(run_javap(class_files(argv[3])))
            faults = (check_module if argv[1] == "module" else check_standins)(surface, classes)
    except (UsageError, OSError) as e:
        print(f"api_surface.py: {e}", file=sys.stderr)
        return 2
    for fault in dict.fromkeys(faults):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
