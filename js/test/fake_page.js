// A small page for the runtime: window and document as EventTargets, <script> elements,
// the WebKit message handlers, and a way to run a script file as the page would.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

class FakeElement {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.style = {};
    this.children = [];
    this.parentNode = null;
  }
  appendChild(child) {
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  removeChild(child) {
    this.children = this.children.filter((c) => c !== child);
    child.parentNode = null;
    return child;
  }
}

class FakeDocument extends EventTarget {
  constructor(scripts) {
    super();
    this.readyState = 'loading';
    this.scripts = scripts.map((src) => Object.assign(new FakeElement('script'), { src }));
    this.documentElement = new FakeElement('html');
    this.body = this.documentElement.appendChild(new FakeElement('body'));
  }
  getElementsByTagName(tag) {
    return tag === 'script' ? this.scripts : [];
  }
  createElement(tag) {
    return new FakeElement(tag);
  }
  finishParsing() {
    this.readyState = 'interactive';
    this.dispatchEvent(new Event('DOMContentLoaded'));
  }
}

// posted holds each handler's messages as native got them; commands holds the commands of
// "nerovo" and "nerovoBatch" together, in arrival order, as the command queue reads them.
function makePage({
  scripts = ['http://localhost:8080/www/nerovo.js'],
  handlers = ['nerovo', 'nerovoBatch', 'stopScroll'],
} = {}) {
  const window = new EventTarget();
  const posted = {};
  const commands = [];
  window.webkit = { messageHandlers: {} };
  for (const name of handlers) {
    posted[name] = [];
    // Like WebKit, the native side gets a structured copy, not the page's object.
    window.webkit.messageHandlers[name] = {
      postMessage: (body) => {
        const copy = structuredClone(body);
        posted[name].push(copy);
        if (name === 'nerovo') commands.push(copy);
        if (name === 'nerovoBatch') commands.push(...JSON.parse(copy));
      },
    };
  }
  window.location = { origin: 'http://localhost:8080' };
  const document = new FakeDocument(scripts);
  const page = {
    window,
    document,
    posted,
    commands,
    run(source) {
      new Function('window', 'document', source)(window, document);
    },
    load(file, edit = (text) => text) {
      page.run(edit(fs.readFileSync(path.join(__dirname, '..', file), 'utf8')));
    },
  };
  return page;
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

module.exports = { makePage, tick };
