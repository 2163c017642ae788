#!/usr/bin/env node
// End to end through a real browser: every source is converted under each
// set of options into a script and its demo page (by the core, through
// quenlow_browser_pages), every demo page and every HTML source is loaded
// in one headless Chromium, and what each demo page shows is checked
// against its source.
//
// usage: node run.js --driver PATH --examples DIR --pages DIR --work DIR [--chromium PATH]
'use strict';

const fs = require('fs');
const path = require('path');
const {spawnSync} = require('child_process');
const {loadPages, firstDifference} = require('./chromium');

const SKIP = 77;

function parseArgs(argv) {
    const args = {chromium: process.env.CHROMIUM || '/usr/bin/chromium'};
    for (let i = 0; i < argv.length; i += 2)
        args[argv[i].replace(/^--/, '')] = argv[i + 1];
    for (const required of ['driver', 'examples', 'pages', 'work']) {
        if (!args[required]) {
            console.error('usage: node run.js --driver PATH --examples DIR --pages DIR --work DIR [--chromium PATH]');
            process.exit(2);
        }
    }
    return args;
}

const latin1 = (s) => Buffer.from(s, 'latin1');
const utf8 = (s) => Buffer.from(s, 'utf8');

// Sources made for this test. `encoding` is how the bytes are meant to be
// read; `textToo` adds the TEXT-mode cases (left out where character
// references would be decoded by the browser, which TEXT mode does not
// prevent); `select` gives the "Selected only" range by its first and last
// characters (else it is the body's content).
const MADE_SOURCES = [
    {name: 'quotes.html', encoding: 'utf8', textToo: true, select: ['<p title', 'noon.</p>'],
        bytes: utf8([
            '<html><head><title>Quotes</title></head>',
            '<body>',
            `<p title='say "hi"'>It's "double" and 'single' quotes.</p>`,
            '<p>Backslashes: C:\\docs\\new \\\\server\\share \\\' \\" and one at the end \\',
            '</p>',
            '<p>Mail ann@example.org, @@twice, \\@ at noon.</p>',
            "<p>Script-looking: ');alert(1);// \\x41 \\u0041 \\n \\</p>",
            '</body>',
            '</html>',
        ].join('\n'))},
    {name: 'tabs.html', encoding: 'utf8', textToo: true, select: ['\t<div', '</div>'],
        bytes: utf8('<html>\n<body>\n\t<div class="a\tb">\n\t\t<p>one\ttwo\t\tthree</p>\n\t</div>\n'
            + '<pre>\n\tcode\tline\n\n  indented\n</pre>\n\t\n</body></html>\n')},
    {name: 'crlf.html', encoding: 'utf8', textToo: true, select: ['<p>lone CR', 'lines</p>'],
        bytes: utf8('<html>\r\n<body>\r<p>lone CR</p>\r<p>lone LF</p>\n<p>CR LF</p>\r\n\r\n   \r\n\r'
            + '<p>after blank\r\nlines</p>\r\n</body>\r\n</html>\r\n')},
    {name: 'utf8.html', encoding: 'utf8', textToo: true, select: ['<p>', '</p>'],
        bytes: utf8('<html><head><title>Ünïcode</title></head>\n<body>\n'
            + '<p>café, naïve, Straße, 日本語, emoji 😀, “quotes” ’</p>\n</body>\n</html>\n')},
    {name: 'utf8-meta.html', encoding: 'utf8', textToo: false, select: ['<p>', '</p>'],
        bytes: utf8('<html><head><meta charset="utf-8"><title>Ünïcode</title></head>\n<body>\n'
            + '<p>café, naïve, Straße, 日本語, emoji 😀, “quotes” ’</p>\n</body>\n</html>\n')},
    {name: 'latin1.html', encoding: 'latin1', textToo: true, select: ['<p>', '</p>'],
        bytes: latin1('<html><head><title>Latin-1</title></head>\n<body>\n'
            + '<p>caf\xE9, na\xEFve, Stra\xDFe, \xA9 2026, \xBD price, \xC0 la carte</p>\n</body>\n</html>\n')},
    {name: 'attributes.html', encoding: 'utf8', textToo: true, select: ['<a href', '</p>'],
        bytes: utf8([
            `<html><head><title>Attributes</title></head>`,
            `<body class="main page" style="color: navy" data-note='He said "hi" @ noon' id=top>`,
            `<a href="mailto:ann@example.org" title="it's">mail</a>`,
            `<img src="x.png" alt='a "b" c'>`,
            `<p><input value="c:\\dir\\" name=q> <span data-x="1' 2">after</span></p>`,
            `</body>`,
            `</html>`,
        ].join('\r\n'))},
    {name: 'no-body.html', encoding: 'utf8', textToo: true, select: ['<p>', '</p>'],
        bytes: utf8("<h1>No body tag</h1>\n<p>Just content, it's fine.</p>\n<ul><li>one<li>two</ul>\n")},
    {name: 'unclosed-body.html', encoding: 'utf8', textToo: true, select: ['<p>', '</p>'],
        bytes: utf8('<html><head><title>Open</title></head>\n<body bgcolor="#ffffff">\n'
            + '<p>No closing body tag</p>\n<p>second</p>\n</html>\n')},
    {name: 'upper.html', encoding: 'utf8', textToo: true, select: ['<!--', '</P>'],
        bytes: utf8("<HTML><HEAD><TITLE>Upper</TITLE></HEAD>\r\n<BODY BGCOLOR=white>\r\n"
            + "<!-- a comment with 'quotes' and \"more\" -->\r\n<P>Upper case <B>tags</B></P>\r\n"
            + "</BODY></HTML>\r\n")},
    {name: 'pre.html', encoding: 'utf8', textToo: true, select: ['<pre>', '</textarea>'],
        bytes: utf8('<html><body>\n<p>before</p>\n<pre>\n  line 1\n\n    line 3 "quoted"\n</pre>\n'
            + '<textarea>\n a\n\n b\n</textarea>\n<p>after</p>\n</body></html>\n')},
    {name: 'entities.html', encoding: 'utf8', textToo: false, select: ['<p>', '</p>'],
        bytes: utf8('<html><body>\n<p>&amp; &lt;b&gt; &#39;x&#39; &quot;y&quot; &copy; a&nbsp;b</p>\n</body></html>\n')},
    // Its script must run once, wherever the content lands: twice or never
    // shows as two markers or none.
    {name: 'inline-script.html', encoding: 'utf8', textToo: false, select: ['<p>before', 'after</p>'],
        bytes: utf8('<html><head><title>Inline</title></head>\n<body>\n<p>before</p>\n'
            + '<script>document.write(\'<b class="marker">written by an inline script</b>\');</script>\n'
            + '<p>after</p>\n</body></html>\n')},
    // Only the exact form keeps this page working: joined, the comment swallows the script.
    {name: 'script.html', encoding: 'utf8', exactOnly: true, select: ['<p id', '</textarea>'],
        bytes: utf8('<html><head><title>Script</title></head>\r\n<body>\r\n<p id="p">before</p>\r\n<script>\r\n'
            + '// mark the page, once\r\ndocument.getElementById("p").textContent += " ran"\r\n'
            + 'var s = `a\n  b` + \'</scr\' + \'ipt>\'\r\n</script>\r\n<pre>\r\n  indented\r\n\t\ttabbed\rlone CR\nlone LF\r\n</pre>\r\n'
            + '<textarea>\r\n  kept\r\n</textarea>\r\n<p>caf\u00e9 \u65e5\u672c</p>\r\n</body>\r\n</html>\r\n')},
    // Standards mode, as the source is in: the page must keep its doctype.
    {name: 'doctype.html', encoding: 'utf8', textToo: true, select: ['<p>', '</p>'],
        bytes: utf8('<!DOCTYPE html>\n<html><head><title>Standards</title></head>\n<body>\n<p>standards mode</p>\n'
            + '<img src="missing.png" alt="">\n</body></html>\n')},
    {name: 'doctype-xhtml.html', encoding: 'utf8', textToo: false, select: ['<p>', '</p>'],
        bytes: utf8('\r\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN"\r\n'
            + '  "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\r\n'
            + '<html><head><title>Caf\u00e9</title></head>\r\n<body>\r\n<p>caf\u00e9 \u65e5\u672c</p>\r\n</body></html>\r\n')},
    // Declared 8-bit charsets: the demo must read the script in the same one.
    {name: 'euc-kr.html', encoding: 'euc-kr', textToo: false, select: ['<p>', '</p>'],
        bytes: Buffer.concat([latin1('<html><head><meta charset="euc-kr"><title>'),
            Buffer.from([0xC7, 0xD1, 0xB1, 0xB9]), latin1('</title></head>\n<body>\n<p>'),
            Buffer.from([0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE, 0x20, 0xB9, 0xAE, 0xC0, 0xE5]), latin1('</p>\n</body></html>\n')])},
    {name: 'koi8-r.html', encoding: 'koi8-r', textToo: false, select: ['<p>', '</p>'],
        bytes: Buffer.concat([latin1('<html><head>\n<meta http-equiv="Content-Type" content="text/html; charset=koi8-r">\n'
            + '<title>KOI8</title></head>\n<body>\n<p>'), Buffer.from([0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4]),
            latin1('</p>\n</body></html>\n')])},
    {name: 'greek.html', encoding: 'iso-8859-7', textToo: false, select: ['<p>', '</p>'],
        bytes: Buffer.concat([latin1("<html><head><meta charset='iso-8859-7'><title>Greek</title></head>\n<body>\n<p>"),
            Buffer.from([0xE1, 0xE2, 0xE3, 0x20, 0xD9]), latin1('</p>\n</body></html>\n')])},
    // The page's own head waits for the document: the content must be there
    // when its ready handler runs, which a deferred insert-form script
    // ensures and a plain, async or injected one does not.
    {name: 'ready.html', encoding: 'utf8', textToo: false, bodyOnly: true, ways: ['defer'],
        bytes: utf8('<html><head><title>Ready</title>\n<script>\ndocument.addEventListener("DOMContentLoaded", function () {\n'
            + '  var p = document.createElement("p");\n'
            + '  p.textContent = document.getElementById("content") ? "found" : "missing";\n'
            + '  document.body.appendChild(p);\n});\n</script>\n</head>\n<body>\n'
            + '<div id="content"><p>the content</p></div>\n</body></html>\n')},
    {name: 'quotes.txt', encoding: 'utf8',
        bytes: utf8('It\'s "quoted"\r\nC:\\path\\to\\file \\\r\nmail@example.org\r\n'
            + "<script>alert('x')</script>\r\n<b>not bold</b> a<b\r\n")},
    {name: 'blanks.txt', encoding: 'utf8',
        bytes: utf8('\n  leading blanks\ntrailing blanks   \n\ttab\tinside\t\n\n   \nlone CR\rlone LF\nlast')},
    {name: 'utf8.txt', encoding: 'utf8', bytes: utf8('café naïve\n日本語 😀\n“quotes” ’\n')},
    {name: 'latin1.txt', encoding: 'latin1', bytes: latin1('caf\xE9 na\xEFve\r\n\xA9 \xBD \xC0\r\n')},
];

