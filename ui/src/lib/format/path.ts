// Paths as people read them. Graph writes a parent folder's path percent-encoded
// ("/drive/root:/Photos/Holiday%202023"); the core appends the item's own name as it is. The
// folder part is decoded here; the name is never decoded, since "100%25.txt" may be its real name.

const HEX = /^[0-9A-Fa-f]{2}$/;
const strict = new TextDecoder("utf-8", { fatal: true });

// How many bytes a UTF-8 sequence has from its first byte; 0 for a byte that cannot start one.
function sequenceLength(lead: number): number {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Decodes one run of "%XX" triples: each well-formed UTF-8 sequence becomes its character, every
// byte of an ill-formed one stays as the "%XX" it came as.
function decodeRun(bytes: number[], texts: string[]): string {
  let out = "";
  let at = 0;
  while (at < bytes.length) {
    const length = sequenceLength(bytes[at]!);
    if (length > 0 && at + length <= bytes.length) {
      try {
        out += strict.decode(new Uint8Array(bytes.slice(at, at + length)));
        at += length;
        continue;
      } catch {
        // Ill-formed (overlong, a surrogate, a bad continuation byte): kept as it came.
      }
    }
    out += texts[at];
    at += 1;
  }
  return out;
}

// `text` with its percent-encoded UTF-8 decoded; a "%" not followed by two hex digits, and any
// sequence that is not UTF-8, stay as they came.
export function decodePercent(text: string): string {
  if (!text.includes("%")) return text;
  // Well-formed text (nearly every path) in one native call; anything it refuses, piece by piece.
  try {
    return decodeURIComponent(text);
  } catch {
    return decodeCarefully(text);
  }
}

function decodeCarefully(text: string): string {
  let out = "";
  let at = 0;
  while (at < text.length) {
    const percent = text.indexOf("%", at);
    if (percent < 0) {
      out += text.slice(at);
      break;
    }
    out += text.slice(at, percent);
    const bytes: number[] = [];
    const texts: string[] = [];
    let next = percent;
    while (text[next] === "%" && HEX.test(text.slice(next + 1, next + 3))) {
      const triple = text.slice(next, next + 3);
      bytes.push(parseInt(triple.slice(1), 16));
      texts.push(triple);
      next += 3;
    }
    if (bytes.length === 0) {
      out += "%";
      at = percent + 1;
    } else {
      out += decodeRun(bytes, texts);
      at = next;
    }
  }
  return out;
}

// An item's path ("{parent path}/{name}") with its folder part decoded and its name as it is. A
// path that does not end in the name is decoded whole.
export function readablePath(path: string, name?: string): string {
  if (!path.includes("%")) return path;
  if (name !== undefined && path.endsWith(`/${name}`)) {
    return `${decodePercent(path.slice(0, path.length - name.length - 1))}/${name}`;
  }
  return decodePercent(path);
}

// The folder an item lies in, readable: its path without the last "/name".
export function readableFolder(path: string, name: string): string {
  if (path.endsWith(`/${name}`)) return decodePercent(path.slice(0, path.length - name.length - 1));
  const full = decodePercent(path);
  const cut = full.lastIndexOf("/");
  return cut > 0 ? full.slice(0, cut) : full;
}
