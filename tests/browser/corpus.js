#!/usr/bin/env node
// Real pages from Debian's documentation packages, converted in each form by
// quenlow-convert, and each demo page compared with its source in headless
// Chromium: the body's DOM, its rendered text, every <pre> and <textarea>,
// the rendering mode, new JavaScript errors, and text garbled by its charset.
// Prints one row per form; every difference is listed in WORK/report.txt.
//
// usage: node corpus.js --convert PATH --work DIR [--chromium PATH] [--per-set N] [--max-kb N] [--browsers N]
'use strict';

const fs = require('fs');
const path = require('path');
const {spawnSync} = require('child_process');
const {Browser, firstDifference} = require('./chromium');

// Where the pages are, by package; `pick` keeps the pages of a set, `mirror`
// is the folder whose tree the pages' own links reach into.
const SETS = [
    {name: 'apache2-doc en', mirror: '/usr/share/doc/apache2-doc/manual', under: 'en'},
    {name: 'apache2-doc ko EUC-KR', mirror: '/usr/share/doc/apache2-doc/manual', under: 'ko',
        pick: (text) => /charset=euc-kr/i.test(text)},
    {name: 'apache2-doc de/es ISO-8859-1', mirror: '/usr/share/doc/apache2-doc/manual', under: ['de', 'es'],
        pick: (text) => /charset=iso-8859-1/i.test(text)},
    {name: 'nodejs-doc', mirror: '/usr/share/doc/nodejs/api', under: '.'},
    {name: 'git-doc', mirror: '/usr/share/doc/git-doc', under: '.'},
    {name: 'postgresql-doc-15', mirror: '/usr/share/doc/postgresql-doc-15/html', under: '.'},
    {name: 'debian-reference-en', mirror: '/usr/share/debian-reference', under: '.',
        pick: (text, file) => file.endsWith('.en.html')},
    {name: 'libxml2-doc', mirror: '/usr/share/doc/libxml2/html', under: '.'},
];

const FORMS = [
    {name: 'default', args: []},
    {name: 'no-squeeze', args: ['--no-squeeze']},
    {name: 'writeln', args: ['--writeln']},
    {name: 'insert', args: ['--insert'], insert: true},
    {name: 'exact', args: ['--exact']},
    {name: 'exact body-only', args: ['--exact', '--body-only']},
    {name: 'insert body-only', args: ['--insert', '--body-only'], insert: true},
];

// How long a page's DOM must stay unchanged before it is read.
const QUIET_MS = 100;

function parseArgs(argv) {
    const args = {chromium: process.env.CHROMIUM || '/usr/bin/chromium', 'per-set': '10', 'max-kb': '1024', browsers: '3'};
    for (let i = 0; i < argv.length; i += 2)
        args[argv[i].replace(/^--/, '')] = argv[i + 1];
    if (!args.convert || !args.work) {
        console.error('usage: node corpus.js --convert PATH --work DIR [--chromium PATH] [--per-set N] [--max-kb N] [--browsers N]');
        process.exit(2);
    }
    return args;
}

function htmlFiles(dir) {
    if (!fs.existsSync(dir))
        return [];
    return fs.readdirSync(dir, {withFileTypes: true}).flatMap((e) => {
        const file = path.join(dir, e.name);
        if (e.isDirectory())
            return htmlFiles(file);
        return /\.html?$/i.test(e.name) && e.isFile() ? [file] : [];
    }).sort();
}

// `count` of `items`, spread evenly from the first to the last.
function spread(items, count) {
    if (items.length <= count)
        return items;
    return Array.from({length: count}, (_, i) => items[Math.floor(i * (items.length - 1) / Math.max(1, count - 1))]);
}

function choosePages(perSet, maxBytes) {
    const pages = [];
    for (const set of SETS) {
        const unders = Array.isArray(set.under) ? set.under : [set.under];
        const files = unders.flatMap((u) => htmlFiles(path.join(set.mirror, u))).filter((file) => {
            if (fs.statSync(file).size > maxBytes)
                return false;
            return !set.pick || set.pick(fs.readFileSync(file, 'latin1'), file);
        });
        if (files.length === 0)
            console.log(`(no pages for ${set.name}: is its package installed?)`);
        for (const file of spread(files, perSet))
            pages.push({set: set.name, file, mirror: set.mirror});
    }
    return pages;
}

