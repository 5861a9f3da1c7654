#!/usr/bin/env python3
"""Writes oracle.txt: decimal cases with results from Python's decimal module at 38 digits.

Each line is "op a b result" (op: add sub mul div) or "round a scale mode result" (mode: plain down up
bankers). Results are written compacted and without exponent, as kit::Decimal writes them. Operands
stay well inside the exponent range -128..127 so that only the rounding to 38 digits matters.
"""
import decimal
import random

D = decimal.Decimal
ctx = decimal.Context(prec=38, rounding=decimal.ROUND_HALF_UP, Emax=999, Emin=-999)
MODES = {"plain": decimal.ROUND_HALF_UP, "down": decimal.ROUND_FLOOR, "up": decimal.ROUND_CEILING,
         "bankers": decimal.ROUND_HALF_EVEN}


def text(d):
    if d.is_zero():
        return "0"
    d = d.normalize(ctx)
    s = format(d, "f")
    return s


def number(rng):
    digits = rng.choice([1, 2, 3, 5, 8, 12, 18, 19, 20, 25, 30, 37, 38])
    mantissa = rng.randrange(10 ** (digits - 1), 10 ** digits)
    if rng.random() < 0.2:
        mantissa = int(str(mantissa)[: max(1, digits // 2)] + "9" * (digits - max(1, digits // 2)))
    exponent = rng.randint(-40, 20)
    sign = "-" if rng.random() < 0.4 else ""
    return D(f"{sign}{mantissa}E{exponent}")


def main():
    rng = random.Random(20010101)
    lines = []
    special = ["1", "-1", "0.5", "1.005", "-1.005", "99999999999999999999999999999999999999",
               "0.00000000000000000000000000000000000001", "12345678901234567890123456789012345678",
               "3", "7", "0.3333333333333333333333333333333333333", "1E+20", "1E-30", "2.5", "-2.5"]
    pairs = [(D(a), D(b)) for a in special for b in special]
    pairs += [(number(rng), number(rng)) for _ in range(260)]
    for a, b in pairs:
        for op, f in (("add", ctx.add), ("sub", ctx.subtract), ("mul", ctx.multiply), ("div", ctx.divide)):
            if op == "div" and b.is_zero():
                continue
            lines.append(f"{op} {text(a)} {text(b)} {text(f(a, b))}")
    for _ in range(300):
        a = number(rng)
        scale = rng.randint(-3, 12)
        mode = rng.choice(list(MODES))
        r = a.quantize(D(1).scaleb(-scale), rounding=MODES[mode], context=decimal.Context(prec=200))
        lines.append(f"round {text(a)} {scale} {mode} {text(r)}")
    for s in ["1.005", "-1.005", "2.5", "-2.5", "3.5", "0.125", "-0.125", "0.0049"]:
        for scale in (0, 2):
            for mode in MODES:
                r = D(s).quantize(D(1).scaleb(-scale), rounding=MODES[mode])
                lines.append(f"round {s} {scale} {mode} {text(r)}")
    with open("oracle.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
