import { render } from "preact";
import "./styles/app.css";
import { bookingToken } from "./lib/host";
import { BookingPage } from "./app/BookingPage";
import { CalendarApp } from "./app/CalendarApp";
import { getTheme } from "./lib/storage";
import { applyTheme } from "./lib/theme";

const EDITABLE = 'input, textarea, [contenteditable="true"], [contenteditable=""]';

function insideEditable(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(EDITABLE) !== null;
}

// Text selection stays inside editable fields: dragging over the calendar
// must not paint selections over it.
document.addEventListener("selectstart", (e) => {
  if (!insideEditable(e.target)) e.preventDefault();
});
document.addEventListener(
  "pointerdown",
  () => {
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed && !insideEditable(document.activeElement)) selection.removeAllRanges();
  },
  true,
);

const root = document.getElementById("root");
if (!root) throw new Error("#root 不存在");

applyTheme(getTheme());
const token = bookingToken(location.pathname);
render(token ? <BookingPage token={token} /> : <CalendarApp />, root);