// The pages' trees rebuilt under `treeDir`, each file a link to the
// package's, so that a demo page written beside its source reaches the same
// style sheets, scripts and images by the same relative links.
function mirrorTrees(pages, treeDir) {
    const link = (from, to) => {
        for (const e of fs.readdirSync(from, {withFileTypes: true})) {
            const [f, t] = [path.join(from, e.name), path.join(to, e.name)];
            if (e.isDirectory()) {
                fs.mkdirSync(t, {recursive: true});
                link(f, t);
            } else {
                try {
                    fs.symlinkSync(fs.realpathSync(f), t);
                } catch {
                    // a link to nowhere in the package stays missing here too
                }
            }
        }
    };
    for (const mirror of new Set(pages.map((p) => p.mirror))) {
        fs.mkdirSync(path.join(treeDir, mirror), {recursive: true});
        link(mirror, path.join(treeDir, mirror));
    }
    for (const page of pages)
        page.copy = path.join(treeDir, page.file);
}

const slug = (form) => form.name.replace(/ /g, '-');

// Each page in each form: NAME.FORM.js and its demo page NAME.FORM.html,
// beside the page's copy. Returns the demo pages by page and form.
function convert(convertPath, pages) {
    const demos = [];
    for (const page of pages) {
        const dir = path.dirname(page.copy);
        if (fs.existsSync(path.join(dir, 'demo.html'))) {
            console.log(`(skipped ${page.file}: its folder has a demo.html of its own)`);
            continue;
        }
        for (const form of FORMS) {
            const base = path.join(dir, `${path.basename(page.copy)}.${slug(form)}`);
            const r = spawnSync(convertPath, [...form.args, '--demo', '-o', base + '.js', page.file],
                {encoding: 'utf8', timeout: 60000});
            const demo = base + '.html';
            let error = r.error ? String(r.error) : (r.status !== 0 ? `exit ${r.status}: ${r.stderr.trim()}` : null);
            if (!error) {
                try {
                    fs.renameSync(path.join(dir, 'demo.html'), demo);
                } catch (e) {
                    error = `no demo page: ${e.message}`;
                }
            }
            demos.push({page, form, demo, error, warned: !error && r.stderr.trim() !== ''});
        }
    }
    return demos;
}

const fileUrl = (file) => 'file://' + file.split('/').map(encodeURIComponent).join('/');

// What summary.js finds in each file, with the page's uncaught exceptions; a
// page that fails to load or hangs is recorded, and the browser restarted.
async function loadAll(chromium, files, workDir) {
    const expression = fs.readFileSync(path.join(__dirname, 'summary.js'), 'utf8');
    const results = new Map();
    let browser = null;
    let profile = null;
    const stop = async () => {
        if (browser)
            await browser.close();
        if (profile)
            fs.rmSync(profile, {recursive: true, force: true});
        browser = null;
    };
    for (const file of files) {
        if (!browser) {
            profile = fs.mkdtempSync(path.join(workDir, 'profile-'));
            browser = new Browser(chromium, profile);
            await browser.open();
        }
        try {
            const value = await browser.evaluateAt(fileUrl(file), expression, QUIET_MS);
            results.set(file, {...value, errors: browser.errors.slice()});
        } catch (e) {
            results.set(file, {error: e.message});
            await stop();
        }
        if (++loadAll.done % 200 === 0)
            process.stderr.write(`  ${loadAll.done} pages loaded\n`);
    }
    await stop();
    return results;
}
loadAll.done = 0;

// The files shared among `count` browsers at once.
async function loadInBrowsers(chromium, files, workDir, count) {
    const shares = Array.from({length: count}, (_, k) => files.filter((_, i) => i % count === k));
    const maps = await Promise.all(shares.map((share) => loadAll(chromium, share, workDir)));
    return new Map(maps.flatMap((m) => [...m]));
}

// The characters outside ASCII that a demo page shows and its source has
// nowhere, shown or hidden: what a wrong charset makes of its text.
function strangers(source, demo) {
    const known = new Set(source.title + source.lines + source.text);
    return [...new Set(demo.title + demo.text)].filter((c) => c > '\x7f' && !known.has(c)).join('');
}

function withoutEach(items, others) {
    const left = others.slice();
    return items.filter((x) => {
        const i = left.indexOf(x);
        if (i < 0)
            return true;
        left.splice(i, 1);
        return false;
    });
}

function around(a, b) {
    const i = firstDifference(a, b);
    const cut = (s) => JSON.stringify(s.slice(Math.max(0, i - 40), i + 60));
    return `at ${i}: source ${cut(a)}\n        demo   ${cut(b)}`;
}

