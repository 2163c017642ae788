// The plain way to do it in JavaScript, as a yardstick: read the file,
// escape with one regular-expression replace, write document.write lines.
// With --out-dir, a plain loop over many sources, each script NAME.js in DIR.
// Usage: node baseline.js SOURCE SCRIPT
//        node baseline.js --out-dir DIR SOURCE...
'use strict';
const fs = require('fs');
const path = require('path');

function convert(source, script) {
    const text = fs.readFileSync(source, 'latin1');
    const escaped = text.replace(/['"\\@]/g, '\\$&');
    const lines = escaped.split(/\r\n|\r|\n/);
    if (lines.length && lines[lines.length - 1] === '')
        lines.pop();
    const out = lines.map((line) => "document.write('" + line + "');\r\n").join('');
    fs.writeFileSync(script, out, 'latin1');
}

const args = process.argv.slice(2);
if (args[0] === '--out-dir') {
    for (const source of args.slice(2))
        convert(source, path.join(args[1], path.basename(source).replace(/\.[^.]*$/, '') + '.js'));
} else {
    convert(args[0], args[1]);
}
