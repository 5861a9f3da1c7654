#!/usr/bin/env python3
"""Writes python-oracle.json: lines written and read back by Python's csv module in the settings that
overlap with Ruvello's CSV dialect (escapechar='\\', doublequote=False, every field quoted).

Each case holds the separator, the fields, the line Python's writer makes of them and the fields
Python's reader reads back from that line. Fields hold no line breaks or tabs (the dialect writes those
as escapes Python does not know) and the last field is never empty (the dialect drops an empty last
field). Run it again to regenerate; the output is deterministic.
"""
import csv
import io
import json
import random

FIXED = [
    ["IBM", "12.50"],
    ["Ab\"c", "12.50"],
    ["a,b", "c;d", "e"],
    ["back\\slash", "x"],
    ["", "middle empty", "z"],
    ["  leading", "trailing  ", "x"],
    ["quote at end\"", "\"quote at start"],
    ["\\\"", "\\\\"],
    ["Zürich", "日本語", "€ 5"],
    ["{\"type\": \"Point\"}", "1"],
]

ALPHABET = ["a", "b", "Z", "1", ",", ";", "\"", "\\", " ", "é", "€", "x", "|"]


def random_rows(count, seed=20240611):
    rng = random.Random(seed)
    rows = []
    for _ in range(count):
        fields = []
        for _ in range(rng.randint(1, 5)):
            fields.append("".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 8))))
        if not fields[-1]:
            fields[-1] = "end"
        rows.append(fields)
    return rows


def main():
    cases = []
    for separator in [",", ";", "\t", "|"]:
        for fields in FIXED + random_rows(60):
            out = io.StringIO()
            writer = csv.writer(out, delimiter=separator, quotechar='"', escapechar="\\", doublequote=False,
                                quoting=csv.QUOTE_ALL, lineterminator="\n")
            writer.writerow(fields)
            line = out.getvalue()[:-1]
            read = next(csv.reader([line], delimiter=separator, quotechar='"', escapechar="\\", doublequote=False))
            cases.append({"separator": separator, "fields": fields, "line": line, "read": read})
    with open("python-oracle.json", "w", encoding="utf-8") as f:
        f.write("[\n")
        f.write(",\n".join(json.dumps(case, ensure_ascii=False) for case in cases))
        f.write("\n]\n")


if __name__ == "__main__":
    main()
