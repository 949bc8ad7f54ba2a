#!/usr/bin/env python3
"""How often varlisk3-cli decode shows the birth place the national registry
had on the birth date.

Samples the registry's archive of municipalities: every code with more than
one period plus a fixed-seed draw of the others, a birth inside every period
(from 1900) and on the first and last day of each, builds a fiscal code for
each, decodes them all in one `decode --batch` run and compares name and
province with the registry's row for that day.

Usage: registry_agreement.py CLI [ARCHIVE] [--others N] [--seed S] [--min-agreement PCT]

Prints the agreement for births from 1927 (two-digit years before 1927 have
a second reading in this century), the "uncertain place" lines (all of them
false here: every sampled day lies in a registry period), and the century
of births from 1900 to 1926 in places that ended before 2000. With
--min-agreement it exits 1 when agreement is lower, an uncertain line
appears or a century is wrong.
"""

import argparse
import csv
import datetime
import os
import random
import subprocess
import sys

MONTHS = "ABCDEHLMPRST"
ODD = [1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18, 20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23]


def check_letter(first15):
    total = 0
    for i, c in enumerate(first15):
        rank = ord(c) - (ord("0") if c.isdigit() else ord("A"))
        total += ODD[rank] if i % 2 == 0 else rank
    return chr(ord("A") + total % 26)


def fiscal_code(day, code, female):
    body = "RSSMRA%02d%s%02d%s" % (day.year % 100, MONTHS[day.month - 1], day.day + (40 if female else 0), code)
    return body + check_letter(body)


def read_archive(path):
    rows = {}
    with open(path, encoding="utf-8-sig", newline="") as f:
        for r in csv.DictReader(f):
            code = r["CODCATASTALE"]
            if code == "ND":
                continue
            rows.setdefault(code, []).append(
                (
                    datetime.date.fromisoformat(r["DATAISTITUZIONE"]),
                    datetime.date.fromisoformat(min(r["DATACESSAZIONE"], "9999-12-30")),
                    r["DENOMINAZIONE_IT"],
                    r["SIGLAPROVINCIA"],
                )
            )
    for code in rows:
        rows[code].sort()
    return rows


def covering(periods, day):
    hits = [p for p in periods if p[0] <= day <= p[1]]
    # A day two rows of one code claim (the registry files a neighbour's row
    # under the code) says nothing either way.
    return hits[0] if len(hits) == 1 else None


def samples(archive, others, seed, today):
    multi = sorted(c for c, p in archive.items() if len(p) > 1)
    single = sorted(c for c, p in archive.items() if len(p) == 1)
    chosen = multi + sorted(random.Random(seed).sample(single, min(others, len(single))))
    floor = datetime.date(1900, 1, 1)
    out = []
    for code in chosen:
        for first, last, _, _ in archive[code]:
            last = min(last, today)
            if last < floor:
                continue
            first = max(first, floor)
            for day in {first, first + (last - first) / 2, last}:
                out.append((code, day))
    return out


def decode_all(cli, codes):
    text = "".join(c + "\n" for c in codes)
    run = subprocess.run([cli, "decode", "--batch"], input=text.encode(), capture_output=True, check=False)
    blocks = run.stdout.decode("utf-8").split("\n\n")
    records = []
    for block in blocks[: len(codes)]:
        records.append(dict(line.split("=", 1) for line in block.split("\n") if "=" in line))
    if len(records) != len(codes):
        sys.exit("decode --batch gave %d records for %d codes: %s" % (len(records), len(codes), run.stderr.decode()))
    return records, run.stderr.decode("utf-8").splitlines()


def same_name(shown, registry):
    shown = shown.upper()
    # A bilingual municipality is shown under its Italian name.
    return shown == registry or registry.startswith(shown + "-")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("archive", nargs="?", default=os.path.join(here, "..", "..", "data", "registry", "ANPR_archivio_comuni.csv"))
    ap.add_argument("--others", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--min-agreement", type=float)
    args = ap.parse_args()

    today = datetime.date.today()
    archive = read_archive(args.archive)
    sample = [(code, day) for code, day in samples(archive, args.others, args.seed, today) if covering(archive[code], day)]
    codes = [fiscal_code(day, code, i % 2 == 1) for i, (code, day) in enumerate(sample)]
    records, errors = decode_all(args.cli, codes)

    total = agree = wrong_name = wrong_province = 0
    wrong_codes = set()
    century_total = century_wrong = 0
    century_codes = set()
    examples = []
    for (code, day), record in zip(sample, records):
        _, _, name, province = covering(archive[code], day)
        born = record.get("DATANASCITA", "")
        if day.year < 1927:
            if max(p[1] for p in archive[code]).year < 2000 and day.year % 100 <= today.year % 100:
                century_total += 1
                if born[-4:] != str(day.year):
                    century_wrong += 1
                    century_codes.add(code)
            continue
        total += 1
        ok_name = same_name(record.get("COMUNE", ""), name)
        ok_province = record.get("SIGLA", "") == province
        wrong_name += not ok_name
        wrong_province += not ok_province
        if ok_name and ok_province and born == day.strftime("%d/%m/%Y"):
            agree += 1
        else:
            wrong_codes.add(code)
            if len(examples) < 10:
                examples.append("%s %s: registry %s (%s), shown %s (%s) born %s" % (code, day, name, province, record.get("COMUNE"), record.get("SIGLA"), born))
    uncertain = [e for e in errors if "incerto" in e]
    share = 100.0 * agree / total if total else 0.0
    print("registry: %d codes; sample: %d births in %d codes" % (len(archive), len(sample), len({c for c, _ in sample})))
    print("births from 1927: %d, agreement on name and province %.2f%% (name wrong %d, province wrong %d, over %d codes)" % (total, share, wrong_name, wrong_province, len(wrong_codes)))
    print("uncertain-place lines: %d (every one false: each sampled day lies in a registry period)" % len(uncertain))
    print("births 1900-%d in places that ended before 2000: %d, century wrong %d %s" % (1900 + today.year % 100, century_total, century_wrong, " ".join(sorted(century_codes))))
    for e in examples:
        print("  " + e)
    if args.min_agreement is not None and (share < args.min_agreement or uncertain or century_wrong):
        sys.exit(1)


if __name__ == "__main__":
    main()
