import { test } from "node:test";
import assert from "node:assert/strict";
import {
  SAME_SPOT_HINT,
  estimateHint,
  estimateLine,
  estimateTrip,
  floatScale,
  greatCircleKm,
  holdPosition,
  navigationLink,
  routeLine,
  suggestionsFrom,
  summarizeRoute,
} from "../../src/lib/place";

test("the floating scale follows the window within its bounds", () => {
  const cases: [number | undefined, number | undefined, number][] = [
    [2880, 1800, 1.35],
    [1000, 700, 0.85],
    [1440, 900, 1],
    [1600, 1000, 1.11],
    [undefined, undefined, 1],
  ];
  for (const [w, h, want] of cases) assert.equal(floatScale(w, h), want, `${w}x${h}`);
});

test("a window keeps 8 pixels inside the viewport", () => {
  const viewport = { width: 1280, height: 800 };
  const size = { width: 400, height: 300 };
  const cases: [{ x: number; y: number }, { x: number; y: number }][] = [
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 1200, y: 100 }, { x: 872, y: 100 }],
    [{ x: -50, y: 900 }, { x: 8, y: 492 }],
  ];
  for (const [at, want] of cases) assert.deepEqual(holdPosition(at, viewport, size), want, JSON.stringify(at));
  // Larger than the viewport: held at the top left margin.
  assert.deepEqual(holdPosition({ x: 300, y: 300 }, viewport, { width: 2000, height: 2000 }), { x: 8, y: 8 });
});

test("straight-line distance between two places", () => {
  const beijing = { lng: 116.4074, lat: 39.9042 };
  const shanghai = { lng: 121.4737, lat: 31.2304 };
  assert.ok(Math.abs(greatCircleKm(beijing, shanghai) - 1068) < 5);
  assert.equal(greatCircleKm(beijing, beijing), 0);
});

test("rail and air estimates", () => {
  assert.equal(estimateTrip("rail", 0.4), null);
  assert.equal(estimateTrip("air", 0.99), null);
  assert.deepEqual(estimateTrip("rail", 500), { km: 500, minutes: 160 });
  assert.deepEqual(estimateTrip("air", 500), { km: 500, minutes: 130 });
  assert.deepEqual(estimateTrip("rail", 1067.6), { km: 1068, minutes: 296 });
  assert.equal(estimateHint("rail", { km: 500, minutes: 160 }), "高铁约 160 分钟（直线 500 km，估算，不含班次）");
  assert.equal(estimateLine("air", { km: 500, minutes: 130 }), "飞机 约 130 分钟（直线 500 km · 估算）");
  assert.equal(SAME_SPOT_HINT, "起点和终点几乎在同一个点 —— 这段不需要火车/飞机");
});

test("route summaries round the distance to one decimal and the time to at least a minute", () => {
  assert.deepEqual(summarizeRoute("drive", 12_345, 59), { mode: "drive", km: 12.3, minutes: 1 });
  assert.deepEqual(summarizeRoute("walk", 800, 630), { mode: "walk", km: 0.8, minutes: 11 });
  assert.equal(routeLine(summarizeRoute("drive", 12_345, 59)), "驾车 约 12.3 km · 1 分钟");
  assert.equal(routeLine(summarizeRoute("walk", 3_000, 1_800)), "步行 约 3.0 km · 30 分钟");
});

test("navigation and marker links", () => {
  const pin = { lng: 116.397, lat: 39.908 };
  assert.equal(
    navigationLink({ lng: 116.3, lat: 39.9 }, pin, "天安门 & 广场"),
    "https://uri.amap.com/navigation?from=116.3,39.9,我的位置&to=116.397,39.908,%E5%A4%A9%E5%AE%89%E9%97%A8%20%26%20%E5%B9%BF%E5%9C%BA&mode=car",
  );
  assert.equal(
    navigationLink(null, pin, " "),
    "https://uri.amap.com/marker?position=116.397,39.908&name=%E7%9B%AE%E7%9A%84%E5%9C%B0",
  );
});

test("suggestions keep the tips with a location, at most six", () => {
  const tip = (i: number, location: unknown) => ({ id: "t" + i, name: "点" + i, district: "区", address: "路", location });
  const tips = [tip(0, null), tip(1, { lng: 1, lat: 2 }), tip(2, "116,39"), ...Array.from({ length: 8 }, (_, i) => tip(i + 3, { lng: i, lat: i }))];
  const got = suggestionsFrom(tips);
  assert.equal(got.length, 6);
  assert.deepEqual(got[0], { id: "t1", name: "点1", district: "区", address: "路", lng: 1, lat: 2 });
  assert.deepEqual(suggestionsFrom(undefined), []);
});
