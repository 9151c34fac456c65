# Two years of the dynamic phenology on five cells, written out directly
# from the model's formulas as a check that shares no code with it.
# Weather: four 6-hour steps a day,
#   T = base + warming + 12 sin(2 pi (day - 110) / 365) + 3 sin(2 pi step / 4)
# with base = 5 + cell and warming 1.5 in the second year.
# Layer 1: forcing sum (sigmoid units over 5 degC from day 32, start above 150).
# Layer 2: chilling and forcing; forcing-only until its chilling season
#          begins on day 274 (cell 5 has no land use in this layer).
# Layer 3: chill days, degree days and leaf fall.
# Every layer resets on day 365. Prints on the check days:
#   year day cell P1 F1 P2 F2 C2 Th2 P3 F3 C3 Th3 LeafFall Cold
function fu(x) { return x > 0 ? 28.4 / (1 + exp(-0.185 * (x - 18.4))) : 0 }
function chill(T) {
  if (T <= -4) return 0
  if (T <= 3) return T >= 12 ? 0 : (T + 4) / 7
  if (T < 12) return (T - 12) / (3 - 12)
  return 0
}
BEGIN {
  pi = atan2(0, -1)
  forcingOnly2 = 1
  for (c = 1; c <= 5; c++) {
    P1[c] = -1; F1[c] = 0
    P2[c] = -1; F2[c] = 0; C2[c] = 0; Th2[c] = 600
    P3[c] = -1; F3[c] = 0; C3[c] = 0; Th3[c] = 400
    LF[c] = 0; cold[c] = 0
    for (k = 1; k <= 7; k++) hist[c, k] = 0
  }
  n = 0
  for (y = 1; y <= 2; y++) {
    warming = (y == 2) ? 1.5 : 0
    for (d = 1; d <= 365; d++) {
      for (c = 1; c <= 5; c++) {
        avg[c] = 0
        for (s = 0; s < 4; s++) {
          T = 5 + c + warming + 12 * sin(2 * pi * (d - 110) / 365) + 3 * sin(2 * pi * s / 4)
          avg[c] += T * (360 / 1440)
        }
      }
      if (n < 7) n++
      for (c = 1; c <= 5; c++) {
        for (k = 7; k >= 2; k--) hist[c, k] = hist[c, k - 1]
        hist[c, 1] = avg[c]
        sum = 0
        for (k = 1; k <= 7; k++) sum += hist[c, k]
        mov[c] = sum / n
      }
      if (d == 274) forcingOnly2 = 0
      for (c = 1; c <= 5; c++) {
        T = avg[c]
        # layer 1
        if (P1[c] < 0 && d >= 32) { F1[c] += fu(T - 5); if (F1[c] > 150) P1[c] = d }
        if (d == 365) { F1[c] = 0; P1[c] = -1; LF[c] = 0 }
        # layer 2
        if (c != 5) {
          if (forcingOnly2) {
            if (P2[c] < 0 && d >= 32) { F2[c] += fu(T - 5); if (F2[c] > 150) P2[c] = d }
            if (d == 365) { F2[c] = 0; P2[c] = -1; LF[c] = 0 }
          } else {
            u = chill(T)
            if (P2[c] < 0 && d < 45) C2[c] += u
            else if (P2[c] < 0) { F2[c] += fu(T - 4); if (F2[c] > Th2[c]) P2[c] = d; if (d >= 274) C2[c] += u }
            else if (d >= 274 || d < 45) C2[c] += u
            if (d == 365) { F2[c] = 0; P2[c] = -1 }
            if (d == 273) C2[c] = 0
            if (d == 44) Th2[c] = 600 * exp(-0.004 * C2[c])
          }
        }
        # layer 3
        if (P3[c] < 0 && d >= 40) { F3[c] += (T >= 4 ? T - 4 : 0); if (F3[c] > Th3[c]) P3[c] = d }
        if ((P3[c] < 0 || d >= 274) && T <= 2) C3[c] += 1
        if (d == 365) { F3[c] = 0; P3[c] = -1; LF[c] = 0 }
        if (d == 273) C3[c] = 0
        if (d >= 39 && P3[c] < 0) Th3[c] = C3[c] > 0 ? 400 - 40 * log(C3[c]) : 400
        if (d >= 230 && LF[c] <= 0 && P3[c] > 0) {
          if (mov[c] < 9) cold[c]++; else cold[c] = 0
          if (cold[c] >= 5 || d >= 345) LF[c] = d
        }
      }
      if (d == 120 || d == 250 || d == 300 || d == 364)
        for (c = 1; c <= 5; c++)
          printf "%d %d %d %d %.9f %d %.9f %.9f %.9f %d %.9f %.9f %.9f %d %d\n", y, d, c, P1[c], F1[c], P2[c], F2[c], C2[c], Th2[c], P3[c], F3[c], C3[c], Th3[c], LF[c], cold[c]
    }
  }
}
