// Reads a calendar feed with ical.js, the reader of many mail clients'
// calendars, and prints what a subscriber would see between two instants:
//   node read.mjs FEED FROM_MS TO_MS
// one line "recurring UID" for each repeating event, then one line
// "UID START_MS" for each occurrence starting in [FROM_MS, TO_MS).
import { readFileSync } from "node:fs";
import ICAL from "ical.js";

const [file, fromText, toText] = process.argv.slice(2);
const from = Number(fromText);
const to = Number(toText);
const calendar = new ICAL.Component(ICAL.parse(readFileSync(file, "utf8")));
for (const zone of calendar.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(new ICAL.Timezone(zone));
const lines = [];
for (const component of calendar.getAllSubcomponents("vevent")) {
  const event = new ICAL.Event(component);
  if (!event.isRecurring()) {
    const start = event.startDate.toJSDate().getTime();
    if (start >= from && start < to) lines.push(`${event.uid} ${start}`);
    continue;
  }
  lines.push(`recurring ${event.uid}`);
  const iterator = event.iterator();
  for (let next = iterator.next(), steps = 0; next && steps < 5000; next = iterator.next(), steps++) {
    const start = next.toJSDate().getTime();
    if (start >= to) break;
    if (start >= from) lines.push(`${event.uid} ${start}`);
  }
}
console.log(lines.join("\n"));
