import { useEffect, useMemo, useState, type ReactNode } from "react";
import { ThemeContext } from "./context";

// Light at every start; the choice is not stored. While dark, the document's root element has the
// class "dark", on which every style's dark variant is keyed.
export function ThemeProvider({ children }: { children: ReactNode }) {
  const [isDarkMode, setDarkMode] = useState(false);
  useEffect(() => {
    document.documentElement.classList.toggle("dark", isDarkMode);
  }, [isDarkMode]);
  const value = useMemo(() => ({ isDarkMode, toggleDarkMode: () => setDarkMode((dark) => !dark) }), [isDarkMode]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
