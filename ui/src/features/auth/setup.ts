// The values a person enters when registering their own Microsoft app for Dupewise, and the check
// of the client ID they paste back. No React: the setup view and its tests use these.

// What Microsoft's app registration asks for, in the order of the steps.
export const REGISTRATION = {
  portal: "https://entra.microsoft.com/#view/Microsoft_AAD_RegisteredApps/ApplicationsListBlade",
  platform: "Mobile and desktop applications",
  redirectUri: "http://localhost",
  permissions: ["Files.ReadWrite.All", "User.Read", "offline_access"],
} as const;

export const NOT_A_GUID =
  "A client ID looks like 01234567-89ab-cdef-0123-456789abcdef (the Application (client) ID of the app).";

const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// True for a GUID in its 36-character form, spaces around it ignored (the core checks the same).
export function isGuid(text: string): boolean {
  return GUID.test(text.trim());
}

// Puts `text` on the clipboard: the Clipboard API where the page may use it, else a selected
// hidden field and the copy command. Resolves false when neither worked.
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  field.style.userSelect = "text";
  document.body.appendChild(field);
  field.select();
  let copied: boolean;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  field.remove();
  return copied;
}
