import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fakebridge";
import { Clock, mount, setHidden } from "../test/mount";
import { useClock } from "../ui/live";

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
  document.body.innerHTML = "";
});

describe("useClock", () => {
  it("renews every period while the page is visible, stops while hidden and reads at once on return", async () => {
    vi.useFakeTimers();
    const clock = new Clock();
    const seen: number[] = [];
    function Probe() {
      seen.push(useClock(clock.now, 1000));
      return null;
    }
    const m = await mount(new FakeBridge(), <Probe />);
    const last = () => seen[seen.length - 1];
    clock.time += 1000;
    await act(async () => vi.advanceTimersByTime(1000));
    expect(last()).toBe(clock.time);
    await setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    clock.time += 60_000;
    await setHidden(false);
    expect(last()).toBe(clock.time);
    expect(vi.getTimerCount()).toBe(1);
    m.unmount();
  });
});
