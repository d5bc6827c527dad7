#!/usr/bin/env python3
"""Fails when the code reads an environment variable or a system property that the manual under
docs/ does not name.

The names are found in the sources under src/: the text literals handed to the lookups
(getEnv, getenv, env lookups, SystemProperties::get/getOr and the resolver's property helpers,
the variable/property pairs of EnvEntry, the project's configuration keys), the literals of a
`for (... : {"A", "B"})` list whose loop variable is looked up, every name of the tool's own
variables (QUARRY_*, ZARN_*) in a literal, and every literal that has the form of one of its
properties (quarry.*). The manual names a setting when it
appears between backticks in one of its pages, alone or as a word of a longer code span.

    settings_listed.py <source folder> <docs folder>
    settings_listed.py --self-test
"""
import os
import re
import sys

STRING = r'"((?:[^"\\\n]|\\.)*)"'

# Calls whose first argument is the name of a variable or a property.
LOOKUPS = re.compile(
    r"(?:\b(?:getEnv|getenv|secure_getenv|env|xdg|prop|nonEmptyProp|durationProp|g|gd)"
    r"|SystemProperties::(?:get|getOr)"
    r"|\benv\s*(?:\.|->)\s*(?:value|contains|get)"
    r"|\(\*\s*self\.getEnv\s*\))"
    r"\s*\(\s*" + STRING)
# EnvEntry e{"QUARRY_CACHE", "quarry.cache"}
PAIRS = re.compile(r"\bEnvEntry\b[^;{]*\{\s*" + STRING + r"\s*,\s*" + STRING)
# for (const char* name : {"quarry.http.maxRedirects", "http.maxRedirects"}) ... prop(name)
LOOPS = re.compile(r"for\s*\(\s*const\s+char\s*\*\s*(\w+)\s*:\s*\{([^}]*)\}\s*\)")
LOOKUP_OF = r"(?:getEnv|getenv|env|value|prop|get|getOr)\s*\(\s*{}\s*\)"
# The tool's own names: a variable name anywhere in a literal ("@ZARN_VERSION@", a message
# naming one), a property as a whole literal (not a type name, not a prefix ending in ".").
OWN_VARIABLE = re.compile(r"(?<![A-Za-z0-9])[A-Z0-9_]*(?:QUARRY|ZARN)_[A-Z0-9_]*[A-Z0-9]")
OWN_PROPERTY = re.compile(r"^quarry(?:\.[a-z][A-Za-z0-9-]*)+$")
# The project's configuration keys: loadZarnConfig("zarn-jvm-opts", cwd).
CONFIG_KEYS = re.compile(r"\bloadZarnConfig\s*\(\s*" + STRING)
CODE_SPAN = re.compile(r"`([^`]+)`")
WORD = re.compile(r"[A-Za-z0-9_.$-]+")


