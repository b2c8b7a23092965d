import { PLACEHOLDER_EMAIL } from "@/shared/placeholderEmail";

// Settings the page holds. The product's web addresses are placeholders under a reserved example
// domain until the real pages exist; the e-mail address is the core's stand-in for an account that
// has neither a mail address nor a sign-in name (the core's build setting holds the same text).
export const settings = {
  productName: "Dupewise",
  productToolName: "Dupewise Tool",
  productVersion: "1.2.0",
  makerName: "Corvane",
  makerTagline: "Tools that keep your cloud storage lean, tidy and yours.",
  productPageUrl: "https://dupewise.example.com/",
  onlineGuideUrl: "https://dupewise.example.com/guide",
  makerBlogUrl: "https://corvane.example.com/blog",
  makerWebsiteUrl: "https://corvane.example.com/",
  supportEmail: "support@corvane.example.com",
  // The online document viewer that shows Office files in the preview (its "/viewer" page).
  documentViewerHost: "https://docs.google.com",
  placeholderEmail: PLACEHOLDER_EMAIL,
} as const;
