// Keyboard focus: `useModalFocus` keeps it inside an open dialog; `focusableIn`, `cycledIndex` and
// `arrowIndex` are the plain rules behind it and behind arrow-key moves between tiles and rows.
export { arrowIndex, cycledIndex, focusableIn } from "./focusable";
export { useModalFocus } from "./useModalFocus";
