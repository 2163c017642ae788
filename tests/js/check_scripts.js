// Runs every script listed in DIR/cases.txt with a stub document and compares
// what it writes with what its source implies, worked out here from the
// source alone.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const dir = process.argv[2];

function splitLines(s) {
    const nul = s.indexOf('\0');
    if (nul >= 0) s = s.slice(0, nul);
    if (s === '') return [];
    const lines = s.split(/\r\n|\r|\n/);
    if (/[\r\n]$/.test(s)) lines.pop();
    return lines;
}

const trim = (s) => s.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '');

// What document.write/writeln receive, all together, for a converted source.
function implied(source, o) {
    if (o.exact) return source.split('\0')[0];
    const html = o.mode === 'html';
    const textLike = !html || o.force;
    const brEnding = textLike && !o.writeln;
    let lines = splitLines(source);
    if (html) lines = lines.filter((l) => l !== '');
    let parts = lines.map((line) => {
        let l = trim(line);
        if (html && o.squeeze) l = l.replace(/\t/g, '');
        if (textLike) l = l.replace(/</g, '< ');
        return l + (brEnding ? '<BR>' : html ? ' ' : '');
    });
    if (html && o.squeeze && !brEnding) parts = parts.length ? [parts.join('')] : [];
    return parts.map((p) => p + (o.writeln ? '\n' : '')).join('');
}

// The pane's text after "Squeeze": folded onto one line, quotes escaped.
const folded = (source) => source.replace(/\r\n|\r|\n/g, '\r\n').replace(/\r/g, ' ').replace(/[\n\t]/g, '');
const squeezed = (source) => folded(source).replace(/['"\\@]/g, '\\$&');

function run(script) {
    const written = [];
    const document = {
        write: (s) => written.push(String(s)),
        writeln: (s) => written.push(String(s) + '\n'),
    };
    vm.runInNewContext(script, { document });
    return written.join('');
}

let checked = 0;
const failures = [];
for (const line of fs.readFileSync(path.join(dir, 'cases.txt'), 'latin1').split('\n')) {
    if (!line) continue;
    const [kind, encoding, mode, force, writeln, squeeze, exact, sourceName, scriptName] = line.split(' ');
    const o = { mode, force: force === '1', writeln: writeln === '1', squeeze: squeeze === '1', exact: exact === '1' };
    const source = fs.readFileSync(path.join(dir, sourceName), encoding);
    const script = fs.readFileSync(path.join(dir, scriptName), encoding);
    let expected;
    if (kind === 'generate') expected = implied(source, o);
    else if (kind === 'squeeze') expected = folded(source); // the engine undoes the escapes
    else expected = implied(squeezed(source), o);
    let got;
    try {
        got = run(script);
    } catch (e) {
        got = 'script failed: ' + e;
    }
    ++checked;
    if (got !== expected)
        failures.push(`${scriptName} (${line})\n  expected ${JSON.stringify(expected)}\n  got      ${JSON.stringify(got)}`);
}

if (checked === 0) failures.push('no scripts were listed in ' + path.join(dir, 'cases.txt'));
for (const f of failures.slice(0, 20)) console.error(f);
console.log(`${checked - failures.length} of ${checked} scripts wrote what their source implies`);
process.exit(failures.length ? 1 : 0);
