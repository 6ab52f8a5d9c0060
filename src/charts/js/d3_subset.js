// A small D3-like library for chart code: linear, band and ordinal scales, line
// and area generators, pie and arc generators, and selections over the DOM of
// dom_shim.js. Accessors called without an argument return their setting; with
// one they set it and return the scale or generator for chaining.
'use strict';

// A generator accessor argument: functions are kept, anything else becomes a
// function that returns it.
function constantOrFunction(value) {
  return typeof value === 'function' ? value : () => value;
}

// Adds the accessor `name` to `target`: without an argument it returns get(),
// with one it calls set(value) and returns target.
function accessor(target, name, get, set) {
  target[name] = function (value) {
    if (arguments.length === 0) return get();
    set(value);
    return target;
  };
}

function scaleLinear() {
  let domain = [0, 1];
  let range = [0, 1];
  function scale(v) {
    const d0 = domain[0];
    const d1 = domain[1];
    const r0 = range[0];
    const r1 = range[1];
    if (d1 === d0) return r0;
    return r0 + ((v - d0) / (d1 - d0)) * (r1 - r0);
  }
  accessor(scale, 'domain', () => domain, (v) => (domain = v));
  accessor(scale, 'range', () => range, (v) => (range = v));
  scale.ticks = function (count) {
    const n = count === undefined ? 5 : count;
    const d0 = domain[0];
    const d1 = domain[1];
    const ticks = [];
    for (let i = 0; i <= n; i++) ticks.push(d0 + (i * (d1 - d0)) / n);
    return ticks;
  };
  return scale;
}

function scaleBand() {
  let domain = [];
  let range = [0, 1];
  let padding = 0.1;
  const step = () => (range[1] - range[0]) / domain.length;
  function scale(v) {
    const index = domain.indexOf(v);
    if (index < 0) return undefined;
    return range[0] + index * step() + (step() * padding) / 2;
  }
  accessor(scale, 'domain', () => domain, (v) => (domain = v));
  accessor(scale, 'range', () => range, (v) => (range = v));
  accessor(scale, 'padding', () => padding, (v) => (padding = v));
  scale.bandwidth = function () {
    return domain.length === 0 ? 0 : step() * (1 - padding);
  };
  return scale;
}

function scaleOrdinal() {
  let domain = [];
  let range = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#06b6d4'];
  function scale(v) {
    let index = domain.indexOf(v);
    if (index < 0) {
      domain.push(v);
      index = domain.length - 1;
    }
    return range[index % range.length];
  }
  accessor(scale, 'domain', () => domain, (v) => (domain = v));
  accessor(scale, 'range', () => range, (v) => (range = v));
  return scale;
}

function curveLinear(data, x, y) {
  let path = '';
  data.forEach((item, i) => {
    path += (i === 0 ? 'M ' : ' L ') + x(item, i) + ' ' + y(item, i);
  });
  return path;
}

// Cubic pieces through the points (a uniform Catmull-Rom spline, the end
// points standing in for their missing neighbours).
function curveMonotoneX(data, x, y) {
  if (data.length <= 2) return curveLinear(data, x, y);
  const p = data.map((item, i) => ({ x: x(item, i), y: y(item, i) }));
  const n = p.length;
  const f = (v) => Number(v).toFixed(2);
  let path = 'M ' + p[0].x + ' ' + p[0].y;
  for (let i = 0; i < n - 1; i++) {
    const a = p[Math.max(i - 1, 0)];
    const b = p[i];
    const c = p[i + 1];
    const e = p[Math.min(i + 2, n - 1)];
    const c1x = b.x + (c.x - a.x) / 6;
    const c1y = b.y + (c.y - a.y) / 6;
    const c2x = c.x - (e.x - b.x) / 6;
    const c2y = c.y - (e.y - b.y) / 6;
    path += ' C ' + f(c1x) + ' ' + f(c1y) + ', ' + f(c2x) + ' ' + f(c2y) + ', ' + f(c.x) + ' ' + f(c.y);
  }
  return path;
}

function line() {
  let x = (d) => d[0];
  let y = (d) => d[1];
  let curve = curveLinear;
  function generator(data) {
    if (!data || data.length === 0) return '';
    return curve(data, x, y);
  }
  accessor(generator, 'x', () => x, (v) => (x = constantOrFunction(v)));
  accessor(generator, 'y', () => y, (v) => (y = constantOrFunction(v)));
  accessor(generator, 'curve', () => curve, (v) => (curve = v));
  return generator;
}

