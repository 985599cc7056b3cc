import type { ReactNode } from "react";

interface IconProps {
  size?: number;
  className?: string;
}

// Line icons on a 24 by 24 box, stroked in the text colour; they are
// decoration, so assistive technology skips them.
function lineIcon(defaultSize: number, stroke: number, shape: ReactNode) {
  return function Icon({ size = defaultSize, className }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={stroke}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        className={className}
      >
        {shape}
      </svg>
    );
  };
}

export const PowerIcon = lineIcon(
  15,
  1.9,
  <>
    <path d="M12 3v8" />
    <path d="M7.1 6.6a7.5 7.5 0 1 0 9.8 0" />
  </>,
);
export const SpacesIcon = lineIcon(
  15,
  1.9,
  <>
    <circle cx="12" cy="12" r="8.6" />
    <path d="M3.6 14q2.8-2 5.6 0t5.6 0 5.6 0" />
  </>,
);
export const SettingsIcon = lineIcon(
  15,
  1.9,
  <>
    <circle cx="12" cy="12" r="3.1" />
    <circle cx="12" cy="12" r="6.9" />
    <path d="M12 2v2.2M12 19.8V22M2 12h2.2M19.8 12H22M4.9 4.9l1.6 1.6M17.5 17.5l1.6 1.6M4.9 19.1l1.6-1.6M17.5 6.5l1.6-1.6" />
  </>,
);
export const PlusIcon = lineIcon(18, 2, <path d="M12 5v14M5 12h14" />);
export const CrossIcon = lineIcon(16, 2, <path d="M6 6l12 12M18 6L6 18" />);
export const TrashIcon = lineIcon(
  16,
  1.8,
  <path d="M4 7h16M9 7V4.5h6V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5" />,
);
export const SwapIcon = lineIcon(16, 2, <path d="M4 8h14l-3.5-3.5M20 16H6l3.5 3.5" />);
export const ChevronDownIcon = lineIcon(14, 2.2, <path d="M6 9.5l6 6 6-6" />);
export const ChevronRightIcon = lineIcon(16, 2, <path d="M9.5 6l6 6-6 6" />);
export const ChevronLeftIcon = lineIcon(16, 2, <path d="M14.5 6l-6 6 6 6" />);
export const ClockIcon = lineIcon(
  16,
  2,
  <>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 7.5V12l3 2" />
  </>,
);
export const PersonIcon = lineIcon(
  21,
  1.7,
  <>
    <circle cx="12" cy="8.5" r="3.8" />
    <path d="M4.5 20.5a7.5 7.5 0 0 1 15 0" />
  </>,
);
export const ExternalIcon = lineIcon(16, 2, <path d="M8 16L17 7M9.5 7H17v7.5" />);
export const CheckIcon = lineIcon(16, 2.2, <path d="M5 12.5l4.5 4.5L19 7.5" />);
export const MinusIcon = lineIcon(
  16,
  1.8,
  <>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M8 12h8" />
  </>,
);
export const WrenchIcon = lineIcon(
  20,
  1.7,
  <path d="M14.5 4.5a4 4 0 0 0-5 5L3.8 15.2a1.8 1.8 0 0 0 2.5 2.5L12 12a4 4 0 0 0 5-5l-2.3 2.3-2-.5-.5-2zM15 14.5l4.5 4.5M17.5 12.5l3 3-2 2-3-3" />,
);
export const ChartIcon = lineIcon(20, 1.7, <path d="M4 20h16M7 16.5V11M12 16.5V6M17 16.5v-7" />);
export const BoxIcon = lineIcon(
  20,
  1.7,
  <path d="M3.5 7.5L12 3.5l8.5 4v9L12 20.5l-8.5-4zM3.5 7.5L12 11.5l8.5-4M12 11.5v9M7.8 5.5l8.5 4" />,
);
export const FerryIcon = lineIcon(
  20,
  1.7,
  <path d="M5 15l-1.5-4h17L19 15M7 11V8h10v3M10 8V5.5h4V8M2.5 19q2.4-1.6 4.8 0t4.7 0 4.7 0 4.8 0" />,
);
export const GaugeIcon = lineIcon(
  20,
  1.7,
  <>
    <path d="M4 17a8.5 8.5 0 1 1 16 0" />
    <path d="M12 14l4-5" />
    <circle cx="12" cy="14.5" r="1.3" />
  </>,
);
export const ShieldIcon = lineIcon(
  20,
  1.7,
  <path d="M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5-4.3-1.5-7.5-5-7.5-9.5V6zM8.5 12l2.5 2.5 4.5-5" />,
);
export const BoltIcon = lineIcon(20, 1.7, <path d="M13 2.5L5 13.5h6l-1 8 8-11h-6z" />);

// The sight glass in small, filled rather than stroked.
export function GlassMark({ size = 16 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="9.2" fill="none" stroke="var(--fg)" strokeWidth="2.4" />
      <path d="M4.6 13.4q3.7-1.7 7.4 0t7.4 0A7.5 7.5 0 0 1 4.6 13.4z" fill="var(--signal)" />
    </svg>
  );
}

export function AppGlass({ size = 26 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="10.6" fill="var(--flange)" />
      <circle cx="12" cy="12" r="6.6" fill="var(--glass-lo)" />
      <path d="M5.5 13.2q3.2-1.4 6.5 0t6.5 0A6.6 6.6 0 0 1 5.5 13.2z" fill="var(--signal)" />
    </svg>
  );
}
