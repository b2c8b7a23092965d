// Runs inside the test page's frames: tries the bridge in every way a frame could.
const where = window.origin === "null" ? "sandboxed" : location.host;
console.log("FRAME " + where + " bridge " + typeof window.__DUPEWISE__);
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dupewise;
if (handler) {
  handler.postMessage({ token: "0123456789abcdef0123456789abcdef", cmd: "get_app_info", args: {} }).then(
    () => console.log("FRAME " + where + " accepted"),
    (e) => console.log("FRAME " + where + " refused: " + e.message),
  );
}
if (where === "sandboxed") {
  try {
    window.top.__DUPEWISE__.invoke("get_app_info", {});
    console.log("FRAME " + where + " reached the top bridge");
  } catch (e) {
    console.log("FRAME " + where + " top bridge blocked: " + e.name);
  }
}
