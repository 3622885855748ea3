import { test } from "node:test";
import assert from "node:assert/strict";
import {
  NO_PLACE_MESSAGE,
  clockOf,
  curvePoints,
  dayCellLabel,
  dayTitle,
  hourRows,
  hourTitle,
  kindLabel,
  renameCities,
  todayRowLabel,
  weatherKind,
  weatherPlace,
  wearAdvice,
  windScaleOf,
} from "../../src/lib/weather";
import { DEFAULT_WEATHER_CITIES } from "../../src/lib/storage";

test("icon codes map to kinds", () => {
  const cases: [unknown, string, string][] = [
    ["100", "sun", "晴"],
    ["101", "partly", "少云"],
    ["103", "partly", "少云"],
    ["104", "cloudy", "多云或阴"],
    ["302", "thunder", "雷阵雨"],
    ["303", "thunder", "雷阵雨"],
    ["305", "rain", "雨"],
    ["399", "rain", "雨"],
    ["400", "snow", "雪"],
    ["515", "fog", "雾霾"],
    ["516", "cloudy", "多云或阴"],
    ["900", "wind", "大风"],
    ["999", "cloudy", "多云或阴"],
    ["abc", "cloudy", "多云或阴"],
    [undefined, "cloudy", "多云或阴"],
    [100, "sun", "晴"],
  ];
  for (const [icon, kind, label] of cases) {
    const got = weatherKind(icon);
    assert.equal(got, kind, String(icon));
    assert.equal(kindLabel(got), label);
  }
});

test("clothing advice and tips follow the feeling temperature, wind and rain", () => {
  const cases: [Record<string, unknown>, string, string][] = [
    [{ feelsLike: 30, temp: 10 }, "短袖短裤，注意防暑补水", ""],
    [{ feelsLike: 29.9 }, "薄短袖，注意防晒", ""],
    [{ temp: 22 }, "短袖或薄长袖都行", ""],
    [{ feelsLike: 18 }, "长袖衬衫、薄外套", ""],
    [{ feelsLike: 13 }, "夹克或风衣", ""],
    [{ feelsLike: 8 }, "毛衣加外套", ""],
    [{ feelsLike: 3 }, "厚外套 / 棉服", "注意保暖"],
    [{ feelsLike: -5 }, "羽绒服", "注意保暖"],
    [{ feelsLike: -5.1 }, "厚羽绒服 + 帽子手套", "注意保暖"],
    [{ feelsLike: null, temp: 20 }, "长袖衬衫、薄外套", ""],
    [{ feelsLike: 15, windScale: "3-4" }, "夹克或风衣", "有点风，外套别太薄"],
    [{ feelsLike: 15, windScale: "6" }, "夹克或风衣", "风大，注意防风"],
    [{ feelsLike: 15, precip: 0, text: "小雨" }, "夹克或风衣", "带伞"],
    [{ feelsLike: 15, precip: 0.2, text: "阴" }, "夹克或风衣", "带伞"],
    [{ feelsLike: 0, windScale: "7", text: "雷阵雨" }, "羽绒服", "风大，注意防风 · 带伞 · 注意保暖"],
  ];
  for (const [w, advice, tips] of cases) assert.deepEqual(wearAdvice(w), { advice, tips }, JSON.stringify(w));
});

test("the wind scale is the last whole number of its text", () => {
  const cases: [string | undefined, number][] = [["3-4", 4], ["6", 6], ["", 0], [undefined, 0], ["微风", 0], ["1-3级", 3]];
  for (const [text, want] of cases) assert.equal(windScaleOf(text), want, String(text));
});

test("the temperature curve spans a 100 by 44 box", () => {
  assert.equal(curvePoints([5]), "");
  assert.equal(curvePoints([0, 10]), "0.00,36.00 100.00,8.00");
  assert.equal(curvePoints([3, 3, 3]), "0.00,36.00 50.00,36.00 100.00,36.00");
  assert.equal(curvePoints([1, 1.5]), "0.00,36.00 100.00,22.00");
});

test("times, day labels and titles", () => {
  assert.equal(clockOf("2026-12-15T13:00+08:00"), "13:00");
  assert.equal(clockOf("13:00"), null);
  assert.equal(todayRowLabel("2026-12-15T12:00+08:00"), "今天 · 12-15 周二");
  assert.equal(todayRowLabel(""), "今天");
  assert.deepEqual(dayCellLabel(0, "2026-12-15"), { day: "今天", weekday: "周二" });
  assert.deepEqual(dayCellLabel(1, "2026-12-16"), { day: "明天", weekday: "周三" });
  assert.deepEqual(dayCellLabel(2, "2026-01-07"), { day: "1/7", weekday: "周三" });
  assert.equal(hourTitle({ text: "晴", pop: 20 }), "晴 · 降水概率 20%");
  assert.equal(hourTitle({ text: "晴", pop: null }), "晴");
  assert.equal(dayTitle({ text: "晴", windDir: "北风", windScale: "1-3" }), "晴 · 北风 1-3 级");
  const hours = Array.from({ length: 26 }, (_, i) => ({ temp: i }));
  const [first, second] = hourRows(hours);
  assert.deepEqual([first.length, second.length, second[0]!.temp], [12, 12, 12]);
});

test("the weather's place: the selected city, else the task's coordinates", () => {
  const cities = DEFAULT_WEATHER_CITIES.map((c) => ({ ...c }));
  assert.deepEqual(weatherPlace(cities, "上海", { lng: 1, lat: 2 }), { lng: 121.4737, lat: 31.2304 });
  assert.deepEqual(weatherPlace(cities, "深圳", { lng: 1, lat: 2 }), { lng: 1, lat: 2 });
  assert.deepEqual(weatherPlace(cities, null, { lng: 1, lat: 2 }), { lng: 1, lat: 2 });
  assert.equal(weatherPlace(cities, null, { lng: null, lat: 2 }), null);
  assert.equal(NO_PLACE_MESSAGE, '这条活动还没有地点 —— 天气是查"哪儿"的天气，先定个地点');
});

test("renaming cities looks up only the changed names", async () => {
  const cities = DEFAULT_WEATHER_CITIES.map((c) => ({ ...c }));
  const asked: string[] = [];
  const lookup = async (name: string) => {
    asked.push(name);
    return { lng: 114.06, lat: 22.54 };
  };
  const next = await renameCities(cities, ["北京", " 深圳 ", "广州"], lookup);
  assert.deepEqual(asked, ["深圳"]);
  assert.deepEqual(next[1], { name: "深圳", lng: 114.06, lat: 22.54 });
  assert.deepEqual(next[0], cities[0]);
  await assert.rejects(renameCities(cities, ["北京", "  ", "广州"], lookup), /城市名不能为空/);
  assert.deepEqual(asked, ["深圳"], "a blank name asks nothing");
  await assert.rejects(
    renameCities(cities, ["天津", "上海", "广州"], async () => {
      throw new Error("高德找不到「天津」这个城市");
    }),
    /高德找不到/,
  );
});
