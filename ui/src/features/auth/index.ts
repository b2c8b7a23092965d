export { SignInScreen } from "./SignInScreen";
export { useSession } from "./useSession";
