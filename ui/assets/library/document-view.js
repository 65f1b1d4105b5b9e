// One document, read through the service, shown as plain text.
import { el } from '../dom.js';
import { card, call } from './common.js';

export function documentView({ report }) {
  const title = el('p', { class: 'muted', id: 'document-path', text: '选择一个文件阅读' });
  const body = el('pre', { class: 'document-body', id: 'document-body' });

  async function show(path) {
    const doc = await call(report, 'read_document', { path });
    if (!doc || typeof doc !== 'object') return;
    title.textContent = doc.path || path;
    body.textContent = doc.body ?? '';
  }

  return { node: card('document-card', '文档', title, body), show };
}
