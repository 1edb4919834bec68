// Entry of the MathJax bundle that the desktop client runs in its JavaScript engine: TeX in, SVG out,
// with every TeX package loaded up front (the engine has no module loader) and errors thrown instead
// of drawn, so that a formula MathJax rejects falls back to its source.
import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import {AllPackages} from 'mathjax-full/js/input/tex/AllPackages.js';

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
