// Counts as a person writes them: thousands separated by commas ("9,215"), and the noun in the
// singular for exactly one ("1 group", "2 groups").

const grouping = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

export function formatCount(n: number): string {
  return grouping.format(n);
}

// `count(1, "file")` is "1 file", `count(9215, "file")` is "9,215 files"; an irregular plural is
// given as the third argument.
export function count(n: number, singular: string, plural = `${singular}s`): string {
  return `${formatCount(n)} ${n === 1 ? singular : plural}`;
}
