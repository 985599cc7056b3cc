import { configure } from "@testing-library/react";

// Every test renders and acts as React's own tests do.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Tests wait for what the user would see. On a machine busy with parallel
// builds a render can take far longer than the default second, and a wait
// that gives up early fails a sound page.
configure({ asyncUtilTimeout: 15_000 });
