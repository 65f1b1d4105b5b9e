// A window: a GTK toplevel holding one WebKit web view, its user content
// manager (the command channel of this window alone), its navigation policy
// and its window events.
#include <fmt/format.h>

#include <thread>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {
namespace {

// Returns an empty string when the property is missing or is not a string, so a caller that must
// tell "missing" from "present but empty" asks js_has_string first. Both the property value and
// the converted text are owned here and released before returning.
std::string js_string(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return {};
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// Tells an empty string apart from an absent one, which js_string cannot. handle_message relies on
// this so that a call carrying "bytes" of zero length still becomes a binary payload and not a
// JSON one.
bool js_has_string(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return false;
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool is = jsc_value_is_string(v);
  g_object_unref(v);
  return is;
}

}  // namespace

GWindow::GWindow(GtkShellApp& app, const WindowConfig& config, bool automation, WebKitWebView* related)
    : app_(app), label_(config.label), own_pages_(is_own_page(config.url)) {
  // This reference belongs to the window and is dropped in the destructor. The manager has to
  // exist before the view, because it is handed over as a construction property below.
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, kBridgeWorld);
  // The part after the double colon is the signal detail and has to equal the handler name
  // registered above; with another name on_message would never be called.
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), this);

  // The bridge script goes into the separate script world kBridgeWorld, where the message handler
  // is registered too. Scripts of the page share the document with that world but not its global
  // names. The page script below gets no world name and so runs beside the page's own code.
  std::string bridge = bridge_script(app_.shared().trusted_origins());
  WebKitUserScript* bridge_script_obj =
      webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge_script_obj);
  webkit_user_script_unref(bridge_script_obj);
  std::string page = page_script(label_, app_.shared().parts().dialog, app_.shared().trusted_origins());
  WebKitUserScript* page_script_obj =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, page_script_obj);
  webkit_user_script_unref(page_script_obj);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Only the presence of these two variables counts, not their value: setting one to "0" switches
  // its feature on as well.
  if (g_getenv("RAZ_SHELL_DEVTOOLS")) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (g_getenv("RAZ_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // A related view shares the web process of the view it names (and its
  // context), keeping its own content manager, and so its own command
  // channel and window label, and its own settings.
  // (WebKit takes the context and the automation flag from the related
  // view, and warns when either is named as well.)
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 content_, "settings", settings, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                                 "user-content-manager", content_, "settings", settings,
                                                 "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // A new widget carries a floating reference. Sinking it makes that reference the window's own,
  // so adding the view to the container later takes a second one and the view outlives the
  // toplevel's destruction until the destructor lets go.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Only an automation session closes a view itself (a WebDriver "close
  // window"): the window goes with it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<GWindow*>(self);
                     if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK itself owns a toplevel and drops it in gtk_widget_destroy. The extra reference keeps the
  // pointer valid after that, so the destructor can still disconnect handlers from it.
  g_object_ref(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
  gtk_window_set_focus_on_map(window_, config.focus);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // One given limit is enough to set the hint, and the other then counts as 0: a minimum width of
  // 400 without a height gives 400 by 0, which leaves the height unrestricted by the
  // configuration.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view is made visible inside its still hidden toplevel, so showing the window later needs a
  // single gtk_widget_show on the toplevel.
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // Realizing creates the native window before the first show. The size, position and state
  // queries look it up, and gtk_window_close does nothing on a toplevel that is not realized.
  gtk_widget_realize(GTK_WIDGET(window_));
  // A window that starts visible is shown by its creator, once its page
  // has loaded (show_when_page_loaded).
}

GWindow::~GWindow() {
  // Torn down with the application: no hooks or timers run any more.
  end_pending_show(false);
  // Handlers go before destroy() so that the "destroy" signal and others raised during teardown
  // cannot call back into a half-dead object. The references are released last, since destroy()
  // still uses the toplevel.
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
  destroy();
  if (view_) g_object_unref(view_);
  if (window_) g_object_unref(window_);
  if (content_) g_object_unref(content_);
}

// Setting the flag before destroying the widget makes on_destroy return at once. A window ended
// this way therefore sends no Destroyed event and does not call window_destroyed, unlike one that
// GTK destroys after a close request. Calling it again does nothing.
void GWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  end_pending_show(false);
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

App& GWindow::app() { return app_; }

// Runs the work through call_on_main and checks destroyed_ there, at the moment the work runs,
// because the window may go away between the call and its turn. The work is captured by reference,
// so call_on_main must not return before the closure has finished.
template <class F>
auto GWindow::on_main(F work) -> std::invoke_result_t<F&> {
  return app_.call_on_main([this, &work]() -> std::invoke_result_t<F&> {
    if (destroyed_) return base::fail(fmt::format("the window {} is destroyed", label_));
    return work();
  });
}

Result<void> GWindow::alive() const {
  if (destroyed_) return base::fail(fmt::format("the window {} is destroyed", label_));
  return {};
}

// A destroyed window and a view without an address both come out as an empty string; callers
// cannot tell the two apart here.
std::string GWindow::url() {
  auto r = on_main([this]() -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  });
  return r ? *r : std::string();
}

// Calls WebKit directly, without the thread hop and the destroyed check of on_main. Callers have
// to be on the main thread and hold a live view, as load_deferred makes sure by testing destroyed_
// itself.
void GWindow::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

// Arms two triggers, the end of the page load and a timer, and the first to fire cancels the other
// through end_pending_show. With a limit of 500, a page finished after 200 ms is shown then, and
// one still loading is shown at 500 ms. An earlier pending show is dropped first, so at most one
// pair is armed.
void GWindow::show_when_page_loaded(guint limit_ms) {
  end_pending_show(false);
  pending_show_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_for_show), this);
  pending_show_timer_ = g_timeout_add(limit_ms, on_show_due, this);
}

