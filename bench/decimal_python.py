#!/usr/bin/env python3
"""Python's decimal module (libmpdec) on the operands of bench/decimal.cpp: nanoseconds per operation."""
import decimal
import timeit

decimal.setcontext(decimal.Context(prec=38, rounding=decimal.ROUND_HALF_UP))
D = decimal.Decimal
values = [D(s) for s in ["1234.56", "0.0375", "19.99", "-250", "1000000.01", "3.14159265358979",
                         "0.5", "87.125", "-0.01", "42"]]
pairs = [(values[i], values[(i + 3) % len(values)]) for i in range(len(values))]
cent = D("0.01")

cases = {
    "add": lambda: [a + b for a, b in pairs],
    "multiply": lambda: [a * b for a, b in pairs],
    "divide": lambda: [a / b for a, b in pairs],
    "round": lambda: [a.quantize(cent) for a, _ in pairs],
    "loop only": lambda: [None for a, b in pairs],
}
loop = min(timeit.repeat(cases["loop only"], number=20000, repeat=5)) / (20000 * len(pairs))
for name, f in cases.items():
    if name == "loop only":
        continue
    t = min(timeit.repeat(f, number=20000, repeat=5)) / (20000 * len(pairs))
    print(f"{name:10s} {t * 1e9:7.1f} ns/op  ({(t - loop) * 1e9:6.1f} ns without the loop)")
