# Reads a calendar feed as RFC 5545 reads it, to the letter: the text parsed
# by python3-icalendar, every local time resolved in the system's zone
# database (a time the clock shows twice is its first pass, one the clock
# skips takes the offset before the gap: RFC 5545 3.3.5), and repetitions
# expanded by dateutil. Prints what read.py prints:
#   python3 read_rfc.py FEED FROM_MS TO_MS
# An instance written on its own (RECURRENCE-ID) replaces the occurrence of
# its series that starts at the instant its RECURRENCE-ID names.
import datetime
import sys
import zoneinfo

import icalendar
from dateutil import rrule

feed, from_ms, to_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
calendar = icalendar.Calendar.from_ical(open(feed, "rb").read())
DAY_MS = 86_400_000


def values(prop):
    # A property's values as (text, TZID) pairs, without the library's own
    # reading of their zone.
    props = prop if isinstance(prop, list) else [prop]
    out = []
    for p in props:
        tzid = p.params.get("TZID")
        for text in p.to_ical().decode().split(","):
            out.append((text, tzid))
    return out


def wall_of(text):
    if len(text) == 8:
        return datetime.datetime.strptime(text, "%Y%m%d"), True
    return datetime.datetime.strptime(text.rstrip("Z"), "%Y%m%dT%H%M%S"), False


def aware(text, tzid):
    wall, is_date = wall_of(text)
    if text.endswith("Z"):
        return wall.replace(tzinfo=datetime.timezone.utc)
    if tzid:
        return wall.replace(tzinfo=zoneinfo.ZoneInfo(tzid), fold=0)
    return wall  # a date, or a floating time: the local clock's


def ms(value):
    # A naive value is the local clock's (a date: its local midnight, as the
    # page shows it); fold 0 takes a repeated time's first pass.
    return int(value.timestamp() * 1000)


overrides = {}  # (UID, the instant its RECURRENCE-ID names): its start
for event in calendar.walk("VEVENT"):
    if event.get("RECURRENCE-ID") is not None:
        [(text, tzid)] = values(event["RECURRENCE-ID"])
        [(start, start_tz)] = values(event["DTSTART"])
        overrides[(str(event["UID"]), ms(aware(text, tzid)))] = ms(aware(start, start_tz))

lines = []
for event in calendar.walk("VEVENT"):
    if event.get("RECURRENCE-ID") is not None:
        continue
    uid = str(event["UID"])
    [(text, tzid)] = values(event["DTSTART"])
    start = aware(text, tzid)
    if event.get("RRULE") is None:
        at = ms(start)
        if from_ms <= at < to_ms:
            lines.append("%s %d" % (uid, at))
        continue
    lines.append("recurring " + uid)
    excluded = {ms(aware(t, z)) for t, z in (values(event["EXDATE"]) if event.get("EXDATE") is not None else [])}
    added = [ms(aware(t, z)) for t, z in (values(event["RDATE"]) if event.get("RDATE") is not None else [])]
    rule = rrule.rrulestr(event["RRULE"].to_ical().decode(), dtstart=start)
    # DTSTART is the first instance whether or not the rule names it.
    starts = {ms(start)} | set(added)
    for instance in rule:
        at = ms(instance)
        if at >= to_ms + DAY_MS:
            break
        starts.add(at)
    for at in sorted(starts - excluded):
        at = overrides.get((uid, at), at)
        if from_ms <= at < to_ms:
            lines.append("%s %d" % (uid, at))
print("\n".join(lines))
