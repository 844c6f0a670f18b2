#!/usr/bin/env python3
"""Checks the layers of the tree from the #include "..." lines of its sources.

The order of the layers is the build's own: QT_FOLDERS in platform/quicktime/CMakeLists.txt
(the media runtime, bottom up) and the plugin's folder loop in plugin/CMakeLists.txt. Rules:

  runtime folder   itself, the folders before it in QT_FOLDERS, and api/ (the C API)
  api/             only api/
  plugin folder    api/, and the plugin folders before it or itself
  plugin root      api/, every plugin folder, and the root's own files (the catalogue)
  host             its own files (src/ and the public include/orva/), api/ and the
                   plugin's abi/, the records plugin and host share
  host include/    only include/ and api/
  tools/<tool>     its own files, api/ and the host's public include (orva/...)
  developer tool   as a tool, and the runtime's folders too (DEVELOPER_TOOLS in
                   tools/CMakeLists.txt: commands that show what the runtime's own code sees)

Each include is looked up beside the including file and under the include roots of its
part of the tree; it must name exactly one file. Besides the rules, a cycle between folders
fails. Prints one line per violation (file:line: what is wrong) and exits 1; exits 0 with a
summary line when there is none.

usage: check_layering.py [ROOT]   (ROOT: the source tree, by default the one holding this script)
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
RUNTIME = "platform/quicktime"
PLUGIN = "plugin"
HOST = "platform/host"
TOOLS = "tools"
SCANNED = (RUNTIME, PLUGIN, HOST, TOOLS)


class Violations:
    def __init__(self):
        self.lines = []

    def add(self, where, line, what):
        self.lines.append((where, line, what))


def read_cmake(root, relative):
    path = os.path.join(root, relative)
    with open(path, encoding="utf-8") as f:
        # Comments out: an example in one must not count as the order.
        return "\n".join(line.split("#", 1)[0] for line in f.read().splitlines())


def runtime_order(root):
    text = read_cmake(root, RUNTIME + "/CMakeLists.txt")
    found = re.search(r"\bset\s*\(\s*QT_FOLDERS\s+([^)]*)\)", text)
    if not found:
        sys.exit(RUNTIME + "/CMakeLists.txt: no set(QT_FOLDERS ...) to read the runtime's order from")
    return found.group(1).split()


def plugin_order(root):
    text = read_cmake(root, PLUGIN + "/CMakeLists.txt")
    found = re.search(r"\bforeach\s*\(\s*folder\s+([^)]*)\)", text)
    if not found or "$" in found.group(1):
        sys.exit(PLUGIN + "/CMakeLists.txt: no foreach(folder ...) listing the plugin's folders in order")
    return found.group(1).split()


def developer_tools(root):
    path = os.path.join(root, TOOLS, "CMakeLists.txt")
    if not os.path.exists(path):
        return []
    found = re.search(r"\bset\s*\(\s*DEVELOPER_TOOLS\s+([^)]*)\)", read_cmake(root, TOOLS + "/CMakeLists.txt"))
    return found.group(1).split() if found else []


def unit_of(relative):
    """The folder a file belongs to, as (part, name)."""
    parts = relative.split("/")
    if relative.startswith(RUNTIME + "/"):
        rest = parts[2:]
        return ("runtime", rest[0]) if len(rest) > 1 else ("runtime", "")
    if relative.startswith(PLUGIN + "/"):
        rest = parts[1:]
        return ("plugin", rest[0]) if len(rest) > 1 else ("plugin", "")
    if relative.startswith(HOST + "/"):
        return ("host", "include") if len(parts) > 2 and parts[2] == "include" else ("host", "src")
    if relative.startswith(TOOLS + "/"):
        return ("tools", parts[1]) if len(parts) > 2 else ("tools", "")
    return ("outside", relative)


def include_roots(unit):
    part, name = unit
    if part == "runtime":
        return [RUNTIME]
    if part == "plugin":
        return [PLUGIN, RUNTIME]
    if part == "host":
        return [HOST + "/src", HOST + "/include", RUNTIME, PLUGIN]
    if part == "tools":
        return [TOOLS + "/" + name, HOST + "/include", RUNTIME]
    return []


def label(unit):
    part, name = unit
    if part == "runtime":
        return "the runtime's " + name + "/" if name else "the runtime's root"
    if part == "plugin":
        return "the plugin's " + name + "/" if name else "the plugin's root"
    if part == "host":
        return "the host's include/" if name == "include" else "the host"
    if part == "tools":
        return "tools/" + name
    return name


def why_not(src, dst, runtime, plugin, devtools=()):
    """Why src may not include dst, or None when it may."""
    if src == dst:
        return None
    api = ("runtime", "api")
    sp, sn = src
    dp, dn = dst
    if sp == "runtime":
        if sn == "api":
            return "the C API includes only api/, not " + label(dst)
        if dst == api:
            return None
        if dp != "runtime":
            return "the runtime includes " + label(dst)
        if sn not in runtime or dn not in runtime:
            return None  # reported once per folder
        if runtime.index(dn) > runtime.index(sn):
            return "upward include: %s/ includes %s/, which comes after it in QT_FOLDERS" % (sn, dn)
        return None
    if sp == "plugin":
        if dst == api:
            return None
        if dp == "runtime":
            return "the plugin reaches the toolbox only through api/, not %s/" % dn
        if dp != "plugin":
            return "the plugin includes " + label(dst)
        if sn == "":
            return None
        if dn == "":
            return "upward include: the plugin's %s/ includes the plugin's root (the catalogue)" % sn
        if sn not in plugin or dn not in plugin:
            return None
        if plugin.index(dn) > plugin.index(sn):
            return ("upward include: the plugin's %s/ includes its %s/, which comes after it in "
                    "plugin/CMakeLists.txt" % (sn, dn))
        return None
    if sp == "host":
        if dst == api or dst == ("host", "include"):
            return None
        if sn == "include":
            return "the host's public include/ includes " + label(dst)
        if dst == ("plugin", "abi"):
            return None
        if dp == "runtime":
            return "the host reaches the runtime only through api/, not %s/" % dn
        return "the host includes " + label(dst)
    if sp == "tools":
        if dst == api or dst == ("host", "include"):
            return None
        if sn in devtools and dp == "runtime":
            return None
        return "tools include only their own files, api/ and orva/, not " + label(dst)
    return None


def sources(root):
    for top in SCANNED:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, relative, unit, included):
    candidates = [os.path.dirname(relative)] + include_roots(unit)
    found = []
    for base in candidates:
        path = os.path.normpath(os.path.join(root, base, included))
        if os.path.isfile(path):
            real = os.path.realpath(path)
            if real not in [os.path.realpath(os.path.join(root, f)) for f in found]:
                found.append(os.path.relpath(path, root).replace(os.sep, "/"))
    return found


def find_cycle(graph, start):
    """A path start -> ... -> start through graph, or None."""
    stack = [(start, [start])]
    seen = set()
    while stack:
        node, path = stack.pop()
        for nxt in sorted(graph.get(node, {}), reverse=True):
            if nxt == start:
                return path + [start]
            if nxt not in seen:
                seen.add(nxt)
                stack.append((nxt, path + [nxt]))
    return None


def check(root):
    runtime = runtime_order(root)
    plugin = plugin_order(root)
    devtools = developer_tools(root)
    violations = Violations()
    graph = {}  # unit -> {unit: (file, line)}
    unlisted = {}
    files = includes = 0
    for relative in sources(root):
        files += 1
        unit = unit_of(relative)
        part, name = unit
        if part == "runtime" and name not in runtime and name not in ("api", "") and name not in unlisted:
            unlisted[name] = relative
        if part == "plugin" and name and name not in plugin and name not in unlisted:
            unlisted[name] = relative
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                includes += 1
                included = match.group(1)
                found = resolve(root, relative, unit, included)
                if not found:
                    violations.add(relative, number, '"%s" resolves to no file' % included)
                    continue
                if len(found) > 1:
                    violations.add(relative, number,
                                   '"%s" resolves to more than one file: %s' % (included, ", ".join(found)))
                    continue
                target = unit_of(found[0])
                reason = why_not(unit, target, runtime, plugin, devtools)
                if reason:
                    violations.add(relative, number, reason + ' ("%s")' % included)
                if target != unit:
                    graph.setdefault(unit, {}).setdefault(target, (relative, number))
    for name, relative in sorted(unlisted.items()):
        listing = "QT_FOLDERS" if relative.startswith(RUNTIME + "/") else "plugin/CMakeLists.txt"
        violations.add(relative, 1, "folder %s/ is in no layer: %s does not list it" % (name, listing))
    reported = set()
    for unit in sorted(graph):
        cycle = find_cycle(graph, unit)
        if not cycle or frozenset(cycle) in reported:
            continue
        reported.add(frozenset(cycle))
        # Told from the include that breaks a rule, when one does: that is the one to undo.
        flagged = {(f, n) for f, n, _ in violations.lines}
        edges = list(zip(cycle, cycle[1:]))
        first = next((i for i, (a, b) in enumerate(edges) if graph[a][b] in flagged), 0)
        cycle = cycle[first:-1] + cycle[:first] + [cycle[first]]
        where, line = graph[cycle[0]][cycle[1]]
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            f, n = graph[a][b]
            steps.append("%s at %s:%d" % (label(b), f, n))
        violations.add(where, line, "cycle between folders: %s includes %s" % (label(cycle[0]), ", which includes ".join(steps)))
    return files, includes, violations.lines


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(__file__), "..", ".."))
    files, includes, violations = check(root)
    for where, line, what in sorted(violations):
        print("%s:%d: %s" % (where, line, what))
    if violations:
        print("layering: %d violation(s) in %d files" % (len(violations), files), file=sys.stderr)
        return 1
    print("layering: %d files, %d includes, no violations" % (files, includes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