// Script paths, in bytes: the page's SRC must still find each of them.
const PATH_STYLES = [
    latin1('plain/script.js'),
    latin1('with space/my script.js'),
    latin1('hash#1/a#b.js'),
    latin1('pct%41/100%.js'),
    latin1('quote"d/"q".js'),
    latin1("apos'/it's.js"),
    utf8('café/naïve ü.js'),
    latin1('caf\xE9/l\xE4tin.js'),
    latin1('amp&q?/a&b?c=d.js'),
    latin1('semi;[1]{x}/a;b=c.js'),
    latin1('back\\slash/x\\y.js'),
];

// name, job mode, job flags, what the page is checked against
const VARIANTS = [
    {name: 'squeeze', mode: 'html', flags: 's', check: 'structure'},
    {name: 'no-squeeze', mode: 'html', flags: '-', check: 'structure'},
    {name: 'body-only', mode: 'html', flags: 'sb', check: 'structure'},
    {name: 'selected-only', mode: 'html', flags: 's', select: true, check: 'structure'},
    {name: 'writeln-no-squeeze', mode: 'html', flags: 'w', check: 'structure'},
    {name: 'force-text', mode: 'html', flags: 'sf', check: 'lines', text: true},
    {name: 'text-write', mode: 'text', flags: '-', check: 'lines', text: true},
    {name: 'text-writeln', mode: 'text', flags: 'w', check: 'lines', text: true},
    {name: 'exact', mode: 'html', flags: 'e', check: 'markup'},
    {name: 'exact-writeln', mode: 'html', flags: 'ew', check: 'markup'},
    {name: 'exact-body-only', mode: 'html', flags: 'eb', check: 'markup'},
    {name: 'exact-selected-only', mode: 'html', flags: 'e', select: true, check: 'markup'},
];


