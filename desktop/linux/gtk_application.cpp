/*
 * Runs the Linux shell: one GtkApplication with a main window and a splash window, each holding a
 * WebKit view whose pages come through a custom scheme, from a folder in development builds or
 * from the embedded table otherwise. GtkShell is created once and never freed. Its startup handler
 * builds, in order, the demo services if asked, the platform, the Application, the web context and
 * then the windows. Pages send commands through the bridge script with this launch's token, and
 * the answers go back through PendingReply on the main thread. Application events are pushed to
 * every view whose page has the application's origin. The policy handlers keep top-level pages on
 * that origin and hand links to the system. Window operations are queued to the main loop and
 * looked up by label, so a call for a closed window does nothing.
 */
#include "desktop/linux/gtk_application.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/application.hpp"
#include "desktop/common/demo_services.hpp"
#include "desktop/common/desktop.hpp"
#include "desktop/common/page_policy.hpp"
#include "desktop/common/url_callback.hpp"
#include "desktop/linux/assets.hpp"
#include "desktop/linux/desktop_dir.hpp"
#include "desktop/linux/secret_store.hpp"
#include "desktop/linux/user_time.hpp"

#ifndef DUPEWISE_UI_DEV
// When the build does not define it, development features stay off.
#define DUPEWISE_UI_DEV 0
#endif

namespace dupewise::shell::gtk {

namespace {

// Gates the folder and URL overrides, tracing, developer extras, the context menu and the loopback
// sources in the page's policy.
constexpr bool kDevelopmentBuild = DUPEWISE_UI_DEV != 0;

// Without a GPU, WebKit's compositing mode renders every layer in software and redraws the whole
// window for each animation frame (a pulsing 12 px icon kept a core busy). Drawing straight into
// the window instead costs a repaint of the changed area only. A machine without a DRM render node,
// or a session forced to software GL, gets that; everyone else keeps WebKit's default.
bool software_rendering_only() {
  // Any value other than empty or "0" forces software rendering.
  if (const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
      forced != nullptr && forced[0] != '\0' && g_strcmp0(forced, "0") != 0) {
    return true;
  }
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  // Being unable to open /dev/dri counts as having no GPU.
  if (dri == nullptr) return true;
  bool render_node = false;
  while (const gchar* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) {
      const std::string path = std::string("/dev/dri/") + name;
      // A render node counts only when it can be both read and written; the first such node ends
      // the search.
      render_node = g_access(path.c_str(), R_OK | W_OK) == 0;
      if (render_node) break;
    }
  }
  g_dir_close(dri);
  return !render_node;
}

// Runs `fn` on the main loop, after what was queued before it. Callable from any thread.
void post_to_main(std::function<void()> fn) {
  // The destroy notify deletes the box after the call, so the heap copy is freed whether the
  // function runs inline or later.
  auto* box = new std::function<void()>(std::move(fn));
  // A null context means the default one; when the calling thread owns it, GLib runs the function
  // at once, otherwise it queues it.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Like post_to_main, but never runs `fn` inline, even on the main thread (window operations asked
// from inside a web view's own signal must not destroy it under its feet).
void queue_on_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  // An idle source runs only on a later loop iteration, never inside the current call; its
  // priority is raised to that of post_to_main.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The attached context holds its own reference, so dropping ours keeps the source alive until it
  // runs.
  g_source_unref(source);
}

// True on the thread that owns the default context, the one running the GTK loop.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// A page's pending answer: the reply handle and the script context its value is made in. Sent,
// and released, on the main thread.
class PendingReply {
 public:
  // Takes its own references, so the reply and context outlive the signal handler that received
  // the message.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // An answer never sent (the process is ending) keeps its references.
  ~PendingReply() = default;

