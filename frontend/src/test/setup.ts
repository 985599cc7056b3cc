import { beforeAll } from "vitest";
import { loadAllScreens } from "../app/sections";
import { configure } from "@testing-library/react";

// Every test renders and acts as React's own tests do.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Tests wait for what the user would see. On a machine busy with parallel
// builds a render can take far longer than the default second, and a wait
// that gives up early fails a sound page.
configure({ asyncUtilTimeout: 15_000 });

// The screens the page fetches as scripts of their own are at hand in every
// test, as they are in the window once shown: a test that renders or chooses
// one sees it at once.
beforeAll(async () => {
  await loadAllScreens();
});