// The insert form under every set of options, each case's page loaded the
// four ways a script can come: as its demo writes it (deferred), plainly,
// async, and added by another script. Inserted HTML lands beside the
// script tag rather than after it, so the exact forms are held to the body's
// structure here, not to its markup byte for byte.
const INSERT_VARIANTS = VARIANTS.map((v) => ({
    ...v, name: v.name + ' insert', flags: (v.flags === '-' ? '' : v.flags) + 'i', insert: true,
    check: v.check === 'markup' ? 'structure' : v.check,
}));
const WAYS = ['defer', 'plain', 'async', 'injected'];

// The script tag of an insert-form demo page, changed to load it another way.
function loadedAs(page, way) {
    const tag = /<SCRIPT LANGUAGE = "JavaScript" SRC = "([^"]*)" type="text\/javascript"( charset="([^"]*)")? defer><\/SCRIPT>/;
    const m = page.match(tag);
    if (!m)
        throw new Error('no deferred script tag in an insert-form demo page');
    if (way === 'defer')
        return page;
    if (way === 'plain' || way === 'async')
        return page.replace(' defer></SCRIPT>', way === 'plain' ? '></SCRIPT>' : ' async></SCRIPT>');
    const charset = m[3] ? `s.charset = "${m[3]}"; ` : '';
    return page.replace(tag, '<SCRIPT>(function () { var s = document.createElement("script"); '
        + `s.src = "${m[1]}"; ${charset}document.currentScript.after(s); })();</SCRIPT>`);
}