  void send(const Answer& answer) {
    // After the first send both pointers are null, so any later send does nothing.
    if (reply_ == nullptr) return;
    if (answer) {
      // The answer's text is parsed as JSON in the page's own context; text that does not parse
      // becomes an error message for the page.
      JSCValue* value = jsc_value_new_from_json(context_, answer.value().c_str());
      if (value != nullptr) {
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply_, "The answer is not valid JSON");
      }
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
    }
    // The references are released once, right after the single reply.
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Fixed setup of one window, read by create_window; min_size is width and height and is applied
// only when set.
struct WindowConfig {
  std::string_view label;
  std::string_view page;
  int width;
  int height;
  std::optional<std::pair<int, int>> min_size;
  bool visible;
  bool resizable;
  bool keep_above;
};

class GtkShell;

// One native window and its web view. Kept for the life of the process (signal handlers of the
// view's content manager point at it); `window` is null once the window is gone.
struct Window {
  // Lets the static GTK callbacks, which receive only this entry, reach the shell.
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

class GtkShell final : public Desktop {
 public:
  GtkShell(Settings settings, LaunchOptions options)
      : settings_(std::move(settings)), options_(std::move(options)), token_(random_token()) {
    // Release builds drop the development overrides, so ui_dir, ui_url and trace stay off whatever
    // the launch asked.
    if (!kDevelopmentBuild) {
      options_.ui_dir.clear();
      options_.ui_url.clear();
      options_.trace = false;
    }
    // A development ui_url replaces the origin, so pages from a development server count as the
    // application's pages.
    app_origin_ = std::string(kAssetOrigin);
    if (!options_.ui_url.empty()) {
      while (options_.ui_url.ends_with('/')) options_.ui_url.pop_back();
      // A ui_url without an origin leaves the asset origin in place.
      if (auto origin = origin_of(options_.ui_url)) app_origin_ = *origin;
    }
  }

  RunOutcome run(int argc, char** argv) {
    // Trace timestamps count from here.
    started_ = std::chrono::steady_clock::now();
    // With these flags a second launch forwards its command line and URLs to the running instance,
    // where on_command_line and on_open receive them.
    app_ = gtk_application_new(kApplicationId, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                              G_APPLICATION_HANDLES_OPEN));
    g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
    RunOutcome outcome;
    // Blocks until the application quits; on_startup runs inside this call.
    outcome.status = g_application_run(G_APPLICATION(app_), argc, argv);
    // Runs once the loop has ended, whether or not a demo was started.
    stop_demo_services(demo_services_);
    // Set by restart_in_demo; the caller sees it as restart_in_demo in the outcome.
    if (restart_requested_) {
      // Give up the application's name on the bus now, so that the demo started next owns it.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)); bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
      }
      outcome.restart_in_demo = true;
    }
    return outcome;
  }

  // ---- Desktop --------------------------------------------------------------------------------

  void show(std::string_view window) override {
    // Like every window operation here, this runs later on the main loop and is skipped when the
    // label is unknown or its window is gone.
    on_window(window, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void focus(std::string_view window) override {
    on_window(window, [](GtkWindow* w) { gtk_window_present_with_time(w, window_user_time(w)); });
  }
  void close(std::string_view window) override {
    // Destroying the main window also quits the application, through on_window_destroyed.
    on_window(window, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
  }
  void minimize(std::string_view window) override {
    on_window(window, [](GtkWindow* w) { gtk_window_iconify(w); });
  }
  void toggle_maximize(std::string_view window) override {
    on_window(window, [](GtkWindow* w) {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    });
  }
  void start_dragging(std::string_view window) override {
    on_window(window, [](GtkWindow* w) {
      // The pointer's screen position is the drag's starting point; without a pointer nothing
      // happens.
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w))));
      if (pointer == nullptr) return;
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    });
  }

  Status open_with_default_handler(std::string_view target) override {
    std::string uri(target);
    if (target.starts_with("/")) {
      gchar* file_uri = g_filename_to_uri(uri.c_str(), nullptr, nullptr);
      if (file_uri == nullptr) return fail("Cannot open " + uri + ": not a valid path");
      uri = file_uri;
      g_free(file_uri);
    }
    // Launched before returning: gtk_show_uri_on_window only starts an asynchronous launch on X11,
    // which never happens when the application quits right after (leaving opens the product's page).
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
    g_object_unref(context);
    if (launched == FALSE) {
      // The message is copied before the error is freed.
      std::string reason = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      trace("open %s failed: %s", uri.c_str(), reason.c_str());
      return fail("Cannot open " + std::string(target) + ": " + reason);
    }
    trace("opened %s", uri.c_str());
    return success();
  }

