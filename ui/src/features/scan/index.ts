export { dropFiles, mergePending, putBack, type Pending, type Placement } from "./merge";
export { createScanner, MERGE_INTERVAL_MS, type ScanMode, type Scanner, type ScanState } from "./scanner";
export { useScanner } from "./useScanner";
export { applyContentChecked, isProven, NO_PROOF, partId, type ContentProof, type GroupProof } from "./proof";
