// Reads a calendar feed with ical.js, the reader of many mail clients'
// calendars, and prints what a subscriber would see between two instants:
//   node read.mjs FEED FROM_MS TO_MS
// one line "recurring UID" for each repeating event, then one line
// "UID START_MS" for each occurrence starting in [FROM_MS, TO_MS). An
// instance of a series written on its own (RECURRENCE-ID) is shown where its
// series' occurrence was, as ical.js relates the two.
import { readFileSync } from "node:fs";
import ICAL from "ical.js";

const [file, fromText, toText] = process.argv.slice(2);
const from = Number(fromText);
const to = Number(toText);
const calendar = new ICAL.Component(ICAL.parse(readFileSync(file, "utf8")));
for (const zone of calendar.getAllSubcomponents("vtimezone")) ICAL.TimezoneService.register(new ICAL.Timezone(zone));
// Instances are related to their series by UID, as a calendar program keeps
// them; left to itself ical.js relates every instance of the calendar to
// every series by its wall time alone.
const instances = new Map();
for (const component of calendar.getAllSubcomponents("vevent")) {
  if (!component.hasProperty("recurrence-id")) continue;
  const uid = component.getFirstPropertyValue("uid");
  instances.set(uid, [...(instances.get(uid) ?? []), component]);
}
const lines = [];
for (const component of calendar.getAllSubcomponents("vevent")) {
  if (component.hasProperty("recurrence-id")) continue;
  const uid = component.getFirstPropertyValue("uid");
  const event = new ICAL.Event(component, { strictExceptions: true, exceptions: instances.get(uid) ?? [] });
  if (!event.isRecurring()) {
    const start = event.startDate.toJSDate().getTime();
    if (start >= from && start < to) lines.push(`${event.uid} ${start}`);
    continue;
  }
  lines.push(`recurring ${event.uid}`);
  const iterator = event.iterator();
  for (let next = iterator.next(), steps = 0; next && steps < 5000; next = iterator.next(), steps++) {
    // The iterator's wall times rise; an instance moved off one may not.
    if (next.toJSDate().getTime() >= to + 86_400_000) break;
    const start = event.getOccurrenceDetails(next).startDate.toJSDate().getTime();
    if (start >= from && start < to) lines.push(`${event.uid} ${start}`);
  }
}
console.log(lines.join("\n"));
