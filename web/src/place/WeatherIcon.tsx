// Line drawings of the weather kinds in a 24 by 24 box.
import { weatherKind, type WeatherKind } from "../lib/weather";

const SUN = "#E8A33D";
const WATER = "#4C8FD1";
const CLOUD = "M7 18h10a4 4 0 0 0 0-8 5.5 5.5 0 0 0-10.6 1.5A3.3 3.3 0 0 0 7 18z";
const SMALL_CLOUD = "M8 20h9a3.5 3.5 0 0 0 0-7 4.8 4.8 0 0 0-9.2 1.3A2.9 2.9 0 0 0 8 20z";

function rays() {
  return Array.from({ length: 8 }, (_, i) => {
    const a = (i * Math.PI) / 4;
    const p = (r: number) => [12 + r * Math.cos(a), 12 + r * Math.sin(a)].map((n) => n.toFixed(2));
    const [x1, y1] = p(6.5);
    const [x2, y2] = p(9.5);
    return <line key={i} x1={x1} y1={y1} x2={x2} y2={y2} stroke={SUN} />;
  });
}

function drawing(kind: WeatherKind) {
  const cloud = <path d={CLOUD} />;
  switch (kind) {
    case "sun":
      return (
        <>
          <circle cx="12" cy="12" r="4" stroke={SUN} />
          {rays()}
        </>
      );
    case "partly":
      return (
        <>
          <circle cx="9" cy="9" r="3.5" stroke={SUN} />
          <path d={SMALL_CLOUD} />
        </>
      );
    case "cloudy":
      return <path d="M6 19h12a5 5 0 0 0 0-10 6.5 6.5 0 0 0-12.4 2A4 4 0 0 0 6 19z" />;
    case "rain":
      return (
        <>
          {cloud}
          {[8, 12, 16].map((x) => (
            <line key={x} x1={x} y1="20" x2={x - 1} y2="23" stroke={WATER} />
          ))}
        </>
      );
    case "thunder":
      return (
        <>
          {cloud}
          <path d="M12 18l-2 3h3l-2 3" stroke={SUN} />
        </>
      );
    case "snow":
      return (
        <>
          {cloud}
          {[8, 12, 16].map((x) => (
            <circle key={x} cx={x} cy="21.5" r="0.8" fill={WATER} stroke={WATER} />
          ))}
        </>
      );
    case "fog":
      return (
        <>
          {[8, 12, 16].map((y) => (
            <line key={y} x1="4" y1={y} x2="20" y2={y} />
          ))}
        </>
      );
    case "wind":
      return (
        <>
          <path d="M3 9h11a3 3 0 1 0-3-3" />
          <path d="M3 15h15a3 3 0 1 1-3 3" />
        </>
      );
  }
}

export function WeatherIcon({ icon, size }: { icon: unknown; size: number }) {
  const kind = weatherKind(icon);
  return (
    <svg
      class="weather-icon"
      data-kind={kind}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {drawing(kind)}
    </svg>
  );
}
