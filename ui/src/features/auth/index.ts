export { SignInScreen } from "./SignInScreen";
export { useSession } from "./useSession";
export { useSessionCheck } from "./useSessionCheck";