function isHtml(name) {
    return /\.(html?|shtml)$/i.test(name);
}

const PAGE_VARIANTS = ['squeeze', 'exact', 'exact-body-only', 'squeeze insert', 'exact-body-only insert'];
// Pages whose own inline scripts the joined form breaks (the converter warns).
const EXACT_ONLY_PAGES = new Set(['apache2-doc-ko-other.html']);

// Examples that show what the joined form breaks, and the converter warns about.
const EXACT_ONLY_EXAMPLES = new Set(['widget.html']);

function loadSources(examplesDir, pagesDir) {
    const examples = fs.readdirSync(examplesDir).sort().map((name) => ({
        name: 'example-' + name,
        encoding: 'utf8',
        textToo: true,
        exactOnly: EXACT_ONLY_EXAMPLES.has(name),
        bytes: fs.readFileSync(path.join(examplesDir, name)),
    }));
    // Real pages (see their README), in their own charsets and modes, under
    // the forms a reader uses most; the corpus run takes every form to many more.
    const pages = fs.readdirSync(pagesDir).filter(isHtml).sort().map((name) => ({
        name: 'page-' + name,
        variants: PAGE_VARIANTS,
        exactOnly: EXACT_ONLY_PAGES.has(name),
        ways: ['defer'],
        bytes: fs.readFileSync(path.join(pagesDir, name)),
    }));
    return [...examples, ...pages, ...MADE_SOURCES].map((s) => ({...s, html: isHtml(s.name)}));
}

// The pane's text: every line break as CR LF, one character per byte.
function paneText(bytes) {
    return bytes.toString('latin1').replace(/\r\n|\r|\n/g, '\r\n');
}

function decode(latin1Text, encoding) {
    return encoding === 'latin1' ? latin1Text : Buffer.from(latin1Text, 'latin1').toString('utf8');
}

// The lines of a text as the line list splits them.
function splitLines(text) {
    const end = text.indexOf('\0');
    if (end >= 0)
        text = text.slice(0, end);
    const lines = text.split(/\r\n|\r|\n/);
    if (lines[lines.length - 1] === '')
        lines.pop();
    return lines;
}

const trimBlanks = (s) => s.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '');
const trimSpace = (s) => s.replace(/^[ \t\n\r\f]+|[ \t\n\r\f]+$/g, '');

