// Reading an Apple Notes database copied into an import session: its
// notes (title, folder, body) and their attachments, through the session's
// read-only query and attachment commands. A note's body is kept as a
// gzip-compressed protocol buffer; its plain text is the document's
// (field 2) note's (field 3) text (field 2).

// The account folders, the notes with their body, and the files attached
// to them (each under "Media/<identifier>/<file name>" of its account).
export const ACCOUNTS_SQL =
  "SELECT zidentifier AS ID FROM ziccloudsyncingobject WHERE z_ent=(SELECT z_ent FROM z_primarykey WHERE z_name='ICAccount') AND zidentifier IS NOT NULL";
export const NOTES_SQL =
  'SELECT n.z_pk AS ID, n.ztitle1 AS TITLE, n.zfolder AS FOLDER, d.zdata AS DATA FROM ziccloudsyncingobject n ' +
  'LEFT JOIN zicnotedata d ON d.znote = n.z_pk WHERE n.ztitle1 IS NOT NULL ' +
  'AND (n.zmarkedfordeletion IS NULL OR n.zmarkedfordeletion = 0) ORDER BY n.ztitle1';
export const ATTACHMENTS_SQL =
  'SELECT a.znote AS NOTE, m.zidentifier AS IDENT, m.zfilename AS NAME FROM ziccloudsyncingobject a ' +
  'JOIN ziccloudsyncingobject m ON m.z_pk = a.zmedia WHERE a.znote = ? AND m.zfilename IS NOT NULL';

// Bounds on what one note's body may grow to once decompressed.
const MAX_BODY = 32 * 1024 * 1024;

function bytesOf(base64) {
  const text = atob(base64 || '');
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) out[i] = text.charCodeAt(i);
  return out;
}

async function gunzip(bytes) {
  if (bytes.length < 2 || bytes[0] !== 0x1f || bytes[1] !== 0x8b) return bytes;
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  const reader = stream.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_BODY) {
      reader.cancel();
      throw new RangeError('note body too large');
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// The first length-delimited field `number` of a protocol buffer message.
function field(bytes, number) {
  let i = 0;
  const varint = () => {
    let value = 0;
    let shift = 0;
    for (;;) {
      if (i >= bytes.length || shift > 49) throw new RangeError('bad varint');
      const b = bytes[i++];
      value += (b & 0x7f) * 2 ** shift;
      if (!(b & 0x80)) return value;
      shift += 7;
    }
  };
  while (i < bytes.length) {
    const key = varint();
    const type = key % 8;
    const n = Math.floor(key / 8);
    if (type === 0) varint();
    else if (type === 1) i += 8;
    else if (type === 5) i += 4;
    else if (type === 2) {
      const length = varint();
      if (i + length > bytes.length) throw new RangeError('bad length');
      if (n === number) return bytes.subarray(i, i + length);
      i += length;
    } else throw new RangeError('bad wire type');
  }
  return null;
}

// The plain text of a note's stored body, or '' when it holds none.
export async function noteText(base64) {
  if (!base64) return '';
  const message = await gunzip(bytesOf(base64));
  const document = field(message, 2);
  const note = document && field(document, 3);
  const text = note && field(note, 2);
  return text ? new TextDecoder().decode(text) : '';
}

function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
}

// A note's text as HTML paragraphs, its first line (the title) left out.
export function noteHtml(text) {
  const lines = text.replace(/\ufffc/g, '').split('\n');
  return lines.slice(1).map((line) => (line.trim() ? `<p>${escapeHtml(line)}</p>` : '')).join('');
}

// The attachments as Markdown below the note: pictures shown, other files
// linked, each by its path relative to the note.
export function attachmentsMarkdown(attachments) {
  return attachments.map((a) => {
    const name = a.name.replace(/[[\]\\]/g, ' ');
    const target = a.file.split('/').map(encodeURIComponent).join('/');
    return /\.(png|jpe?g|gif|webp|heic)$/i.test(a.name) ? `![${name}](${target})` : `[${name}](${target})`;
  }).join('\n\n');
}

// A path of its own in `folder` for `title` among the paths `taken` (a
// Set it extends).
export function uniquePath(folder, title, extension, taken) {
  const base = (title || 'note').replace(/[\\/:*?"<>|\u0000-\u001f]/g, ' ').trim().slice(0, 120) || 'note';
  let path = `${folder}/${base}${extension}`;
  for (let n = 2; taken.has(path); n += 1) path = `${folder}/${base} ${n}${extension}`;
  taken.add(path);
  return path;
}
