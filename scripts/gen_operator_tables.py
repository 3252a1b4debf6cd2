#!/usr/bin/env python3
"""Writes engine/expressions/tests/operator_tables.inc: expected results of
the expression operators on decimals and on dates and times, computed with
Python's decimal and datetime modules as an independent oracle.

Decimal (BCD) operands are currency values (ten-thousandths in an int64)
with a scale of 0..4. Arithmetic is exact; a product of two decimals and
every quotient round half to even to four places; the result is then held
at its scale with halves rounded away from zero; a result outside the
currency range is NULL, and so is a division by zero.

Dates are day numbers (date.toordinal(): 1 = 0001-01-01), times are
milliseconds since midnight, timestamps are day number x 86,400,000 plus
the milliseconds of the day.

Run from the repository root; the tests never run it:
    python3 scripts/gen_operator_tables.py
"""

import random
from datetime import date, datetime, time, timedelta
from decimal import ROUND_HALF_EVEN, ROUND_HALF_UP, Decimal, getcontext

getcontext().prec = 80
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
UNIT = 10000
MS_PER_DAY = 86400000
OUT = "engine/expressions/tests/operator_tables.inc"

rng = random.Random(20240307)

# --- Decimals -------------------------------------------------------------------

def currency_at_scale(value, scale):
    """A currency value that a BCD of `scale` places holds exactly."""
    step = 10 ** (4 - scale)
    return value // step * step


def half_even(numerator, denominator):
    q = Decimal(numerator) / Decimal(denominator)
    return int(q.quantize(Decimal(1), rounding=ROUND_HALF_EVEN))


def hold_at_scale(currency, scale):
    step = Decimal(10) ** (4 - scale)
    return int((Decimal(currency) / step).quantize(Decimal(1), rounding=ROUND_HALF_UP) * step)


def decimal_result(op, a, b):
    """a, b: ('bcd', currency, scale) or ('int', value). Returns
    (currency or None, scale)."""
    a_bcd, b_bcd = a[0] == "bcd", b[0] == "bcd"
    sa = a[1] if a_bcd else a[1] * UNIT
    sb = b[1] if b_bcd else b[1] * UNIT
    # The BCD operand's scale; the larger one when both are decimals.
    scale = max(a[2], b[2]) if a_bcd and b_bcd else a[2] if a_bcd else b[2]
    if op == "+":
        r = sa + sb
    elif op == "-":
        r = sa - sb
    elif op == "*":
        r = half_even(sa * sb, UNIT) if a_bcd and b_bcd else (a[1] * b[1])
    else:
        if sb == 0:
            return None, scale
        if not a_bcd:  # integer / decimal, at the divisor's scale
            r = half_even(a[1] * UNIT * UNIT, b[1])
            scale = b[2]
        elif not b_bcd:
            r = half_even(a[1], b[1])
        else:
            r = half_even(a[1] * UNIT, b[1])
    if r < INT64_MIN or r > INT64_MAX:
        return None, scale
    r = hold_at_scale(r, scale)
    if r < INT64_MIN or r > INT64_MAX:
        return None, scale
    return r, scale


def random_operand(kind):
    magnitude = rng.choice([10, 10**4, 10**6, 10**9, 10**13, 10**18, INT64_MAX])
    if kind == "bcd":
        scale = rng.randint(0, 4)
        value = currency_at_scale(rng.randint(-magnitude, magnitude), scale)
        return ("bcd", value, scale)
    small = rng.choice([10, 1000, 10**6, 2**31 - 1, INT64_MAX])
    return ("int", rng.randint(-small, small))


def decimal_rows():
    rows = []
    # Halves at the fourth place and at the scale.
    fixed = [
        ("*", ("bcd", 15000, 4), ("bcd", 5, 4)),          # 1.5 x 0.0005 = 0.00075 -> 0.0008
        ("*", ("bcd", 5000, 4), ("bcd", 5, 4)),           # 0.5 x 0.0005 = 0.00025 -> 0.0002
        ("*", ("bcd", -5000, 4), ("bcd", 5, 4)),          # -0.00025 -> -0.0002
        ("/", ("bcd", 1, 4), ("int", 2)),                  # 0.00005 -> 0
        ("/", ("bcd", 3, 4), ("int", 2)),                  # 0.00015 -> 0.0002
        ("/", ("int", 1), ("bcd", 30000, 4)),              # 1/3
        ("/", ("int", 2), ("bcd", 30000, 2)),              # 0.6667 held at 2 places: 0.67
        ("/", ("bcd", 10000, 4), ("bcd", 30000, 4)),
        ("+", ("bcd", 12500, 2), ("int", 1)),
        ("-", ("int", 1), ("bcd", 12500, 2)),
        ("+", ("bcd", 12345, 4), ("bcd", 12300, 2)),       # held at the larger scale
        ("+", ("bcd", 12300, 2), ("bcd", 12345, 4)),       # 2.4645, not 2.46
        ("*", ("bcd", 12300, 2), ("bcd", 5000, 4)),        # 0.615 at 4 places
        ("/", ("bcd", 10000, 0), ("bcd", 30000, 4)),       # 1 / 3 at 4 places: 0.3333
        ("*", ("bcd", 12300, 2), ("bcd", 5000, 2)),        # 0.615 held at 2: 0.62
        ("/", ("bcd", 10000, 2), ("int", 0)),               # division by zero
        ("/", ("int", 5), ("bcd", 0, 2)),
        ("+", ("bcd", INT64_MAX, 4), ("bcd", 1, 4)),       # beyond the currency range
        ("*", ("bcd", 10**14 * UNIT, 0), ("int", 100)),
        ("/", ("int", INT64_MAX), ("bcd", 1, 4)),
        ("-", ("bcd", INT64_MIN + 1, 4), ("int", 1)),
        ("*", ("bcd", 3037000499 * 100, 2), ("bcd", 3037000499 * 100, 2)),
    ]
    rows.extend(fixed)
    for _ in range(400):
        op = rng.choice("+-*/")
        kinds = rng.choice([("bcd", "bcd"), ("bcd", "int"), ("int", "bcd")])
        rows.append((op, random_operand(kinds[0]), random_operand(kinds[1])))
    return rows


