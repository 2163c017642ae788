// The plain way to do it in JavaScript, as a yardstick: read the file,
// escape with one regular-expression replace, write document.write lines.
// Usage: node baseline.js SOURCE SCRIPT
'use strict';
const fs = require('fs');

const [source, script] = process.argv.slice(2);
const text = fs.readFileSync(source, 'latin1');
const escaped = text.replace(/['"\\@]/g, '\\$&');
const lines = escaped.split(/\r\n|\r|\n/);
if (lines.length && lines[lines.length - 1] === '')
    lines.pop();
const out = lines.map((line) => "document.write('" + line + "');\r\n").join('');
fs.writeFileSync(script, out, 'latin1');
