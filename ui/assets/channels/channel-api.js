// What both channel views share: the channel service's address, the site
// records kept by the application, and the service's small HTTP interface
// (a site's feed, its documents, publishing a note with its images).
// Management keys and read credentials travel only in the Authorization
// header to the channel service; they are never shown or written to a
// status line.

export const CHANNEL_SERVICE = 'https://www.razzodu.com';

export function siteId(kind, code) {
  return `${kind === 'published' ? 'pub' : 'sub'}-${code}`;
}

export async function listSites(ctx, kind) {
  const sites = await ctx.invoke('list_sites', {});
  return Array.isArray(sites) ? sites.filter((site) => site.kind === kind) : [];
}

export function saveSite(ctx, record) {
  return ctx.invoke('save_site', { record });
}

export function deleteSite(ctx, record) {
  return ctx.invoke('delete_site', { id: record.id, published: record.kind === 'published' });
}

function headers(secret) {
  const h = { Accept: 'application/json' };
  if (secret) h.Authorization = `Bearer ${secret}`;
  return h;
}

async function checked(response) {
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response;
}

// The feed of a site: { title, documents: [{ name, path }] }.
export async function fetchFeed(url, credential) {
  const response = await checked(await fetch(url, { headers: headers(credential), cache: 'no-store' }));
  const feed = await response.json();
  const documents = Array.isArray(feed.documents) ? feed.documents.filter((d) => d && typeof d.name === 'string'
    && typeof d.path === 'string') : [];
  return { title: typeof feed.title === 'string' ? feed.title : '', documents };
}

export async function fetchDocument(origin, path, credential) {
  const response = await checked(await fetch(origin + path, { headers: headers(credential), cache: 'no-store' }));
  return response.text();
}

export async function publishDocument(origin, code, owner, document) {
  const response = await checked(await fetch(`${origin}/api/sites/${encodeURIComponent(code)}/documents`, {
    method: 'POST',
    headers: { ...headers(owner), 'Content-Type': 'application/json' },
    body: JSON.stringify(document),
  }));
  return response.json().catch(() => ({}));
}
