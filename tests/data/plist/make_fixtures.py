#!/usr/bin/env python3
"""Writes sample.xml.plist and sample.binary.plist with Python's plistlib (the reference writer)."""
import datetime
import plistlib

sample = {
    "Name": "Caf\u00e9 \u2605",
    "Count": 42,
    "Negative": -7,
    "Big": 9007199254740993,
    "Price": 12.5,
    "Enabled": True,
    "Disabled": False,
    "When": datetime.datetime(2008, 3, 15, 13, 45, 30),
    "Bytes": b"\x00\x01\xfe\xff",
    "List": [1, "two", [3.25], {}],
    "Empty": [],
    "Nested": {"b": "second", "a": "first"},
}

with open("sample.xml.plist", "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_XML, sort_keys=False)
with open("sample.binary.plist", "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
