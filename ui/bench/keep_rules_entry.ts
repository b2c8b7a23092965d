// The keep rules and the selection as the page runs them, for bench/keep_rules.mjs.
export { keepPlan } from "@/features/cleanup/keepRules";
export { selectionOf, selectionTotals } from "@/features/cleanup/selection";
