# Reads a calendar feed with python3-icalendar, its repeating events expanded
# by recurring_ical_events, and prints what a subscriber would see:
#   python3 read.py FEED FROM_MS TO_MS
# one line "recurring UID" for each repeating event, then one line
# "UID START_MS" for each occurrence starting in [FROM_MS, TO_MS).
import datetime
import sys

import icalendar
import recurring_ical_events

feed, from_ms, to_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
calendar = icalendar.Calendar.from_ical(open(feed, "rb").read())
lines = []
for event in calendar.walk("VEVENT"):
    if event.get("RRULE") is not None:
        lines.append("recurring " + str(event["UID"]))


def ms(value):
    if not isinstance(value, datetime.datetime):
        # A date is the local midnight of that day, as the page shows it.
        value = datetime.datetime(value.year, value.month, value.day)
    return int(value.timestamp() * 1000)


utc = datetime.timezone.utc
window = (datetime.datetime.fromtimestamp(from_ms / 1000, utc), datetime.datetime.fromtimestamp(to_ms / 1000, utc))
for occurrence in recurring_ical_events.of(calendar).between(*window):
    start = ms(occurrence["DTSTART"].dt)
    if from_ms <= start < to_ms:
        lines.append("%s %d" % (occurrence["UID"], start))
print("\n".join(lines))