def strip_comments(text):
    """The text with // and /* */ comments blanked, string literals kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            m = re.compile(STRING).match(text, i)
            end = m.end() if m else i + 1
            out.append(text[i:end])
            i = end
        elif c == "'" and i + 2 < n:
            m = re.compile(r"'(?:[^'\\\n]|\\.)*'").match(text, i)
            end = m.end() if m else i + 1
            out.append(text[i:end])
            i = end
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def names_read(source):
    """{name: first place} of the settings one source text reads."""
    found = {}
    text = strip_comments(source)

    def add(name, pos):
        if name and name not in found:
            found[name] = text.count("\n", 0, pos) + 1

    for m in LOOKUPS.finditer(text):
        add(m.group(1), m.start())
    for m in PAIRS.finditer(text):
        add(m.group(1), m.start())
        add(m.group(2), m.start())
    for m in LOOPS.finditer(text):
        var, items = m.group(1), m.group(2)
        body = text[m.end():m.end() + 400]
        if re.search(LOOKUP_OF.format(re.escape(var)), body):
            for item in re.finditer(STRING, items):
                add(item.group(1), m.start())
    for m in CONFIG_KEYS.finditer(text):
        add(m.group(1), m.start())
    for m in re.finditer(STRING, text):
        for v in OWN_VARIABLE.finditer(m.group(1)):
            add(v.group(0), m.start())
        if OWN_PROPERTY.match(m.group(1)):
            add(m.group(1), m.start())
    return found


def names_in_sources(root):
    found = {}
    for folder, _, files in os.walk(root):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h", ".in")):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for name, line in names_read(fh.read()).items():
                    found.setdefault(name, "%s:%d" % (path, line))
    return found


def names_in_docs(root):
    named = set()
    for folder, _, files in os.walk(root):
        for f in files:
            if f.endswith(".md"):
                with open(os.path.join(folder, f), encoding="utf-8") as fh:
                    for span in CODE_SPAN.finditer(fh.read()):
                        text = span.group(1)
                        if "\n\n" in text:
                            continue  # not a span: a lone backtick before a blank line
                        named.add(text)
                        named.update(w.strip(".") for w in WORD.findall(text))
                        for w in WORD.findall(text):
                            named.add(w.lstrip("$"))
                            if w.startswith("-D"):
                                named.add(w[2:])
    return named


def self_test():
    cases = [
        # (source, names it reads)
        ('auto v = base::getEnv("ZARN_A");', {"ZARN_A"}),
        ('if (const char* p = std::getenv("PATH"))', {"PATH"}),
        ('auto h = (*self.getEnv)("JAVA_HOME");', {"JAVA_HOME"}),
        ('env.value("JDK_JAVA_OPTIONS"); env.contains("ZARN_B");', {"JDK_JAVA_OPTIONS", "ZARN_B"}),
        ('SystemProperties::getOr("user.home", "?");', {"user.home"}),
        ('zarn::base::SystemProperties::get(\n    "javax.net.ssl.trustStore")', {"javax.net.ssl.trustStore"}),
        ('static const util::EnvEntry e{"QUARRY_X", "quarry.x"};', {"QUARRY_X", "quarry.x"}),
        ('for (const char* name : {"a.b", "c.d"}) {\n  auto v = parseInt(prop(name));', {"a.b", "c.d"}),
        ('for (const char* w : {"a.b", "c.d"}) out.push_back(w);', set()),
        ('// getEnv("COMMENTED")\n/* getenv("ALSO") */ x = "quarry.y";', {"quarry.y"}),
        ('throw E("quarry.paths.Mirror.MirrorPropertiesException"); "quarry.cache.protocol.";', set()),
        ('std::string s = "see getEnv(\\"NOT_A_CALL\\")";', set()),
        ('constexpr auto v = "@ZARN_DEFAULT_JVM_VERSION@";', {"ZARN_DEFAULT_JVM_VERSION"}),
        ('spec.env["__QUARRY_JAVA_FAIL"] = "true"; k.rfind("ZARN_", 0);', {"__QUARRY_JAVA_FAIL"}),
        ('"set the \'ZARN_NO_X\' environment variable"', {"ZARN_NO_X"}),
        ('auto ids = loadZarnConfig("zarn-jvm-version", cwd);', {"zarn-jvm-version"}),
    ]
    failed = 0
    for source, expected in cases:
        got = set(names_read(source))
        if got != expected:
            failed += 1
            print("self-test: %r gave %s, expected %s" % (source, sorted(got), sorted(expected)))
    docs = "| `QUARRY_A` | `-Dquarry.b=1` | `$ZARN_C` | `x.y`,\nthe `java\n-v` with `D_E=1`\n"
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p.md"), "w") as fh:
            fh.write(docs)
        named = names_in_docs(d)
    for want in ("QUARRY_A", "quarry.b", "ZARN_C", "x.y", "D_E"):
        if want not in named:
            failed += 1
            print("self-test: %s not found in %r" % (want, docs))
    print("%d passed, %d failed" % (len(cases) + 5 - failed, failed))
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    read = names_in_sources(argv[1])
    named = names_in_docs(argv[2])
    missing = sorted((n, where) for n, where in read.items() if n not in named)
    for name, where in missing:
        print("%s: `%s` is read here but not named in %s" % (where, name, argv[2]))
    print("%d settings read, %d not named in the manual" % (len(read), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
