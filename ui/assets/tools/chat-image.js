// Attaching images to a question: a chosen or pasted picture is handed to
// the desktop, which checks it, scales it down and stores it.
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
  const attached = [];

  async function attach(name, dataUrl) {
    try {
      const image = await ctx.invoke('save_chat_image_data', { name, data: dataUrl });
      attached.push(image);
      list.append(el('li', { class: 'chat-image', 'data-id': image.id },
        label(el('span'), 'attached'),
        el('span', { class: 'chat-image-name', text: image.name }),
        el('span', { class: 'chat-image-size', text: ` ${image.width}×${image.height}` })));
      relabel(list, ctx);
      status.textContent = '';
    } catch (error) {
      status.textContent = ctx.errorText(error);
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
    list, status);
  container.append(view);
  relabel(view, ctx);
  const off = ctx.onLanguage(() => relabel(view, ctx));
  return { images: attached, unmount: off };
}
