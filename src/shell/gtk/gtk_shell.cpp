// The window backend: one GTK window with a WebKitGTK web view whose page is served from the
// embedded asset table through the launcher's own URI scheme.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/shell_port.hpp"
#include "shell/common/shell_core.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/gtk/page_call.hpp"
#include "shell/gtk/page_handover.hpp"
#include "shell/gtk/page_reloads.hpp"
#include "shell/gtk/page_scripts.hpp"

namespace talvenor::shell::gtk {
namespace {

// The page's origin: the launcher's own plain (not https) scheme.
constexpr const char* page_scheme = "talvenor";
constexpr std::string_view page_origin = "talvenor://localhost";

// Shown in the window in place of a page whose web process keeps ending soon after each load.
constexpr const char* page_stays_closed_text =
    "The launcher's window stopped working. Close the launcher and open it again.";

// How long the tasks may take to stop once the window is gone.
constexpr std::chrono::milliseconds wind_down_grace{2000};

#ifdef TALVENOR_DEV_SERVER
constexpr bool use_dev_server = true;
#else
constexpr bool use_dev_server = false;
#endif

// Everything native code sends to the page is one script evaluated on the UI thread.
class GtkPage final : public PageLink {
 public:
  // Sees each answer on the UI thread before it is sent; false keeps it from the page (the
  // page that made the call has ended).
  using SettledHook = std::function<bool(std::uint64_t call_id, bool ok, const Json& value)>;

  explicit GtkPage(GtkHost& host) : host_(host) {}

  void set_settled_hook(SettledHook hook) { settled_ = std::move(hook); }
  // From the end of the page's web process until the next document: what is sent meanwhile
  // was meant for the ended page and has nobody to go to.
  void set_page_gone(bool gone) { page_gone_ = gone; }

  void settle(std::uint64_t call_id, bool ok, Json value) override {
    std::string script = fmt::format("window.__TALVENOR__.settle({},{},{})", call_id, ok, to_compact(value));
    host_.queue.post([this, call_id, ok, value = std::move(value), script = std::move(script)] {
      if (settled_ && !settled_(call_id, ok, value)) return;
      evaluate(script);
    });
  }
  void deliver_event(std::uint64_t handler_id, Json event) override {
    send(fmt::format("window.__TALVENOR__.event({},{})", handler_id, to_compact(event)));
  }
  void deliver_channel(std::uint64_t channel_id, Json message) override {
    send(fmt::format("window.__TALVENOR__.channel({},{})", channel_id, to_compact(message)));
  }

 private:
  void send(std::string script) {
    host_.queue.post([this, script = std::move(script)] { evaluate(script); });
  }

  void evaluate(const std::string& script) {
    if (host_.view == nullptr || page_gone_) return;
    webkit_web_view_evaluate_javascript(host_.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  GtkHost& host_;
  SettledHook settled_;
  bool page_gone_ = false;
};

enum class Ending { none, exit, restart };

class GtkProcess final : public ProcessControl {
 public:
  explicit GtkProcess(GtkHost& host) : host_(host) {}
  void request_exit(int code) override { end(Ending::exit, code); }
  void request_restart() override { end(Ending::restart, 0); }
  Ending ending() const { return ending_; }
  int code() const { return code_; }

 private:
  void end(Ending ending, int code) {
    host_.queue.post([this, ending, code] {
      ending_ = ending;
      code_ = code;
      gtk_main_quit();
    });
  }

  GtkHost& host_;
  Ending ending_ = Ending::none;
  int code_ = 0;
};

// Starts the launcher's own executable again, detached from this process.
void start_again() {
  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return;
  executable[length] = '\0';
  char* argv[] = {executable, nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "could not start the launcher again: %s\n", error->message);
    g_clear_error(&error);
  }
}

class GtkShellBuilder final : public app::ShellBuilder {
 public:
  GtkShellBuilder() : page_(host_), process_(host_), core_(page_, process_) {}

  void register_opener(bool link_click_rule) override {
    link_click_rule_ = link_click_rule;
    core_.add_extension(make_opener_extension());
  }
  void register_dialog() override { core_.add_extension(make_dialog_extension(host_)); }
  void register_updater() override { core_.add_extension(make_updater_extension()); }
  void register_process() override { core_.add_extension(make_process_extension()); }
  app::App& app() override { return core_.app(); }
  void set_command_handler(app::CommandHandler handler) override { core_.set_command_handler(std::move(handler)); }

