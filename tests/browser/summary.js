// Evaluated in each loaded page; its value is what the page shows, in a form
// that can be compared with its source.
(() => {
    'use strict';
    // Whitespace inside these is layout the squeeze is allowed to fold away.
    const PRE_LIKE = new Set(['pre', 'textarea', 'listing', 'plaintext', 'xmp']);
    // What the demo page adds around the written content.
    const SKIPPED = new Set(['script', 'noscript']);

    function collapse(s) {
        return s.replace(/[ \t\n\r\f]+/g, ' ').trim();
    }

    // The body as a sequence of tokens: start tags with sorted attributes, end
    // tags, comments and text, whitespace collapsed (removed inside <pre>).
    function structure(body) {
        const tokens = [];
        let text = '';
        let preDepth = 0;
        const flush = () => {
            const t = preDepth > 0 ? text.replace(/[ \t\n\r\f]+/g, '') : collapse(text);
            if (t !== '')
                tokens.push('#' + t);
            text = '';
        };
        const walk = (node) => {
            for (const child of node.childNodes) {
                if (child.nodeType === Node.TEXT_NODE) {
                    text += child.data;
                } else if (child.nodeType === Node.COMMENT_NODE) {
                    flush();
                    tokens.push('<!--' + collapse(child.data) + '-->');
                } else if (child.nodeType === Node.ELEMENT_NODE) {
                    const tag = child.localName;
                    if (SKIPPED.has(tag))
                        continue;
                    flush();
                    tokens.push('<' + tag + attributes(child) + '>');
                    if (PRE_LIKE.has(tag))
                        ++preDepth;
                    walk(child);
                    flush();
                    if (PRE_LIKE.has(tag))
                        --preDepth;
                    tokens.push('</' + tag + '>');
                }
            }
        };
        walk(body);
        flush();
        return tokens;
    }

    function attributes(element) {
        return Array.from(element.attributes)
            .map((a) => ' ' + a.name + '="' + collapse(a.value) + '"')
            .sort()
            .join('');
    }

    // The body as the text a reader sees line by line: text as it stands, each
    // <br> a line end, any other element marked so that it cannot pass unseen.
    function lines(body) {
        let out = '';
        const walk = (node) => {
            for (const child of node.childNodes) {
                if (child.nodeType === Node.TEXT_NODE) {
                    out += child.data;
                } else if (child.nodeType === Node.ELEMENT_NODE) {
                    const tag = child.localName;
                    if (SKIPPED.has(tag))
                        continue;
                    if (tag === 'br') {
                        out += '\n';
                        continue;
                    }
                    out += '[' + tag + ']';
                    walk(child);
                    out += '[/' + tag + ']';
                }
            }
        };
        walk(body);
        return out;
    }

    // The body's markup as the browser holds it, less what the demo page puts
    // around the written text: its script element, the line break after it
    // and its <noscript>, and the line break that ends the page (which lands
    // inside an element the source leaves open).
    function markup(body) {
        const copy = body.cloneNode(true);
        for (const s of copy.querySelectorAll('script[src]'))
            s.remove();
        for (const n of copy.querySelectorAll('noscript')) {
            const [before, after] = [n.previousSibling, n.nextSibling];
            if (before && before.nodeType === Node.TEXT_NODE && before.data.endsWith('\n'))
                before.data = before.data.slice(0, -1);
            if (after && after.nodeType === Node.TEXT_NODE && after.data.startsWith('\n') && !after.nextSibling)
                after.data = after.data.slice(1);
            n.remove();
        }
        return copy.innerHTML.replace(/[ \t\n\r\f]+$/, '');
    }

    // The body less what the insert form moves into it from a whole page's
    // head: its elements, and the comments that lead it.
    function withoutHeadElements(body) {
        const copy = body.cloneNode(true);
        for (const e of copy.querySelectorAll('title, meta, link, base, style, script, noscript'))
            e.remove();
        const blank = (n) => n.nodeType === Node.TEXT_NODE && /^[ \t\n\r\f]*$/.test(n.data);
        while (copy.firstChild && (copy.firstChild.nodeType === Node.COMMENT_NODE || blank(copy.firstChild)))
            copy.firstChild.remove();
        return copy;
    }

    if (!document.body)
        return {error: 'no body'};
    const loose = withoutHeadElements(document.body);
    return {
        markup: markup(document.body),
        charset: document.characterSet,
        compatMode: document.compatMode,
        title: document.title,
        bodyAttributes: attributes(document.body),
        structure: structure(document.body),
        lines: lines(document.body),
        main: document.getElementById('main') ? structure(document.getElementById('main')) : null,
        text: document.body.innerText,
        pres: Array.from(document.querySelectorAll('pre, textarea'),
            (e) => (e.localName === 'textarea' ? e.value : e.textContent)),
        looseMarkup: loose.innerHTML.replace(/[ \t\n\r\f]+$/, ''),
        looseStructure: structure(loose),
    };
})()
