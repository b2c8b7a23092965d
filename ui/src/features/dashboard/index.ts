export { DashboardScreen } from "./DashboardScreen";
export { SessionExpiredDialog } from "./SessionExpiredDialog";
