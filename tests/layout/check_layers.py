#!/usr/bin/env python3
"""Checks the tree's layering: every include names its folder from the one
include root, and each folder includes only from the folders it may stand on
(the README's layout table). Exits 1 and names each offending line."""
import os
import re
import sys

# What each product folder may include besides itself.
ALLOWED = {
    "device": set(),
    "korcomm": {"device"},
    "emulator": {"device", "korcomm"},
    "core": {"device", "korcomm"},
    "resources": {"core", "device", "korcomm"},
    "controls": set(),
    "ui": {"core", "resources", "device", "korcomm"},
    "pages": {"ui", "controls", "resources", "core", "device", "korcomm"},
    "cli": {"core", "device", "korcomm"},
    "app": {"pages", "ui", "controls", "resources", "core", "device", "korcomm"},
    "dist": {"app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(root):
    problems = []
    for top in ALLOWED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if not os.path.isfile(os.path.join(root, target)):
                            problems.append(f"{rel}:{number}: \"{target}\" is not a path from the include root")
                            continue
                        owner = target.split("/")[0]
                        if owner != top and owner not in ALLOWED[top]:
                            problems.append(f"{rel}:{number}: {top}/ may not include {target}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
