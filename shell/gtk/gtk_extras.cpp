// Tray icons (Ayatana AppIndicator), global shortcuts (keybinder), native
// dialogs and the clipboard.
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <thread>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {
namespace {

// A tray needs a session bus (and a tray host on it); without one the
// indicator would stay disconnected, so it is not created at all.
bool session_bus_reachable() {
  // A non-empty address counts as reachable without a connection attempt. Otherwise the bus is
  // looked for as the socket named bus in the runtime folder, so XDG_RUNTIME_DIR=/run/user/1000
  // checks /run/user/1000/bus. The error_code overload turns a missing or unreadable path into
  // false instead of an exception.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

// Writes the picture as a PNG into `dir` under a new name; gives the icon
// name (the file name without ".png"), or none.
std::optional<std::string> write_icon(const Image& image, const std::string& dir, const std::string& name) {
  // The pixbuf reads its pixels through a bare pointer, so the buffer must hold exactly four bytes
  // per pixel: a 16 by 16 picture needs 1024. The product is computed in size_t so that it does
  // not wrap at 32 bits.
  if (image.width == 0 || image.rgba.size() != size_t(image.width) * image.height * 4) return std::nullopt;
  // The pixbuf borrows the pixels (no destroy function is given), so the image has to outlive it.
  // Rows are packed without padding, which makes the row stride width * 4.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  std::string path = (std::filesystem::path(dir) / (name + ".png")).string();
  // With no GError asked for, a failed save shows up just as no name, and create_tray then keeps
  // its stock icon.
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  return name;
}

// Builds the key string that keybinder parses and that also indexes bound_. The modifiers are
// added in a fixed order, so grabbing and releasing the same accelerator give the same string:
// control and shift with the keysym K give "<Control><Shift>K".
std::string gtk_accelerator(const Accelerator& a) {
  std::string s;
  if (a.modifiers & kSuper) s += "<Super>";
  if (a.modifiers & kControl) s += "<Control>";
  if (a.modifiers & kAlt) s += "<Alt>";
  if (a.modifiers & kShift) s += "<Shift>";
  return s + a.keysym();
}

// Dialog answers are handed over on a thread of their own: the receiver may
// block (show the next dialog and wait for it, run a job).
template <class F>
void answer_off_main(F f) {
  // Nobody joins this thread, so the function must own everything it uses; the dialog handlers
  // capture shared pointers and values for that reason.
  std::thread(std::move(f)).detach();
}

}  // namespace

// --- tray ------------------------------------------------------------------------

GtkShellApp::Tray::~Tray() {
  // Both pointers may be null: a tray made without a session bus has no indicator. The menu
  // reference released here is the one build_tray_menu took.
  if (indicator) g_object_unref(indicator);
  if (menu) g_object_unref(menu);
}

// Builds a whole new menu and swaps it in for the old one. The entries keep a raw pointer to the
// tray, so a Tray must stay at its address; trays_ holds it by unique_ptr, which lets the vector
// grow without moving it.
void GtkShellApp::build_tray_menu(Tray& tray, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  // A new menu carries a floating reference. Sinking it makes the tray an owner, so the menu lives
  // on even when there is no indicator to hold it.
  g_object_ref_sink(menu);
  std::vector<std::unique_ptr<std::string>> ids;
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // The signal handler receives the address of this string. Each id has its own heap allocation,
    // so the address stays valid while the vector grows and when it is moved into the tray.
    auto id = std::make_unique<std::string>(item.id);
    g_object_set_data(G_OBJECT(entry), "raz-tray", &tray);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       auto* t = static_cast<Tray*>(g_object_get_data(G_OBJECT(self), "raz-tray"));
                       auto* app = static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(self), "raz-app"));
                       if (t && app && t->on_menu) t->on_menu(*app, *static_cast<std::string*>(data));
                     }),
                     id.get());
    g_object_set_data(G_OBJECT(entry), "raz-app", this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    ids.push_back(std::move(id));
  }
  gtk_widget_show_all(menu);
  if (tray.indicator) app_indicator_set_menu(APP_INDICATOR(tray.indicator), GTK_MENU(menu));
  if (tray.menu) g_object_unref(tray.menu);
  tray.menu = menu;
  // The previous ids are freed last, after the indicator has the new menu and the tray has let go
  // of the old one, because the old entries' handlers point at them.
  tray.item_ids = std::move(ids);
}

