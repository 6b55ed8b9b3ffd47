#!/usr/bin/env python3
"""Generate src/unicode_case_table.inc from the Unicode Character Database.

Usage: gen_unicode_case.py [UnicodeData.txt [CaseFolding.txt [output]]]

Defaults read Debian's unicode-data package (/usr/share/unicode) and write
src/unicode_case_table.inc next to this script's repository.

The case tables hold runs of code points that map by one constant delta, either every
code point of the run (step 1) or every second one (step 2, the alternating upper/lower
pairs of many Latin, Greek and Cyrillic blocks). The printable table holds the ranges of
code points whose general category is a letter, mark, number, punctuation or symbol
(L*, M*, N*, P*, S*), plus U+0020. All tables are sorted and disjoint so the C++ side
can binary-search them.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_CASE_FOLDING = "/usr/share/unicode/CaseFolding.txt"
DEFAULT_OUTPUT = os.path.join(HERE, "..", "src", "unicode_case_table.inc")
RUNS_PER_LINE = 3
RANGES_PER_LINE = 4
PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")


def read_lower(path):
    """Simple lowercase mappings (field 13) of UnicodeData.txt as {code point: target}."""
    mapping = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15 or not fields[13]:
                continue
            cp = int(fields[0], 16)
            target = int(fields[13], 16)
            if target != cp:
                mapping[cp] = target
    return mapping


def read_fold(path):
    """Simple case folding (statuses C and S) of CaseFolding.txt, and the file's version."""
    mapping = {}
    version = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if version is None:
                m = re.match(r"#\s*CaseFolding-([0-9.]+)\.txt", line)
                if m:
                    version = m.group(1)
            body = line.split("#", 1)[0].strip()
            if not body:
                continue
            fields = [x.strip() for x in body.split(";")]
            if len(fields) < 3 or fields[1] not in ("C", "S"):
                continue
            cp = int(fields[0], 16)
            target = int(fields[2], 16)
            if cp in mapping:
                sys.exit("duplicate simple folding for U+%04X" % cp)
            if target != cp:
                mapping[cp] = target
    return mapping, version


def read_printable(path):
    """Ranges (first, last) of printable code points by the general category (field 2).

    A pair of lines named "<..., First>" and "<..., Last>" stands for every code point
    between the two, all of the category given on them.
    """
    printable = set()
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            cp = int(fields[0], 16)
            name = fields[1]
            is_printable = fields[2][:1] in PRINTABLE_CATEGORIES
            if name.endswith(", First>"):
                first = (cp, name[: -len(", First>")], fields[2])
                continue
            if name.endswith(", Last>"):
                if first is None or first[1] != name[: -len(", Last>")] or first[2] != fields[2]:
                    sys.exit("unmatched range end at U+%04X" % cp)
                if is_printable:
                    printable.update(range(first[0], cp + 1))
                first = None
                continue
            if first is not None:
                sys.exit("range start without its end before U+%04X" % cp)
            if is_printable:
                printable.add(cp)
    printable.add(0x20)
    return make_ranges(printable)


def make_ranges(cps):
    """Sorted, disjoint ranges (first, last) covering exactly the code points `cps`."""
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def make_runs(mapping):
    """Split a mapping into disjoint runs (first, last, delta, step), sorted by first."""
    cps = sorted(mapping)
    runs = []
    i = 0
    while i < len(cps):
        first = cps[i]
        delta = mapping[first] - first
        last = first
        step = 1
        j = i + 1
        if j < len(cps) and cps[j] - first in (1, 2) and mapping[cps[j]] - cps[j] == delta:
            step = cps[j] - first
            while j < len(cps) and cps[j] - last == step and mapping[cps[j]] - cps[j] == delta:
                last = cps[j]
                j += 1
        runs.append((first, last, delta, step))
        i = j if last != first else i + 1
    check_runs(runs, mapping)
    return runs


def check_runs(runs, mapping):
    """Expand the runs again and compare them with the mapping they came from."""
    expanded = {}
    prev_last = -1
    for first, last, delta, step in runs:
        if first <= prev_last:
            sys.exit("overlapping runs at U+%04X" % first)
        prev_last = last
        for cp in range(first, last + 1, step):
            expanded[cp] = cp + delta
    if expanded != mapping:
        sys.exit("runs do not reproduce the mapping")


def format_table(name, runs):
    lines = ["inline constexpr CaseRun %s[] = {" % name]
    for i in range(0, len(runs), RUNS_PER_LINE):
        chunk = runs[i : i + RUNS_PER_LINE]
        cells = ["{0x%05X, 0x%05X, %d, %d}," % run for run in chunk]
        lines.append("    " + " ".join(cells))
    lines.append("};")
    return lines


def format_ranges(name, ranges):
    lines = ["inline constexpr CodePointRange %s[] = {" % name]
    for i in range(0, len(ranges), RANGES_PER_LINE):
        chunk = ranges[i : i + RANGES_PER_LINE]
        cells = ["{0x%05X, 0x%05X}," % r for r in chunk]
        lines.append("    " + " ".join(cells))
    lines.append("};")
    return lines


def main(argv):
    if len(argv) > 4:
        sys.exit(__doc__)
    unicode_data = argv[1] if len(argv) > 1 else DEFAULT_UNICODE_DATA
    case_folding = argv[2] if len(argv) > 2 else DEFAULT_CASE_FOLDING
    output = argv[3] if len(argv) > 3 else DEFAULT_OUTPUT

    lower = read_lower(unicode_data)
    fold, version = read_fold(case_folding)
    if version is None:
        sys.exit("no version line in " + case_folding)
    lower_runs = make_runs(lower)
    fold_runs = make_runs(fold)
    printable = read_printable(unicode_data)

    out = [
        "// Generated by tools/gen_unicode_case.py from the Unicode Character Database "
        + version + ":",
        "// UnicodeData.txt (simple lowercase mapping, field 13; general category, field 2)",
        "// and CaseFolding.txt (statuses C and S). Do not edit; run the script again to",
        "// regenerate.",
        "// Each run {first, last, delta, step} maps first, first + step, ... last to cp + delta.",
        "// clang-format off",
        "",
        "// %d mappings in %d runs." % (len(lower), len(lower_runs)),
    ]
    out += format_table("kLowerRuns", lower_runs)
    out += ["", "// %d mappings in %d runs." % (len(fold), len(fold_runs))]
    out += format_table("kFoldRuns", fold_runs)
    out += [
        "",
        "// Printable code points: general categories L, M, N, P and S, and U+0020.",
        "// %d code points in %d ranges {first, last}."
        % (sum(last - first + 1 for first, last in printable), len(printable)),
    ]
    out += format_ranges("kPrintableRanges", printable)
    out += ["", "// clang-format on", ""]
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))
    print("%s: %d lower runs, %d fold runs, %d printable ranges (Unicode %s)"
          % (os.path.normpath(output), len(lower_runs), len(fold_runs), len(printable), version))


if __name__ == "__main__":
    main(sys.argv)
