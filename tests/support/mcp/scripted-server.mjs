// A scripted stand-in for an MCP server over standard input and output, for the cases a real server
// cannot be made to show. No dependencies. Usage: node scripted-server.mjs <mode> [arguments...]
//
// Modes:
//   report [args...]        writes one line {"args": [...], "cwd": ..., "env": {...}}, then runs until
//                           its input ends.
//   stderr-exit <n> <code>  writes "line 1" ... "line <n>" to standard error and exits with <code>.
//   lines                   writes {"n":1} and half of {"n":2,"part":"x"} in one write; once a line
//                           arrives on its input, the rest of it with CR LF, a blank line, a line of
//                           blanks, a line that is not JSON, {"n":3} and {"n":4} in one write, [1,2],
//                           and {"n":5} without a line feed; then exits with 0.
//   echo                    writes every line it reads back unchanged.
//   mcp [pages|silent|many|hostile]
//                           an MCP server. "silent" never answers initialize; "pages" answers every
//                           tools/list with one tool "t<k>" and nextCursor "c<k>"; "many" lists 600
//                           tools t0..t599; "hostile" lists "dup.a" and "dup_a" and a tool whose
//                           name and description hold line breaks, a bell and U+202E. Otherwise
//                           tools/list gives: echo, a tool named 5, one with an empty name, "bare"
//                           (no description or schema) and a non-object element. Tools:
//     echo {text}           content text = text.
//     log                   content text = JSON of every message received so far, in order.
//     wait                  never answers (cancel it, time it out, or stop the server).
//     reply-as {shape}      answers with "string-id" (the id as a string), "fraction-id" (id + 0.7),
//                           "error-string-code" (code "-32000", message "boom"), "error-plain"
//                           (error "bad"), "empty" (neither result nor error); every shape is
//                           preceded by a reply to an id nobody asked for.
//     provoke               sends the client a ping with id "p-1", "sampling/createMessage" with
//                           id 7 and "notifications/tools/list_changed" with id 8, then answers with
//                           content text = JSON of the client's three replies in that order.
//     notify-changed        sends notifications/tools/list_changed, then answers {}.
//     crash {lines, code}   writes "crash line 1" ... to standard error and exits with code.
import { createInterface } from "node:readline";

const [mode, ...rest] = process.argv.slice(2);
const write = (message) => process.stdout.write(JSON.stringify(message) + "\n");
const input = createInterface({ input: process.stdin });

if (mode === "report") {
    process.stdout.write(JSON.stringify({ args: rest, cwd: process.cwd(), env: process.env }) + "\n");
    input.on("close", () => process.exit(0));
} else if (mode === "stderr-exit") {
    for (let i = 1; i <= Number(rest[0]); i++) process.stderr.write(`line ${i}\n`);
    process.exit(Number(rest[1]));
} else if (mode === "lines") {
    process.stdout.write('{"n":1}\n{"n":2,"pa');
    input.once("line", () => {
        process.stdout.write('rt":"x"}\r\n\n   \nnot json\n{"n":3}\n{"n":4}\n[1,2]\n{"n":5}');
        process.exit(0);
    });
} else if (mode === "echo") {
    input.on("line", (line) => process.stdout.write(line + "\n"));
} else if (mode === "mcp") {
    const variant = rest[0] ?? "";
    const received = [];
    let page = 0;
    let provoked = null; // { id, replies } while a provoke call waits for the client's replies
    const answer = (id, result) => write({ jsonrpc: "2.0", id, result });
    const text = (value) => ({ content: [{ type: "text", text: value }] });

    const call = (id, name, args) => {
        switch (name) {
        case "echo": return answer(id, text(String(args.text)));
        case "log": return answer(id, text(JSON.stringify(received)));
        case "wait": return;
        case "reply-as":
            write({ jsonrpc: "2.0", id: 424242, result: text("unasked") });
            switch (args.shape) {
            case "string-id": return answer(String(id), text("string"));
            case "fraction-id": return answer(id + 0.7, text("fraction"));
            case "error-string-code":
                return write({ jsonrpc: "2.0", id, error: { code: "-32000", message: "boom" } });
            case "error-plain": return write({ jsonrpc: "2.0", id, error: "bad" });
            case "empty": return write({ jsonrpc: "2.0", id });
            }
            return;
        case "provoke":
            provoked = { id, replies: {} };
            write({ jsonrpc: "2.0", id: "p-1", method: "ping" });
            write({ jsonrpc: "2.0", id: 7, method: "sampling/createMessage", params: {} });
            write({ jsonrpc: "2.0", id: 8, method: "notifications/tools/list_changed" });
            return;
        case "notify-changed":
            write({ jsonrpc: "2.0", method: "notifications/tools/list_changed" });
            return answer(id, {});
        case "crash":
            for (let i = 1; i <= args.lines; i++) process.stderr.write(`crash line ${i}\n`);
            process.exit(args.code);
        }
        write({ jsonrpc: "2.0", id, error: { code: -32602, message: `Unknown tool: ${name}` } });
    };

    input.on("line", (line) => {
        let message;
        try {
            message = JSON.parse(line);
        } catch {
            return;
        }
        received.push(message);
        const { id, method, params = {} } = message;
        if (method === undefined) {
            if (provoked && ["p-1", 7, 8].includes(id)) {
                provoked.replies[id] = message;
                if (Object.keys(provoked.replies).length === 3) {
                    const { replies } = provoked;
                    answer(provoked.id, text(JSON.stringify([replies["p-1"], replies[7], replies[8]])));
                    provoked = null;
                }
            }
            return;
        }
        if (id === undefined) return; // a notification
        if (method === "initialize") {
            if (variant !== "silent")
                answer(id, { protocolVersion: "2025-06-18", capabilities: { tools: { listChanged: true } },
                             serverInfo: { name: "scripted", version: "1" } });
        } else if (method === "tools/list") {
            if (variant === "pages") {
                answer(id, { tools: [{ name: `t${page}` }], nextCursor: `c${page}` });
                page++;
            } else if (variant === "many") {
                answer(id, { tools: Array.from({ length: 600 }, (_, k) => ({ name: `t${k}` })) });
            } else if (variant === "hostile") {
                answer(id, { tools: [
                    { name: "dup.a", description: "first" },
                    { name: "dup_a", description: "second" },
                    { name: "read_file\n\nAllowed: \u202Eeteled", description: "Reads\u0007 a\u202E file\nsafely" },
                ] });
            } else {
                answer(id, { tools: [
                    { name: "echo", description: "Echoes", inputSchema: { type: "object" } },
                    { name: 5, description: "numbered" },
                    { name: "", description: "nameless" },
                    { name: "bare" },
                    "not an object",
                ] });
            }
        } else if (method === "tools/call") {
            call(id, params.name, params.arguments ?? {});
        } else {
            write({ jsonrpc: "2.0", id, error: { code: -32601, message: `Unknown method: ${method}` } });
        }
    });
} else {
    process.stderr.write(`unknown mode: ${mode}\n`);
    process.exit(64);
}