// What a TEXT-mode (or forced) page reads, line by line.
function expectedLines(source, variant) {
    let lines = splitLines(decode(paneText(source.bytes), source.encoding));
    if (variant.mode === 'html')
        lines = lines.filter((l) => l !== '');
    lines = lines.map(trimBlanks);
    if (variant.mode === 'html' && variant.flags.includes('s'))
        lines = lines.map((l) => l.replace(/\t/g, ''));
    return lines.map((l) => l.replace(/</g, '< ') + '\n').join('');
}

// The "Selected only" range: from the source's first marker through its last
// one, or else everything inside its body element.
function selection(source) {
    const text = paneText(source.bytes);
    if (!source.select) {
        const open = text.toLowerCase().indexOf('<body');
        const start = text.indexOf('>', open) + 1;
        const end = text.toLowerCase().lastIndexOf('</body>');
        return open >= 0 && start > 0 && end >= start ? [start, end - start] : null;
    }
    const [first, last] = source.select;
    const start = text.indexOf(first);
    const end = text.lastIndexOf(last);
    if (start < 0 || end < start)
        throw new Error(`${source.name}: selection markers not found`);
    return [start, end + last.length - start];
}

function fileUrl(bytes) {
    let url = 'file://';
    for (const b of bytes) {
        const c = String.fromCharCode(b);
        url += /[A-Za-z0-9\/._~-]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
    }
    return url;
}

function buildCases(sources, pagesDir) {
    const cases = [];
    for (const source of sources) {
        for (const variant of [...VARIANTS, ...INSERT_VARIANTS]) {
            if (!source.html && variant.mode === 'html')
                continue;
            if (source.html && variant.text && !source.textToo)
                continue;
            if (source.exactOnly && !variant.flags.includes('e'))
                continue;
            if (source.bodyOnly && !variant.flags.includes('b'))
                continue;
            if (source.variants && !source.variants.includes(variant.name))
                continue;
            const range = variant.select ? selection(source) : [0, 0];
            if (!range)
                continue;
            const style = PATH_STYLES[cases.length % PATH_STYLES.length];
            const id = `c${cases.length}`;
            const scriptPath = Buffer.concat([utf8(path.join(pagesDir, id) + '/'), style]);
            const folder = scriptPath.subarray(0, scriptPath.lastIndexOf('/') + 1);
            const [selStart, selLength] = range;
            const job = {
                id, source, variant, scriptPath, selStart, selLength, folder,
                label: `${source.name} ${variant.name} [${style.toString('utf8')}]`,
                demoUrl: fileUrl(Buffer.concat([folder, latin1('demo.html')])),
            };
            cases.push(job);
            if (!variant.insert)
                continue;
            job.label += ' defer';
            for (const way of WAYS.slice(1).filter((w) => !source.ways || source.ways.includes(w))) {
                const page = Buffer.concat([folder, latin1(`demo-${way}.html`)]);
                cases.push({...job, id: `${id}-${way}`, way, derivedFrom: job, page,
                    label: job.label.replace(/ defer$/, ' ' + way), demoUrl: fileUrl(page)});
            }
        }
    }
    return cases;
}

// The page a squeezed demo is compared with: squeeze removes TABs on purpose.
function withoutTabs(bytes) {
    return latin1(bytes.toString('latin1').replace(/\t/g, ''));
}

function writeSources(sources, srcDir) {
    const pages = [];
    for (const source of sources) {
        const file = path.join(srcDir, source.name);
        fs.writeFileSync(file, source.bytes);
        source.file = file;
        if (!source.html)
            continue;
        source.page = `s${pages.length}`;
        pages.push({id: source.page, url: fileUrl(utf8(file))});
        if (source.bytes.includes(0x09)) {
            const squeezed = path.join(srcDir, 'no-tabs-' + source.name);
            fs.writeFileSync(squeezed, withoutTabs(source.bytes));
            source.squeezedPage = `s${pages.length}`;
            pages.push({id: source.squeezedPage, url: fileUrl(utf8(squeezed))});
        }
    }
    return pages;
}

const INTO_VARIANT = {name: 'into', mode: 'html', flags: 'sim', check: 'structure', insert: true};