// The area between the line (x, y1) and the base line (x, y0), always drawn
// with straight segments.
function area() {
  let x = (d) => d[0];
  let y0 = () => 0;
  let y1 = (d) => d[1];
  let curve = curveLinear;
  function generator(data) {
    if (!data || data.length === 0) return '';
    const top = data.map((item, i) => x(item, i) + ' ' + y1(item, i));
    const bottom = data.map((item, i) => x(item, i) + ' ' + y0(item, i));
    let path = 'M ' + top[0];
    for (let i = 1; i < top.length; i++) path += ' L ' + top[i];
    for (let i = bottom.length - 1; i >= 0; i--) path += ' L ' + bottom[i];
    return path + ' Z';
  }
  accessor(generator, 'x', () => x, (v) => (x = constantOrFunction(v)));
  accessor(generator, 'y0', () => y0, (v) => (y0 = constantOrFunction(v)));
  accessor(generator, 'y1', () => y1, (v) => (y1 = constantOrFunction(v)));
  accessor(generator, 'curve', () => curve, (v) => (curve = v));
  return generator;
}

function pie() {
  let value = (d) => d;
  function generator(data) {
    const values = data.map((item, i) => value(item, i));
    const total = values.reduce((sum, v) => sum + v, 0);
    let angle = 0;
    return data.map((item, i) => {
      const startAngle = angle;
      const endAngle = total > 0 ? startAngle + (values[i] / total) * 2 * Math.PI : startAngle;
      angle = endAngle;
      return { data: item, value: values[i], startAngle, endAngle };
    });
  }
  accessor(generator, 'value', () => value, (v) => (value = constantOrFunction(v)));
  return generator;
}

function arc() {
  let innerRadius = () => 0;
  let outerRadius = () => 100;
  const point = (r, a) => (r * Math.cos(a)).toFixed(2) + ' ' + (r * Math.sin(a)).toFixed(2);
  // The same printed point: "-0.00" and "0.00" are one place.
  const samePlace = (r, a, b) =>
    Number((r * Math.cos(a)).toFixed(2)) === Number((r * Math.cos(b)).toFixed(2)) &&
    Number((r * Math.sin(a)).toFixed(2)) === Number((r * Math.sin(b)).toFixed(2));
  // " A r r 0 large sweep end" from a0 to a1 on radius r; an arc that would
  // start and end at the same printed point while it sweeps is written as two
  // half arcs, since SVG drops an arc that ends where it starts.
  function arcTo(r, from, to, sweep, large) {
    const radii = ' A ' + r + ' ' + r + ' 0 ';
    if (Math.abs(to - from) > 0 && samePlace(r, from, to)) {
      const mid = (from + to) / 2;
      return radii + '0 ' + sweep + ' ' + point(r, mid) + radii + '0 ' + sweep + ' ' + point(r, to);
    }
    return radii + large + ' ' + sweep + ' ' + point(r, to);
  }
  function generator(slice) {
    const r0 = innerRadius(slice);
    const r1 = outerRadius(slice);
    const a0 = slice.startAngle - Math.PI / 2;
    const a1 = slice.endAngle - Math.PI / 2;
    const large = a1 - a0 > Math.PI ? 1 : 0;
    if (r0 <= 0) {
      return 'M 0 0 L ' + point(r1, a0) + arcTo(r1, a0, a1, 1, large) + ' Z';
    }
    return (
      'M ' + point(r1, a0) + arcTo(r1, a0, a1, 1, large) +
      ' L ' + point(r0, a1) + arcTo(r0, a1, a0, 0, large) + ' Z'
    );
  }
  accessor(generator, 'innerRadius', () => innerRadius, (v) => (innerRadius = constantOrFunction(v)));
  accessor(generator, 'outerRadius', () => outerRadius, (v) => (outerRadius = constantOrFunction(v)));
  return generator;
}

class Selection {
  constructor(node) {
    this.node = node;
  }

  append(tag) {
    const child = document.createElement(tag);
    this.node.appendChild(child);
    return new Selection(child);
  }

  attr(name, value) {
    if (arguments.length < 2) return this.node.getAttribute(name);
    this.node.setAttribute(name, value);
    return this;
  }

  text(value) {
    if (arguments.length === 0) return this.node.textContent;
    this.node.textContent = String(value);
    return this;
  }

  html() {
    return this.node.outerHTML;
  }
}

function select(v) {
  return new Selection(typeof v === 'string' ? document.createElement(v) : v);
}

const d3 = {
  scaleLinear,
  scaleBand,
  scaleOrdinal,
  line,
  area,
  pie,
  arc,
  curveLinear,
  curveMonotoneX,
  select,
};
globalThis.d3 = d3;
