// The interface libraries, staged at build time under /assets/lib/ and
// loaded on first use. Debian ships some of them as UMD files only: a
// module that imports such a file runs it, and the file leaves its export
// on the global object, where it is picked up here.
let loaded = null;

export function libraries() {
  if (!loaded) loaded = load();
  return loaded;
}

async function load() {
  // The styles of math and highlighted code come with the libraries that
  // make them.
  useStyle('/assets/lib/katex/katex.min.css');
  useStyle('/assets/lib/highlight/github.css');
  const [katex, purify, tasks] = await Promise.all([
    import('/assets/lib/katex/katex.mjs'),
    import('/assets/lib/dompurify/purify.es.js'),
    import('/assets/lib/markdown-it/task-lists.mjs'),
    import('/assets/lib/markdown-it/markdown-it.min.js'),
    import('/assets/lib/highlight/highlight.min.js'),
  ]);
  return {
    katex: katex.default,
    DOMPurify: purify.default,
    taskLists: tasks.default,
    markdownit: globalThis.markdownit,
    hljs: globalThis.hljs,
  };
}

let graph = null;
// d3-force and the modules it needs, in the order their globals are read.
export function graphLibrary() {
  if (!graph) {
    graph = (async () => {
      await import('/assets/lib/d3/d3-dispatch.min.js');
      await import('/assets/lib/d3/d3-quadtree.min.js');
      await import('/assets/lib/d3/d3-collection.min.js');
      await import('/assets/lib/d3/d3-timer.min.js');
      await import('/assets/lib/d3/d3-force.min.js');
      return globalThis.d3;
    })();
  }
  return graph;
}

let editor = null;
export function editorLibrary() {
  if (!editor) {
    editor = (async () => {
      useStyle('/assets/lib/codemirror/codemirror.css');
      await import('/assets/lib/codemirror/codemirror.js');
      await import('/assets/lib/codemirror/markdown.js');
      return globalThis.CodeMirror;
    })();
  }
  return editor;
}

// Style sheets of the libraries, added once.
const sheets = new Set();
export function useStyle(href) {
  if (sheets.has(href)) return;
  sheets.add(href);
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.append(link);
}
