// Entry of the MathJax bundle that the desktop client runs in its JavaScript engine: TeX in, SVG out,
// with every TeX package loaded up front (nothing loads more of MathJax later) and errors thrown instead
// of drawn, so that a formula MathJax rejects falls back to its source.
import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import {AllPackages} from 'mathjax-full/js/input/tex/AllPackages.js';

// Every MathML node builds a chain of three attribute objects and then fills the ones that already
// serve as prototypes. QJSEngine answers each property added to a prototype by walking every object
// shape it has ever made (tens of thousands with MathJax loaded), which made one formula cost 40 ms.
// Filling an object before it becomes a prototype, and re-linking instead of adding to one, keeps the
// lookups exactly as before without those walks.
const attributesModule = require('mathjax-full/js/core/MmlTree/Attributes.js');
const Attributes = attributesModule.Attributes;
function FilledAttributes(defaults, global) {
  this.global = global;
  this.defaults = Object.assign(Object.create(global), defaults);
  this.inherited = Object.create(this.defaults);
  this.attributes = Object.create(this.inherited);
}
FilledAttributes.prototype = Attributes.prototype;
Attributes.prototype.setInherited = function (name, value) {
  if (Object.prototype.hasOwnProperty.call(this.inherited, name)) {
    this.inherited[name] = value;
    return;
  }
  const inherited = Object.assign(Object.create(this.defaults), this.inherited);
  inherited[name] = value;
  Object.setPrototypeOf(this.attributes, inherited);
  this.inherited = inherited;
};
attributesModule.Attributes = FilledAttributes;

// The bundle runs as a module, so strictly, and there QJSEngine reports a store as failed (a TypeError)
// the first time a statement sets an accessor whose setter adds a field to the object. Stack.Push sets
// `item.env` on every item made without an environment, so the first formula of each engine failed.
// Making every item with the field already in place leaves that store, and what the item holds, as before.
const StackItemFactory = require('mathjax-full/js/input/tex/StackItemFactory.js').default;
const createItem = StackItemFactory.prototype.create;
StackItemFactory.prototype.create = function (...args) {
  const item = createItem.apply(this, args);
  if (!Object.prototype.hasOwnProperty.call(item, '_env')) item._env = undefined;
  return item;
};

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);

const skipped = ['autoload', 'require', 'noerrors', 'noundefined', 'bussproofs', 'html'];
const tex = new TeX({
  packages: AllPackages.filter((name) => !skipped.includes(name)),
  formatError: (jax, error) => {
    throw error;
  },
});
const svg = new SVG({fontCache: 'none'});
const html = mathjax.document('', {InputJax: tex, OutputJax: svg});

globalThis.quorlaiTypeset = function (latex, display) {
  const node = html.convert(latex, {display: !!display, em: 16, ex: 8, containerWidth: 1280});
  return adaptor.innerHTML(node);
};