  // Always queued, so it may be called from inside a web view's signal; it always answers true.
  bool quit() override {
    queue_on_main([this] { g_application_quit(G_APPLICATION(app_)); });
    return true;
  }

  Status restart_in_demo() override {
    // A demo cannot restart into another demo.
    if (options_.demo) return fail("The demo is already running");
    if (!has_demo_files(options_.demo_dir)) {
      return fail("The demo's files are not installed (looked in " + options_.demo_dir + ")");
    }
    // Set before quitting, so run() finds it once the loop returns.
    restart_requested_ = true;
    quit();
    return success();
  }

  Result<std::filesystem::path> desktop_dir() override { return xdg_desktop_dir(); }
  Result<std::filesystem::path> state_dir() override { return xdg_state_dir(); }
  Result<std::filesystem::path> cache_dir() override { return xdg_cache_dir(); }
  CredentialStore& credential_store() override { return secrets_; }

  // Hands an event to every window showing the application's page.
  void deliver_event(std::string name, std::string payload) {
    // g_variant_new_string needs valid UTF-8, so text that is not UTF-8 is dropped here, before
    // any variant is built.
    if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) == FALSE ||
        g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr) == FALSE) {
      trace("event %s dropped: not UTF-8", name.c_str());
      return;
    }
    // The strings are moved into the closure; windows_ and the views are touched only on the main
    // thread.
    post_to_main([this, name = std::move(name), payload = std::move(payload)] {
      for (auto& [label, entry] : windows_) {
        // Closed windows and views showing another origin are skipped, so events never reach pages
        // other than the application's.
        if (entry->view == nullptr || !shows_application_page(*entry)) continue;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // The function body receives these three entries as its named arguments: token, name and
        // payload.
        g_variant_builder_add(&builder, "{sv}", "token", g_variant_new_string(token_.c_str()));
        g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        const std::string_view body = event_delivery_body();
        // Allocated only when tracing; on_event_delivered then owns and frees it. Without tracing
        // there is no callback at all.
        DeliveryNote* note = nullptr;
        if (options_.trace) {
          std::string text = label;
          text.append(" ").append(name).append(" ").append(payload);
          note = new DeliveryNote{this, std::move(text)};
        }
        // The null world name runs the body in the page's default script world.
        webkit_web_view_call_async_javascript_function(entry->view, body.data(), static_cast<gssize>(body.size()),
                                                       g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                       note != nullptr ? on_event_delivered : nullptr, note);
      }
    });
  }

 private:
  // Registered as a sink on the application's events; each event goes to deliver_event, which may
  // be called from any thread.
  class PageEvents final : public EventSink {
   public:
    explicit PageEvents(GtkShell& shell) : shell_(shell) {}
    void deliver(std::string_view name, std::string_view payload_json) override {
      shell_.deliver_event(std::string(name), std::string(payload_json));
    }

   private:
    GtkShell& shell_;
  };

  // The printf check uses indexes 2 and 3 because the implicit `this` counts as the first
  // argument.
  void trace(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
    // Tracing can only be on in development builds, since the constructor clears it otherwise.
    if (!options_.trace) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    std::va_list list;
    va_start(list, format);
    // Each line starts with the milliseconds since run(), for example "[dupewise 1520 ms] loaded
    // main …".
    std::fprintf(stderr, "[dupewise %lld ms] ", static_cast<long long>(elapsed));
    std::vfprintf(stderr, format, list);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(list);
  }

  void on_window(std::string_view label, std::function<void(GtkWindow*)> operation) {
    // The label is copied, since the caller's view of it may be gone by the time the queued call
    // runs.
    queue_on_main([this, label = std::string(label), operation = std::move(operation)] {
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->window == nullptr) return;
      operation(it->second->window);
    });
  }

  bool shows_application_page(const Window& entry) const {
    const char* uri = webkit_web_view_get_uri(entry.view);
    auto origin = uri != nullptr ? origin_of(uri) : std::nullopt;
    return origin && *origin == app_origin_;
  }

  std::string page_url(std::string_view page) const {
    if (!options_.ui_url.empty()) return options_.ui_url + "/" + std::string(page);
    return std::string(kAssetOrigin) + "/" + std::string(page);
  }

  // Starts the demo's services and points the settings at them; a failure ends the process, since
  // nothing has been shown yet.
  void start_demo() {
    auto services = start_demo_services(options_.demo_dir);
    if (!services) {
      std::fprintf(stderr, "dupewise: %s\n", services.error().c_str());
      std::fflush(stderr);
      // _Exit ends the process without running atexit handlers or static destructors.
      std::_Exit(1);
    }
    demo_services_ = *services;
    // The settings are replaced before on_startup builds the Application from them, so it uses the
    // demo services' port.
    settings_ = demo_settings(std::move(settings_), demo_services_.port);
    // From here the bridge gets the demo flag, served pages allow the loopback sources, and
    // restart_in_demo refuses.
    options_.demo = true;
    std::fprintf(stderr, "dupewise: demo, services on 127.0.0.1:%d\n", demo_services_.port);
  }

  // ---- GApplication signals -------------------------------------------------------------------

  static void on_startup(GApplication* app, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_application_hold(app);  // the application ends through exit_app or the main window's end
    // Must come before the Application is built, which reads settings_.
    if (self->options_.start_demo) self->start_demo();
    self->platform_ = std::make_unique<DesktopPlatform>(*self);
    // Built before the web context and the windows, since their message and event callbacks use
    // application_.
    self->application_ = std::make_unique<Application>(self->settings_, *self->platform_);
    self->application_->events().add_sink(std::make_shared<PageEvents>(*self));
    // Created before any window, since every view shares this context and its scheme handler.
    self->create_context();
    // Main window: 1000 by 700, at least 800 by 600, hidden at first, resizable. Splash: 400 by
    // 225, shown at once, fixed size, kept above.
    WindowConfig main_config{kMainWindow, "index.html", 1000, 700, std::pair{800, 600}, false, true, false};
    WindowConfig splash_config{kSplashWindow, "splashscreen.html", 400, 225, std::nullopt, true, false, true};
    self->create_window(main_config);
    self->create_window(splash_config);
    self->trace("started%s", self->options_.demo ? " (demo)" : "");
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The first launch's own command line is ignored here; only a later launch's forwarded
    // arguments are handled, and that launch gets exit status 0.
    if (g_application_command_line_get_is_remote(command_line) == FALSE) return 0;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program name.
    for (gint i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    g_strfreev(argv);
    self->trace("second launch with %zu argument(s)", arguments.size());
    handle_second_launch(*self, self->application_->events(), arguments);
    return 0;
  }

  static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      // A file with no URI becomes an empty string instead of being dropped, so the list keeps one
      // element per file.
      urls.emplace_back(uri != nullptr ? uri : "");
      g_free(uri);
    }
    self->trace("open %d URL(s)", count);
    handle_opened_urls(*self, self->application_->events(), urls);
  }

  // ---- Web views ------------------------------------------------------------------------------

  void create_context() {
    // Website data and cache go to "dupewise" folders under the user's data and cache directories.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/dupewise";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/dupewise";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The document-viewer model keeps caching to a minimum.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(kAssetScheme);
    // Every request with the asset scheme is answered by on_asset_request, with this shell as its
    // data.
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_asset_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marking the scheme secure and CORS-enabled lets its pages be secure contexts and make
    // cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  void create_window(const WindowConfig& config) {
    auto entry = std::make_unique<Window>();
    entry->shell = this;
    entry->label = std::string(config.label);

    GtkWidget* widget = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, "Dupewise");
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    // The window has no system frame; moving it goes through start_dragging.
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, config.keep_above ? TRUE : FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = config.min_size->first;
      geometry.min_height = config.min_size->second;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // An RGBA visual when the screen has one; together with the app-paintable window and the
    // view's transparent background, transparent parts of the page show through.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr)
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(token_, app_origin_, options_.demo);
    // Injected into the top frame only, at document start, before the page's own scripts run.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler(kMessageHandler);
    const std::string signal = "script-message-with-reply-received::" + handler;
    // The signal's detail is the handler's name, so only messages to that handler reach
    // on_script_message. Its data is the entry, which is why entries live as long as the process.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), entry.get());
    // Registered with reply, so each message waits for the answer that PendingReply later sends.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    // The view now holds the content manager, so our reference is dropped.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Scripts cannot open windows by themselves, and on_create refuses any new view anyway.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, kDevelopmentBuild ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.trace ? TRUE : FALSE);
    if (software_rendering_only()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);
    // A fixed-size window gets a size request so that it fits the page's size.
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
    // Release builds suppress the context menu.
    if (!kDevelopmentBuild) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), entry.get());

    // Set before the load starts, so the callbacks that fire while loading find the view.
    entry->window = window;
    entry->view = view;
    const std::string url = page_url(config.page);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) {
      gtk_widget_show(widget);
    } else {
      // Realized but not shown, so the main page loads while only the splash is visible.
      gtk_widget_realize(widget);  // the page loads behind the splash
    }
    // Each entry is held by a unique_ptr, so its address, used as signal data, stays fixed in the
    // map.
    windows_.emplace(entry->label, std::move(entry));
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* entry = static_cast<Window*>(data);
    entry->window = nullptr;
    entry->view = nullptr;
    entry->shell->trace("window %s closed", entry->label.c_str());
    // Only closing the main window quits; closing the splash does not.
    if (entry->label == kMainWindow) entry->shell->quit();
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Checked against the asset origin, not app_origin_: this handler serves only the custom
    // scheme.
    auto path = asset_path_of(uri != nullptr ? uri : "", kAssetOrigin);
    GBytes* bytes = nullptr;
    if (path) {
      if (!self->options_.ui_dir.empty()) {
        // In folder mode each request reads the file from disk, so edits show on reload; a missing
        // file ends as not found.
        const std::string file = self->options_.ui_dir + "/" + *path;
        gchar* contents = nullptr;
        gsize length = 0;
        if (g_file_get_contents(file.c_str(), &contents, &length, nullptr) != FALSE) {
          // g_bytes_new_take takes over the buffer, which is freed with the bytes.
          bytes = g_bytes_new_take(contents, length);
        }
      } else if (const EmbeddedAsset* asset = find_embedded_asset(*path)) {
        // The embedded table's data is never freed, so it is wrapped without a copy.
        bytes = g_bytes_new_static(asset->data, asset->size);
      }
    }
    if (bytes == nullptr) {
      self->trace("asset not found: %s", uri != nullptr ? uri : "");
      // Missing or refused paths get a not-found error rather than a response.
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri != nullptr ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    // Chosen from the path's extension and sent both as the response's type and as a header.
    const std::string type(content_type_for(*path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // nosniff keeps WebKit from guessing another type than the one sent.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Only HTML documents carry the policy; loopback sources are allowed in the demo and in
    // development builds.
    if (type.starts_with("text/html")) {
      const std::string policy = content_security_policy(self->options_.demo || kDevelopmentBuild);
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* entry = static_cast<Window*>(data);
    entry->shell->handle_message(*entry, message, reply);
    // TRUE tells WebKit the message was handled and its reply is ours to send.
    return TRUE;
  }

  void handle_message(Window& entry, JSCValue* message, WebKitScriptMessageReply* reply) {
    gchar* text = jsc_value_to_json(message, 0);
    const std::string json = text != nullptr ? text : "";
    g_free(text);
    // Messages from a closed view or from a page outside the application's origin are refused
    // without reading the JSON.
    Result<BridgeMessage> request = fail("Refused: the page is not the application's");
    // read_bridge_message refuses any token other than this launch's.
    if (entry.view != nullptr && shows_application_page(entry)) request = read_bridge_message(json, token_);
    if (!request) {
      trace("refused a message in %s: %s", entry.label.c_str(), request.error().c_str());
      webkit_script_message_reply_return_error_message(reply, request.error().c_str());
      return;
    }
    // Shared, so that the answer callback can be copied and the reply passed on to post_to_main.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The command is copied for the trace line, since the callback may run after request is gone.
    const std::string command = request->command;
    application_->dispatch(
        command, request->args,
        [this, pending, command, label = entry.label](Answer answer) {
          trace("command %s %s -> %s", label.c_str(), command.c_str(), answer ? "ok" : answer.error().c_str());
          // The answer may come on any thread, but the reply may only be sent on the main thread.
          if (on_main_thread()) {
            pending->send(answer);
          } else {
            post_to_main([pending, answer = std::move(answer)] { pending->send(answer); });
          }
        },
        entry.label);
  }

  // What the trace says about one event delivery once the page has answered.
  struct DeliveryNote {
    GtkShell* shell;
    std::string text;
  };

  static void on_event_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    // The note is freed on every path once this callback returns.
    std::unique_ptr<DeliveryNote> note(static_cast<DeliveryNote*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) {
      // The body's result is the number of listeners called, or -1 when the page has no bridge.
      note->shell->trace("event %s listeners=%d", note->text.c_str(), jsc_value_to_int32(value));
      g_object_unref(value);
    } else {
      note->shell->trace("event %s failed: %s", note->text.c_str(), error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* entry = static_cast<Window*>(data);
    GtkShell* self = entry->shell;
    // Response decisions apply only to the main frame's main resource; FALSE leaves every other
    // response to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      auto origin = origin_of(uri != nullptr ? uri : "");
      // A top-level response from the application's origin goes ahead; any other is ignored, so no
      // other page replaces the application.
      if (origin && *origin == self->app_origin_) return FALSE;
      self->trace("refused to show %s in %s", uri != nullptr ? uri : "", entry->label.c_str());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    // A followed link, a submitted form, a gesture or a new window takes the user away from the
    // page; other loads to https are frames (previews). A top-level load elsewhere is stopped at
    // its response above.
    const bool leaves_page =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED ||
        webkit_navigation_action_is_user_gesture(action) != FALSE;
    // leaves_page is passed as the main_frame argument, so links and gestures are judged as
    // top-level navigations.
    switch (decide_navigation(target, self->app_origin_, leaves_page)) {
      case NavigationDecision::allow:
        // An allowed target in a new window is still ignored, since new views are never created.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break;
        webkit_policy_decision_use(decision);
        return TRUE;
      // Links go to the system's default handler instead of the view; a failure there is only
      // traced.
      case NavigationDecision::open_externally: (void)self->open_with_default_handler(target); break;
      case NavigationDecision::refuse:
        self->trace("refused navigation to %s in %s", target.c_str(), entry->label.c_str());
        break;
    }
    (void)view;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Returning null refuses every request for a new web view.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE suppresses the context menu.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<Window*>(data);
    // Only finished loads are traced.
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    entry->shell->trace("loaded %s %s", entry->label.c_str(), uri != nullptr ? uri : "");
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* entry = static_cast<Window*>(data);
    entry->shell->trace("web process of %s ended; reloading", entry->label.c_str());
    // The page is reloaded in the same view; TRUE marks the termination as handled.
    webkit_web_view_reload(view);
    return TRUE;
  }

  Settings settings_;
  LaunchOptions options_;
  std::string token_;
  std::string app_origin_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // std::less<> allows lookup by string_view without building a std::string.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  SecretStore secrets_;
  std::unique_ptr<DesktopPlatform> platform_;
  std::unique_ptr<Application> application_;
  DemoServices demo_services_;
  // Set by restart_in_demo and read by run() after the loop ends.
  std::atomic<bool> restart_requested_{false};
};

}  // namespace

RunOutcome run_application(int argc, char** argv, Settings settings, LaunchOptions options) {
  // Lives until the process ends: background work is abandoned, never joined.
  auto* shell = new GtkShell(std::move(settings), std::move(options));
  return shell->run(argc, argv);
}

}  // namespace dupewise::shell::gtk
