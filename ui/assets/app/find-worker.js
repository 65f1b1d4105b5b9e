// Finds a word in the open document away from the page's thread: the text
// comes once ({type: 'text'}), each query ({type: 'find'}) answers with the
// matches (0-based line, start and end within the line), at most LIMIT.
const LIMIT = 10000;
let text = '';
let starts = null;

function lineOf(offset) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'text') {
    text = message.text;
    const found = [0];
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) found.push(i + 1);
    starts = Uint32Array.from(found);
    return;
  }
  if (message.type !== 'find') return;
  const query = String(message.query || '');
  const matches = [];
  if (query && starts) {
    const haystack = message.caseSensitive ? text : text.toLowerCase();
    const needle = message.caseSensitive ? query : query.toLowerCase();
    for (let at = haystack.indexOf(needle); at >= 0 && matches.length < LIMIT; at = haystack.indexOf(needle, at + needle.length)) {
      const line = lineOf(at);
      const from = at - starts[line];
      matches.push({ line, from, to: from + needle.length });
    }
  }
  self.postMessage({ type: 'found', id: message.id, query, matches, limited: matches.length >= LIMIT });
};
