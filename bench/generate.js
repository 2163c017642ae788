// Writes a realistic source of about SIZE bytes: lines of 40-120 characters,
// indentation, tags with quoted attributes, apostrophes, "@" and backslashes.
// Three more shapes lean on the page scanner: "app", a single-file app whose
// body is one huge inline script (// comments, strings, regular expressions,
// templates; every statement ends in ";", so nothing stops the tokenizer
// early); "style", a page whose head is one huge inline stylesheet; "short",
// short and blank lines with many one-line scripts. "statements" is a script
// for --decode: document.write statements as old pages and Quenlow write them
// (both quotes, escapes, "+" over two lines, writeln, comments between).
// "site" writes SIZE small pages (1-6 KB, as a site's are) into the folder
// OUT, in twenty folders of their own, each page's name unique across them.
// Usage: node generate.js html|text|app|style|short|statements SIZE OUT
//        node generate.js site COUNT FOLDER
'use strict';
const fs = require('fs');
const path = require('path');

const [kind, sizeArg, out] = process.argv.slice(2);
const target = Number(sizeArg);
if (!['html', 'text', 'app', 'style', 'short', 'statements', 'site'].includes(kind) || !(target > 0) || !out) {
    console.error('usage: node generate.js html|text|app|style|short|statements SIZE OUT | site COUNT FOLDER');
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

function sitePage(i) {
    const lines = ['<!DOCTYPE html>', '<html>', `<head><title>Page ${i}</title></head>`, '<body>'];
    let size = 0;
    const want = 1000 + rand(5000);
    while (size < want) {
        const line = rand(6) === 0 ? '' : htmlLine(1 + rand(3));
        lines.push(line);
        size += line.length + 2;
    }
    lines.push('</body>', '</html>', '');
    return lines.join('\r\n');
}

if (kind === 'site') {
    for (let i = 0; i < target; i++) {
        const folder = path.join(out, 's' + String(i % 20).padStart(2, '0'));
        if (i < 20)
            fs.mkdirSync(folder, {recursive: true});
        fs.writeFileSync(path.join(folder, `page-${String(i).padStart(5, '0')}.html`), sitePage(i));
    }
    process.exit(0);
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

const names = ['state', 'view', 'item', 'count', 'node', 'list', 'value', 'index', 'total', 'result', 'el', 'data'];
function name() { return names[rand(names.length)] + (rand(3) === 0 ? rand(100) : ''); }
const strings = ["'ready'", '"it\'s here"', "'a \\\"b\\\" c'", '"<div class=\\"row\\">"', "'<\\/td>'",
    '"C:\\\\temp"', "'//not a comment'", '"/* nor this */"', "'x'", '""'];
const regexes = ['/^\\s+|\\s+$/g', '/[a-z\\/]+/i', '/\\d{2,4}-[^\\]]*/', '/"|\'/g', '/<\\/?b>/'];

// One statement of the app's code, indented, ending in ";" or a brace.
function appLine(depth) {
    const pad = '    '.repeat(depth);
    switch (rand(14)) {
    case 0: return `${pad}// ${sentence(20, 70)}`;
    case 1: return `${pad}const ${name()} = ${strings[rand(strings.length)]} + ${name()}.${name()};`;
    case 2: return `${pad}let ${name()} = ${name()}.replace(${regexes[rand(regexes.length)]}, ${strings[rand(strings.length)]});`;
    case 3: return `${pad}if (${name()} < ${rand(1000)} && ${name()} !== null) { ${name()} += ${rand(10)}; }`;
    case 4: return `${pad}for (let i = 0; i < ${name()}.length; i++) { ${name()}[i] = ${name()}[i] * 2 / 3; }`;
    case 5: return `${pad}${name()}.${name()}(\`row \${${name()}} of \${${name()}.length}\`, ${rand(99)});`;
    case 6: return `${pad}/* ${sentence(10, 50)} */`;
    case 7: return `${pad}${name()} = ${name()} ? ${strings[rand(strings.length)]} : ${name()}(${rand(50)}); // ${sentence(5, 30)}`;
    case 8: return `${pad}return ${regexes[rand(regexes.length)]}.test(${name()});`;
    case 9: return `${pad}${name()}++;`;
    case 10: return `${pad}document.getElementById('${name()}').innerHTML = '<span>' + ${name()} + '<\\/span>';`;
    case 11: return '';
    default: return `${pad}${name()} = ${name()} + ${name()} * (${name()} - ${rand(100)}) / ${name()}.${name()};`;
    }
}

function quoted(s, q) {
    return q + s.replace(/\\/g, '\\\\').replace(q === "'" ? /'/g : /"/g, '\\' + q) + q;
}

// One statement of an old page's script, or a comment between two.
function statementLine() {
    const line = htmlLine(rand(4));
    const cut = rand(line.length);
    switch (rand(10)) {
    case 0: return `document.writeln(${quoted(line, '"')});`;
    case 1: return `document.write(${quoted(line.slice(0, cut), "'")} +\r\n    ${quoted(line.slice(cut), '"')});`;
    case 2: return `document.write('\\x3cp\\x3e${rand(1000)} \\u00e9\\u20ac\\t\\n', ${quoted(sentence(10, 40), '"')});`;
    case 3: return `// ${sentence(20, 60)}`;
    default: return `document.write(${quoted(line + ' ', "'")});`;
    }
}

function cssRule() {
    const props = ['color: #' + rand(4096).toString(16), 'margin: ' + rand(20) + 'px auto', 'white-space: nowrap',
        'font: 14px/1.4 "Helvetica Neue", sans-serif', 'background: url("img/a' + rand(99) + '.png")',
        'content: "\\201C"', 'padding: 0 ' + rand(9) + 'em'];
    let r = `.c${rand(5000)} > li:nth-child(${rand(9)}n), #n${rand(1000)} a[href^='http'] {`;
    for (let i = 1 + rand(4); i > 0; i--)
        r += ` ${props[rand(props.length)]};`;
    return r + (rand(6) === 0 ? ` } /* ${sentence(10, 40)} */` : ' }');
}

if (kind === 'html')
    emit('<!DOCTYPE html>'), emit('<html>'), emit('<head><title>Bench</title></head>'), emit('<body>');
if (kind === 'app')
    emit('<!DOCTYPE html>'), emit('<html><head><meta charset="utf-8"><title>App</title></head>'),
    emit('<body><div id="app"></div>'), emit('<script>'), emit("'use strict';");
if (kind === 'style')
    emit('<!DOCTYPE html>'), emit('<html><head><title>Styled</title>'), emit('<style type="text/css">');
if (kind === 'short')
    emit('<!DOCTYPE html>'), emit('<html><body>');
while (written + chunkLen < (kind === 'style' ? target - 200 : target)) {
    if (kind === 'html') {
        emit('  <section>');
        const n = 5 + rand(20);
        for (let i = 0; i < n; i++)
            emit(htmlLine(2 + rand(3)));
        emit('  </section>');
        if (rand(4) === 0)
            emit('');
    } else if (kind === 'app') {
        emit(`function ${name()}_${rand(1e6)}(${name()}, ${name()}) {`);
        for (let i = 3 + rand(12); i > 0; i--)
            emit(appLine(1 + rand(2)));
        emit('}');
    } else if (kind === 'style') {
        emit(rand(8) === 0 ? '' : cssRule());
    } else if (kind === 'statements') {
        emit(statementLine());
    } else if (kind === 'short') {
        switch (rand(6)) {
        case 0: emit(''); break;
        case 1: emit(`<script>${name()} = ${name()} + ${rand(9)};${rand(40) === 0 ? ' // ' + sentence(3, 12) : ''}</script>`); break;
        case 2: emit(`<script>${name()}('${name()}');</script>`); break;
        case 3: emit(`<p>${sentence(5, 30)}</p>`); break;
        case 4: emit(sentence(3, 20)); break;
        default: emit(`<li><a href="#${name()}">${sentence(2, 10)}</a></li>`); break;
        }
    } else {
        emit(rand(10) === 0 ? '' : (rand(5) === 0 ? '    ' : '') + sentence(40, 120));
    }
}
if (kind === 'html')
    emit('</body>'), emit('</html>');
if (kind === 'app')
    emit('</script>'), emit('</body></html>');
if (kind === 'style')
    emit('</style></head>'), emit('<body><p>Styled.</p></body></html>');
if (kind === 'short')
    emit('</body></html>');
fs.writeSync(fd, Buffer.from(chunk.join('\r\n') + '\r\n', 'utf8'));
fs.closeSync(fd);
