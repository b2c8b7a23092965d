export { useTheme, type ThemeValue } from "./context";
export { ThemeProvider } from "./ThemeProvider";
