import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { couldNot } from "../bridge";
import type { Api } from "../api";
import type { SpaceRef } from "../types";
import type { SignInAnswer } from "./records";

export interface SignInState {
  step: "email" | "code";
  email: string;
  message: string;
  refusal: string;
  problem: string | null;
  retryAfterSeconds: number;
  nextCodeAt: number | null;
  newCode: boolean;
  busy: boolean;
  ended: { message: string; endedAt: string } | null;
}

export const freshSignIn: SignInState = {
  step: "email",
  email: "",
  message: "",
  refusal: "",
  problem: null,
  retryAfterSeconds: 0,
  nextCodeAt: null,
  newCode: false,
  busy: false,
  ended: null,
};

const samePassed = new Set(["refused", "wait", "startAgain", "oldPortal", "notFound", "notConnected", "update"]);

export function signInProblem(outcome: string, step: "email" | "code"): string | null {
  if (outcome === "sent" || outcome === "done") return null;
  if (outcome === "invalid") return step === "email" ? "invalidEmail" : "invalidCode";
  return samePassed.has(outcome) ? outcome : "unreachable";
}

function timeOf(text: string | null | undefined): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
}

// The e-mail-then-code sign-in of one space. Answers that come back after the
// page holding it has gone, or for another space, are dropped.
export function useSpaceSignIn(api: Api, target: SpaceRef, onDone: () => void) {
  const [signIn, setSignIn] = useState<SignInState>(freshSignIn);
  const doneRef = useRef(onDone);
  useLayoutEffect(() => {
    doneRef.current = onDone;
  });
  const generation = useRef(0);
  const targetKey = `${target.profileId} ${target.host}/${target.slug}`;
  // Another space starts afresh, and what its predecessor still awaits is
  // dropped.
  const [shownKey, setShownKey] = useState(targetKey);
  if (shownKey !== targetKey) {
    setShownKey(targetKey);
    setSignIn(freshSignIn);
  }
  useEffect(() => {
    const counter = generation;
    return () => {
      counter.current++;
    };
  }, [targetKey]);

  const ended = useCallback((answer: SignInAnswer) => {
    setSignIn((s) => ({
      ...freshSignIn,
      email: s.email,
      ended: { message: answer.message ?? "", endedAt: answer.endedAt ?? "" },
    }));
    doneRef.current();
  }, []);

  const sendEmail = useCallback(
    (email: string) => {
      const mine = generation.current;
      const trimmed = email.trim();
      setSignIn((s) => ({ ...s, busy: true, problem: null }));
      api.Spaces.SignIn(target, trimmed).then(
        (answer) => {
          if (generation.current !== mine) return;
          if (answer.outcome === "accessEnded") return ended(answer);
          if (answer.outcome === "sent") {
            setSignIn({
              ...freshSignIn,
              step: "code",
              email: trimmed,
              message: answer.message ?? "",
              nextCodeAt: timeOf(answer.nextCodeAt),
            });
            return;
          }
          setSignIn((s) => ({
            ...s,
            busy: false,
            email: trimmed,
            refusal: answer.message ?? "",
            problem: signInProblem(answer.outcome, "email"),
            retryAfterSeconds: answer.retryAfterSeconds ?? 0,
          }));
        },
        (error: unknown) => {
          if (generation.current !== mine) return;
          couldNot("sign in to the space", error);
          setSignIn((s) => ({ ...s, busy: false, problem: "unreachable" }));
        },
      );
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [api, targetKey, ended],
  );

  const sendCode = useCallback(
    (code: string) => {
      const mine = generation.current;
      setSignIn((s) => ({ ...s, busy: true, problem: null }));
      api.Spaces.SignInCode(target, code).then(
        (answer) => {
          if (generation.current !== mine) return;
          if (answer.outcome === "accessEnded") return ended(answer);
          if (answer.outcome === "done") {
            setSignIn((s) => ({ ...freshSignIn, email: s.email }));
            doneRef.current();
            return;
          }
          setSignIn((s) => ({
            ...s,
            busy: false,
            step: answer.outcome === "startAgain" ? "email" : "code",
            refusal: answer.message ?? "",
            problem: signInProblem(answer.outcome, "code"),
            retryAfterSeconds: answer.retryAfterSeconds ?? 0,
            newCode: answer.newCode ?? false,
          }));
        },
        (error: unknown) => {
          if (generation.current !== mine) return;
          couldNot("send the sign-in code", error);
          setSignIn((s) => ({ ...s, busy: false, problem: "unreachable" }));
        },
      );
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [api, targetKey, ended],
  );

  const restart = useCallback(() => {
    generation.current++;
    setSignIn((s) => ({ ...freshSignIn, email: s.email }));
  }, []);

  return { signIn, sendEmail, sendCode, restart };
}