// Pages for --into: the element with id "main" before the script, or after it.
function intoCases(source, pagesDir) {
    const scriptPath = utf8(path.join(pagesDir, 'into', 'main.js'));
    const job = {id: 'into', source, variant: INTO_VARIANT, scriptPath, selStart: 0, selLength: 0,
        folder: utf8(path.join(pagesDir, 'into') + '/')};
    const cases = [];
    for (const where of ['before', 'after']) {
        for (const way of WAYS) {
            const file = path.join(pagesDir, 'into', `${where}-${way}.html`);
            const tag = '<SCRIPT LANGUAGE = "JavaScript" SRC = "' + path.join(pagesDir, 'into', 'main.js')
                + '" type="text/javascript" defer></SCRIPT>';
            const main = '<div id="main"></div>';
            const body = where === 'before' ? `${main}\r\n${tag}` : `${tag}\r\n${main}`;
            const page = loadedAs(`<html><head><title>Into</title></head><body>\r\n${body}\r\n</body></html>\r\n`, way);
            cases.push({id: `into-${where}-${way}`, source, into: true, file, page, variant: INTO_VARIANT,
                label: `${source.name} --into main, element ${where} the script, ${way}`, demoUrl: fileUrl(utf8(file))});
        }
    }
    return {job, cases};
}

// The other ways to load each insert-form script, made from its demo page.
function writeDerivedPages(cases) {
    for (const c of cases) {
        if (c.into)
            fs.writeFileSync(c.file, latin1(c.page));
        else if (c.derivedFrom) {
            const demo = fs.readFileSync(Buffer.concat([c.folder, latin1('demo.html')])).toString('latin1');
            fs.writeFileSync(c.page, latin1(loadedAs(demo, c.way)));
        }
    }
}

function runDriver(driver, cases, workDir) {
    const jobs = cases.filter((c) => !c.derivedFrom && !c.into).map((c) => [
        c.variant.mode, c.variant.flags, c.selStart, c.selLength,
        utf8(c.source.file).toString('hex'), c.scriptPath.toString('hex'),
    ].join('\t')).join('\n') + '\n';
    const jobsFile = path.join(workDir, 'jobs.tsv');
    fs.writeFileSync(jobsFile, jobs);
    const r = spawnSync(driver, [jobsFile], {encoding: 'utf8'});
    if (r.status !== 0)
        throw new Error(`${driver} failed: ${r.error || r.stderr}`);
}

const show = (x) => JSON.stringify(x);

// Inserted HTML cannot reach the head or the body tag: a whole page's title
// and meta elements stay in the body with the rest, and the body's attributes
// are not carried. Those are left out where the insert form is compared.
function withoutHeadElements(tokens) {
    const kept = [];
    let inTitle = false;
    for (const t of tokens) {
        if (t === '<title>')
            inTitle = true;
        else if (t === '</title>')
            inTitle = false;
        else if (!inTitle && !/^<\/?meta[ >]/.test(t))
            kept.push(t);
    }
    return kept;
}