  Result<void> run(app::AppContext context) override;

 private:
  Result<void> build_window();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  bool on_settled(std::uint64_t call_id, bool ok, const Json& value);
  void load_page_again();
  void show_page_stays_closed();
  void show_word(std::string_view text);

  GtkHost host_;
  GtkPage page_;
  GtkProcess process_;
  ShellCore core_;
  bool link_click_rule_ = false;
  std::string bridge_key_ = new_bridge_key();
  std::string start_uri_;
  PageReloads reloads_;
  PageHandover handover_;
  // The page is loaded again once the ended page's held calls have their answers.
  bool reload_waits_ = false;
  // The window's content: the web view, or a word of the launcher's own in its place.
  GtkStack* content_ = nullptr;
  GtkLabel* word_ = nullptr;
};

Result<void> GtkShellBuilder::run(app::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  if (context.config.windows.empty()) return fail("the configuration has no window");
  core_.add_extension(make_window_extension(host_));
  page_.set_settled_hook([this](std::uint64_t id, bool ok, const Json& value) { return on_settled(id, ok, value); });
  // From any thread, under the hub's lock: the record is kept on the window's thread.
  core_.events().set_observer([this](std::string_view event, const Json& payload) {
    if (event != install_progress_event) return;
    host_.queue.post([this, payload] { handover_.progress_emitted(payload); });
  });
  core_.start(std::move(context));
  if (auto built = build_window(); !built) return built;

  gtk_main();

  // Whatever the page still had in flight is answered into the void; the window is gone.
  host_.view = nullptr;
  if (process_.ending() == Ending::restart) start_again();
  const int code = process_.ending() == Ending::exit ? process_.code() : 0;
  // A player who closed the window expects the program to be gone: a request that stalls or
  // an install in flight does not keep it running, and neither do they when the self-updater
  // ends it for its installer.
  if (!core_.wind_down(wind_down_grace) || code != 0) {
    std::fflush(nullptr);
    _exit(code);
  }
  return {};
}

Result<void> GtkShellBuilder::build_window() {
  const app::AppContext& context = core_.context();
  const app::WindowConfig& config = context.config.windows.front();

  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, page_scheme, &GtkShellBuilder::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure and CORS-enabled, so that the module script with its crossorigin attribute loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const auto add_script = [content](std::string_view source) {
    WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_script_with_key(bridge_script, bridge_key_));
  if (link_click_rule_) add_script(link_click_script);
  g_signal_connect(content, ("script-message-received::" + std::string(message_handler_name)).c_str(),
                   G_CALLBACK(&GtkShellBuilder::on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                   std::string(message_handler_name).c_str())) {
    return fail("failed to create the web view: the page's message handler could not be registered");
  }

  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(web_context);
  g_object_unref(content);
  if (view_widget == nullptr) return fail("failed to create the web view");
  host_.view = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(host_.view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, use_dev_server || config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(host_.view, "load-changed", G_CALLBACK(&GtkShellBuilder::on_load_changed), this);
  g_signal_connect(host_.view, "decide-policy", G_CALLBACK(&GtkShellBuilder::on_decide_policy), nullptr);
  // Before the web view's own handlers, which would load a dropped link or file as the page.
  g_signal_connect(host_.view, "drag-motion", G_CALLBACK(&GtkShellBuilder::on_drag_motion), nullptr);
  g_signal_connect(host_.view, "drag-drop", G_CALLBACK(&GtkShellBuilder::on_drag_drop), nullptr);
  g_signal_connect(host_.view, "web-process-terminated", G_CALLBACK(&GtkShellBuilder::on_web_process_terminated), this);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  host_.window = GTK_WINDOW(window_widget);
  gtk_window_set_title(host_.window, config.title.c_str());
  gtk_window_set_default_size(host_.window, config.width, config.height);
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    limits.min_width = config.min_width.value_or(0);
    limits.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    limits.max_width = config.max_width.value_or(G_MAXINT);
    limits.max_height = config.max_height.value_or(G_MAXINT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(host_.window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(host_.window, config.resizable);
  gtk_window_set_decorated(host_.window, config.decorations);
  gtk_window_set_deletable(host_.window, config.closable);
  gtk_window_set_accept_focus(host_.window, config.focusable);
  gtk_window_set_focus_on_map(host_.window, config.focus);
  gtk_window_set_keep_above(host_.window, config.always_on_top);
  gtk_window_set_keep_below(host_.window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(host_.window, config.skip_taskbar);
  if (config.center) gtk_window_set_position(host_.window, GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(host_.window, *config.x, *config.y);
  if (config.visible_on_all_workspaces) gtk_window_stick(host_.window);

  // The default window icon is a constant of the build that outlives the window.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(context.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, app::window_icon_size,
                               app::window_icon_size, app::window_icon_size * 4, nullptr, nullptr);
  gtk_window_set_icon(host_.window, icon);
  g_object_unref(icon);

  GtkWidget* stack = gtk_stack_new();
  content_ = GTK_STACK(stack);
  gtk_container_add(GTK_CONTAINER(stack), view_widget);
  gtk_container_add(GTK_CONTAINER(window_widget), stack);
  g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* builder = static_cast<GtkShellBuilder*>(self);
                     builder->host_.view = nullptr;
                     builder->host_.window = nullptr;
                     builder->content_ = nullptr;
                     builder->word_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  start_uri_ = use_dev_server ? context.config.build.dev_url.text() : fmt::format("{}/{}", page_origin, config.url);
  webkit_web_view_load_uri(host_.view, start_uri_.c_str());

  if (config.maximized) gtk_window_maximize(host_.window);
  if (config.fullscreen) gtk_window_fullscreen(host_.window);
  if (config.visible) {
    gtk_widget_show_all(window_widget);
    if (config.focus) gtk_window_present(host_.window);
  }
  return {};
}

void GtkShellBuilder::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* builder = static_cast<GtkShellBuilder*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<std::uint8_t>> body;
  if (path != nullptr) body = app::get_asset(builder->core_.context().assets, path);
  WebKitURISchemeResponse* response;
  if (body) {
    // The decoded bytes go to the web view as they are and are freed when it has read them.
    auto* owned = new std::vector<std::uint8_t>(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(app::asset_content_type(path)).c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } else {
    GInputStream* stream = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    g_object_unref(stream);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkShellBuilder::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* builder = static_cast<GtkShellBuilder*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const char* uri = builder->host_.view ? webkit_web_view_get_uri(builder->host_.view) : nullptr;
  auto call = read_page_call(text, builder->bridge_key_, uri);
  g_free(text);
  if (!call) return;
  if (!call->command) {
    builder->page_.settle(call->id, false, Json(std::string("The call names no command.")));
    return;
  }
  const std::string& label = builder->core_.context().config.windows.front().label;
  const app::CallOrigin origin{label, label, call->local};
  builder->handover_.call_sent(call->id, *call->command, call->args);
  // A page loaded again while an install of the page before it runs learns of it from its
  // last progress, and of an end that came before it listened, as soon as it listens.
  std::string listens_to;
  if (*call->command == "plugin:event|listen" && call->args.is_object()) {
    const Json event = call->args.value("event", Json());
    if (event.is_string()) listens_to = event.get<std::string>();
  }
  builder->core_.call(origin, call->id, std::move(*call->command), std::move(call->args));
  if (!listens_to.empty()) {
    for (const Json& payload : builder->handover_.page_listens(listens_to)) {
      builder->core_.events().emit(listens_to, payload);
    }
  }
}

bool GtkShellBuilder::on_settled(std::uint64_t call_id, bool ok, const Json& value) {
  const bool reaches_page = handover_.answer_reaches_page(call_id);
  if (auto ended = handover_.call_settled(call_id, ok, value)) core_.events().emit(install_ended_event, *ended);
  if (reload_waits_) {
    if (const auto word = handover_.reload_word()) {
      show_word(*word);
    } else {
      reload_waits_ = false;
      std::fprintf(stderr, "the ended page's account or update call has its answer; loading the page again\n");
      load_page_again();
    }
  }
  return reaches_page;
}

// The main frame keeps the launcher's own page: a navigation elsewhere (a link the web view
// would follow, a dropped link or file) is refused, and so is every new window. Links that the
// player opens go to the system browser through the opener's link rule instead.
gboolean GtkShellBuilder::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_local_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page listens to no drop: a file or link dragged in from outside is refused, so it
// neither loads nor lands in a field. Drags within the page (a selection) stay the web view's.
gboolean GtkShellBuilder::on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) != nullptr) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean GtkShellBuilder::on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) != nullptr) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void GtkShellBuilder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the listeners of the previous one are gone with it.
  auto* builder = static_cast<GtkShellBuilder*>(self);
  builder->core_.events().clear();
  builder->page_.set_page_gone(false);
}

// The native side outlives the page: a new page finds the sessions, the settings and any
// install in flight as they are, so loading the launcher's page again gives the player back
// the window they had.
void GtkShellBuilder::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* builder = static_cast<GtkShellBuilder*>(self);
  builder->page_.set_page_gone(true);
  builder->core_.events().clear();
  builder->handover_.page_ended();
  const bool reload = builder->reloads_.reload_after_end(PageReloads::Clock::now());
  const bool wait = reload && builder->handover_.holds_reload();
  std::fprintf(stderr, "the page's web process ended (%s)%s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory",
               !reload ? "; it ended again soon after each load, so it stays closed"
               : wait  ? "; loading the page again once its account or update call has its answer"
                       : "; loading the page again");
  // Once the web view has finished with the ended process.
  if (!reload) {
    builder->host_.queue.post([builder] { builder->show_page_stays_closed(); });
  } else if (wait) {
    builder->reload_waits_ = true;
    // The ended page's last picture would stay up meanwhile, with controls that do nothing.
    builder->host_.queue.post([builder] {
      if (!builder->reload_waits_) return;
      if (const auto word = builder->handover_.reload_word()) builder->show_word(*word);
    });
  } else {
    builder->host_.queue.post([builder] { builder->load_page_again(); });
  }
}

void GtkShellBuilder::load_page_again() {
  if (host_.view == nullptr) return;
  gtk_stack_set_visible_child(content_, GTK_WIDGET(host_.view));
  gtk_widget_grab_focus(GTK_WIDGET(host_.view));
  reloads_.page_loaded(PageReloads::Clock::now());
  webkit_web_view_load_uri(host_.view, start_uri_.c_str());
}

// A word in the window instead of the ended page's last picture. The web view goes; the native
// side goes on (an install in flight finishes) until the player closes the window.
void GtkShellBuilder::show_page_stays_closed() {
  if (host_.view == nullptr || host_.window == nullptr) return;
  show_word(page_stays_closed_text);
  GtkWidget* view = GTK_WIDGET(host_.view);
  host_.view = nullptr;
  gtk_container_remove(GTK_CONTAINER(content_), view);
}

// In place of the web view, which stays for the page's next load.
void GtkShellBuilder::show_word(std::string_view text) {
  if (host_.window == nullptr) return;
  // Shown already: a player copying it keeps the selection.
  if (word_ != nullptr && gtk_stack_get_visible_child(content_) == GTK_WIDGET(word_) &&
      text == gtk_label_get_text(word_)) {
    return;
  }
  if (word_ == nullptr) {
    GtkWidget* label = gtk_label_new(nullptr);
    word_ = GTK_LABEL(label);
    gtk_label_set_line_wrap(word_, TRUE);
    gtk_label_set_justify(word_, GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(word_, TRUE);
    gtk_widget_set_margin_start(label, 32);
    gtk_widget_set_margin_end(label, 32);
    gtk_container_add(GTK_CONTAINER(content_), label);
    gtk_widget_show(label);
  }
  gtk_label_set_text(word_, std::string(text).c_str());
  gtk_stack_set_visible_child(content_, GTK_WIDGET(word_));
  gtk_widget_grab_focus(GTK_WIDGET(word_));
  // Focus selects a selectable label's whole text; the word shows plain, still there to copy.
  gtk_label_select_region(word_, 0, 0);
}

}  // namespace
}  // namespace talvenor::shell::gtk

std::unique_ptr<talvenor::app::ShellBuilder> talvenor::app::make_shell_builder() {
  return std::make_unique<talvenor::shell::gtk::GtkShellBuilder>();
}
