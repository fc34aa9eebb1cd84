#!/usr/bin/python3
"""Expected local times from the machine's tz database (zoneinfo), for the
zones of tests/fixtures/timezones.xml in the years their present rules apply.

Lines written:
  L zone utc year month day hour minute second weekday offset week
  E zone year month day hour minute second utc
L: UTC seconds to local fields (weekday 0 Sunday, week counted from Sunday
1969-12-28). E: a local wall time to UTC seconds, where a wall time that
occurs twice is read as the later (standard) one and a skipped wall time with
the offset after the switch (fold=1 in both cases).
"""
import datetime
import random
import sys
import zoneinfo

ZONES = [
    ("Africa/Cairo", 2023, 2099),
    ("America/Havana", 2013, 2099),
    ("America/Los_Angeles", 2007, 2099),
    ("America/New_York", 2007, 2099),
    ("America/Phoenix", 2000, 2099),
    ("America/Sao_Paulo", 2020, 2099),
    ("America/St_Johns", 2012, 2099),
    ("Asia/Kathmandu", 2000, 2099),
    ("Asia/Kolkata", 2000, 2099),
    ("Asia/Tokyo", 2000, 2099),
    ("Australia/Adelaide", 2008, 2099),
    ("Australia/Sydney", 2008, 2099),
    ("Europe/Berlin", 2000, 2099),
    ("Europe/Helsinki", 2000, 2099),
    ("Europe/London", 2000, 2099),
    ("Pacific/Auckland", 2008, 2099),
    ("Pacific/Chatham", 2008, 2099),
    ("Pacific/Honolulu", 2000, 2099),
]

UTC = datetime.timezone.utc


def offset_at(tz, t):
    return int(datetime.datetime.fromtimestamp(t, tz).utcoffset().total_seconds())


def transitions(tz, year):
    """UTC instants in the year where the offset changes (first second of the new offset)."""
    start = int(datetime.datetime(year, 1, 1, tzinfo=UTC).timestamp())
    end = int(datetime.datetime(year + 1, 1, 1, tzinfo=UTC).timestamp())
    found = []
    t = start
    prev = offset_at(tz, t)
    while t < end:
        n = min(t + 86400, end)
        cur = offset_at(tz, n)
        if cur != prev:
            lo, hi = t, n  # offset(lo) == prev, offset(hi) != prev
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset_at(tz, mid) == prev:
                    lo = mid
                else:
                    hi = mid
            found.append(hi)
            prev = cur
        t = n
    return found


def local_line(out, name, tz, t):
    d = datetime.datetime.fromtimestamp(t, tz)
    off = int(d.utcoffset().total_seconds())
    days = (t + off) // 86400
    weekday = (d.weekday() + 1) % 7
    out.append("L %s %d %d %d %d %d %d %d %d %d %d" % (
        name, t, d.year, d.month, d.day, d.hour, d.minute, d.second, weekday, off, (days + 4) // 7))


def epoch_line(out, name, tz, wall):
    y, mo, d, h, mi, s = wall
    t = int(datetime.datetime(y, mo, d, h, mi, s, fold=1, tzinfo=tz).timestamp())
    out.append("E %s %d %d %d %d %d %d %d" % (name, y, mo, d, h, mi, s, t))


def main():
    rnd = random.Random(20240305)
    out = []
    for name, first, last in ZONES:
        tz = zoneinfo.ZoneInfo(name)
        for year in range(first, last + 1):
            y0 = int(datetime.datetime(year, 1, 1, tzinfo=UTC).timestamp())
            y1 = int(datetime.datetime(year + 1, 1, 1, tzinfo=UTC).timestamp())
            points = {y0, y0 + 43200, y1 - 1, y1 - 43200}
            points.update(rnd.randrange(y0, y1) for _ in range(4))
            for tr in transitions(tz, year):
                for delta in (-3601, -1, 0, 1, 3599, 86400):
                    points.add(tr + delta)
                # Wall times around the switch as the clock before it showed them.
                before = offset_at(tz, tr - 1)
                wall0 = datetime.datetime.fromtimestamp(tr + before, UTC).replace(tzinfo=None)
                for minutes in range(-90, 151, 30):
                    w = wall0 + datetime.timedelta(minutes=minutes)
                    epoch_line(out, name, tz, (w.year, w.month, w.day, w.hour, w.minute, w.second))
                for secs in (-1, 0, 3599, 3600):
                    w = wall0 + datetime.timedelta(seconds=secs)
                    epoch_line(out, name, tz, (w.year, w.month, w.day, w.hour, w.minute, w.second))
            for t in sorted(points):
                local_line(out, name, tz, t)
            # A few ordinary wall times of the year.
            for _ in range(3):
                epoch_line(out, name, tz, (year, rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 23),
                                           rnd.randint(0, 59), rnd.randint(0, 59)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
