// Attaching images to a question: a chosen or pasted picture, or a file
// named by its path, is handed to the desktop, which checks it, scales it
// down and stores it; the question is then asked in the conversation with
// the stored images beside it.
import { el } from '../dom.js';
import { label, relabel } from './texts.js';

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function mount(container, ctx) {
  const question = label(el('textarea', { id: 'chat-question', rows: 3, cols: 60 }), 'question');
  const input = el('input', { id: 'chat-image-input', type: 'file', accept: 'image/*', multiple: true });
  const list = el('ul', { id: 'chat-images' });
  const status = el('p', { id: 'chat-image-status' });
  const path = label(el('input', { id: 'chat-image-path', type: 'text', size: 40, spellcheck: 'false' }), 'imagePath');
  const attached = [];

  async function attach(name, dataUrl) {
    await keep(() => ctx.invoke('save_chat_image_data', { name, data: dataUrl }));
  }

  async function attachPath() {
    const chosen = path.value.trim();
    if (!chosen) return;
    if (await keep(() => ctx.invoke('save_chat_image', { path: chosen }))) path.value = '';
  }

  // Asks the question in the conversation shown, with the images attached.
  function ask() {
    const text = question.value.trim();
    if (!text) {
      status.replaceChildren(label(el('span'), 'noQuestion'));
      relabel(status, ctx);
      return;
    }
    window.dispatchEvent(new CustomEvent('raz-ask-with-images', {
      detail: { question: text, images: attached.map((image) => image.id) } }));
  }

  async function keep(store) {
    try {
      const image = await store();
      attached.push(image);
      list.append(el('li', { class: 'chat-image', 'data-id': image.id },
        label(el('span'), 'attached'),
        el('span', { class: 'chat-image-name', text: image.name }),
        el('span', { class: 'chat-image-size', text: ` ${image.width}×${image.height}` })));
      relabel(list, ctx);
      status.textContent = '';
      return true;
    } catch (error) {
      status.textContent = typeof error === 'string' ? error : ctx.errorText(error);
      return false;
    }
  }

  input.addEventListener('change', async () => {
    for (const file of Array.from(input.files || [])) await attach(file.name, await readAsDataUrl(file));
    input.value = '';
  });
  question.addEventListener('paste', async (event) => {
    for (const item of Array.from(event.clipboardData ? event.clipboardData.files : [])) {
      if (item.type.startsWith('image/')) await attach(item.name, await readAsDataUrl(item));
    }
  });

  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'imageTitle'), question,
    el('div', {}, el('label', {}, label(el('span'), 'attach'), ' ', input)),
    el('div', {}, path, ' ',
      label(el('button', { id: 'chat-image-path-attach', type: 'button', onclick: attachPath }), 'attachPath')),
    list,
    el('div', {}, label(el('button', { id: 'chat-image-ask', type: 'button', onclick: ask }), 'askWithImages')),
    status);
  container.append(view);
  relabel(view, ctx);
  const off = ctx.onLanguage(() => relabel(view, ctx));
  return { images: attached, unmount: off };
}
