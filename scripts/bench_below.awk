# The bench-ratio lines below their targets, for scripts/bench.sh's summary:
#   awk -v floors="NAME FIGURE UNIT lines" -v want=target|floor -f bench_below.awk
# With want=floor the lines below target at their measured floor (see
# bench.sh for when a line counts so), with want=target the others; "(none)"
# when there is no such line. Every figure is taken as a number: a field's
# text compared with a number would be compared as text ("17300" before
# "9450").

# A figure and its unit as CPU microseconds per item where it is CPU
# time per item or items per CPU-second; "" otherwise.
function cpu_us(v, u) {
  if (u ~ /^cpu-us(\/|$)/) return v + 0
  if (u ~ /^cpu-ms(\/|$)/) return v * 1000
  if (u ~ /^cpu-s(\/|$)/) return v * 1e6
  if (u ~ /\/cpu-s$/ && v + 0 > 0) return 1e6 / v
  return ""
}
BEGIN {
  n = split(floors, f, "\n")
  for (i = 1; i <= n; i++)
    if (f[i] != "") { split(f[i], p, " "); floor_value[p[1]] = p[2] + 0; floor_unit[p[1]] = p[3] }
}
{
  r = 0; t = 0; v = 0; u = ""; o = 0
  for (i = 1; i <= NF; i++) {
    if ($i ~ /^ratio=/) r = substr($i, 7) + 0
    if ($i ~ /^target=/) t = substr($i, 8) + 0
    if ($i ~ /^peer=/) { s = $i; sub(/.*:/, "", s); v = s + 0 }
    if ($i ~ /^unit=/) u = substr($i, 6)
    if ($i ~ /^ours=/) o = substr($i, 6) + 0
  }
  at = 0
  if (($2 in floor_value) && v > 0 && o > 0 && t > 0) {
    fv = floor_value[$2]; fu = floor_unit[$2]
    # Which way the figure is better: the ratio is ours/peer or peer/ours.
    higher = (r - o / v) ^ 2 <= (r - v / o) ^ 2
    asked = higher ? v * t : v / t
    a = cpu_us(asked, u); b = cpu_us(fv, fu); c = cpu_us(o, u)
    if (a != "" && b != "" && a > 0) {
      # As CPU time per item: the target asks a cost no more than the
      # floor, and ours is no cheaper than it (else it is no floor).
      at = a <= b * 1.05 && c >= b / 1.05
    } else if (fu == u || fu "/" == substr(u, 1, length(fu) + 1)) {
      at = higher ? asked >= fv / 1.05 && o <= fv * 1.05 : asked <= fv * 1.05 && o >= fv / 1.05
    }
  }
  if (r < t && (at == (want == "floor"))) { print; count++ }
}
END { if (!count) print "(none)" }
