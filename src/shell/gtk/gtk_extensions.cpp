// The extensions that need the desktop: the URL opener, the native dialogs and the window
// part's queries.

#include <fmt/format.h>

#include <filesystem>

#include "base/json_read.hpp"
#include "base/lossy_text.hpp"
#include "shell/common/opener_scope.hpp"
#include "shell/gtk/gtk_host.hpp"

namespace talvenor::shell::gtk {
namespace {

using app::Runs;

// Builds the shared failure form "invalid args `key` for command `name`: reason" used by every
// reader in this file.
std::string invalid_arg(const ExtensionCall& call, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason);
}

// `from` may be the call's args or a nested options object. An absent key and a null value both
// give an empty optional; any other non-string fails with the type text.
Result<std::optional<std::string>> optional_string(const ExtensionCall& call, const Json& from, std::string_view key) {
  const auto it = from.find(key);
  if (it == from.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(invalid_arg(call, key, invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const ExtensionCall& call, std::string_view key) {
  // Absence is checked first, so a missing key gets the missing-key text, while a present null
  // falls through and gets the null type text below.
  if (!call.args.contains(key)) {
    return fail(invalid_arg(call, key, fmt::format("command {} missing required key {}", call.command, key)));
  }
  auto value = optional_string(call, call.args, key);
  if (!value) return fail(value.error());
  if (!*value) return fail(invalid_arg(call, key, "invalid type: null, expected a string"));
  return **value;
}

// Opens a URI in the system's default handler.
Result<void> launch_default(const std::string& uri) {
  // The GError is filled only on failure. Its message is copied into the text before g_clear_error
  // frees it and resets the pointer.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = fmt::format("Failed to open {}: {}", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return {};
}

class OpenerExtension final : public Extension {
 public:
  std::string_view name() const override { return "opener"; }
  void add_commands(ExtensionCommands& commands) override {
    commands.add("opener", "open_url", Runs::inline_on_caller, [](const ExtensionEnv&, const ExtensionCall& call) {
      auto url = required_string(call, "url");
      if (!url) return call.reply->answer(fail(url.error()));
      auto with = optional_string(call, call.args, "with");
      if (!with) return call.reply->answer(fail(with.error()));
      // The URL must be a string and `with`, when present, a string. Passing whether `with` is
      // present makes the scope check refuse a call that names a program unless an allowed value
      // also has "app".
      if (auto allowed = check_open_url(call.scope, *url, with->has_value()); !allowed) {
        return call.reply->answer(fail(allowed.error()));
      }
      auto opened = launch_default(*url);
      if (!opened) return call.reply->answer(fail(opened.error()));
      call.reply->resolve(Json(nullptr));
    });
    // Shows the item's folder; the item is the one the page names by path.
    commands.add("opener", "reveal_item_in_dir", Runs::inline_on_caller,
                 [](const ExtensionEnv&, const ExtensionCall& call) {
                   auto path = required_string(call, "path");
                   if (!path) return call.reply->answer(fail(path.error()));
                   std::error_code error;
                   // A relative path is made absolute against the current directory, so it has a
                   // parent. A failure here, or an item that does not exist, gives the same
                   // does-not-exist text.
                   const auto item = std::filesystem::absolute(std::filesystem::path(*path), error);
                   if (error || !std::filesystem::exists(item, error)) {
                     return call.reply->answer(fail(fmt::format("Failed to reveal {}: it does not exist", *path)));
                   }
                   // The item's parent folder is opened through its file URI. The GFile and the
                   // URI string are freed before the result is checked, so both go on failure too.
                   GFile* folder = g_file_new_for_path(item.parent_path().c_str());
                   char* uri = g_file_get_uri(folder);
                   auto opened = launch_default(uri);
                   g_free(uri);
                   g_object_unref(folder);
                   if (!opened) return call.reply->answer(fail(opened.error()));
                   call.reply->resolve(Json(nullptr));
                 });
  }
};

// One chooser in flight: it answers its call when the player responds.
struct ChooserCall {
  // Holds the reference that gtk_file_chooser_native_new returned; the response handler releases
  // it after answering.
  GtkFileChooserNative* chooser;
  app::Reply reply;
  bool multiple;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // This takes back ownership of the heap record made in the open command, so the record is freed
  // on every response. Any response but accept, such as cancel or close, resolves with null rather
  // than rejecting.
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    call->reply->resolve(Json(nullptr));
  } else {
    Json chosen = Json::array();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      char* path = g_file_get_path(G_FILE(item->data));
      // GIO gives no path for files that are not local, and those are skipped, so fewer paths than
      // selections can come back.
      if (path != nullptr) chosen.push_back(path_text(std::filesystem::path(path)));
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
    // With multiple set, the answer is always an array, possibly empty. Otherwise it is the first
    // path, or null when no selection had a local path.
    if (call->multiple) {
      call->reply->resolve(std::move(chosen));
    } else {
      call->reply->resolve(chosen.empty() ? Json(nullptr) : chosen[0]);
    }
  }
  g_object_unref(call->chooser);
}

class DialogExtension final : public Extension {
 public:
  explicit DialogExtension(GtkHost& host) : host_(host) {}
  std::string_view name() const override { return "dialog"; }
  void add_commands(ExtensionCommands& commands) override {
    // The command returns once the dialog is shown. The reply is answered later from the response
    // signal, so the page's call stays pending while the player chooses.
    commands.add("dialog", "open", Runs::inline_on_caller, [this](const ExtensionEnv&, ExtensionCall call) {
      const auto found = call.args.find("options");
      // Absent or null options act as an empty object, so every option takes its default.
      const Json options = found == call.args.end() || found->is_null() ? Json::object() : *found;
      if (!options.is_object()) {
        return call.reply->answer(
            fail(invalid_arg(call, "options", invalid_type(options, "struct OpenDialogOptions"))));
      }
      auto title = optional_string(call, options, "title");
      if (!title) return call.reply->answer(fail(title.error()));
      auto start = optional_string(call, options, "defaultPath");
      if (!start) return call.reply->answer(fail(start.error()));
      const bool directory = options.value("directory", false);
      const bool multiple = options.value("multiple", false);

      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          title->value_or(directory ? "Choose a folder" : "Choose a file").c_str(), host_.window,
          directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Select", "_Cancel");
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
      if (*start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), (*start)->c_str());
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      // The record holds its own copy of the reply and stays on the heap until on_chooser_response
      // adopts and frees it.
      auto* pending = new ChooserCall{chooser, call.reply, multiple};
      g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

 private:
  GtkHost& host_;
};

Json size_record(int width, int height) {
  Json size = Json::object();
  size["width"] = width;
  size["height"] = height;
  return size;
}

class WindowExtension final : public Extension {
 public:
  explicit WindowExtension(GtkHost& host) : host_(host) {}
  std::string_view name() const override { return "window"; }
  void add_commands(ExtensionCommands& commands) override {
    // query registers a window command that rejects while the host has no window and otherwise
    // answers what `read` derives from the window. `read` is copied into the body, so the local
    // lambdas may go out of scope.
    const auto query = [this, &commands](const char* command, const std::function<Json(GtkWindow*)>& read) {
      commands.add("window", command, Runs::inline_on_caller,
                   [this, read](const ExtensionEnv&, const ExtensionCall& call) {
                     if (host_.window == nullptr)
                       return call.reply->reject(Json(std::string("The window does not exist.")));
                     call.reply->resolve(read(host_.window));
                   });
    };
    // Without a realized GdkWindow the state is empty, so the minimized and fullscreen queries
    // answer false.
    const auto state = [](GtkWindow* window) {
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
      return native ? gdk_window_get_state(native) : GdkWindowState{};
    };
    const auto scale = [](GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); };

    query("title", [](GtkWindow* window) { return Json(std::string(gtk_window_get_title(window))); });
    // Sizes are in device pixels: the logical allocation times the integer scale. For example, 800
    // by 600 at scale 2 answers 1600 by 1200.
    query("inner_size", [scale](GtkWindow* window) {
      GtkAllocation area;
      gtk_widget_get_allocation(GTK_WIDGET(window), &area);
      return size_record(area.width * scale(window), area.height * scale(window));
    });
    query("outer_size", [scale](GtkWindow* window) {
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
      GdkRectangle frame{0, 0, 0, 0};
      // The frame stays zero while the window is not realized, so the answer is 0 by 0.
      if (native) gdk_window_get_frame_extents(native, &frame);
      return size_record(frame.width * scale(window), frame.height * scale(window));
    });
    // GTK's scale factor is an integer; it is answered as a floating-point number, so 2 becomes
    // 2.0.
    query("scale_factor", [scale](GtkWindow* window) { return Json(static_cast<double>(scale(window))); });
    query("is_focused", [](GtkWindow* window) { return Json(gtk_window_is_active(window) == TRUE); });
    query("is_maximized", [](GtkWindow* window) { return Json(gtk_window_is_maximized(window) == TRUE); });
    query("is_minimized",
          [state](GtkWindow* window) { return Json((state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
    query("is_fullscreen",
          [state](GtkWindow* window) { return Json((state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
    query("is_visible", [](GtkWindow* window) { return Json(gtk_widget_get_visible(GTK_WIDGET(window)) == TRUE); });
    query("is_resizable", [](GtkWindow* window) { return Json(gtk_window_get_resizable(window) == TRUE); });
    query("is_decorated", [](GtkWindow* window) { return Json(gtk_window_get_decorated(window) == TRUE); });
    // Maximizable follows resizability; minimizable and always-on-top are fixed answers.
    query("is_maximizable", [](GtkWindow* window) { return Json(gtk_window_get_resizable(window) == TRUE); });
    query("is_minimizable", [](GtkWindow*) { return Json(true); });
    query("is_closable", [](GtkWindow* window) { return Json(gtk_window_get_deletable(window) == TRUE); });
    query("is_enabled", [](GtkWindow* window) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(window)) == TRUE); });
    query("is_always_on_top", [](GtkWindow*) { return Json(false); });
    // Toggles from the maximized state at the time of the call and answers null.
    query("internal_toggle_maximize", [](GtkWindow* window) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return Json(nullptr);
    });
  }

 private:
  GtkHost& host_;
};

}  // namespace

// The dialog and window extensions keep a reference to the host, so the host must outlive them.
std::unique_ptr<Extension> make_opener_extension() { return std::make_unique<OpenerExtension>(); }
std::unique_ptr<Extension> make_dialog_extension(GtkHost& host) { return std::make_unique<DialogExtension>(host); }
std::unique_ptr<Extension> make_window_extension(GtkHost& host) { return std::make_unique<WindowExtension>(host); }

}  // namespace talvenor::shell::gtk
