import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/AppRoot";
import { installRelayTransport } from "./lib/bridge";
import "./index.css";

installRelayTransport();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
