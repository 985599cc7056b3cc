import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import type { TimeLeft } from "./describe";

// A time-left form in words of the current language.
export function useTimeLeftText(): (left: TimeLeft) => string {
  const { t } = useTranslation();
  return useCallback(
    (left: TimeLeft) => {
      switch (left.form) {
        case "hours":
          return t("duration.hours", { hours: left.hours });
        case "hoursMinutes":
          return t("duration.hoursMinutes", { hours: left.hours, minutes: left.minutes });
        case "minutes":
          return t("duration.minutes", { minutes: left.minutes });
        case "underMinute":
          return t("duration.underMinute");
      }
    },
    [t],
  );
}
