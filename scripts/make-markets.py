#!/usr/bin/env python3
"""Writes resources/markets.csv from an ISO 10383 market identifier code list (CSV, 2024 layout).

Every operating MIC that is still in use becomes one row: MIC, countryCode, name, city. So does every
market code the application itself names (the easy-access markets of the markets pop-up, the codes of
the bundled symbologies and plug-ins), segment MICs among them, whatever its status: a code that ISO
has retired keeps its last published name. Fields are written in the program's CSV dialect: a field
with a separator, a quote or a backslash is quoted, and inside quotes backslashes and quotes are
escaped with a backslash.

    python3 scripts/make-markets.py ../shared/testdata/mic/ISO10383_MIC__current-layout_2024-10.csv
"""
import csv
import os
import sys


def field(text):
    if any(c in text for c in ',"\\'):
        return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'
    return text


# Market codes the application names: the easy-access markets of the markets pop-up (XNYS, XASE, XNAS,
# XNMS, XNGS), the London market of the search mapping, and the codes of resources/symbologies.plist
# and the bundled plug-ins.
NAMED = {'XNYS', 'XASE', 'XNAS', 'XNMS', 'XNGS', 'XLON',
         'ARCX', 'BVMF', 'XBER', 'XBOM', 'XDUS', 'XETR', 'XFRA', 'XHAM', 'XKOS', 'XMUN', 'XSHE', 'XSHG',
         'XSTU', 'XTSX'}


def wanted(row):
    if row['MIC'] in NAMED:
        return True
    return row['OPRT/SGMT'] == 'OPRT' and row['STATUS'] in ('ACTIVE', 'UPDATED')


def main():
    source = sys.argv[1]
    target = os.path.join(os.path.dirname(__file__), '..', 'resources', 'markets.csv')
    with open(source, encoding='utf-8', newline='') as f:
        rows = [r for r in csv.DictReader(f) if wanted(r)]
    # One row per code: the one of the latest update (a retired code keeps its last published name).
    latest = {}
    for r in rows:
        kept = latest.get(r['MIC'])
        if kept is None or r['LAST UPDATE DATE'] > kept['LAST UPDATE DATE']:
            latest[r['MIC']] = r
    rows = list(latest.values())
    missing = sorted(NAMED - set(latest))
    if missing:
        sys.exit('codes the application names are not in the list: ' + ', '.join(missing))
    rows.sort(key=lambda r: (r['ISO COUNTRY CODE (ISO 3166)'], r['MIC']))
    tmp = target + '.tmp'
    with open(tmp, 'w', encoding='utf-8', newline='') as out:
        out.write('MIC,countryCode,name,city\n')
        for r in rows:
            values = [r['MIC'], r['ISO COUNTRY CODE (ISO 3166)'],
                      ' '.join(r['MARKET NAME-INSTITUTION DESCRIPTION'].split()),
                      ' '.join(r['CITY'].split())]
            out.write(','.join(field(v.strip()) for v in values) + '\n')
    os.replace(tmp, target)
    print(f'{len(rows)} markets written to {os.path.normpath(target)}')


if __name__ == '__main__':
    main()