// Without a session bus this still succeeds: the tray is recorded with its menu but no icon,
// has_tray reports it, and its id is taken. The lambda borrows config, so it relies on
// call_on_main returning after the work is done.
Result<void> GtkShellApp::create_tray(TrayConfig config) {
  return call_on_main([this, &config]() -> Result<void> {
    // The duplicate check and the push_back below run in the same piece of main-thread work, so
    // two callers cannot both claim one id.
    for (const auto& t : trays_) {
      if (t->id == config.id) return base::fail(fmt::format("a tray icon with the id {} exists already", config.id));
    }
    auto tray = std::make_unique<Tray>();
    tray->id = config.id;
    tray->on_menu = std::move(config.on_menu);
    if (session_bus_reachable()) {
      // A themed stock icon, used when the config has no picture, or when the temporary folder or
      // the PNG could not be made.
      std::string icon_name = "application-x-executable";
      if (config.icon) {
        // One folder serves the icons of all trays. If making it failed, the name is still empty
        // and the next tray with a picture tries again.
        if (tray_icon_dir_.empty()) {
          char* dir = g_dir_make_tmp("raz-tray-XXXXXX", nullptr);
          if (dir) {
            tray_icon_dir_ = dir;
            // Where no tray host is running, the indicator shows a status
            // icon and looks for its theme path in the default icon theme's
            // search path, reading past the end of that list when the path
            // is not in it (a crash under the address sanitizer). With the
            // folder already there, the search stops at it.
            gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir);
          }
          g_free(dir);
        }
        if (!tray_icon_dir_.empty()) {
          // The serial is shared by the trays, so their files cannot overwrite each other: the
          // first picture becomes tray-1, the next tray-2.
          auto name = write_icon(*config.icon, tray_icon_dir_, fmt::format("tray-{}", ++tray_icon_serial_));
          if (name) icon_name = *name;
        }
      }
      AppIndicator* indicator =
          app_indicator_new(config.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      // The icon is passed by name, not by path, so the indicator needs the folder to resolve a
      // name such as tray-1.
      if (!tray_icon_dir_.empty()) app_indicator_set_icon_theme_path(indicator, tray_icon_dir_.c_str());
      app_indicator_set_icon_full(indicator, icon_name.c_str(), config.tooltip.c_str());
      app_indicator_set_title(indicator, config.tooltip.c_str());
      // A new indicator starts out passive, which hides it, until its status is set to active.
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
      tray->indicator = G_OBJECT(indicator);
    }
    // Needs tray->indicator to be set already, since build_tray_menu attaches the menu to the
    // indicator it finds there.
    build_tray_menu(*tray, config.menu);
    trays_.push_back(std::move(tray));
    return {};
  });
}

bool GtkShellApp::has_tray(std::string_view id) {
  auto found = call_on_main([this, id]() -> Result<bool> {
    for (const auto& t : trays_) {
      if (t->id == id) return true;
    }
    return false;
  });
  // A failure to run the lookup on the main thread reads as no such tray.
  return found && *found;
}

Result<void> GtkShellApp::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  return call_on_main([this, id, &menu]() -> Result<void> {
    for (const auto& t : trays_) {
      if (t->id == id) {
        build_tray_menu(*t, menu);
        return {};
      }
    }
    return base::fail(fmt::format("no tray icon with the id {}", id));
  });
}

// --- global shortcuts --------------------------------------------------------------

void GtkShellApp::on_shortcut(const char* keystring, void* self) {
  auto* app = static_cast<GtkShellApp*>(self);
  auto it = app->bound_.find(keystring);
  if (it == app->bound_.end()) return;
  // Copied out of the map because the handler may release this very shortcut, which erases the
  // entry the iterator points to.
  Accelerator accelerator = it->second;
  // The time stamp is valid just while the handler runs. Resetting it afterwards keeps a later
  // focus request from carrying an old key press's time.
  app->user_time_ = keybinder_get_current_event_time();
  app->core().shortcut_event(*app, accelerator, ShortcutState::Pressed);
  app->user_time_ = GDK_CURRENT_TIME;
}

Result<void> GtkShellApp::grab_shortcut(const Accelerator& accelerator) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return base::fail("global shortcuts need an X11 display");
  // keybinder is initialised on the first grab, after the X11 check, and once per application.
  if (!keybinder_ready_) {
    keybinder_init();
    keybinder_ready_ = true;
  }
  std::string keys = gtk_accelerator(accelerator);
  if (!keybinder_bind(keys.c_str(), on_shortcut, this)) {
    return base::fail(fmt::format("the system refused the shortcut {}", accelerator.to_string()));
  }
  // Recorded after the bind succeeded, so a refused shortcut leaves no entry that release_shortcut
  // would accept.
  bound_[keys] = accelerator;
  return {};
}

Result<void> GtkShellApp::release_shortcut(const Accelerator& accelerator) {
  std::string keys = gtk_accelerator(accelerator);
  // The erase doubles as the check that the shortcut is bound; an unknown one fails before
  // keybinder is touched.
  if (bound_.erase(keys) == 0)
    return base::fail(fmt::format("the shortcut {} is not registered", accelerator.to_string()));
  keybinder_unbind(keys.c_str(), on_shortcut);
  return {};
}

// --- dialogs ------------------------------------------------------------------------

