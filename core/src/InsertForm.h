/*
 * Holds the JavaScript that wraps a generated script so that its output is gathered rather than
 * written while the page loads. The prologue opens a function that takes the target id. The
 * generated statements between the two parts call its write and writeln. The epilogue joins the
 * collected strings, inserts them into the page and runs any script elements they brought.
 */
#pragma once

// The fixed text around the insert form's statements, shared by the
// generator, which writes it, and the decoder, which must find it again.
// Lines end in "\n" here; the generator writes CR LF.

#include <string_view>

namespace quenlow::detail {

// Inside the function, write and writeln only push onto html, with writeln adding '\n' after its
// argument, so nothing reaches the page until the epilogue runs.
inline constexpr std::string_view kInsertPrologue =
    R"(// Made by Quenlow in its insert form: the strings are gathered and put into
// the page once, so the script also works loaded with async or defer, or
// added to the page by another script.
(function (target) {
var html = [];
function write(s) { html.push(s); }
function writeln(s) { html.push(s, '\n'); }
)";

// document.currentScript is read at once because it is set only while the script itself runs, not
// in a DOMContentLoaded handler. With a target, the content goes into that element; while the page
// loads it waits, and after that it logs a warning. Without one, the content goes beside this
// script (or after the last script) when that is in the body, otherwise at the body's start.
// Failing both, it waits for loading to end and then goes at the root's end. run() replaces
// inserted scripts with fresh copies and waits for external, non-async classic ones before going
// on. Scripts that their writes bring in are spliced in right after them.
inline constexpr std::string_view kInsertEpilogue =
    R"(var here = document.currentScript, text = html.join(''), written = [], kept;
// Puts text in and returns the script elements it brought, in order.
function insert(where, how, text) {
    var parent = how === 'beforebegin' || how === 'afterend' ? where.parentNode : where;
    var next = how === 'beforebegin' ? where : how === 'afterend' ? where.nextSibling
        : how === 'afterbegin' ? where.firstChild : null;
    var prev = next ? next.previousSibling : parent.lastChild, found = [], node, list, i;
    where.insertAdjacentHTML(how, text);
    for (node = prev ? prev.nextSibling : parent.firstChild; node && node !== next; node = node.nextSibling) {
        if (node.nodeType !== 1) continue;
        if (node.localName === 'script') found.push(node);
        else for (list = node.getElementsByTagName('script'), i = 0; i < list.length; i++) found.push(list[i]);
    }
    return found;
}
// Inserted scripts do not run; fresh copies do, one after another as
// document.write would run them, and what they write goes in after them.
function run(list, i) {
    for (; i < list.length; i++) {
        var old = list[i], copy = document.createElement('script'), k;
        for (k = 0; k < old.attributes.length; k++) copy.setAttribute(old.attributes[k].name, old.attributes[k].value);
        copy.text = old.text;
        list[i] = copy;
        if (copy.src && !copy.hasAttribute('async') && (!copy.type || /script$/i.test(copy.type))) {
            copy.onload = copy.onerror = function () { after(list, i); run(list, i + 1); };
            old.parentNode.replaceChild(copy, old);
            return;
        }
        old.parentNode.replaceChild(copy, old);
        after(list, i);
    }
    if (kept) {
        document.write = kept.write;
        document.writeln = kept.writeln;
        kept = null;
    }
}
function after(list, i) {
    var t = written.join('');
    written = [];
    if (t) list.splice.apply(list, [i + 1, 0].concat(insert(list[i], 'afterend', t)));
}
function start(list) {
    if (!list.length) return;
    kept = { write: document.write, writeln: document.writeln };
    document.write = function () { written.push(Array.prototype.join.call(arguments, '')); };
    document.writeln = function () { written.push(Array.prototype.join.call(arguments, '') + '\n'); };
    run(list, 0);
}
function place() {
    var body = document.body, anchor = here, how = 'beforebegin', all;
    if (target !== null) {
        var element = document.getElementById(target);
        if (element) return start(insert(element, 'beforeend', text));
        if (document.readyState === 'loading') return document.addEventListener('DOMContentLoaded', place);
        return console.warn('Quenlow: no element with id "' + target + '" to insert into');
    }
    if (!anchor) {
        // No script element of its own (run by eval, or as a module): the
        // content goes after the last script element instead.
        all = document.getElementsByTagName('script');
        anchor = all[all.length - 1];
        how = 'afterend';
    }
    if (anchor && body && body.contains(anchor)) return start(insert(anchor, how, text));
    // From the head, the content starts the body, where document.write puts it.
    if (body) return start(insert(body, 'afterbegin', text));
    if (document.readyState === 'loading') return document.addEventListener('DOMContentLoaded', place);
    start(insert(document.documentElement, 'beforeend', text));
}
place();
})()";

/** kInsertEpilogue ends in "})(": the target follows, a string literal or this, then ");". */
inline constexpr std::string_view kInsertNoTarget = "null";

} // namespace quenlow::detail
