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

// A few nodes of a page, enough for the insert form: it finds its place,
// inserts once, and looks for scripts among the nodes it put in.
class Node {
    constructor(name, id) {
        this.nodeType = name === '#text' ? 3 : 1;
        this.localName = name;
        this.id = id;
        this.parentNode = null;
        this.childNodes = [];
        this.attributes = [];
    }
    get firstChild() { return this.childNodes[0] || null; }
    get lastChild() { return this.childNodes[this.childNodes.length - 1] || null; }
    sibling(step) {
        if (!this.parentNode) return null;
        const c = this.parentNode.childNodes;
        return c[c.indexOf(this) + step] || null;
    }
    get nextSibling() { return this.sibling(1); }
    get previousSibling() { return this.sibling(-1); }
    insertBefore(node, ref) {
        node.parentNode = this;
        const c = this.childNodes;
        c.splice(ref ? c.indexOf(ref) : c.length, 0, node);
        return node;
    }
    appendChild(node) { return this.insertBefore(node, null); }
    contains(node) {
        for (; node; node = node.parentNode) if (node === this) return true;
        return false;
    }
    all() { return this.childNodes.flatMap((n) => [n, ...n.all()]); }
    getElementsByTagName(name) { return this.all().filter((n) => n.localName === name); }
    insertAdjacentHTML(how, text) {
        const t = new Node('#text');
        t.data = text;
        this.page.inserted.push({how, text, at: this});
        if (how === 'beforebegin') this.parentNode.insertBefore(t, this);
        else if (how === 'afterend') this.parentNode.insertBefore(t, this.nextSibling);
        else if (how === 'afterbegin') this.insertBefore(t, this.firstChild);
        else this.appendChild(t);
    }
}

// A page whose body holds a paragraph, two scripts and, if asked, the element
// with id "main"; `current` names the script that is running, if any.
function page({current, withMain, readyState = 'loading'}) {
    const p = {inserted: [], warnings: [], listeners: []};
    const make = (name, id) => Object.assign(new Node(name, id), {page: p});
    const html = make('html'), head = make('head'), body = make('body');
    html.appendChild(head);
    html.appendChild(body);
    body.appendChild(make('p'));
    p.first = body.appendChild(make('script'));
    p.second = body.appendChild(make('script'));
    p.main = make('div', 'main');
    if (withMain) body.appendChild(p.main);
    p.document = {
        documentElement: html, body, readyState,
        currentScript: current === 'first' ? p.first : null,
        getElementById: (id) => html.all().find((n) => n.id === id) || null,
        getElementsByTagName: (name) => html.getElementsByTagName(name),
        addEventListener: (type, fn) => p.listeners.push({type, fn}),
        createElement: (name) => make(name),
    };
    p.console = {warn: (...a) => p.warnings.push(a.join(' '))};
    return p;
}

// Runs an insert-form script in each situation it must handle; a description
// of the first thing that went wrong, or null.
function checkInsert(script, into, expected) {
    const run = (p) => vm.runInNewContext(script, {document: p.document, console: p.console});
    const one = (p, how, at) => {
        if (p.inserted.length !== 1) return `${p.inserted.length} insertions`;
        const [i] = p.inserted;
        if (i.how !== how || i.at !== at) return `inserted ${i.how} on ${i.at.localName}`;
        if (i.text !== expected) return `inserted ${JSON.stringify(i.text)}, expected ${JSON.stringify(expected)}`;
        if (p.warnings.length) return `warned: ${p.warnings}`;
        return null;
    };
    const situations = into ? [
        ['element there', () => { const p = page({current: 'first', withMain: true}); run(p); return one(p, 'beforeend', p.main); }],
        ['element after the script', () => {
            const p = page({current: 'first'});
            run(p);
            if (p.inserted.length || p.listeners.length !== 1 || p.listeners[0].type !== 'DOMContentLoaded')
                return 'did not wait for DOMContentLoaded';
            p.document.body.appendChild(p.main);
            p.document.readyState = 'interactive';
            p.listeners[0].fn();
            return one(p, 'beforeend', p.main);
        }],
        ['no such element', () => {
            const p = page({current: 'first', readyState: 'complete'});
            run(p);
            if (p.inserted.length) return 'inserted without the element';
            return p.warnings.length === 1 && p.warnings[0].includes('"main"') ? null : `warnings: ${p.warnings}`;
        }],
    ] : [
        ['currentScript present', () => { const p = page({current: 'first'}); run(p); return expected === '' && !p.inserted.length ? null : one(p, 'beforebegin', p.first); }],
        ['currentScript absent', () => { const p = page({}); run(p); return expected === '' && !p.inserted.length ? null : one(p, 'afterend', p.second); }],
    ];
    for (const [name, test] of situations) {
        let problem;
        try {
            problem = test();
        } catch (e) {
            problem = 'script failed: ' + e;
        }
        if (problem) return `${name}: ${problem}`;
    }
    return null;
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
    if (kind === 'insert' || kind === 'insert-into') {
        // An empty source has no script at all.
        const problem = script === '' ? (implied(source, o) === '' ? null : 'no script')
            : checkInsert(script, kind === 'insert-into', implied(source, o));
        ++checked;
        if (problem) failures.push(`${scriptName} (${line})\n  ${problem}`);
        continue;
    }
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
