// The page side of the command channel, and the stream type that carries
// scheme response bodies.
//
// Two user scripts run at document start in the top frame of every window:
// - the bridge, in a script world of its own (kBridgeWorld), the only world
//   that sees the command channel's message handler. It gives itself up
//   unless the document comes from one of the application's origins, so a
//   foreign document in a window never reaches the channel, and frames never
//   get it at all.
// - the page API (window.__RAZ__), in the page's own world. It talks to the
//   bridge through DOM events on the document; the document is shared
//   between the two worlds, scripts and globals are not.
// Answers come back as text: "1" or "0" (resolved or rejected) followed by
// the JSON of the value. Events arrive through a function call into the
// bridge world with the name and the payload's JSON text as arguments.
#include <gio/gio.h>

#include <string>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {
namespace {

constexpr const char* kBridgeSource = R"JS((function () {
  'use strict';
  var origins = __ORIGINS__;
  if (window.top !== window) return;
  if (origins.indexOf(location.protocol + '//' + location.host) < 0) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__HANDLER__;
  if (!channel) return;
  function reply(id, text) {
    document.dispatchEvent(new CustomEvent('raz-bridge-reply', {
      detail: { id: id, ok: text.charAt(0) === '1', json: text.slice(1) }
    }));
  }
  document.addEventListener('raz-bridge-call', function (e) {
    var d = e.detail;
    if (!d || typeof d !== 'object') return;
    var id = d.id;
    var message = { kind: String(d.kind) };
    if (typeof d.cmd === 'string') message.cmd = d.cmd;
    if (typeof d.args === 'string') message.args = d.args;
    if (typeof d.bytes === 'string') message.bytes = d.bytes;
    if (typeof d.text === 'string') message.text = d.text;
    channel.postMessage(message).then(function (r) {
      reply(id, String(r));
    }, function (err) {
      reply(id, '0' + JSON.stringify(String((err && err.message) || err)));
    });
  });
  globalThis.__razDeliver = function (event, payload) {
    document.dispatchEvent(new CustomEvent('raz-bridge-event', {
      detail: { event: String(event), payload: String(payload) }
    }));
  };
})();
)JS";

constexpr const char* kPageSource = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__RAZ__) return;
  if (__ORIGINS__.indexOf(location.protocol + '//' + location.host) < 0) return;
  var label = __LABEL__;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  document.addEventListener('raz-bridge-reply', function (e) {
    var d = e.detail;
    if (!d) return;
    var p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    var value;
    try {
      value = d.json === '' ? null : JSON.parse(d.json);
    } catch (err) {
      p.reject(String(err));
      return;
    }
    if (d.ok) p.resolve(value); else p.reject(value);
  });
  document.addEventListener('raz-bridge-event', function (e) {
    var d = e.detail;
    if (!d) return;
    var set = listeners.get(d.event);
    if (!set) return;
    var payload = null;
    try { payload = JSON.parse(d.payload); } catch (err) { payload = null; }
    Array.from(set).forEach(function (handler) {
      try { handler({ event: d.event, payload: payload }); } catch (err) { console.error(err); }
    });
  });
  function call(detail) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      detail.id = id;
      document.dispatchEvent(new CustomEvent('raz-bridge-call', { detail: detail }));
    });
  }
  function base64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function invoke(command, args) {
    var d = { kind: 'invoke', cmd: String(command) };
    if (args instanceof ArrayBuffer) {
      d.bytes = base64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      d.bytes = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (err) { return Promise.reject(String(err)); }
      d.args = text === undefined ? 'null' : text;
    }
    return call(d);
  }
  function listen(event, handler) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(handler);
    };
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  Object.defineProperty(window, '__RAZ__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, window: label }),
    writable: false, configurable: false, enumerable: false
  });
  if (__DIALOGS__) {
    window.alert = function (text) {
      return call({ kind: 'alert', text: String(text === undefined ? '' : text) });
    };
    window.confirm = function (text) {
      return call({ kind: 'confirm', text: String(text === undefined ? '' : text) });
    };
  }
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

std::string origin_list(const std::vector<std::string>& origins) {
  std::string list = "[";
  for (size_t i = 0; i < origins.size(); ++i) {
    if (i) list += ",";
    list += json_string(origins[i]);
  }
  return list + "]";
}

}  // namespace

std::string bridge_script(const std::vector<std::string>& origins) {
  std::string list = origin_list(origins);
  std::string s = kBridgeSource;
  replace_all(s, "__ORIGINS__", list);
  replace_all(s, "__HANDLER__", kBridgeHandler);
  return s;
}

std::string page_script(const std::string& label, bool dialogs, const std::vector<std::string>& origins) {
  std::string s = kPageSource;
  replace_all(s, "__ORIGINS__", origin_list(origins));
  replace_all(s, "__LABEL__", json_string(label));
  replace_all(s, "__DIALOGS__", dialogs ? "true" : "false");
  return s;
}

}  // namespace raz::shell::gtk

// --- a GInputStream over a BodyStream -----------------------------------------

extern "C" {

typedef struct {
  GInputStream parent_instance;
  raz::shell::BodyStream* body;
} RazBodyStream;

typedef struct {
  GInputStreamClass parent_class;
} RazBodyStreamClass;

G_DEFINE_TYPE(RazBodyStream, raz_body_stream, G_TYPE_INPUT_STREAM)

static gssize raz_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<RazBodyStream*>(stream);
  if (!self->body) return 0;
  auto n = self->body->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count));
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().to_string().c_str());
    return -1;
  }
  return static_cast<gssize>(*n);
}

static gboolean raz_body_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

static void raz_body_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<RazBodyStream*>(object);
  delete self->body;
  self->body = nullptr;
  G_OBJECT_CLASS(raz_body_stream_parent_class)->finalize(object);
}

static void raz_body_stream_class_init(RazBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = raz_body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = raz_body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = raz_body_stream_close;
}

static void raz_body_stream_init(RazBodyStream* self) { self->body = nullptr; }

}  // extern "C"

namespace raz::shell::gtk {

GInputStream* body_input_stream(std::unique_ptr<BodyStream> body) {
  auto* stream = static_cast<RazBodyStream*>(g_object_new(raz_body_stream_get_type(), nullptr));
  stream->body = body.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace raz::shell::gtk
