#!/usr/bin/env python3
"""Writes engine/expressions/tests/evaluator_tables.inc: expected EXTRACT
parts from Python's calendar (isocalendar, isoweekday, tm_yday) and
expected ROUND / TRUNCATE results of decimals from the decimal module."""
import datetime
import decimal
import random

rng = random.Random(17)
out = ["// Written by scripts/gen_evaluator_tables.py; do not edit."]

# {year, month, day, ISO week, ISO weekday (Monday 1), day of year}: the
# first and last day of every year 1..9999 and random days between.
out.append("inline const DatePartRow kDatePartRows[] = {")
def row(d):
    return "{%d,%d,%d,%d,%d,%d}," % (d.year, d.month, d.day, d.isocalendar()[1], d.isoweekday(),
                                   d.timetuple().tm_yday)
lines = []
for year in range(1, 10000):
    days = [datetime.date(year, 1, 1), datetime.date(year, 12, 31)]
    if year % 5 == 0:
        days.append(datetime.date(year, 1, 1) + datetime.timedelta(days=rng.randrange(365)))
    lines.append("".join(row(d) for d in days))
out.extend(lines)
out.append("};")

# {code 71 ROUND or 93 TRUNCATE, currency value (x 10,000), places, expected
# currency value}: halves away from zero, cuts toward zero.
out.append("inline const DecimalRoundRow kDecimalRoundRows[] = {")
decimal.getcontext().prec = 40
for _ in range(3000):
    value = rng.choice([rng.randrange(-10**8, 10**8), rng.randrange(-10**15, 10**15),
                        rng.randrange(-200, 200) * 50 + rng.choice([0, 5000, -5000])])
    places = rng.randrange(0, 5)
    d = decimal.Decimal(value) / 10000
    q = decimal.Decimal(1).scaleb(-places)
    rounded = d.quantize(q, rounding=decimal.ROUND_HALF_UP)
    cut = d.quantize(q, rounding=decimal.ROUND_DOWN)
    out.append("{71,%dLL,%d,%dLL},{93,%dLL,%d,%dLL}," % (value, places, int(rounded * 10000), value, places,
                                                         int(cut * 10000)))
out.append("};")
open("engine/expressions/tests/evaluator_tables.inc", "w").write("\n".join(out) + "\n")
