// Typesets formulas with the client's MathJax bundle under node, timed the way the client's benchmark times
// its own engines: the bundle loaded and warmed with the same formulas first, then the list from cold.
// node node-typeset.js <bundle> <input.json {warmUp: [...], formulas: [{latex, display}]}>
'use strict';
const fs = require('fs');

const [bundle, inputFile] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputFile, 'utf8'));
const now = () => Number(process.hrtime.bigint()) / 1e6;

const loadStart = now();
(0, eval)(fs.readFileSync(bundle, 'utf8'));
for (const latex of input.warmUp)
  for (const display of [false, true]) globalThis.quorlaiTypeset(latex, display);
const loadMs = now() - loadStart;

const start = now();
let failed = 0;
for (const {latex, display} of input.formulas) {
  try {
    globalThis.quorlaiTypeset(latex, display);
  } catch (e) {
    failed++;
  }
}
const typesetMs = now() - start;
process.stdout.write(JSON.stringify({loadMs, typesetMs, failed, rssMb: process.memoryUsage().rss / 1048576}) + '\n');
