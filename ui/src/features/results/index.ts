export { ResultsScreen, type ResultsScreenProps, type ResultsView } from "./ResultsScreen";
export type { KindOf } from "./view";
