export { DashboardScreen } from "./DashboardScreen";
export { storedResultMark } from "./lastScan";
export { SessionExpiredDialog } from "./SessionExpiredDialog";
export { useLastScan } from "./useLastScan";