// The differences between a demo page and its source, by column.
function compare(d, source, demo) {
    if (d.error)
        return {failed: `conversion: ${d.error}`};
    if (!source || source.error)
        return {failed: `source: ${source ? source.error : 'not loaded'}`};
    if (!demo || demo.error)
        return {failed: `demo: ${demo ? demo.error : 'not loaded'}`};
    const [markup, structure] = d.form.insert ? ['looseMarkup', 'looseStructure'] : ['markup', 'structure'];
    const out = {};
    if (source[markup] !== demo[markup])
        out.dom = around(source[markup], demo[markup]);
    if (JSON.stringify(source[structure]) !== JSON.stringify(demo[structure])) {
        const i = firstDifference(source[structure], demo[structure]);
        out.whitespace = `token ${i}: source ${JSON.stringify(source[structure].slice(i, i + 2))}`
            + ` demo ${JSON.stringify(demo[structure].slice(i, i + 2))}`;
    }
    if (source.text.trim() !== demo.text.trim())
        out.text = around(source.text.trim(), demo.text.trim());
    if (JSON.stringify(source.pres) !== JSON.stringify(demo.pres))
        out.pre = `${source.pres.length} in the source, ${demo.pres.length} in the demo`;
    if (source.compatMode !== demo.compatMode)
        out.compat = `source ${source.compatMode}, demo ${demo.compatMode}`;
    const errors = withoutEach(demo.errors, source.errors);
    if (errors.length > 0)
        out.errors = errors.slice(0, 3).join(' | ');
    const strange = strangers(source, demo);
    if (strange)
        out.garbled = `charsets: source ${source.charset}, demo ${demo.charset}; ${JSON.stringify(strange.slice(0, 40))}`;
    return out;
}

const COLUMNS = [
    ['pages', null], ['identical DOM', 'dom'], ['same up to whitespace', 'whitespace'], ['text differs', 'text'],
    ['pre/textarea differs', 'pre'], ['compatMode differs', 'compat'], ['new JS errors', 'errors'],
    ['charset garbled', 'garbled'], ['warned', null], ['differs, not warned', null], ['failed', 'failed'],
];

function table(rows) {
    const head = ['form', ...COLUMNS.map(([title]) => title)];
    const lines = [head, head.map(() => '---'), ...rows];
    return lines.map((r) => '| ' + r.join(' | ') + ' |').join('\n');
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const workDir = path.resolve(args.work);
    fs.rmSync(workDir, {recursive: true, force: true});
    fs.mkdirSync(workDir, {recursive: true});
    const pages = choosePages(Number(args['per-set']), Number(args['max-kb']) * 1024);
    mirrorTrees(pages, path.join(workDir, 'tree'));
    const demos = convert(path.resolve(args.convert), pages);
    const files = [...new Set(demos.map((d) => d.page.copy)), ...demos.filter((d) => !d.error).map((d) => d.demo)];
    const started = Date.now();
    const results = await loadInBrowsers(args.chromium, files, workDir, Number(args.browsers));
    const seconds = ((Date.now() - started) / 1000).toFixed(0);

    const report = [];
    const rows = FORMS.map((form) => {
        const counts = Object.fromEntries(COLUMNS.map(([, key]) => [key, 0]));
        let total = 0;
        let warned = 0;
        let unwarned = 0;
        for (const d of demos.filter((x) => x.form === form)) {
            ++total;
            warned += d.warned ? 1 : 0;
            const found = compare(d, results.get(d.page.copy), results.get(d.demo));
            if (!d.warned && ['text', 'pre', 'compat', 'errors', 'garbled'].some((key) => found[key]))
                ++unwarned;
            for (const [key, what] of Object.entries(found)) {
                ++counts[key];
                report.push(`${form.name}\t${key}\t${d.page.set}\t${d.page.file}\n        ${what}`);
            }
        }
        const failed = counts.failed;
        const loaded = total - failed;
        return [form.name, total, loaded - counts.dom, loaded - counts.whitespace, counts.text, counts.pre,
            counts.compat, counts.errors, counts.garbled, warned, unwarned, failed];
    });
    fs.writeFileSync(path.join(workDir, 'report.txt'), report.join('\n') + '\n');
    const sets = [...new Set(pages.map((p) => p.set))].map((s) => `${s} ${pages.filter((p) => p.set === s).length}`);
    console.log(`${pages.length} pages (${sets.join(', ')}), ${files.length} loaded in Chromium in ${seconds} s`);
    console.log(table(rows));
    console.log(`every difference: ${path.join(workDir, 'report.txt')}`);
}

main().catch((e) => {
    console.error(e.stack || e.message);
    process.exit(1);
});
