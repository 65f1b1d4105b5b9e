// The whole configuration as the settings views read and write it
// (get_settings, save_settings): a view that owns one part of it saves the
// record with that part replaced, and both proxy forms edit the same proxy
// record.

// Saves `settings` with `part` set to `value`, the keys and tool-server
// credentials left as they are saved (empty and null leave them); gives the
// record saved.
export async function saveSettingsPart(ctx, settings, part, value) {
  const next = { ...settings, [part]: value };
  await ctx.invoke('save_settings', {
    settings: next,
    answerKey: '', vuxKey: '', mineruKey: '', mcpCredentials: null,
  });
  return next;
}

// A proxy record's fields: mode (a select), url, username, password and
// bypass. The password is never shown: an empty field keeps the saved one.
export function proxyForm({ mode, url, username, password, bypass }) {
  return {
    // Shows the saved record `p`; gives whether it holds a password.
    fill(p) {
      mode.value = p.mode || 'system';
      url.value = p.url || '';
      username.value = p.username || '';
      bypass.value = p.bypass || '';
      password.value = '';
      return Boolean(p.has_password);
    },
    // The record as the form gives it (`saved` is the one shown last): a
    // password only when one was typed.
    record(saved) {
      const out = {
        mode: mode.value, url: url.value, username: username.value, bypass: bypass.value,
        has_password: Boolean(saved && saved.has_password),
      };
      if (password.value) {
        out.password = password.value;
        out.has_password = true;
      }
      return out;
    },
  };
}