// Shows the window early but leaves both triggers armed. When one fires later it shows an already
// visible window, which changes nothing, and clears the pending state.
void GWindow::show_pending_now() {
  if ((pending_show_handler_ || pending_show_timer_) && !destroyed_) gtk_widget_show(GTK_WIDGET(window_));
}

void GWindow::on_load_for_show(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Finished also follows a failed load.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GWindow*>(self)->end_pending_show(true);
}

gboolean GWindow::on_show_due(gpointer self) {
  auto* w = static_cast<GWindow*>(self);
  // The id is cleared first because end_pending_show would otherwise remove the very source that
  // is running, and returning G_SOURCE_REMOVE would then end it a second time.
  w->pending_show_timer_ = 0;  // this source ends with the return below
  w->end_pending_show(true);
  return G_SOURCE_REMOVE;
}

// The single place where a pending show ends, whether it is carried out or cancelled. Both ids are
// zeroed before the widget is shown, so a handler triggered by the showing finds nothing pending
// and a nested call returns at once.
void GWindow::end_pending_show(bool show) {
  if (!pending_show_handler_ && !pending_show_timer_) return;
  // The destructor may have let go of the view's handlers already.
  if (pending_show_handler_ && g_signal_handler_is_connected(view_, pending_show_handler_))
    g_signal_handler_disconnect(view_, pending_show_handler_);
  if (pending_show_timer_) g_source_remove(pending_show_timer_);
  pending_show_handler_ = 0;
  pending_show_timer_ = 0;
  if (show && !destroyed_) {
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

void GWindow::load_deferred() {
  if (deferred_url_.empty() || destroyed_) return;
  // The address is taken out and the member emptied before loading, so a second call finds nothing
  // to do. The explicit clear is needed because a moved-from string has no guaranteed content.
  std::string url = std::move(deferred_url_);
  deferred_url_.clear();
  load(url);
}

Result<void> GWindow::show() {
  return on_main([this]() -> Result<void> {
    // A postponed page starts loading before the window appears. Cancelling the pending show
    // afterwards keeps the old timer from acting on a window that was shown, and perhaps hidden
    // again, in the meantime.
    load_deferred();
    end_pending_show(false);
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

Result<void> GWindow::hide() {
  return on_main([this]() -> Result<void> {
    // Without this, the load handler or the timer would bring the window back after the caller had
    // hidden it.
    end_pending_show(false);
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

Result<void> GWindow::focus() {
  return on_main([this]() -> Result<void> {
    end_pending_show(false);
    // Presenting also shows a hidden window, which is why the pending show is ended first. The
    // time of the last user action lets the window manager judge whether the window may take the
    // focus. The view is focused afterwards so that typing reaches the page.
    gtk_window_present_with_time(window_, app_.user_time());
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Result<void> GWindow::minimize() {
  return on_main([this]() -> Result<void> {
    gtk_window_iconify(window_);
    return {};
  });
}

Result<void> GWindow::unminimize() {
  return on_main([this]() -> Result<void> {
    gtk_window_deiconify(window_);
    return {};
  });
}

Result<void> GWindow::toggle_maximize() {
  return on_main([this]() -> Result<void> {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return {};
  });
}

Result<void> GWindow::close() {
  return on_main([this]() -> Result<void> {
    // This only asks for closing: GTK queues a delete event, which arrives in on_delete, where a
    // listener may prevent it. Success here does not mean that the window is gone.
    gtk_window_close(window_);
    return {};
  });
}

Result<void> GWindow::start_dragging() {
  return on_main([this]() -> Result<void> {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The request comes from a call and not from a GDK button event, so no event supplies
    // coordinates. The pointer's current root position stands in for it, and the drag begins as if
    // button 1 had been pressed there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Result<bool> GWindow::is_visible() {
  // A window waiting for its page to be shown counts as shown already.
  return on_main([this]() -> Result<bool> {
    return pending_show_timer_ != 0 || gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  });
}

Result<bool> GWindow::is_focused() {
  return on_main([this]() -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(window_)) && gtk_window_is_active(window_);
  });
}

Result<bool> GWindow::is_minimized() {
  return on_main([this]() -> Result<bool> {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window without a native counterpart counts as not minimized, instead of failing as the
    // size and position queries do.
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  });
}

Result<bool> GWindow::is_maximized() {
  return on_main([this]() -> Result<bool> { return gtk_window_is_maximized(window_) != FALSE; });
}

Result<std::string> GWindow::title() {
  return on_main([this]() -> Result<std::string> {
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
  });
}

Result<double> GWindow::scale_factor() {
  return on_main([this]() -> Result<double> { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); });
}

Result<PhysicalSize> GWindow::outer_size() {
  return on_main([this]() -> Result<PhysicalSize> {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!w) return base::fail(fmt::format("the window {} has no native window", label_));
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      // Before its first map the frame is unknown: the client area stands in.
      gtk_window_get_size(window_, &r.width, &r.height);
    }
    // GTK measures in logical units, so each side is multiplied by the scale factor: a frame of
    // 800 by 600 at scale 2 is reported as 1600 by 1200.
    return PhysicalSize{static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)};
  });
}

Result<PhysicalSize> GWindow::inner_size() {
  return on_main([this]() -> Result<PhysicalSize> {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  });
}

Result<PhysicalPosition> GWindow::outer_position() {
  return on_main([this]() -> Result<PhysicalPosition> {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!w) return base::fail(fmt::format("the window {} has no native window", label_));
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPosition{r.x * scale, r.y * scale};
  });
}

Result<void> GWindow::set_position(PhysicalPosition position) {
  return on_main([this, position]() -> Result<void> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // Integer division drops the remainder, so at scale 2 a requested x of 101 becomes 50 logical
    // units and reads back as 100. Only multiples of the scale survive the round trip exactly.
    gtk_window_move(window_, position.x / scale, position.y / scale);
    return {};
  });
}

// --- events -----------------------------------------------------------------

void GWindow::deliver_event(const std::string& event, const std::string& json_payload) {
  if (destroyed_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Event name and payload travel as named string arguments of the function below. Quotes or
  // script text in the payload stay plain data, and the receiver gets the JSON as a string.
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", json_payload.c_str());
  // The typeof test does not throw on an undeclared name, so a document without the bridge
  // function ignores the event.
  static constexpr const char* kBody = "if (typeof __razDeliver === 'function') __razDeliver(event, payload);";
  // The completion callback uses nothing of the window, since it may run after the window has been
  // destroyed. It fetches the result only to release it, and delivery errors are dropped.
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, g_variant_dict_end(&args), kBridgeWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // a page without a bridge, or one being replaced
      },
      nullptr);
}

void GWindow::window_event(WindowEvent::Kind kind) {
  WindowEvent e{kind};
  app_.shared().window_event(*this, e);
}

// Listeners receive the event object itself and may set close_prevented on it. TRUE then stops
// GTK; FALSE lets its default handler destroy the toplevel, which leads on to on_destroy.
gboolean GWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GWindow*>(self);
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  w->app_.shared().window_event(*w, e);
  return e.close_prevented ? TRUE : FALSE;
}

// Reached when GTK destroys the toplevel by itself. The flag is set before the event goes out, so
// a listener that calls a method through on_main gets an error instead of touching a dead widget.
// window_destroyed comes last, and the window object is not used after it.
void GWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GWindow*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  w->end_pending_show(false);
  w->window_event(WindowEvent::Kind::Destroyed);
  w->app_.window_destroyed(w);
}

gboolean GWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GWindow*>(self)->window_event(WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean GWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GWindow*>(self)->window_event(WindowEvent::Kind::Unfocused);
  return FALSE;
}

// The first event only records a baseline. Later ones are compared with the stored rectangle:
// going from (0, 0, 800, 600) to (10, 0, 800, 600) sends Moved alone, and a change of both place
// and size sends Moved, then Resized. The new rectangle is stored before listeners run, so a
// nested event compares against it.
gboolean GWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<GWindow*>(self);
  const GdkEventConfigure& c = event->configure;
  GdkRectangle now{c.x, c.y, c.width, c.height};
  GdkRectangle before = w->last_geometry_;
  bool first = !w->have_geometry_;
  w->last_geometry_ = now;
  w->have_geometry_ = true;
  if (!first && (now.x != before.x || now.y != before.y)) w->window_event(WindowEvent::Kind::Moved);
  if (!first && (now.width != before.width || now.height != before.height)) {
    w->window_event(WindowEvent::Kind::Resized);
  }
  return FALSE;
}

gboolean GWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  // Other decisions, such as those about responses, are left to WebKit's default handling by
  // returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* w = static_cast<GWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Frames are asked about as well; WebKit does not say which frame it is.
  NavigationRequest request{uri ? uri : "", split_url(uri ? uri : "")};
  // Requests for a new window are put to the same check, yet its consent cannot let them through:
  // the condition below accepts navigation within the view only.
  bool allowed = w->app_.shared().allow_navigation(w->app_, *w, request);
  // Pages never open windows of their own.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// --- the command channel ------------------------------------------------------

gboolean GWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<GWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

// Answers one message from the page's bridge. Each branch hands deliver to exactly one outcome: an
// immediate refusal, a command or a dialog. The last two may answer after this method has
// returned.
void GWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and the script context must outlive this signal handler, because the answer may come
  // later. The closure posted by deliver releases both, so deliver has to be called exactly once:
  // never calling it leaks them, and a second call would use released objects.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The application is captured instead of the window, since the window may be destroyed while a
  // command is still running.
  GtkShellApp* app = &app_;
  auto deliver = [app, reply, js](bool ok, std::string json) {
    // The first character carries the outcome and the rest is JSON: success with null is sent as
    // "1null", and a failure starts with "0". The answer is built through on_main_soon, so deliver
    // may be called from a worker thread.
    app->on_main_soon([reply, js, text = std::string(ok ? "1" : "0") + json] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  // The bridge runs only in documents of the application's origins; the
  // page the view shows now must be one of them too.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!jsc_value_is_object(value) || !uri || !app_.shared().is_trusted_url(uri)) {
    deliver(false, json_string("this page cannot invoke commands"));
    return;
  }
  std::string kind = js_string(value, "kind");
  if (kind == "invoke") {
    Payload payload;
    // A "bytes" property selects the binary form even when it is empty. The text is Base64: "AQI="
    // decodes to the two bytes 1 and 2.
    if (js_has_string(value, "bytes")) {
      std::string b64 = js_string(value, "bytes");
      gsize size = 0;
      guchar* data = g_base64_decode(b64.c_str(), &size);
      payload = Payload::bytes(Bytes(data, data + size));
      g_free(data);
    } else {
      std::string args = js_string(value, "args");
      // Missing arguments become the JSON value null, because an empty string would not be valid
      // JSON.
      payload = Payload::json(args.empty() ? "null" : args);
    }
    // The label comes from this window and not from the message, so a page cannot pass itself off
    // as another window.
    app_.shared().invoke(app_, js_string(value, "cmd"), label_, std::move(payload), deliver);
    return;
  }
  // Without the dialog part these two kinds fall through to the "unknown bridge call" answer at
  // the end.
  if ((kind == "alert" || kind == "confirm") && app_.shared().parts().dialog) {
    MessageDialog dialog;
    dialog.title = app_.context().identity.product_name;
    dialog.message = js_string(value, "text");
    dialog.parent_window = label_;
    bool confirm = kind == "confirm";
    if (confirm) dialog.cancel_label = "Cancel";
    // The callback keeps its own copy of deliver, as the user answers later. A confirm returns
    // true or false; an alert returns null whichever way the dialog was closed.
    app_.show_message(std::move(dialog), [deliver, confirm](bool accepted) {
      deliver(true, confirm ? (accepted ? "true" : "false") : "null");
    });
    return;
  }
  deliver(false, json_string("unknown bridge call"));
}

}  // namespace raz::shell::gtk
