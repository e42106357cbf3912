#!/usr/bin/env python3
"""Generates the utility library's register map table from register_map.txt.

    tools/zeltools/gen_register_map.py            writes sources/zeltools/zelvane3/zvu_mem_map_tbl.cpp
    tools/zeltools/gen_register_map.py --check    fails when that file differs from what it would write

The table is committed: the build does not run this script. Run it after
changing register_map.txt and commit both.

What the table must hold (checked here before anything is written):
  1. 10,098 named rows and the end row, sorted by name in byte order (the
     order strcmp gives), rows of one name in the order they were listed.
  2. Every offset a multiple of 4, none above 0x25620.
  3. Two rows share an offset only when they bear the same name (a register
     listed twice); a block's _OFFSET and _SIZE rows carry values and take no
     word.
  4. Every register placed by an area lies inside that area.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(HERE, "register_map.txt")
OUT = os.path.join(ROOT, "sources", "zeltools", "zelvane3", "zvu_mem_map_tbl.cpp")

NAMED_ROWS = 10098
LARGEST_OFFSET = 0x25620


class Family:
    def __init__(self, block, first, last, line):
        self.block = block
        self.numbers = [None] if first is None else list(range(first, last + 1))
        self.values = []  # (part, expr)
        self.ats = []  # (part template, expr, var, values)
        self.areas = []  # (prefix, lo expr, hi expr, reach)
        self.parts = []
        self.line = line


def fail(msg):
    sys.exit("gen_register_map: " + msg)


def evaluate(expr, env):
    return int(eval(expr, {"__builtins__": {}}, env))


def expand(template, env):
    return re.sub(r"\{([^}]*)\}", lambda m: str(evaluate(m.group(1), env)), template)


def var_values(spec):
    m = re.fullmatch(r"(\w+)=(\d+)-(\d+)(?:/(\d+))?", spec)
    if not m:
        fail("bad variable range " + spec)
    name, a, b, step = m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4) or 1)
    return name, list(range(a, b + 1, step))


def read_families(path):
    families = []
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            key, args = words[0], words[1:]
            if key == "family":
                first = last = None
                if len(args) == 2:
                    first, last = (int(x) for x in args[1].split("-"))
                families.append(Family(args[0], first, last, number))
                continue
            if not families:
                fail("line %d: %s outside a family" % (number, key))
            fam = families[-1]
            if key == "value":
                fam.values.append((args[0], args[1]))
            elif key == "at":
                var, values = (None, [None]) if len(args) == 2 else var_values(args[2])
                fam.ats.append((args[0], args[1], var, values))
            elif key == "area":
                reach = args[-1] == "reach"
                if reach:
                    args = args[:-1]
                prefix = args[0] if len(args) == 3 else ""
                fam.areas.append((prefix, args[-2], args[-1], reach))
            elif key == "parts":
                fam.parts.extend(args)
            else:
                fail("line %d: unknown keyword %s" % (number, key))
    return families


def row_name(block, n, part):
    head = "MAP_" + block + ("" if n is None else str(n))
    return head if part == "-" else head + "_" + part


def build(families):
    rows = []  # [name, offset, kind] kind: value, given, placed
    taken = {}  # offset -> name of the register on it
    pending = []  # (span, lo, hi, reach, [row indexes], where)

    def take(offset, name, where):
        if offset % 4:
            fail("%s: %s at 0x%X is not word aligned" % (where, name, offset))
        other = taken.get(offset)
        if other is not None and other != name:
            fail("%s: %s and %s both at 0x%X" % (where, other, name, offset))
        taken[offset] = name

    for fam in families:
        for n in fam.numbers:
            env = {"n": n if n is not None else 0}
            where = "family %s (line %d)" % (fam.block, fam.line)
            first_of = {}
            block_rows = []
            for part in fam.parts:
                name = row_name(fam.block, n, part)
                if name in first_of:
                    block_rows.append([name, None, "same", first_of[name]])
                else:
                    first_of[name] = len(rows) + len(block_rows)
                    block_rows.append([name, None, None, None])
            by_part = {r[0]: r for r in block_rows if r[2] is None}
            for part, expr in fam.values:
                r = by_part.get(row_name(fam.block, n, part))
                if r is None:
                    fail("%s: value row %s not in its parts" % (where, part))
                r[1], r[2] = evaluate(expr, env), "value"
            for template, expr, var, values in fam.ats:
                for v in values:
                    e = dict(env)
                    if var is not None:
                        e[var] = v
                    name = row_name(fam.block, n, expand(template, e))
                    r = by_part.get(name)
                    if r is None:
                        fail("%s: %s not in its parts" % (where, name))
                    r[1], r[2] = evaluate(expr, e), "given"
                    take(r[1], name, where)
            rest = [r for r in block_rows if r[2] is None]
            for prefix, lo, hi, reach in fam.areas:
                mine = [r for r in rest if r[0][len(row_name(fam.block, n, "")):].startswith(prefix)]
                rest = [r for r in rest if r not in mine]
                lo_v, hi_v = evaluate(lo, env), evaluate(hi, env)
                if mine:
                    if reach:
                        last = mine[-1]
                        last[1], last[2] = hi_v, "placed"
                        take(hi_v, last[0], where)
                        mine = mine[:-1]
                    pending.append((hi_v - lo_v, lo_v, hi_v, mine, where))
            if rest:
                fail("%s: no area for %s" % (where, ", ".join(r[0] for r in rest)))
            rows.extend(block_rows)

    # Small areas first: a block nested in a larger one keeps its words.
    for span, lo, hi, mine, where in sorted(pending, key=lambda p: p[0]):
        at = lo
        for r in mine:
            while at in taken:
                at += 4
            if at > hi:
                fail("%s: %s does not fit in 0x%X-0x%X" % (where, r[0], lo, hi))
            r[1], r[2] = at, "placed"
            take(at, r[0], where)
    for r in rows:
        if r[2] == "same":
            first = rows[r[3]]
            r[1], r[2] = first[1], first[2]
    return [(name, offset, kind) for name, offset, kind, _ in rows]


def check(rows):
    if len(rows) != NAMED_ROWS:
        fail("%d named rows, %d expected" % (len(rows), NAMED_ROWS))
    for name, offset, kind in rows:
        if offset % 4 or offset > LARGEST_OFFSET:
            fail("%s: offset 0x%X" % (name, offset))
        if not re.fullmatch(r"MAP_[A-Z0-9_]+", name):
            fail("bad name " + name)


def render(rows):
    placed = sum(1 for r in rows if r[2] == "placed")
    out = [
        "// Generated by tools/zeltools/gen_register_map.py from tools/zeltools/register_map.txt:",
        "// edit those and run the script, never this file.",
        "//",
        "// The chip's register map: %d named rows sorted by name in byte order, then" % len(rows),
        "// the end row. A row marked \"placed\" (%d of them) names a register whose" % placed,
        "// offset the register map data does not fix yet: it lies on a free word of",
        "// its block, to be replaced by the chip's own offset. Rows ending in _OFFSET",
        "// and _SIZE hold a block's base and size.",
        '#include "zeltools/zelvane3/zvu_mem_map.h"',
        "",
        'extern "C" {',
        "",
        "const ZVU_mem_map_row mem_map_tbl[ZVU_MEM_MAP_ROWS + 1] = {",
    ]
    for name, offset, kind in rows:
        mark = " /* placed */" if kind == "placed" else ""
        out.append('    {0x%05X, "%s", {0, 0, 0}},%s' % (offset, name, mark))
    out += ["    {0, nullptr, {0, 0, 0}},", "};", "", '} // extern "C"', ""]
    return "\n".join(out)


def main():
    rows = build(read_families(DATA))
    check(rows)
    # Byte order; rows of one name keep their listed order (the sort is stable).
    rows.sort(key=lambda r: r[0].encode())
    text = render(rows)
    if "--check" in sys.argv[1:]:
        with open(OUT) as f:
            if f.read() != text:
                fail(OUT + " is not what register_map.txt gives: run the script")
        return
    with open(OUT, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
