#!/usr/bin/env python3
"""Writes dates.xml.plist and dates.binary.plist with Python's plistlib: dates across the whole range
(1900, 1970, 2100, 9999, a second and a half before 2001) and the largest unsigned 64-bit integer."""
import datetime
import plistlib

sample = {
    "d1900": datetime.datetime(1900, 1, 1, 0, 0, 0),
    "d1970": datetime.datetime(1970, 1, 1, 0, 0, 0),
    "d2100": datetime.datetime(2100, 6, 30, 12, 34, 56),
    "d9999": datetime.datetime(9999, 12, 31, 23, 59, 59),
    "beforeReference": datetime.datetime(2000, 12, 31, 23, 59, 58, 500000),
    "unsignedMax": 2**64 - 1,
    "signedMax": 2**63 - 1,
    "signedMin": -2**63,
    "minusOne": -1,
}

with open("dates.xml.plist", "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_XML, sort_keys=False)
with open("dates.binary.plist", "wb") as f:
    plistlib.dump(sample, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
