// Attaching images to a question: a chosen or pasted picture, or a file
// named by its path, is handed to the desktop, which checks it, scales it
// down and stores it; the images then go with a question into the
// conversation, where the thread asks it (or keeps them for the question
// the user writes there). The conversation's composer attaches images the
// same way, through the helpers below.
import { el } from '../dom.js';
import { label, relabel } from './texts.js';

// The photo types the desktop stores (the others are refused there).
export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'heic', 'heif'];

export function imageChooser(filterName) {
  return { directory: false, multiple: true, filters: [{ name: filterName, extensions: IMAGE_EXTENSIONS }] };
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// Stores a picture the page holds (chosen in a file input, pasted or
// dropped): the stored image's record.
export async function storeImageFile(invoke, file) {
  return invoke('save_chat_image_data', { name: file.name, data: await readAsDataUrl(file) });
}

// Stores the picture at `path`: the stored image's record.
export function storeImagePath(invoke, path) {
  return invoke('save_chat_image', { path });
}

// The pictures among the files of a paste or a drop.
export function imageFiles(transfer) {
  return Array.from(transfer ? transfer.files : []).filter((file) => file.type.startsWith('image/'));
}

// Hands images (stored records) and a question (may be empty) to the
// conversation shown: the thread asks at once when there is a question.
export function askInConversation(question, images) {
  window.dispatchEvent(new CustomEvent('raz-ask-with-images', { detail: { question, images } }));
}

export function mount(container, ctx) {
  const question = label(el('textarea', { id: 'chat-question', rows: 3, cols: 60 }), 'question');
  const input = el('input', { id: 'chat-image-input', type: 'file', accept: 'image/*', multiple: true });
  const list = el('ul', { id: 'chat-images' });
  const status = el('p', { id: 'chat-image-status' });
  const path = label(el('input', { id: 'chat-image-path', type: 'text', size: 40, spellcheck: 'false' }), 'imagePath');
  const attached = [];

  async function attachPath() {
    const chosen = path.value.trim();
    if (!chosen) return;
    if (await keep(() => storeImagePath(ctx.invoke, chosen))) path.value = '';
  }

  // The images and the question go to the conversation; with no question
  // the conversation keeps the images for the one written there.
  function ask() {
    const text = question.value.trim();
    if (!text && !attached.length) {
      status.replaceChildren(label(el('span'), 'noImages'));
      relabel(status);
      return;
    }
    askInConversation(text, attached.splice(0));
    // What went stays listed, marked, until the next image is attached.
    for (const item of list.querySelectorAll('.chat-image:not(.chat-image-sent)')) {
      item.classList.add('chat-image-sent');
      item.append(' ', label(el('span', { class: 'chat-image-sent-note' }), 'sentToConversation'));
    }
    relabel(list);
    question.value = '';
    status.textContent = '';
  }

  async function keep(store) {
    try {
      const image = await store();
      for (const sent of list.querySelectorAll('.chat-image-sent')) sent.remove();
      attached.push(image);
      list.append(el('li', { class: 'chat-image', 'data-id': image.id },
        label(el('span'), 'attached'),
        el('span', { class: 'chat-image-name', text: image.name }),
        el('span', { class: 'chat-image-size', text: ` ${image.width}×${image.height}` })));
      relabel(list);
      status.textContent = '';
      return true;
    } catch (error) {
      status.textContent = ctx.errorText(error);
      return false;
    }
  }

  input.addEventListener('change', async () => {
    for (const file of Array.from(input.files || [])) await keep(() => storeImageFile(ctx.invoke, file));
    input.value = '';
  });
  question.addEventListener('paste', async (event) => {
    const files = imageFiles(event.clipboardData);
    if (files.length) event.preventDefault();
    for (const file of files) await keep(() => storeImageFile(ctx.invoke, file));
  });

  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'imageTitle'), question,
    el('div', {}, el('label', { class: 'file-button' }, label(el('span'), 'attach'), input)),
    el('div', {}, path, ' ',
      label(el('button', { id: 'chat-image-path-attach', type: 'button', onclick: attachPath }), 'attachPath')),
    list,
    el('div', {}, label(el('button', { id: 'chat-image-ask', type: 'button', onclick: ask }), 'askWithImages')),
    status);
  container.append(view);
  relabel(view);
  const off = ctx.onLanguage(() => relabel(view));
  return { images: attached, unmount: off };
}
