#!/usr/bin/python3
"""Compares the expression parser with Python on random expressions.

Usage: expression_oracle.py DRIVER [COUNT [SEED]]

Random trees over + - * / ^, the comparisons, the int operators and the
functions are written fully parenthesised (negative numbers as "(0-x)"), so
that precedence and unary minus play no part, and evaluated here with Python's
float arithmetic and math module. The int operators follow C: truncation
towards zero, math.fmod for "%", 32 bits for the shifts; an operand that does
not truncate to an int, or "%" by 0, is the parser's error, reported at the
closing parenthesis of the operation. DRIVER prints the parser's result text
for each line; both are compared exactly.
"""
import math
import random
import subprocess
import sys

INF = math.inf
NAN = math.nan

ARITHMETIC = ["+", "-", "*", "/", "^"]
COMPARISONS = ["=", "<>", "<", ">", "<=", ">="]
INT_OPERATORS = ["&", "|", "<<", ">>", "%", "||"]
FUNCTIONS = ["ABS", "EXP", "SQRT", "LOG", "LOG10", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "SIGN"]
MAX_LENGTH = 255


class IntOperandError(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


def is_odd_integer(x):
    return math.isfinite(x) and x == math.floor(x) and math.fmod(x, 2.0) != 0.0


# IEEE results where Python raises.
def c_divide(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if math.isnan(a) or a == 0.0:
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)


def c_pow(a, b):
    try:
        return math.pow(a, b)
    except OverflowError:
        return -INF if a < 0.0 and is_odd_integer(b) else INF
    except ValueError:
        if a == 0.0:  # pole: a negative exponent
            return math.copysign(INF, a) if is_odd_integer(b) else INF
        return NAN  # a negative base, a non-integral exponent


def c_function(name, x):
    try:
        if name == "ABS":
            return math.fabs(x)
        if name == "EXP":
            return math.exp(x)
        if name == "SQRT":
            return math.sqrt(x)
        if name == "LOG":
            return math.log(x)
        if name == "LOG10":
            return math.log10(x)
        if name == "SIGN":
            return 1.0 if x > 0.0 else -1.0 if x < 0.0 else 0.0
        return getattr(math, name.lower())(x)
    except OverflowError:
        return INF
    except ValueError:
        if name in ("LOG", "LOG10") and x == 0.0:
            return -INF
        return NAN


def c_int(x, operator):
    """x truncated towards zero as a 32-bit int."""
    if not math.isfinite(x) or not -2**31 <= math.trunc(x) < 2**31:
        raise IntOperandError("Integer value out of range in operator " + operator)
    return math.trunc(x)


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 2**32 if v >= 2**31 else v


def c_int_operator(operator, a, b):
    x = c_int(a, operator)
    y = c_int(b, operator)
    if operator == "&":
        return float(x & y)
    if operator == "|":
        return float(x | y)
    if operator == "||":
        return float(x ^ y)
    if operator == "<<":
        return float(wrap32(x << (y & 31)))
    if operator == ">>":
        return float(x >> (y & 31))
    if y == 0:
        raise IntOperandError("Division by zero in operator %")
    return float(int(math.fmod(x, y)))  # an int remainder: never -0


def apply(operator, a, b):
    if operator in INT_OPERATORS:
        return c_int_operator(operator, a, b)
    if operator == "+":
        return a + b
    if operator == "-":
        return a - b
    if operator == "*":
        return a * b
    if operator == "/":
        return c_divide(a, b)
    if operator == "^":
        return c_pow(a, b)
    return float({"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[operator])


# Trees: ("number", value, text), ("operation", operator, left, right),
# ("function", name, argument). Rendering records the column of the
# closing parenthesis of each operation in a dict keyed by id(node).
def random_number(rng, small):
    kind = rng.random()
    if small or kind < 0.3:
        value = float(rng.randint(-40, 40))
    elif kind < 0.6:
        value = round(rng.uniform(-100.0, 100.0), rng.randint(0, 6))
    elif kind < 0.9:
        value = rng.choice([-1.0, 1.0]) * 10.0 ** rng.uniform(-30.0, 30.0)
    else:
        value = float(rng.choice([0, 1, 2, 0.5, 2**31 - 1, 2**31, 1e308]))
    magnitude = abs(value)
    if magnitude == int(magnitude) and magnitude < 1e15:
        text = str(int(magnitude)) if rng.random() < 0.7 else repr(magnitude)
    else:
        text = repr(magnitude)
    if rng.random() < 0.03:
        return ("constant", math.pi, rng.choice(["PI", "pi", "Pi"]))
    if rng.random() < 0.03:
        return ("constant", math.e, rng.choice(["EULER", "euler"]))
    if value < 0.0:
        return ("operation", "-", ("number", 0.0, "0"), ("number", magnitude, text))
    return ("number", magnitude, text)


def random_tree(rng, depth, small=False):
    if depth == 0 or rng.random() < 0.25:
        return random_number(rng, small)
    kind = rng.random()
    if kind < 0.2:
        name = rng.choice(FUNCTIONS)
        return ("function", rng.choice([name, name.lower(), name.capitalize()]), random_tree(rng, depth - 1, small))
    if kind < 0.35:
        operator = rng.choice(INT_OPERATORS)
        # Mostly small operands, so that most int operations give a value.
        small_operands = small or rng.random() < 0.8
        return ("operation", operator, random_tree(rng, min(depth - 1, 2), small_operands),
                random_tree(rng, min(depth - 1, 2), small_operands))
    operator = rng.choice(COMPARISONS) if kind < 0.45 else rng.choice(ARITHMETIC)
    return ("operation", operator, random_tree(rng, depth - 1, small), random_tree(rng, depth - 1, small))


def render(rng, node, offset, columns):
    """Text of the node when it starts at 0-based offset of the line."""
    if node[0] in ("number", "constant"):
        return node[2]
    if node[0] == "function":
        head = node[1] + rng.choice(["", "", " "]) + "("
        return head + render(rng, node[2], offset + len(head), columns) + ")"
    blank = lambda: rng.choice(["", "", " ", "\t"])
    text = "(" + blank()
    text += render(rng, node[2], offset + len(text), columns)
    text += blank() + node[1] + blank()
    text += render(rng, node[3], offset + len(text), columns)
    text += blank()
    columns[id(node)] = offset + len(text) + 1  # 1-based column of the ")"
    return text + ")"


def evaluate(node, columns):
    if node[0] in ("number", "constant"):
        return node[1]
    if node[0] == "function":
        return c_function(node[1].upper(), evaluate(node[2], columns))
    left = evaluate(node[2], columns)
    right = evaluate(node[3], columns)
    try:
        return apply(node[1], left, right)
    except IntOperandError as error:
        raise IntOperandError("%s (col %d)" % (error.text, columns[id(node)]))


def expected_result(node, columns):
    try:
        return "Ans = %g" % evaluate(node, columns)
    except IntOperandError as error:
        return "Error: " + error.text


def make_cases(count, seed):
    rng = random.Random(seed)
    cases = []
    while len(cases) < count:
        tree = random_tree(rng, rng.randint(1, 6))
        lead = rng.choice(["", "", " ", "\t "])
        columns = {}
        line = lead + render(rng, tree, len(lead), columns)
        if len(line) <= MAX_LENGTH:
            cases.append((line, expected_result(tree, columns)))
    return cases


def main():
    driver = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261212
    cases = make_cases(count, seed)
    run = subprocess.run([driver], input="".join(line + "\n" for line, _ in cases),
                         capture_output=True, text=True, check=True)
    results = run.stdout.split("\n")[:-1]
    if len(results) != len(cases):
        print("driver printed %d lines for %d expressions" % (len(results), len(cases)))
        return 1
    failures = 0
    for (line, expected), result in zip(cases, results):
        # glibc prints a NaN with the sign bit set as "-nan"; Python never does.
        if result.replace("-nan", "nan") != expected:
            failures += 1
            if failures <= 20:
                print("expression %r\n  Python: %s\n  parser: %s" % (line, expected, result))
    kinds = {}
    for _, expected in cases:
        kind = ("error" if expected.startswith("Error") else "nan" if expected.endswith("nan")
                else "inf" if expected.endswith("inf") else "value")
        kinds[kind] = kinds.get(kind, 0) + 1
    print("%d expressions (%s), %d differ" % (len(cases), ", ".join(
        "%d %s" % (n, kind) for kind, n in sorted(kinds.items())), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
