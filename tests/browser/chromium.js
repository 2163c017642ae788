// A headless Chromium driven over its DevTools pipe (node built-ins only),
// shared by the browser test and the corpus run. Every wait is bounded, so a
// page that hangs or a browser that dies fails the run instead of stalling it.
'use strict';

const fs = require('fs');
const path = require('path');
const {spawn} = require('child_process');

const REPLY_MS = 30000;
const LOAD_MS = 20000;

// A promise, in the page, kept once its DOM has not changed for `ms`, or after `most`.
const quiet = (ms, most) => `new Promise((resolve) => {
    let timer;
    const observer = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(done, ${ms}); });
    const done = () => { observer.disconnect(); resolve(); };
    observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
    timer = setTimeout(done, ${ms});
    setTimeout(done, ${most});
})`;

// Every page is loaded as a top-level page, as a user opens it: no frame
// lends it an encoding or an origin.
class Browser {
    constructor(chromium, profile) {
        this.proc = spawn(chromium, [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--disable-dev-shm-usage', `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
        ], {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
        this.log = '';
        this.proc.stderr.on('data', (d) => { this.log = (this.log + d).slice(-4000); });
        // A browser that dies is reported through the replies it leaves unanswered.
        this.proc.stdio[3].on('error', () => {});
        this.proc.on('error', () => {});
        this.lastId = 0;
        this.replies = new Map();
        this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => {
            for (const reply of this.replies.values())
                reply.reject(new Error(`browser exited (${signal || code}) during ${reply.method}`));
            this.replies.clear();
            resolve();
        }));
        this.listeners = new Set();
        // The uncaught exceptions of the page loaded last, by their message.
        this.errors = [];
        this.listeners.add((m) => {
            if (m.method === 'Runtime.exceptionThrown' && m.sessionId === this.session) {
                const d = m.params.exceptionDetails;
                this.errors.push(((d.exception && d.exception.description) || d.text).split('\n')[0]);
            }
        });
        let pending = Buffer.alloc(0);
        this.proc.stdio[4].on('data', (data) => {
            pending = Buffer.concat([pending, data]);
            for (let end; (end = pending.indexOf(0)) >= 0; pending = pending.subarray(end + 1))
                this.dispatch(JSON.parse(pending.subarray(0, end).toString('utf8')));
        });
    }

    dispatch(message) {
        const reply = this.replies.get(message.id);
        if (reply) {
            this.replies.delete(message.id);
            clearTimeout(reply.timer);
            if (message.error)
                reply.reject(new Error(`${reply.method}: ${message.error.message}`));
            else
                reply.resolve(message.result);
            return;
        }
        for (const listener of this.listeners)
            listener(message);
    }

    send(method, params = {}, ms = REPLY_MS) {
        const message = {id: ++this.lastId, method, params};
        if (this.session)
            message.sessionId = this.session;
        this.proc.stdio[3].write(JSON.stringify(message) + '\0');
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.replies.delete(message.id);
                reject(new Error(`no reply to ${method} in ${ms} ms`));
            }, ms);
            this.replies.set(message.id, {method, resolve, reject, timer});
        });
    }

    event(method, ms) {
        return new Promise((resolve, reject) => {
            const listener = (m) => {
                if (m.method === method && m.sessionId === this.session) {
                    done();
                    resolve(m.params);
                }
            };
            const timer = setTimeout(() => { done(); reject(new Error(`no ${method} in ${ms} ms`)); }, ms);
            const done = () => { clearTimeout(timer); this.listeners.delete(listener); };
            this.listeners.add(listener);
        });
    }

    async open() {
        const {targetInfos} = await this.send('Target.getTargets');
        const page = targetInfos.find((t) => t.type === 'page');
        ({sessionId: this.session} = await this.send('Target.attachToTarget', {targetId: page.targetId, flatten: true}));
        await this.send('Page.enable');
        await this.send('Runtime.enable');
    }

    // Loads `url` and returns the value of `expression` evaluated in it, once
    // its DOM has not changed for `quietMs` (a page's own scripts may work on
    // timers after the load; at most 20 such spells); its exceptions are in `errors`.
    async evaluateAt(url, expression, quietMs = 0) {
        const loaded = this.event('Page.loadEventFired', LOAD_MS);
        this.errors = [];
        const navigation = await this.send('Page.navigate', {url});
        if (navigation.errorText) {
            loaded.catch(() => {});
            return {error: navigation.errorText};
        }
        await loaded;
        if (quietMs > 0)
            await this.send('Runtime.evaluate', {expression: quiet(quietMs, 20 * quietMs), awaitPromise: true});
        const r = await this.send('Runtime.evaluate', {expression, returnByValue: true});
        return r.exceptionDetails ? {error: r.exceptionDetails.text} : r.result.value;
    }

    async close() {
        this.session = undefined;
        this.send('Browser.close', {}, 10000).catch(() => {});
        const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
        await this.exited;
        clearTimeout(timer);
    }
}

// Where two strings or lists first differ, or -1.
function firstDifference(expected, actual) {
    const n = Math.max(expected.length, actual.length);
    for (let i = 0; i < n; ++i) {
        if (expected[i] !== actual[i])
            return i;
    }
    return -1;
}

// What summary.js finds in each of `pages` ({id, url}), by id, all in one browser.
async function loadPages(chromium, pages, workDir) {
    const expression = fs.readFileSync(path.join(__dirname, 'summary.js'), 'utf8');
    const profile = fs.mkdtempSync(path.join(workDir, 'profile-'));
    const browser = new Browser(chromium, profile);
    const results = {};
    try {
        await browser.open();
        for (const page of pages)
            results[page.id] = await browser.evaluateAt(page.url, expression);
    } catch (e) {
        throw new Error(`${chromium}: ${e.message}\n${browser.log}`);
    } finally {
        await browser.close();
        fs.rmSync(profile, {recursive: true, force: true});
    }
    return results;
}

module.exports = {Browser, loadPages, firstDifference};
