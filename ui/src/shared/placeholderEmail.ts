// The e-mail address the core reports for an account that has neither a mail address nor a
// sign-in name. The dashboard compares the account's address with it; the core's build setting
// holds the same text (a C++ test reads this file).
export const PLACEHOLDER_EMAIL = "unknown@dupewise.invalid";
