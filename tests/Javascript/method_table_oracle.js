// Checks the rows of MethodTable.inc against node: each expression is
// evaluated and its text (String(value), or "throws Name: message") compared
// with the row's expected text. Rows that give a reason are where this runner
// differs on purpose and are skipped. Run as `TZ=UTC node method_table_oracle.js`;
// it prints the rows that disagree and exits non-zero when there are any.
'use strict';
const fs = require('fs');
const path = require('path');
const text = fs.readFileSync(path.join(__dirname, 'MethodTable.inc'), 'utf8');
const row = /^\s*\{("(?:[^"\\]|\\.)*"), ("(?:[^"\\]|\\.)*")(, "(?:[^"\\]|\\.)*")?\},\s*$/;
let checked = 0;
let wrong = 0;
for (const line of text.split('\n')) {
  const m = row.exec(line);
  if (!m || m[3]) continue;
  const expression = JSON.parse(m[1]);
  const expected = JSON.parse(m[2]);
  let out;
  try {
    out = String(eval('(' + expression + ')'));
  } catch (e) {
    out = 'throws ' + e.name + ': ' + e.message;
  }
  ++checked;
  if (out !== expected) {
    ++wrong;
    console.log(`${expression}: node ${JSON.stringify(out)}, table ${JSON.stringify(expected)}`);
  }
}
console.log(`${checked} rows checked, ${wrong} differ`);
process.exit(wrong ? 1 : 0);
