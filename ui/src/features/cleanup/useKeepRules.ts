import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_KEEP_RULES, parseKeepRules, withPreferredFolders, type KeepRules } from "./keepRules";

// Where the page keeps the rules between runs.
export const KEEP_RULES_KEY = "dupewise_keep_rules";

export function loadKeepRules(storage: Storage | null): KeepRules {
  try {
    const text = storage?.getItem(KEEP_RULES_KEY);
    return text ? parseKeepRules(JSON.parse(text)) : DEFAULT_KEEP_RULES;
  } catch (error) {
    console.warn("Keep rules could not be read; using First found:", error);
    return DEFAULT_KEEP_RULES;
  }
}

export function saveKeepRules(storage: Storage | null, rules: KeepRules): void {
  try {
    storage?.setItem(KEEP_RULES_KEY, JSON.stringify(rules));
  } catch (error) {
    console.warn("Keep rules could not be saved:", error);
  }
}

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface KeepRulesState {
  rules: KeepRules;
  setRules: (rules: KeepRules) => void;
  // Adds folders to "Keep files in these folders" (that rule first when it was not used).
  preferFolders: (folders: readonly string[]) => void;
}

// The keep rules as state of the page's root, read at start and saved on every change.
export function useKeepRules(storage: Storage | null = pageStorage()): KeepRulesState {
  const [rules, setRules] = useState<KeepRules>(() => loadKeepRules(storage));
  const store = useRef(storage);
  const loaded = useRef(rules);
  useEffect(() => {
    if (rules !== loaded.current) saveKeepRules(store.current, rules);
  }, [rules]);
  const preferFolders = useCallback(
    (folders: readonly string[]) => setRules((current) => withPreferredFolders(current, folders)),
    [],
  );
  return { rules, setRules, preferFolders };
}