def operand_text(o):
    if o[0] == "bcd":
        return "{true, %dLL, %d}" % (o[1], o[2]) if o[1] != INT64_MIN else "{true, INT64_MIN, %d}" % o[2]
    return "{false, %dLL, 0}" % o[1] if o[1] != INT64_MIN else "{false, INT64_MIN, 0}"


# --- Dates and times ----------------------------------------------------------------

EPOCH = datetime(1, 1, 1)


def stamp_of(dt):
    return (dt - EPOCH) // timedelta(milliseconds=1) + MS_PER_DAY


def ms_of(t):
    return (t.hour * 3600 + t.minute * 60 + t.second) * 1000 + t.microsecond // 1000


def random_date():
    special = [date(2000, 2, 28), date(2000, 2, 29), date(1900, 2, 28), date(1899, 12, 30), date(2024, 12, 31),
               date(1, 1, 1), date(9999, 12, 31), date(1582, 10, 4)]
    if rng.random() < 0.3:
        return rng.choice(special)
    return date(1, 1, 1) + timedelta(days=rng.randint(0, 3652058))


def random_time():
    return time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999) * 1000)


def temporal_rows():
    rows = []  # (op, ltype, lvalue, rtype, rvalue, result type, result value)
    for _ in range(60):
        d, n = random_date(), rng.randint(-1000, 1000)
        t = random_time()
        dt = datetime.combine(d, t)
        ms = rng.randint(-10**9, 10**9)
        e = random_date()
        u = random_time()
        later = datetime.combine(e, u)
        # date +/- days, days + date
        try:
            rows.append(("+", "D", d.toordinal(), "I", n, "D", (d + timedelta(days=n)).toordinal()))
            rows.append(("-", "D", d.toordinal(), "I", n, "D", (d - timedelta(days=n)).toordinal()))
            rows.append(("+", "I", n, "D", d.toordinal(), "D", (d + timedelta(days=n)).toordinal()))
        except OverflowError:
            pass
        rows.append(("-", "D", d.toordinal(), "D", e.toordinal(), "I", (d - e).days))
        # time +/- ms within the day, time - time
        shift = rng.randint(-ms_of(t), MS_PER_DAY - 1 - ms_of(t))
        moved = (datetime.combine(date(2000, 1, 1), t) + timedelta(milliseconds=shift)).time()
        rows.append(("+", "T", ms_of(t), "I", shift, "T", ms_of(moved)))
        rows.append(("+", "I", shift, "T", ms_of(t), "T", ms_of(moved)))
        back = (datetime.combine(date(2000, 1, 1), moved) - timedelta(milliseconds=shift)).time()
        rows.append(("-", "T", ms_of(moved), "I", shift, "T", ms_of(back)))
        rows.append(("-", "T", ms_of(t), "T", ms_of(u), "I",
                     (datetime.combine(date(2000, 1, 1), t) - datetime.combine(date(2000, 1, 1), u))
                     // timedelta(milliseconds=1)))
        # timestamp arithmetic
        try:
            rows.append(("+", "S", stamp_of(dt), "I", ms, "S", stamp_of(dt + timedelta(milliseconds=ms))))
            rows.append(("-", "S", stamp_of(dt), "I", ms, "S", stamp_of(dt - timedelta(milliseconds=ms))))
            rows.append(("+", "L", ms, "S", stamp_of(dt), "S", stamp_of(dt + timedelta(milliseconds=ms))))
        except OverflowError:
            pass
        rows.append(("-", "S", stamp_of(later), "S", stamp_of(dt), "F", (later - dt) // timedelta(milliseconds=1)))
        rows.append(("-", "S", stamp_of(later), "D", d.toordinal(), "F",
                     (later - datetime.combine(d, time())) // timedelta(milliseconds=1)))
        rows.append(("-", "S", stamp_of(dt), "T", ms_of(u), "F", stamp_of(dt) - ms_of(u)))
    return rows


def main():
    with open(OUT, "w") as out:
        out.write("// Written by scripts/gen_operator_tables.py; do not edit.\n")
        out.write("// Decimal arithmetic: {op, left, right, is NULL, currency, scale}; an operand is\n")
        out.write("// {is decimal, value (currency or integer), scale}.\n")
        out.write("inline const DecimalRow kDecimalRows[] = {\n")
        for op, a, b in decimal_rows():
            r, scale = decimal_result(op, a, b)
            out.write("    {'%s', %s, %s, %s, %dLL, %d},\n" % (
                op, operand_text(a), operand_text(b), "true" if r is None else "false", r or 0, scale))
        out.write("};\n\n")
        out.write("// Date and time arithmetic: {op, left type, left, right type, right, result type,\n")
        out.write("// result}; D date, T time, S timestamp, I integer, L largeint, F float.\n")
        out.write("inline const TemporalRow kTemporalRows[] = {\n")
        for row in temporal_rows():
            op, lt, lv, rt, rv, res_t, res_v = row
            out.write("    {'%s', '%s', %dLL, '%s', %dLL, '%s', %dLL},\n" % (op, lt, lv, rt, rv, res_t, res_v))
        out.write("};\n")


if __name__ == "__main__":
    main()
