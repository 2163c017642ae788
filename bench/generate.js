// Writes a realistic source of about SIZE bytes: lines of 40-120 characters,
// indentation, tags with quoted attributes, apostrophes, "@" and backslashes.
// Usage: node generate.js html|text SIZE OUT
'use strict';
const fs = require('fs');

const [kind, sizeArg, out] = process.argv.slice(2);
const target = Number(sizeArg);
if (!['html', 'text'].includes(kind) || !(target > 0) || !out) {
    console.error('usage: node generate.js html|text SIZE OUT');
    process.exit(2);
}

let seed = 12345;
function rand(n) {
    // xorshift32: cheap, and its low bits are as good as its high ones
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed % n;
}

const words = ['the', 'quick', 'brown', 'fox', 'jumps', 'over', 'lazy', 'dog', 'page', 'script',
    'write', 'line', 'text', "it's", "don't", '"quoted"', 'user@example.org', 'C:\\path\\file',
    'value', '<b>bold</b>', '<a href="x.html">link</a>', '<i>it</i>', 'café', 'naïve', '100%',
    '&amp;', 'more', 'and', 'of', 'to', 'in', 'a'];
const tags = ['p', 'div', 'li', 'td', 'span', 'h2'];

function sentence(min, max) {
    const len = min + rand(max - min + 1);
    let s = '';
    while (s.length < len)
        s += (s ? ' ' : '') + words[rand(words.length)];
    return s.slice(0, len);
}

function htmlLine(depth) {
    const pad = '  '.repeat(depth) + (rand(8) === 0 ? '\t' : '');
    const t = tags[rand(tags.length)];
    const body = sentence(30, 100);
    return `${pad}<${t} class="c${rand(50)}" id='n${rand(1000)}'>${body}</${t}>`;
}

const fd = fs.openSync(out, 'w');
let written = 0;
let chunk = [];
let chunkLen = 0;
function emit(line) {
    chunk.push(line);
    chunkLen += line.length + 2;
    if (chunkLen > 1 << 20) {
        const buf = Buffer.from(chunk.join('\r\n') + '\r\n', 'utf8');
        fs.writeSync(fd, buf);
        written += buf.length;
        chunk = [];
        chunkLen = 0;
    }
}

if (kind === 'html')
    emit('<!DOCTYPE html>'), emit('<html>'), emit('<head><title>Bench</title></head>'), emit('<body>');
while (written + chunkLen < target) {
    if (kind === 'html') {
        emit('  <section>');
        const n = 5 + rand(20);
        for (let i = 0; i < n; i++)
            emit(htmlLine(2 + rand(3)));
        emit('  </section>');
        if (rand(4) === 0)
            emit('');
    } else {
        emit(rand(10) === 0 ? '' : (rand(5) === 0 ? '    ' : '') + sentence(40, 120));
    }
}
if (kind === 'html')
    emit('</body>'), emit('</html>');
fs.writeSync(fd, Buffer.from(chunk.join('\r\n') + '\r\n', 'utf8'));
fs.closeSync(fd);
