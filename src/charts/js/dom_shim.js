// A minimal DOM for chart code: elements with attributes, children and text,
// serialised as SVG markup by outerHTML. Text and attribute values are
// escaped (&, < and "), and text nodes serialise as text, so labels such as
// "R&D" reach the SVG reader intact.
'use strict';

function escapeMarkup(value) {
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
}

class Element {
  constructor(tag) {
    this.tagName = String(tag).toLowerCase();
    this.attributes = {};
    this.children = [];
    this.textContent = '';
    this.style = {};
  }

  setAttribute(name, value) {
    this.attributes[name] = String(value);
    return this;
  }

  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name)
      ? this.attributes[name]
      : undefined;
  }

  removeAttribute(name) {
    delete this.attributes[name];
    return this;
  }

  appendChild(child) {
    if (typeof child === 'string') {
      this.textContent += child;
    } else if (child) {
      this.children.push(child);
    }
    return child;
  }

  get outerHTML() {
    if (this.tagName === '#text') return escapeMarkup(this.textContent);
    let attributes = '';
    for (const name of Object.keys(this.attributes)) {
      attributes += ' ' + name + '="' + escapeMarkup(this.attributes[name]) + '"';
    }
    const textContent = String(this.textContent);
    if (this.children.length === 0 && textContent === '') {
      return '<' + this.tagName + attributes + '/>';
    }
    let inner = '';
    if (textContent !== '') {
      inner = escapeMarkup(textContent);
    } else {
      for (const child of this.children) {
        inner += child instanceof Element ? child.outerHTML : escapeMarkup(child);
      }
    }
    return '<' + this.tagName + attributes + '>' + inner + '</' + this.tagName + '>';
  }
}

const document = {
  createElementNS(namespace, tag) {
    return new Element(tag);
  },
  createElement(tag) {
    return new Element(tag);
  },
  createTextNode(text) {
    const node = new Element('#text');
    node.textContent = String(text);
    return node;
  },
};

const window = { document };

globalThis.Element = Element;
globalThis.document = document;
globalThis.window = window;