void GtkDesktop::show_message(MessageDialog dialog, MessageCallback done) {
  // Shared because two paths may need the callback: the posted work, and the fallback answer when
  // posting fails.
  auto shared = std::make_shared<MessageCallback>(std::move(done));
  bool posted = app_.post([this, dialog = std::move(dialog), shared] {
    GtkMessageType type = dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : dialog.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                              : GTK_MESSAGE_INFO;
    // The title, when there is one, becomes the bold primary text and the message goes below it;
    // otherwise the message takes the primary place. Passing the text through "%s" keeps a percent
    // sign in it from being read as a format.
    GtkWidget* w = gtk_message_dialog_new(app_.parent_for(dialog.parent_window), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                          GTK_BUTTONS_NONE, "%s",
                                          dialog.title.empty() ? dialog.message.c_str() : dialog.title.c_str());
    if (!dialog.title.empty()) {
      gtk_window_set_title(GTK_WINDOW(w), dialog.title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(w), "%s", dialog.message.c_str());
    }
    if (dialog.cancel_label) gtk_dialog_add_button(GTK_DIALOG(w), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(w), dialog.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    // Signal data is a raw pointer, so a heap-allocated shared_ptr keeps the callback alive until
    // the response handler deletes it.
    auto* cb = new std::shared_ptr<MessageCallback>(shared);
    g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* cb = static_cast<std::shared_ptr<MessageCallback>*>(data);
                       // Anything else counts as a refusal, including closing the window, which
                       // arrives as a delete-event response.
                       bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ||
                                       response == GTK_RESPONSE_ACCEPT;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       auto callback = *cb;
                       delete cb;
                       answer_off_main([callback, accepted] {
                         if (*callback) (*callback)(accepted);
                       });
                     }),
                     cb);
    gtk_widget_show(w);
  });
  // A caller waiting for the answer still gets one, a refusal, when the event loop no longer takes
  // work.
  if (!posted) answer_off_main([shared] { (*shared)(false); });
}

void GtkDesktop::show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) {
  auto shared = std::make_shared<FileCallback>(std::move(done));
  bool posted = app_.post([this, kind, dialog = std::move(dialog), shared] {
    GtkFileChooserAction action = kind == FileDialogKind::Folder     ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : kind == FileDialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), app_.parent_for(dialog.parent_window), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(fc, TRUE);
    // GTK does not allow multiple selection in save mode, so the option is applied to opening and
    // folder choosing.
    if (kind != FileDialogKind::SaveFile) gtk_file_chooser_set_select_multiple(fc, dialog.multiple);
    if (kind == FileDialogKind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!dialog.file_name.empty()) gtk_file_chooser_set_current_name(fc, dialog.file_name.c_str());
    }
    if (dialog.directory) gtk_file_chooser_set_current_folder(fc, dialog.directory->c_str());
    for (const auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without a dot: png becomes the pattern *.png.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* cb = new std::shared_ptr<FileCallback>(shared);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* cb = static_cast<std::shared_ptr<FileCallback>*>(data);
                       // Stays empty unless the user accepts, so an empty list is how the receiver
                       // learns of a cancel.
                       std::vector<std::filesystem::path> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* n = names; n; n = n->next) {
                           paths.emplace_back(static_cast<char*>(n->data));
                           // The list and each name in it belong to the caller, so the names are
                           // freed one by one and the list nodes after the loop.
                           g_free(n->data);
                         }
                         g_slist_free(names);
                       }
                       gtk_native_dialog_destroy(d);
                       // Destroying a native dialog does not drop the reference from its creation,
                       // unlike a GtkWindow, so it is released separately.
                       g_object_unref(d);
                       auto callback = *cb;
                       delete cb;
                       answer_off_main([callback, paths = std::move(paths)] {
                         if (*callback) (*callback)(paths);
                       });
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!posted) answer_off_main([shared] { (*shared)({}); });
}

// --- clipboard -------------------------------------------------------------------------

Result<std::optional<std::string>> GtkDesktop::read_clipboard_text() {
  // On the main thread, blocking on a future would deadlock, as the reply needs this thread's
  // loop. The GTK wait call runs a nested loop instead, so other events can be handled before it
  // returns.
  if (app_.on_main_thread()) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::optional<std::string> out;
    if (text) out = std::string(text);
    g_free(text);
    return out;
  }
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  bool posted = app_.post([promise] {
    // Carries a share of the promise through the C callback, which fulfils it and deletes the
    // holder. Text that is missing or not convertible arrives as null and becomes an empty
    // optional, not an error.
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
          (*p)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
          delete p;
        },
        holder);
  });
  if (!posted) return base::fail("the event loop has ended");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return base::fail("the event loop has ended");
  }
}

Result<void> GtkDesktop::write_clipboard_text(std::string text) {
  return app_.call_on_main([&text]() -> Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks the clipboard manager to take a copy, so the text can outlive this program.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

}  // namespace raz::shell::gtk
