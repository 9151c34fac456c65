#!/usr/bin/env python3
"""Independent oracle for the routing tests.

manning_depth: normal depth of a rectangular channel by bisection on
Q = k * A * R^(2/3) * sqrt(I) (Manning-Strickler), no fixed-point iteration.

wq_file: the table file of a channel whose main channel never overflows,
written from the published layout with Python's own formatting; it repeats
the velocity iteration with its stated exponent 0.66667 and tolerance.
Run: python3 wq_oracle.py > wq_table_ol.expected  (in tests/data/routing)
"""
import math


def manning_depth(q, b, k, slope):
    lo, hi = 1e-9, 100.0
    for _ in range(200):
        d = 0.5 * (lo + hi)
        a = b * d
        flow = k * a * (a / (b + 2 * d)) ** (2.0 / 3.0) * math.sqrt(slope)
        lo, hi = (d, hi) if flow < q else (lo, d)
    return d, q / (b * d)


def iterate(q, width, v, m, root_i):
    depth = radius = 0.0
    for _ in range(50):
        area = q / v if v > 0 else 0.0
        depth = area / width
        p = 2 * depth + width
        radius = area / p
        new = radius ** 0.66667 * m * root_i if radius > 0 else 0.0
        done = abs(v - new) <= 0.005
        v = new
        if done:
            break
    return v, depth


def wq_file(code, outlet, kh, kv, bm, bf, depth, mm, mf, root_i, length, area, qmin, qmax, n, dt, s):
    step = math.log(qmax / qmin) / n
    rows = int(n + 1)
    q, qmm, big_q, v, dm, t = ({} for _ in range(6))
    vel = 1.0
    for i in range(rows, 0, -1):
        q[i] = math.exp(math.log(qmax) - (n + 1 - i) * step)
        qmm[i] = q[i] * 0.0036 * dt / 60
        big_q[i] = q[i] / 1000 * area
        vel, dm[i] = iterate(big_q[i], bm, vel, mm, root_i)
        assert dm[i] <= depth
        v[i] = vel
        t[i] = length / vel / 3600
    x = 1.0
    if t[1] > dt / 60 + t[rows]:
        x = 2.0
        while t[1] / x > t[rows] / x + dt / 60:
            x += 1
    delta = {i: int(t[i] / x / dt * 60 * s) for i in q}
    e = int((s + max(delta.values())) * x)
    out = "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n" % (code, outlet)
    out += "input parameters from the control file:\n------------------------------------------\n"
    out += "storage constant mean channel [h] : %7.2f\n" % kh
    out += "storage constant flood plain [h]  : %7.2f\n" % kv
    out += "width of the mean channel [m]     : %7.2f\n" % bm
    out += "width of flood plains  [m]        : %7.2f\n" % bf
    out += "depth of mean channel  [m]        : %7.2f\n" % depth
    out += "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n" % mm
    out += "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n" % mf
    out += "slope angle            [1/1]      : %7.4f\n" % (root_i * root_i)
    out += "channel length         [m]        : %7.1f\n" % length
    out += "catchment area         [km^2]     : %7.2f\n" % area
    out += "min. spec. discharge   [l/s/km^2] : %7.1f\n" % qmin
    out += "max. spec. discharge   [l/s/km^2] : %7.1f\n" % qmax
    out += "intervals for w-q-table[-]        : %7.0f\n" % (n + 1)
    out += "sub-intervals (time)   [-]        : %7d  \n" % s
    out += "number of sub-channels            : %7.0f\n" % x
    out += "total number of storage elements  : %7d  \n" % (s + e)
    out += ("-" * 79 + "\n  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
            "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n" + "-" * 79 + "\n")
    for i in range(1, rows + 1):
        out += "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n" % (
            i, qmm[i], q[i], big_q[i], dm[i], 0.0, v[i], v[i], 0.0, t[i], delta[i], 0.0)
    return out


if __name__ == "__main__":
    # Slope 0 in the description: sqrt(I) takes its default 0.0316.
    print(wq_file(4, 7, 2.0, 5.0, 10.0, 50.0, 5.0, 30.0, 15.0, 0.0316, 2000.0, 10.0, 1.0, 1000.0, 3.0, 60.0, 4), end="")
