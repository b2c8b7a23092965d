import { isAuthFailure } from "@/lib/bridge";

const failureText = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

// Whether the sign-in still works, asked when a scan ended in a way an expired sign-in explains.
// `probe` sends one drive command with a token; an authorization failure is given one renewal, and
// the sign-in counts as lost only when the renewal gives nothing or its token is refused too. Any
// other failure (the network, the service) says nothing about the sign-in: it counts as working.
export async function sessionStillWorks(
  token: string,
  probe: (token: string) => Promise<unknown>,
  renew: () => Promise<string | null>,
): Promise<boolean> {
  const works = async (candidate: string) => {
    try {
      await probe(candidate);
      return true;
    } catch (failure) {
      return !isAuthFailure(failureText(failure));
    }
  };
  if (await works(token)) return true;
  const fresh = await renew();
  return fresh !== null && fresh !== token && (await works(fresh));
}
