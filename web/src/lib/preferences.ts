// The stored preferences as one source each: read from storage once, when
// first asked, written back whole on every change, and every reader told of
// the change, so a setting edited in one place shows everywhere at once.
import { useEffect, useState } from "preact/hooks";
import {
  getCalViewPrefs,
  getHiddenMembers,
  getMeetingWindowHours,
  getNotifyPrefs,
  getTheme,
  setCalViewPrefs,
  setHiddenMembers,
  setMeetingWindowHours,
  setNotifyPrefs,
  setTheme,
  type CalViewPrefs,
  type NotifyPrefs,
  type ThemeChoice,
} from "./storage";

export interface Preference<T> {
  get(): T;
  set(value: T): void;
  subscribe(reader: (value: T) => void): () => void;
}

export function preference<T>(read: () => T, write: (value: T) => void): Preference<T> {
  let loaded = false;
  let value: T;
  const readers = new Set<(value: T) => void>();
  const get = () => {
    if (!loaded) {
      value = read();
      loaded = true;
    }
    return value;
  };
  return {
    get,
    set(next) {
      value = next;
      loaded = true;
      write(next);
      for (const reader of [...readers]) reader(next);
    },
    subscribe(reader) {
      readers.add(reader);
      return () => readers.delete(reader);
    },
  };
}

export const themePreference = preference<ThemeChoice>(getTheme, setTheme);
export const viewPreference = preference<CalViewPrefs>(getCalViewPrefs, setCalViewPrefs);
export const notifyPreference = preference<NotifyPrefs>(getNotifyPrefs, setNotifyPrefs);
export const meetingWindowPreference = preference<number>(getMeetingWindowHours, setMeetingWindowHours);
export const hiddenMembersPreference = preference<string[]>(getHiddenMembers, setHiddenMembers);

// The current value, re-rendering the caller on every change.
export function usePreference<T>(pref: Preference<T>): [T, (value: T) => void] {
  const [value, setValue] = useState(pref.get);
  useEffect(() => {
    setValue(pref.get());
    return pref.subscribe((next) => setValue(() => next));
  }, [pref]);
  return [value, pref.set];
}
