import { useCallback, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";

export interface ContentSettingsState {
  // Whether removals trust a quickXorHash match without a check; null until the core has said.
  trustQuickXor: boolean | null;
  saving: boolean;
  // The core's failure of the last read or change, or null.
  failure: string | null;
  setTrustQuickXor: (value: boolean) => Promise<void>;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The core's content settings, read once and changed through the core, which holds them for every
// front end.
export function useContentSettings(): ContentSettingsState {
  const [trustQuickXor, setTrust] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_content_settings").then(
      (settings) => live && setTrust(settings.trust_quick_xor),
      (error: unknown) => live && setFailure(failureText(error)),
    );
    return () => {
      live = false;
    };
  }, []);

  const setTrustQuickXor = useCallback(async (value: boolean) => {
    setSaving(true);
    setFailure(null);
    try {
      const settings = await invoke("set_content_settings", { trustQuickXor: value });
      setTrust(settings.trust_quick_xor);
    } catch (error) {
      setFailure(failureText(error));
    } finally {
      setSaving(false);
    }
  }, []);

  return { trustQuickXor, saving, failure, setTrustQuickXor };
}