// What differs between what the page shows and what it should, or null.
function compare(c, page, results) {
    if (c.variant.check === 'lines') {
        const expected = trimSpace(expectedLines(c.source, c.variant));
        const actual = trimSpace(page.lines);
        if (expected === actual)
            return null;
        const i = firstDifference(expected, actual);
        return `text differs at ${i} (page charset ${page.charset}):\n`
            + `      source: ${show(expected.slice(Math.max(0, i - 20), i + 40))}\n`
            + `      page:   ${show(actual.slice(Math.max(0, i - 20), i + 40))}`;
    }
    if (c.variant.check === 'markup') {
        const source = results[c.source.page];
        if (!source || source.error)
            return `source page did not load: ${source ? source.error : 'no result'}`;
        // As below: the head of a partial page is the source's own, its encoding guessed.
        const partial = c.variant.select || c.variant.flags.includes('b');
        const guessed = partial && page.charset !== source.charset;
        const ascii = (key, t) => (guessed && key === 'title' ? t.replace(/[^\x00-\x7f]/g, '') : t);
        for (const key of ['title', 'bodyAttributes', 'markup']) {
            const [expected, actual] = [ascii(key, source[key]), ascii(key, page[key])];
            if (expected === actual)
                continue;
            const i = firstDifference(expected, actual);
            return `${key} differs at ${i} (charsets: source ${source.charset}, page ${page.charset}):\n`
                + `      source: ${show(expected.slice(Math.max(0, i - 30), i + 40))}\n`
                + `      page:   ${show(actual.slice(Math.max(0, i - 30), i + 40))}`;
        }
        return null;
    }
    const squeezed = c.variant.flags.includes('s') && c.source.squeezedPage;
    const source = results[squeezed ? c.source.squeezedPage : c.source.page];
    if (!source || source.error)
        return `source page did not load: ${source ? source.error : 'no result'}`;
    // The head of a partial page is the source's own text: with no declared
    // charset the browser guesses its encoding, and may guess otherwise than for
    // the source, so there only its ASCII is ours to answer for.
    const partial = c.variant.select || c.variant.flags.includes('b');
    const guessed = partial && page.charset !== source.charset;
    const ascii = (t) => (guessed ? t.replace(/[^\x00-\x7f]/g, '') : t);
    const [sourceTitle, pageTitle] = [ascii(source.title), ascii(page.title)];
    if (sourceTitle !== pageTitle && !c.into)
        return `title differs:\n      source: ${show(sourceTitle)}\n      page:   ${show(pageTitle)}`;
    const [sourceAttributes, pageAttributes] = [source.bodyAttributes, page.bodyAttributes];
    if (sourceAttributes !== pageAttributes && !c.variant.insert)
        return `body attributes differ:\n      source: ${sourceAttributes}\n      page:   ${pageAttributes}`;
    const inserted = c.into ? page.main : page.structure;
    if (!inserted)
        return 'no element with id "main"';
    const [expected, actual] = c.into
        ? [withoutHeadElements(source.structure), withoutHeadElements(inserted)]
        : c.variant.insert ? [source.looseStructure, page.looseStructure] : [source.structure, page.structure];
    const i = firstDifference(expected, actual);
    if (i < 0)
        return null;
    return `body differs at token ${i} (charsets: source ${source.charset}, page ${page.charset}):\n`
        + `      source: ${show(expected.slice(Math.max(0, i - 2), i + 3))}\n`
        + `      page:   ${show(actual.slice(Math.max(0, i - 2), i + 3))}`;
}

// The problem with a page, or null when it shows its source.
function check(c, results) {
    const page = results[c.id];
    if (!page || page.error)
        return `page did not load: ${page ? page.error : 'no result'}`;
    const source = results[c.source.page];
    if (source && !c.into && source.compatMode !== page.compatMode)
        return `rendered in ${page.compatMode}, its source in ${source.compatMode}`;
    return compare(c, page, results);
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    try {
        fs.accessSync(args.chromium, fs.constants.X_OK);
    } catch {
        console.log(`SKIP: no browser at ${args.chromium} (scripts/deps.sh test installs chromium)`);
        process.exit(SKIP);
    }
    const workDir = path.resolve(args.work);
    fs.rmSync(workDir, {recursive: true, force: true});
    const srcDir = path.join(workDir, 'sources');
    const pagesDir = path.join(workDir, 'pages');
    fs.mkdirSync(srcDir, {recursive: true});
    fs.mkdirSync(pagesDir, {recursive: true});

    const sources = loadSources(args.examples, args.pages);
    const pages = writeSources(sources, srcDir);
    const cases = buildCases(sources, pagesDir);
    const into = intoCases(sources.find((s) => s.name === 'quotes.html'), pagesDir);
    runDriver(args.driver, [...cases, into.job], workDir);
    cases.push(...into.cases);
    writeDerivedPages(cases);
    pages.push(...cases.map((c) => ({id: c.id, url: c.demoUrl})));

    const started = Date.now();
    const results = await loadPages(args.chromium, pages, workDir);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);

    let failed = 0;
    for (const c of cases) {
        const problem = check(c, results);
        if (problem) {
            ++failed;
            console.log(`FAIL  ${c.label}: ${problem}`);
        }
    }
    console.log(`${cases.length} demo pages and their sources loaded in one browser (${seconds} s): `
        + `${cases.length - failed} shown as their source, ${failed} failed`);
    process.exit(failed ? 1 : 0);
}

main().catch((e) => {
    console.error(e.message);
    process.exit(1);
});
