// The page's side of the command channel: commands of the application and
// events from it. Outside the application (an ordinary browser) there is no
// channel; calls then fail with a readable message.

const channel = window.__RAZ__;

export const windowLabel = channel ? channel.window : null;

export function available() {
  return Boolean(channel);
}

export function invoke(command, args = {}) {
  if (!channel) return Promise.reject('此页面不在 RAZ Zodu 应用中运行');
  return channel.invoke(command, args);
}

export function listen(event, handler) {
  if (!channel) return () => {};
  return channel.listen(event, (message) => handler(message.payload));
}

// A rejection as one line of text for the user.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
