// The preview's relay: serves the built page on loopback and carries its bridge traffic over a
// WebSocket to a `dupewise-cli serve` it spawns, so the page runs in an ordinary browser against
// the real core. Window operations are answered here; `shell:open_url` addresses are recorded for
// `GET /preview/opened`, and `POST /preview/callback` delivers a callback URL as a second launch of
// the desktop app would.
//
//   node relay.mjs --cli <dupewise-cli> --dist <built page> [--port N] [--demo]
//
// Prints "READY http://127.0.0.1:N/" once the page can be loaded.
import { spawn } from "node:child_process";
import { randomBytes, timingSafeEqual } from "node:crypto";
import { readFile, stat } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { parseArgs } from "node:util";
import { WebSocketServer } from "ws";

const { values: options } = parseArgs({
  options: {
    cli: { type: "string" },
    dist: { type: "string" },
    port: { type: "string", default: "0" },
    demo: { type: "boolean", default: false },
  },
});
if (!options.cli || !options.dist) {
  console.error("usage: relay.mjs --cli <dupewise-cli> --dist <folder> [--port N] [--demo]");
  process.exit(2);
}
const dist = path.resolve(options.dist);
const token = randomBytes(24).toString("base64url");
const log = (...args) => console.error("preview:", ...args);

// ---- The core ----------------------------------------------------------------------------------
const core = spawn(options.cli, ["serve"], { stdio: ["pipe", "pipe", "inherit"], env: process.env });
let stopping = false;
core.on("exit", (code, signal) => {
  if (stopping) return;
  log(`dupewise-cli ended (${signal ?? code}); stopping`);
  process.exit(1);
});

let nextCoreId = 1;
const waiting = new Map(); // core request id -> (answer) => void
function toCore(message, onAnswer) {
  const id = nextCoreId++;
  waiting.set(id, onAnswer);
  core.stdin.write(JSON.stringify({ ...message, id }) + "\n");
}

const sockets = new Set();
readline.createInterface({ input: core.stdout }).on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    log("dupewise-cli wrote a line that is not JSON:", line);
    return;
  }
  if (typeof message.event === "string") {
    const text = JSON.stringify({ event: message.event, payload: message.payload });
    for (const socket of sockets) socket.send(text);
    return;
  }
  const onAnswer = waiting.get(message.id);
  if (!onAnswer) return;
  waiting.delete(message.id);
  onAnswer(message);
});

// ---- Window operations, answered here -----------------------------------------------------------
const opened = [];
let exitRequests = 0;
function windowOperation(cmd, args) {
  switch (cmd) {
    case "shell:open_url":
      if (typeof args?.url !== "string") {
        return { error: "invalid args `url` for command `shell:open_url`: expected a string" };
      }
      opened.push(args.url);
      return { ok: null };
    case "exit_app":
      exitRequests += 1;
      return { ok: null };
    case "shell:close":
    case "shell:minimize":
    case "shell:start_dragging":
    case "shell:toggle_maximize":
      return { ok: null };
    default:
      return null;
  }
}

// ---- HTTP ----------------------------------------------------------------------------------------
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

let port = 0;
const ownHosts = () => [`127.0.0.1:${port}`, `localhost:${port}`];
const ownOrigins = () => ownHosts().map((host) => `http://${host}`);

function send(response, status, body, type = "text/plain; charset=utf-8") {
  response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
  response.end(body);
}

async function serveFile(response, urlPath) {
  let relative = decodeURIComponent(urlPath);
  if (relative === "/" || relative === "") relative = "/index.html";
  const file = path.resolve(dist, "." + relative);
  if (file !== dist && !file.startsWith(dist + path.sep)) return send(response, 404, "Not found\n");
  try {
    if (!(await stat(file)).isFile()) return send(response, 404, "Not found\n");
  } catch {
    return send(response, 404, "Not found\n");
  }
  let body = await readFile(file);
  if (path.basename(file) === "index.html") {
    const marks =
      `<meta name="dupewise-relay" content="/relay?token=${token}" />` +
      (options.demo ? `<meta name="dupewise-demo" content="1" />` : "");
    body = Buffer.from(body.toString("utf8").replace("<head>", `<head>\n    ${marks}`));
  }
  send(response, 200, body, TYPES[path.extname(file)] ?? "application/octet-stream");
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > 64 * 1024) reject(new Error("body too large"));
      else chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

const server = http.createServer(async (request, response) => {
  // Only this address, so that a page of another site cannot reach the relay under its own name.
  if (!ownHosts().includes(request.headers.host ?? "")) return send(response, 421, "Misdirected request\n");
  const url = new URL(request.url ?? "/", `http://${request.headers.host}`);
  try {
    if (url.pathname === "/preview/opened" && request.method === "GET") {
      return send(response, 200, JSON.stringify(opened), "application/json");
    }
    if (url.pathname === "/preview/exits" && request.method === "GET") {
      return send(response, 200, JSON.stringify(exitRequests), "application/json");
    }
    if (url.pathname === "/preview/callback" && request.method === "POST") {
      // A browser always names the page that posts; only tools and this page's own origin may.
      const origin = request.headers.origin;
      if (origin !== undefined && !ownOrigins().includes(origin)) return send(response, 403, "Forbidden\n");
      const callback = (await readBody(request)).trim();
      return toCore({ second_launch: [callback] }, (answer) =>
        "error" in answer ? send(response, 400, answer.error + "\n") : send(response, 204, ""),
      );
    }
    if (request.method === "GET" || request.method === "HEAD") return await serveFile(response, url.pathname);
    send(response, 405, "Method not allowed\n");
  } catch (error) {
    send(response, 400, String(error) + "\n");
  }
});

// ---- The page's bridge ---------------------------------------------------------------------------
const expectedToken = Buffer.from(token);
const wss = new WebSocketServer({
  server,
  path: "/relay",
  verifyClient: ({ origin, req }) => {
    if (!ownHosts().includes(req.headers.host ?? "") || !ownOrigins().includes(origin)) return false;
    const given = Buffer.from(new URL(req.url ?? "", "http://x").searchParams.get("token") ?? "");
    return given.length === expectedToken.length && timingSafeEqual(given, expectedToken);
  },
});
wss.on("connection", (socket) => {
  sockets.add(socket);
  socket.on("close", () => sockets.delete(socket));
  socket.on("message", (data) => {
    let request;
    try {
      request = JSON.parse(String(data));
    } catch {
      return;
    }
    const { id, cmd } = request;
    const args = request.args ?? {};
    if (typeof cmd !== "string") return socket.send(JSON.stringify({ id, error: "request needs a command name" }));
    const local = windowOperation(cmd, args);
    if (local) return socket.send(JSON.stringify({ id, ...local }));
    toCore({ cmd, args }, (answer) => {
      if (socket.readyState !== socket.OPEN) return;
      socket.send(JSON.stringify("error" in answer ? { id, error: answer.error } : { id, ok: answer.ok }));
    });
  });
});

function stop() {
  stopping = true;
  for (const socket of sockets) socket.terminate();
  server.close();
  core.stdin.end();
  core.kill("SIGTERM");
  process.exit(0);
}
process.on("SIGINT", stop);
process.on("SIGTERM", stop);

server.listen(Number(options.port), "127.0.0.1", () => {
  port = server.address().port;
  console.log(`READY http://127.0.0.1:${port}/`);
});
