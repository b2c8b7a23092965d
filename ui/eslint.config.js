import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import reactRefresh from "eslint-plugin-react-refresh";
import globals from "globals";
import tseslint from "typescript-eslint";

// Imports go one way: app -> features -> shared (components, lib). A feature never reaches into
// another feature, and shared code imports no feature and not the app.
const features = ["auth", "dashboard", "folders", "scan", "results", "cleanup", "preview", "history"];
const noAppOrFeatures = {
  group: ["@/app", "@/app/*", "@/features", "@/features/*", "**/app/*", "**/features/*"],
  message: "Shared code (components, lib) must not import the app or a feature.",
};

export default tseslint.config(
  { ignores: ["dist", "node_modules", "test-results", "playwright-report"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "react-refresh": reactRefresh },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "react-refresh/only-export-components": ["error", { allowConstantExport: true }],
    },
  },
  {
    files: ["src/components/**", "src/lib/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [noAppOrFeatures] }] },
  },
  ...features.map((feature) => ({
    files: [`src/features/${feature}/**`],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["@/app", "@/app/*", ...features.filter((f) => f !== feature).map((f) => `@/features/${f}*`)],
              message: "A feature imports only itself and shared code (components, lib).",
            },
            {
              group: ["../*"],
              message: "Leave a feature's folder through @/components or @/lib, not a relative path.",
            },
          ],
        },
      ],
    },
  })),
  {
    files: ["src/**/*.test.{ts,tsx}", "e2e/**", "preview/**", "bench/**"],
    rules: { "react-refresh/only-export-components": "off" },
  },
);
