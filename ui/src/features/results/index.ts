export { ResultsScreen, type ResultsScreenProps, type ResultsView } from "./ResultsScreen";
export type { KeepMark, KindOf } from "./view";
