#!/usr/bin/env python3
"""Expected effective Strickler values of the surface routing's flow
resistance, written down from the formulas of residue and crop-stem
roughness independently of the C++ code. Prints the rows of the table in
surfrout_cell_test.cpp (FlowResistanceMatchesTheIndependentTranscription).

Row: kind, K_ST, c1 c2 c3 (Re < 20000), c1 c2 c3 (Re >= 20000), stem
diameter, crop distance x, y, C_WR, velocity, depth, residue coverage,
root of the slope, expected K.
"""
import math

G = 9.8159
ANL_ERROR, ANL_STEPS, MIN_CROP_DEPTH = 0.001, 20, 0.005


def resistance(kind, kst, rough1, rough2, dp, ax, ay, cwr, v, depth, coverage, s):
    if kind == 1:
        re = 4000000.0 * v * depth
        c1, c2, c3 = rough1 if re < 20000.0 else rough2
        return re ** c3 / (c1 * (100.0 * coverage) ** c2)
    if kind != 2:
        return kst
    lam = 0.0
    if dp >= 0.001 and depth >= MIN_CROP_DEPTH:
        red = dp * v * 1000000.0
        if red < 800.0:
            c = 3.07 * red ** -0.168
        elif red < 8000.0:
            c = 1.0
        elif red < 10000.0:
            c = 1.2
        else:
            c = cwr
        i = s
        if c * s / v ** 2 > 0.04:
            i = v ** 2 / (25.0 * c)
        anl = 50.0 * dp
        if anl > ANL_ERROR:
            for _ in range(ANL_STEPS):
                new = 128.9 * c * dp * (anl * G * i / (0.5 * v ** 2) + 1.0) ** -2.14
                done = abs(new - anl) <= ANL_ERROR
                anl = new
                if done:
                    break
        u = 1.15 * (anl / ax) ** -0.48 + 0.5 * (0.24 * anl ** 0.59 * (c * dp) ** 0.41 / ay) ** 1.1
        ayp = max(ay, 5.0 * dp)
        b = ayp / (ayp - dp)
        fr = v / math.sqrt(G * depth)
        if b ** 3 * fr > 0.666:
            fr = 2.0 / (3.0 * b ** 3)
        frp = max(fr, 0.05)
        r = 0.6
        for _ in range(ANL_STEPS):
            new = 2.0 * frp * (r - b) / (r * r - 1.0)
            done = abs(new - r) <= 1e-4
            r = new
            if done:
                break
        wave = 799.9999999999999 if fr < 0.05 else 2.0 / frp ** 2
        lam = 4.0 * depth * dp / (ayp * ax) * (1.31 * c * u + (1.0 - r) * wave)
    d3 = depth ** 0.3333
    try:
        k2 = 78.5272 / ((78.5272 / (kst * kst * d3) + lam) * d3)
    except ZeroDivisionError:
        k2 = 0.0  # K_ST = 0: the stem-free term is infinite
    return math.sqrt(k2) if k2 > 0.0 else 0.001


R1, R2 = (2.0, 0.3, 0.25), (1.5, 0.2, 0.1)
CASES = [
    # kind 1 below and above Re = 20000
    (1, 20.0, R1, R2, 0.0, 0.0, 0.0, 0.0, 0.05, 0.05, 0.3, 0.1),
    (1, 20.0, R1, R2, 0.0, 0.0, 0.0, 0.0, 0.5, 0.02, 0.3, 0.1),
    # kind 2 in the four drag bands
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2),
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.5, 0.05, 0.3, 0.2),
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 1.8, 0.05, 0.3, 0.2),
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 3.0, 0.05, 0.3, 0.2),
    # Froude number capped, and below 0.05 (the 799.99... constant)
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.5, 0.01, 0.3, 0.05),
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.02, 0.2, 0.3, 0.05),
    # stems thinner than 1 mm, and flow below the crop depth: K_ST
    (2, 25.0, R1, R2, 0.0005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2),
    (2, 25.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.1, 0.004, 0.3, 0.2),
    # K_ST 0: no positive K squared
    (2, 0.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2),
    # any other kind
    (0, 17.0, R1, R2, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2),
]

for case in CASES:
    k = resistance(*case)
    kind, kst, r1, r2, dp, ax, ay, cwr, v, depth, cov, s = case
    print("{%d, %r, {%r, %r, %r}, {%r, %r, %r}, %r, %r, %r, %r, %r, %r, %r, %r, %r}," %
          (kind, kst, *r1, *r2, dp, ax, ay, cwr, v, depth, cov, s, k))
